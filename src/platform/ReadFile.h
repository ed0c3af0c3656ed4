// Reading a whole file, or standard input, into memory: its first bytes judged before
// the rest is read or anything of the file's size is allocated, and a cap on its size.
// The picture readers and the .kfc reader read through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/File.h"

// Reads into `out` until `count` bytes came or the file ends; how many came.
std::uint64_t ReadUpTo(CFile& file, std::uint8_t* out, std::uint64_t count);

// The first bytes of a file, before the rest is read.
struct FileHead {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;      // bytes read: the rule's headBytes, or fewer when the file is shorter
    std::uint64_t length = 0;  // of the whole file (standard input is read whole when opened)
    bool regular = false;      // a regular file, whose length the file system gives
};

// How ReadWholeFile reads one kind of file.
struct WholeFileRules {
    std::size_t headBytes = 0;
    // Judges the head: false with the reason refuses the file unread. May throw
    // std::bad_alloc or CException as reading does.
    std::function<bool(const FileHead& head, std::string& reason)> judge;
    // A file longer than this is refused, after the judge, with `tooLarge`.
    std::uint64_t maxBytes = UINT64_MAX;
    std::string tooLarge;
    // When memory runs out.
    std::string noMemory = "not enough memory";
    // When given, a file that ends before its length is refused with this reason (the
    // bytes that came, the length); otherwise it is taken as it came.
    std::function<std::string(std::uint64_t got, std::uint64_t length)> endsEarly;
};

// Reads the file at `path` ("-" for standard input) whole into `bytes` by `rules`. False
// with the reason in words (an opening or reading error as CFileException words it,
// or the rules' refusal) and `bytes` unchanged. `unreadable`, when given, is true when
// the file could not be opened or read, false when its bytes were refused.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, const WholeFileRules& rules,
                   std::string* reason, bool* unreadable = nullptr);
