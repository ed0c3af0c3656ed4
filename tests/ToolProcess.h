// Runs the built korvane-cli as a child process and captures what it prints. The child
// inherits the test's resource limits, ignored signals and effective user, which is
// how the reliability tests make its writes fail.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace test {

struct ToolRun {
    int status = -1;  // exit status, -1 when the tool did not exit normally
    std::string out;
    std::string err;

    std::vector<std::string> ErrLines() const { return SplitLines(err); }
    std::vector<std::string> OutLines() const { return SplitLines(out); }

    static std::vector<std::string> SplitLines(const std::string& text)
    {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

inline std::string DrainCapture(int fd)
{
    std::string text;
    ::lseek(fd, 0, SEEK_SET);
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// How the child starts, beyond its arguments.
struct ChildSetup {
    // As this user and group (the test runs as root), real and effective ids both, as
    // if that user had started the tool; -1: as the test.
    int uid = -1;
    // Standard output goes to this file, opened for writing (never created), instead
    // of the capture; empty: captured.
    std::string stdoutPath;
    // The child's address-space limit (RLIMIT_AS) in bytes; 0: the test's own.
    rlim_t addressSpace = 0;
};

inline ToolRun RunTool(std::vector<std::string> args, const ChildSetup& setup)
{
    // Captured in memory, so the capture works whoever the child runs as.
    const int outFd = ::memfd_create("korvane-stdout", 0);
    const int errFd = ::memfd_create("korvane-stderr", 0);
    std::string program = KORVANE_CLI_PATH;
    std::vector<char*> argv{program.data()};
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int uid = setup.uid;
    const char* stdoutPath = setup.stdoutPath.empty() ? nullptr : setup.stdoutPath.c_str();
    const rlimit addressSpace{setup.addressSpace, setup.addressSpace};

    ToolRun r;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int out = stdoutPath ? ::open(stdoutPath, O_WRONLY | O_CLOEXEC) : outFd;
        if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(errFd, 2) < 0)
            ::_exit(127);
        if (uid >= 0 && (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, uid, uid, uid) != 0 ||
                         ::syscall(SYS_setresuid, uid, uid, uid) != 0))
            ::_exit(127);
        if (addressSpace.rlim_cur != 0 && ::setrlimit(RLIMIT_AS, &addressSpace) != 0)
            ::_exit(127);
        ::execve(program.c_str(), argv.data(), environ);
        ::_exit(127);
    }
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    r.out = DrainCapture(outFd);
    r.err = DrainCapture(errFd);
    return r;
}

inline ToolRun RunTool(std::vector<std::string> args, int uid = -1)
{
    ChildSetup setup;
    setup.uid = uid;
    return RunTool(std::move(args), setup);
}

}  // namespace test
