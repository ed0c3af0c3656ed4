// Runs the built korvane-cli as a child process and captures what it prints. The child
// inherits the test's resource limits, ignored signals and effective user, which is
// how the reliability tests make its writes fail.
#pragma once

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

    std::vector<std::string> ErrLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(err);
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

// With `uid` given (the test runs as root), the tool runs as that user and group, its
// real and effective ids both, as if that user had started it.
inline ToolRun RunTool(std::vector<std::string> args, int uid = -1)
{
    // Captured in memory, so the capture works whoever the child runs as.
    const int outFd = ::memfd_create("korvane-stdout", 0);
    const int errFd = ::memfd_create("korvane-stderr", 0);
    std::string program = KORVANE_CLI_PATH;
    std::vector<char*> argv{program.data()};
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    ToolRun r;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0)
            ::_exit(127);
        if (uid >= 0 && (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, uid, uid, uid) != 0 ||
                         ::syscall(SYS_setresuid, uid, uid, uid) != 0))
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

}  // namespace test
