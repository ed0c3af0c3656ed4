// A whole file into memory, its head judged first.
#include "platform/ReadFile.h"

#include <algorithm>
#include <new>
#include <sys/stat.h>

#include "platform/Failure.h"

namespace {

// A file opened for reading that can say whether it is a regular file, whose length is
// known without reading it.
class InputFile : public CFile {
public:
    // False also when the descriptor is closed or fstat fails, so a caller treats the length as
    // the file system's only when that is confirmed.
    bool IsRegular() const
    {
        struct stat st {};
        return m_hFile >= 0 && ::fstat(m_hFile, &st) == 0 && S_ISREG(st.st_mode);
    }
};

}  // namespace

std::uint64_t ReadUpTo(CFile& file, std::uint8_t* out, std::uint64_t count)
{
    // Pieces of 16 MiB keep each request within UINT while the count is 64-bit: 40 MiB is read as
    // 16, 16 and 8.
    constexpr std::uint64_t kPiece = std::uint64_t{1} << 24;
    std::uint64_t done = 0;
    while (done < count) {
        const auto piece = static_cast<UINT>(std::min(count - done, kPiece));
        const UINT got = file.Read(out + done, piece);
        done += got;
        // Read returns less than asked only at the end of the file, so a short piece ends the
        // loop.
        if (got < piece)
            break;
    }
    return done;
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, const WholeFileRules& rules,
                   std::string* reason, bool* unreadable)
{
    if (unreadable)
        *unreadable = false;
    try {
        InputFile file;
        CFileException error(CFileException::none, path);
        const BOOL opened =
            path == "-" ? file.OpenStandardInput(path, &error) : file.Open(path, CFile::modeRead, &error);
        if (!opened) {
            if (unreadable)
                *unreadable = true;
            return Fail(reason, error.GetErrorMessage());
        }
        const std::uint64_t length = file.GetLength();
        // The minimum is taken in 64 bits before narrowing, so a huge length allocates no more
        // than headBytes here.
        std::vector<std::uint8_t> out(static_cast<std::size_t>(std::min<std::uint64_t>(length, rules.headBytes)));
        std::uint64_t got = ReadUpTo(file, out.data(), out.size());
        std::string why;
        if (rules.judge && !rules.judge({out.data(), static_cast<std::size_t>(got), length, file.IsRegular()}, why))
            return Fail(reason, why);
        if (got < length) {
            if (length > rules.maxBytes)
                return Fail(reason, rules.tooLarge);
            out.resize(static_cast<std::size_t>(length));
            // Resizing kept the head, so reading goes on behind it: with a 64-byte head and length
            // 1000, 936 bytes are requested at offset 64.
            got += ReadUpTo(file, out.data() + got, length - got);
        }
        if (got < length && rules.endsEarly)
            return Fail(reason, rules.endsEarly(got, length));
        // Drops the zero-filled tail left when the file ended before its stated length.
        out.resize(static_cast<std::size_t>(got));
        bytes = std::move(out);
        return true;
    } catch (const CException& e) {
        // An exception from the judge lands here too and counts as unreadable.
        if (unreadable)
            *unreadable = true;
        return Fail(reason, e.GetErrorMessage());
    } catch (const std::bad_alloc&) {
        return Fail(reason, rules.noMemory);
    }
}
