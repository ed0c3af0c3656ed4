// The .kfc reader: the header first, then the length the header gives and no more.
#include "adaptive/FileRead.h"

#include <algorithm>
#include <new>
#include <sys/stat.h>

#include "adaptive/Format.h"
#include "platform/Failure.h"
#include "platform/File.h"
#include "platform/Limits.h"

namespace adaptive {

namespace {

// A file opened for reading that can say whether it is a regular file, whose length is
// known without reading it.
class InputFile : public CFile {
public:
    bool IsRegular() const
    {
        struct stat st {};
        return m_hFile >= 0 && ::fstat(m_hFile, &st) == 0 && S_ISREG(st.st_mode);
    }
};

// Reads up to `count` bytes to `out` in pieces; how many came (fewer only at the end).
std::uint64_t ReadUpTo(CFile& file, std::uint8_t* out, std::uint64_t count)
{
    constexpr std::uint64_t kPiece = std::uint64_t{1} << 24;
    std::uint64_t done = 0;
    while (done < count) {
        const auto piece = static_cast<UINT>(std::min(count - done, kPiece));
        const UINT got = file.Read(out + done, piece);
        done += got;
        if (got < piece)
            break;
    }
    return done;
}

}  // namespace

bool ReadCodedFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string* reason,
                   bool* unreadable)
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
        std::uint8_t header[kColourHeaderBytes] = {};
        std::uint64_t got = ReadUpTo(file, header, kHeaderBytes);
        if (got == kHeaderBytes && IsColourVersion(header[4]))
            got += ReadUpTo(file, header + kHeaderBytes, kColourHeaderBytes - kHeaderBytes);
        std::uint64_t fileBytes = 0;
        if (!CheckFileStart(header, static_cast<std::size_t>(got), fileBytes, reason))
            return false;
        // A regular file's length is known: a wrong one is refused before the fields, as
        // decoding refuses it, and without reading any of the bytes.
        const bool regular = file.IsRegular();
        if (regular) {
            const std::string length = LengthReason(file.GetLength(), fileBytes);
            if (!length.empty())
                return Fail(reason, length);
        }
        if (!CheckHeaderFields(header, reason))
            return false;
        if (fileBytes > static_cast<std::uint64_t>(limits::MemoryBudget()))
            return Fail(reason, "the file's " + std::to_string(fileBytes) +
                                    " bytes are more than the memory limit of " +
                                    std::to_string(limits::MemoryBudget()) + " bytes");
        std::vector<std::uint8_t> out(static_cast<std::size_t>(fileBytes));
        std::copy_n(header, got, out.begin());
        got += ReadUpTo(file, out.data() + got, fileBytes - got);
        if (got < fileBytes)
            return Fail(reason, LengthReason(got, fileBytes));
        std::uint8_t more = 0;
        if (!regular && file.Read(&more, 1) != 0)
            return Fail(reason, "the file has bytes after its payload");
        bytes = std::move(out);
        return true;
    } catch (const CException& e) {
        if (unreadable)
            *unreadable = true;
        return Fail(reason, e.GetErrorMessage());
    } catch (const std::bad_alloc&) {
        return Fail(reason, "not enough memory to read the file");
    }
}

}  // namespace adaptive
