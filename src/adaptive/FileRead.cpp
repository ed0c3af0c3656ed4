// The .kfc reader: the header first, then the length the header gives and no more.
#include "adaptive/FileRead.h"

#include <algorithm>

#include "adaptive/Format.h"
#include "platform/Failure.h"
#include "platform/Limits.h"
#include "platform/ReadFile.h"

namespace adaptive {

bool ReadCodedFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string* reason,
                   bool* unreadable)
{
    WholeFileRules rules;
    rules.headBytes = kColourHeaderBytes;
    std::uint64_t fileBytes = 0;
    rules.judge = [&fileBytes](const FileHead& head, std::string& why) {
        // The header of a gray file, or of a colour one as its version says.
        std::uint8_t header[kColourHeaderBytes] = {};
        std::size_t got = std::min(head.size, kHeaderBytes);
        if (got == kHeaderBytes && IsColourVersion(head.data[4]))
            got = head.size;
        std::copy_n(head.data, got, header);
        if (!CheckFileStart(header, got, fileBytes, &why))
            return false;
        // A regular file's length is known: a wrong one is refused before the fields, as
        // decoding refuses it, and without reading any of the bytes.
        if (head.regular) {
            why = LengthReason(head.length, fileBytes);
            if (!why.empty())
                return false;
        }
        if (!CheckHeaderFields(header, &why))
            return false;
        if (fileBytes > static_cast<std::uint64_t>(limits::MemoryBudget()))
            return Fail(&why, "the file's " + std::to_string(fileBytes) + " bytes are more than the memory limit of " +
                                  std::to_string(limits::MemoryBudget()) + " bytes");
        // A pipe holds what it brought: the payload's bytes, and then none.
        if (!head.regular && head.length < fileBytes)
            return Fail(&why, LengthReason(head.length, fileBytes));
        if (!head.regular && head.length > fileBytes)
            return Fail(&why, "the file has bytes after its payload");
        return true;
    };
    rules.noMemory = "not enough memory to read the file";
    rules.endsEarly = [&fileBytes](std::uint64_t got, std::uint64_t) { return LengthReason(got, fileBytes); };
    return ReadWholeFile(path, bytes, rules, reason, unreadable);
}

}  // namespace adaptive
