// korvane-cli's entry point: parses the arguments, runs the command, checks standard output.
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/resource.h>
#endif

#include "cli/Args.h"
#include "cli/Commands.h"
#include "platform/Exception.h"

namespace {

// What a command printed must have arrived: when standard output cannot take it (a
// full device behind it), a success becomes a failure of its own.
int CheckStandardOutput(int status)
{
    std::cout.flush();
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout;
    if (failed && status == 0) {
        std::fprintf(stderr, "korvane-cli: write error on standard output\n");
        return 1;
    }
    return status;
}

// A command lasts milliseconds. Memory it frees is kept for its next allocations
// rather than given back to the system, and large blocks come from the heap too: a
// block given back and asked for again costs a fault on each of its fresh pages, and
// unmapping it interrupts every core the command's threads run on.
void KeepFreedMemory()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
    // The heap a helper thread gets of its own reserves 64 MiB of address space: under a
    // limit on the address space the threads share the one heap, leaving the room to
    // the work (else a helper started within the limit failed its first allocation).
    rlimit space{};
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        mallopt(M_ARENA_MAX, 1);
#endif
}

int Run(int argc, char** argv)
{
    KeepFreedMemory();
    // A write past the file size limit then fails with EFBIG like any failed write,
    // instead of ending the process half-way through a save.
    std::signal(SIGXFSZ, SIG_IGN);

    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const cli::ParseResult parsed = cli::ParseArgs(args);
    if (!parsed.ok) {
        std::fprintf(stderr, "korvane-cli: %s\n\n%s", parsed.error.c_str(), cli::UsageText().c_str());
        return 2;
    }
    if (parsed.options.command == cli::Command::Help) {
        std::fputs(cli::UsageText().c_str(), stdout);
        return 0;
    }
    if (parsed.options.command == cli::Command::Version) {
        std::printf("korvane-cli %s\n", KORVANE_VERSION);
        return 0;
    }
    try {
        return cli::RunCommand(parsed.options, argc > 0 ? argv[0] : "");
    } catch (const CException& e) {
        std::fprintf(stderr, "korvane-cli: %s\n", e.GetErrorMessage().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvane-cli: %s\n", e.what());
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    return CheckStandardOutput(Run(argc, argv));
}
