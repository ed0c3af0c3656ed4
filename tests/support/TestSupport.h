// Small helpers shared by the tests: images made in memory, temporary folders and
// a recorder for message boxes.
#pragma once

// Defined in a build with AddressSanitizer, whose tests skip what it makes far slower
// or what its own reservations of address space break.
#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_ASAN 1
#endif
#endif

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "image/Dib.h"
#include "platform/MessageBox.h"

namespace test {

// A 256 x 256 8-bit gray image, pixels on the heap, every pixel f(x, y) (y from the top).
void MakeImage(CDib& image, const std::function<int(int x, int y)>& f);
// Pixels from a seeded generator (deterministic for a seed).
void MakeRandomImage(CDib& image, std::uint32_t seed);

// Reads a whole file; empty when it cannot be read.
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// A temporary folder for a test's files, which tool arguments name as "@/NAME".
class ToolFolder {
public:
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    // "@/" at the start of an argument stands for the folder.
    std::vector<std::string> Expand(std::vector<std::string> args) const;

    TempDir dir;
};

// Records every message box shown while it lives, questions included. An OK box is
// answered OK; a question gets the next scripted answer, or IDCANCEL when none is left.
class MessageRecorder {
public:
    MessageRecorder();
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;
    const std::vector<std::string>& messages() const { return m_messages; }
    // The answer (IDYES, IDNO, IDCANCEL) to the next question not yet answered.
    void Answer(int button) { m_answers.push_back(button); }
    std::size_t UnusedAnswers() const { return m_answers.size(); }

private:
    std::vector<std::string> m_messages;
    std::deque<int> m_answers;
    MessageSink m_previous;
};

// Path of a bundled sample in the source tree.
std::filesystem::path SampleFile(const std::string& name);

}  // namespace test
