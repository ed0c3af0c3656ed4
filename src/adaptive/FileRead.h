// Reading a .kfc file from a path or standard input: its header read and judged before
// anything else, then no more bytes than the header says the file has.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace adaptive {

// Reads the .kfc file at `path` ("-" for standard input) into `bytes`, whole. The header
// comes first (54 bytes, 144 for a colour file) and is checked as decoding checks it
// (the magic, the version, every field, the picture within platform/Limits.h) but for
// the CRC-32, which needs the payload; the payload byte counts then give the file's
// length. A regular file of another length is refused by its size, unread ("the file
// has 12 bytes after its payload", "the file ends early (...)"); a pipe (read whole when
// opened) must bring exactly that many bytes, once the fields are checked. A file longer
// than limits::MemoryBudget() is refused too. Read through platform/ReadFile.h. False
// with the reason in words (an opening or reading error as CFileException words it: "no
// such file"), `bytes` then unchanged.
// Decode checks the rest (the CRC-32, the payload).
// `unreadable`, when given, tells the two kinds of failure apart: true when the file
// could not be opened or read, false when its bytes were refused.
bool ReadCodedFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string* reason,
                   bool* unreadable = nullptr);

}  // namespace adaptive
