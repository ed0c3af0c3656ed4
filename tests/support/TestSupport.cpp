// The helpers shared by the tests: images in memory, temporary folders, recorded messages.
#include "support/TestSupport.h"

#include <fstream>
#include <random>
#include <unistd.h>

#include "image/BmpWrite.h"

namespace test {

// Calls `f` once a pixel, row by row from the top and left to right; MakeRandomImage depends on
// that order.
void MakeImage(CDib& image, const std::function<int(int x, int y)>& f)
{
    MakeBlankImage(image, 0);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            image.PutPixel(x, y, f(x, y));
}

// The standard fixes the output of mt19937, so a seed gives the same picture with any library.
// Each pixel takes the low 8 bits of one draw.
void MakeRandomImage(CDib& image, std::uint32_t seed)
{
    std::mt19937 gen(seed);
    MakeImage(image, [&](int, int) { return static_cast<int>(gen() & 0xFF); });
}

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A stream that failed to open yields no characters, so a missing file and an empty one look
    // alike.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TempDir::TempDir()
{
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which then
    // holds the real path.
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvane-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("cannot create a temporary folder");
    m_path = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // A test may have taken rights away from the folder, and removal needs them back. The
    // error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

std::vector<std::string> ToolFolder::Expand(std::vector<std::string> args) const
{
    // "@/a.bmp" becomes the folder's path followed by "/a.bmp"; other arguments pass through. The
    // list is taken by value, so the caller's own stays as it was.
    for (std::string& a : args)
        if (a.starts_with("@/"))
            a = Path(a.substr(2));
    return args;
}

MessageRecorder::MessageRecorder()
{
    // The sink holds `this`, so the recorder must stay at its address until the destructor puts
    // the previous sink back. Nested recorders must end in reverse order.
    m_previous = SetMessageSink([this](const std::string& text, UINT type) {
        m_messages.push_back(text);
        // The mask strips icon and other flags. An OK box uses up no scripted answer.
        if ((type & MB_TYPEMASK) == MB_OK)
            return IDOK;
        if (m_answers.empty())
            return IDCANCEL;
        const int answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    });
}

MessageRecorder::~MessageRecorder()
{
    SetMessageSink(std::move(m_previous));
}

std::filesystem::path SampleFile(const std::string& name)
{
    return std::filesystem::path(KORVANE_SAMPLES_DIR) / name;
}

}  // namespace test
