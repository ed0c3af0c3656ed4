// korvane-cli at the machine's limits: thread counts it cannot run, too little memory,
// a standard output that takes nothing, and levels the refined search refuses.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ToolProcess.h"
#include "cli/Args.h"
#include "coding/DecodeIteration.h"
#include "coding/refined/RefinedSearch.h"
#include "image/BmpWrite.h"
#include "model/DocumentFile.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

// The tool and the tests are built alike: with AddressSanitizer in the sanitized build,
// which reserves terabytes of address space and so cannot start under RLIMIT_AS.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature query has its own nested #if because a preprocessor that lacks __has_feature could
// not parse the call, even behind a defined() test on the same line.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
// A compiler that offers neither macro counts as unsanitized, so the memory test runs there.
constexpr bool kAddressSanitizer = false;
#endif

// The brackets keep argument boundaries visible in a failure trace: one argument "a b" gives [a
// b], two arguments give [a][b].
std::string Joined(const Args& args)
{
    std::string text;
    for (const std::string& a : args)
        text += "[" + a + "]";
    return text;
}

// Every entry of a folder, by name.
std::set<std::string> Entries(const fs::path& dir)
{
    // Directory iteration has no fixed order; the sorted set lets two listings be compared
    // directly. Subfolders appear by name only and are not entered.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// googletest builds a new fixture for each test, so SetUp writes the three input files again every
// time. Tests that compare folder listings rely on exactly these names: target.bmp, good.doc and
// fine.doc.
class ToolLimits : public ::testing::Test, protected test::ToolFolder {
protected:
    void SetUp() override
    {
        CDib target;
        // The mask wraps the sum into 0 to 255, and the integer division adds a step of 40 every
        // 32 columns. At x = 32, y = 1 the terms are 224 + 3 + 40 = 267, which is stored as 11.
        test::MakeImage(target, [](int x, int y) { return (x * 7 + y * 3 + (x / 32) * 40) & 0xFF; });
        test::WriteFileBytes(Path("target.bmp"), EncodeGrayBmp(target));
        CIFSM model;
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs without
        // its inputs. This document keeps the levels of a default model.
        ASSERT_TRUE(SaveDocument(model, Path("good.doc"), nullptr));
        CIFSM fine;
        // Both levels are set before RebuildGrid, so the grid that is saved matches them. This is
        // the document that the memory test expects decode to be unable to hold.
        fine.m_nParentLevel = 8;
        fine.m_nChildLevel = 8;
        ASSERT_TRUE(fine.RebuildGrid());
        ASSERT_TRUE(SaveDocument(fine, Path("fine.doc"), nullptr));
    }
};

// ------------------------------------------------------------------ thread counts

TEST(ThreadLimit, CapIsFourPerCoreWithinFourAnd1024)
{
    const int cap = cli::MaxThreads();
    EXPECT_GE(cap, 4);
    EXPECT_LE(cap, 1024);
    // If ResolveThreads(0) gives 1 the cap must be 4, if it gives 8 the cap is 32, and 300 would
    // give 1200, which is held at 1024.
    EXPECT_EQ(cap, std::min(1024, std::max(4, 4 * ResolveThreads(0))));
}

TEST(ThreadLimit, ParserAcceptsUpToTheCapOnly)
{
    const int cap = cli::MaxThreads();
    struct Case {
        std::string threads;
        bool ok;
    };
    // The cap differs between machines, so the boundary pair is computed from it. The fixed
    // refusals hold everywhere because the cap is at most 1024. 2147483647 still fits an int, so
    // it has to be refused by the limit and not by a failed conversion.
    const std::vector<Case> cases = {
        {"0", true},
        {"1", true},
        {std::to_string(cap), true},
        {std::to_string(cap + 1), false},
        {"1025", false},
        {"50000", false},
        {"100000", false},
        {"2147483647", false},
    };
    for (const Case& c : cases) {
        for (const Args& base : {Args{"encode", "t.bmp", "-o", "d"}, Args{"decode", "d", "-o", "o.bmp"}}) {
            Args args = base;
            args.insert(args.end(), {"--threads", c.threads});
            SCOPED_TRACE(Joined(args));
            const cli::ParseResult r = cli::ParseArgs(args);
            EXPECT_EQ(r.ok, c.ok) << r.error;
            if (c.ok) {
                // The parser keeps the number as given: 0 is accepted and stays 0 in the options.
                EXPECT_EQ(r.options.threads, std::stoi(c.threads));
            } else {
                // The refusal states the limit.
                EXPECT_NE(r.error.find(std::to_string(cap)), std::string::npos) << r.error;
            }
        }
    }
}

TEST_F(ToolLimits, ThreadCountAboveTheCapIsAUsageError)
{
    const int cap = cli::MaxThreads();
    for (const std::string& threads : {std::to_string(cap + 1), std::string("100000"), std::string("2147483647")}) {
        for (const Args& base :
             {Args{"encode", "@/target.bmp", "-o", "@/out.doc"}, Args{"decode", "@/good.doc", "-o", "@/out.bmp"},
              Args{"encode", "@/target.bmp", "-o", "@/out.doc", "--refined"}}) {
            Args args = Expand(base);
            args.insert(args.end(), {"--threads", threads});
            SCOPED_TRACE(Joined(args));
            const test::ToolRun r = test::RunTool(args);
            // Status 2 marks a usage error; the memory and output tests below expect 1 for
            // failures while running.
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(r.err.starts_with("korvane-cli: thread count " + threads + " is above the limit of " +
                                          std::to_string(cap)))
                << r.err;
        }
    }
    // One check after all nine runs is enough, since no run may create a file: a leftover out.doc
    // or out.bmp from any of them would show here.
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"target.bmp", "good.doc", "fine.doc"}));
}

// The split of the fast decoding iteration's blocks counts in 64 bits: four runs a
// thread overflowed an int from 2^29 threads on.
TEST(ThreadLimit, DecodeRunCountNeverOverflows)
{
    struct Case {
        int threads, entries, runs;
    };
    // The result is four runs a thread, held to the number of entries: 15 threads give 60, while
    // 300 would give 1200 and get 1024. Zero threads count as one and give 4. With 536870912
    // threads the product is 2^31, one more than INT_MAX.
    const std::vector<Case> cases = {
        {2, 1024, 8},           {15, 1024, 60},      {300, 1024, 1024},  {536870912, 1024, 1024},
        {INT_MAX, 65536, 65536}, {INT_MAX, 1, 1},     {1, 1, 1},          {0, 1024, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeRunCount(c.threads, c.entries), c.runs) << c.threads << " threads, " << c.entries;
}

// ------------------------------------------------------------------ levels

TEST_F(ToolLimits, RefinedParentLevelAboveItsLimitIsAUsageError)
{
    const int above = kRefinedMaxParentLevel + 1;
    const cli::ParseResult parsed = cli::ParseArgs(
        {"encode", "t.bmp", "-o", "d", "--refined", "--parent-level", std::to_string(above), "--child-level", "8"});
    EXPECT_FALSE(parsed.ok);
    EXPECT_NE(parsed.error.find(std::to_string(kRefinedMaxParentLevel)), std::string::npos) << parsed.error;
    // The same levels are fine without --refined, and the largest refined parent level too.
    EXPECT_TRUE(cli::ParseArgs({"encode", "t.bmp", "-o", "d", "--parent-level", std::to_string(above), "--child-level",
                                "8"})
                    .ok);
    EXPECT_TRUE(cli::ParseArgs({"encode", "t.bmp", "-o", "d", "--refined", "--parent-level",
                                std::to_string(kRefinedMaxParentLevel), "--child-level", "5"})
                    .ok);

    // The range starts from the constant, so it follows a changed limit. The child level stays at
    // 8, so it is never below the parent level.
    for (int parent = above; parent <= 8; ++parent) {
        const Args args = Expand({"encode", "@/target.bmp", "-o", "@/out.doc", "--refined", "--parent-level",
                                  std::to_string(parent), "--child-level", "8"});
        SCOPED_TRACE(Joined(args));
        const test::ToolRun r = test::RunTool(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("korvane-cli: --refined supports parent levels up to")) << r.err;
        EXPECT_FALSE(fs::exists(Path("out.doc")));
    }
}

// ------------------------------------------------------------------ memory

// The smallest address space, in whole MiB, in which the tool starts at all, plus one
// MiB: enough to read a file, far too little for a level-8 grid.
rlim_t TightAddressSpace()
{
    constexpr rlim_t kMiB = 1 << 20;
    // The limit is found by trial, because the space a process needs to start depends on its build
    // and libraries. If --version first succeeds at 7 MiB, the result is 8 MiB. Zero means that no
    // size up to 256 MiB worked, and the caller must check for it.
    for (rlim_t mib = 2; mib <= 256; ++mib) {
        test::ChildSetup setup;
        setup.addressSpace = mib * kMiB;
        if (test::RunTool({"--version"}, setup).status == 0)
            return (mib + 1) * kMiB;
    }
    return 0;
}

TEST_F(ToolLimits, OutOfMemoryIsOneLineNamingTheInput)
{
    // This comes before the probe, which would otherwise start 255 processes that all fail.
    if (kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    test::ChildSetup setup;
    setup.addressSpace = TightAddressSpace();
    ASSERT_NE(setup.addressSpace, 0u) << "the tool does not start under any limit up to 256 MiB";

    struct Case {
        Args args;
        std::string subject;  // the file the one line names
        // Where this is false the run may fit or not, depending on the machine; both outcomes
        // pass, but a failure must still be reported properly.
        bool mustFail;        // a level-8 grid never fits
    };
    const std::vector<Case> cases = {
        {{"encode", "@/target.bmp", "-o", "@/out", "--child-level", "8", "--threads", "1"}, "@/target.bmp", true},
        {{"encode", "@/target.bmp", "-o", "@/out", "--child-level", "8"}, "@/target.bmp", true},
        {{"encode", "@/target.bmp", "-o", "@/out", "--refined", "--threads", "1"}, "@/target.bmp", false},
        {{"new", "-o", "@/out", "--parent-level", "8", "--child-level", "8"}, "@/out", true},
        {{"decode", "@/fine.doc", "-o", "@/out", "--threads", "1"}, "@/fine.doc", true},
        {{"info", "@/fine.doc"}, "@/fine.doc", false},
        {{"decode", "@/good.doc", "-o", "@/out", "--threads", "1", "--iterations", "3"}, "@/good.doc", false},
        {{"flip", "@/target.bmp", "-o", "@/out"}, "@/target.bmp", false},
        {{"average", "@/target.bmp", "-o", "@/out"}, "@/target.bmp", false},
        {{"text", "@/target.bmp", "-o", "@/out"}, "@/target.bmp", false},
        {{"psnr", "@/target.bmp", "@/target.bmp"}, "@/target.bmp", false},
    };
    // The listing is taken once, so every pass has to leave the folder as it found it.
    const std::set<std::string> before = Entries(dir.path());
    for (const Case& c : cases) {
        const Args args = Expand(c.args);
        SCOPED_TRACE(Joined(args));
        const test::ToolRun r = test::RunTool(args, setup);
        if (!c.mustFail && r.status == 0) {
            std::error_code ec;
            // Removing the output keeps later comparisons with the first listing valid. Commands
            // such as info and psnr leave no such file, and the error_code overload does not throw
            // on a failed removal.
            fs::remove(Path("out"), ec);
            continue;  // it fitted: nothing more to check
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // This has to be an ASSERT, because the next line reads element 0.
        ASSERT_EQ(r.ErrLines().size(), 1u) << r.err;
        const std::string line = r.ErrLines()[0];
        EXPECT_TRUE(line.starts_with(Expand({c.subject})[0] + ": ")) << line;
        EXPECT_NE(line.find("not enough memory"), std::string::npos) << line;
        // Comparing the whole listing also catches a partial or temporary file left under another
        // name.
        EXPECT_EQ(Entries(dir.path()), before) << "something was written";
    }
}

// ------------------------------------------------------------------ standard output

TEST_F(ToolLimits, StandardOutputThatTakesNothingIsAWriteError)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this system";
    test::ChildSetup full;
    // On Linux /dev/full opens normally, but each write to it fails as if the disk were full. Even
    // output as short as that of --version must therefore be noticed as lost.
    full.stdoutPath = "/dev/full";
    struct Case {
        Args args;
        bool prints;  // something goes to standard output on success
    };
    // The decode command stands on both sides: with --target it prints, without it it is silent.
    const std::vector<Case> cases = {
        {{"--help"}, true},
        {{"--version"}, true},
        {{"info", "@/good.doc"}, true},
        {{"psnr", "@/target.bmp", "@/target.bmp"}, true},
        {{"encode", "@/target.bmp", "-o", "@/enc.doc"}, true},
        {{"decode", "@/good.doc", "-o", "@/dec.bmp", "--iterations", "2", "--target", "@/target.bmp"}, true},
        {{"demo", "-o", "@/demo"}, true},
        {{"compare-search", "@/target.bmp"}, true},
        // Commands that print nothing succeed whatever standard output is.
        {{"decode", "@/good.doc", "-o", "@/quiet.bmp", "--iterations", "2"}, false},
        {{"flip", "@/target.bmp", "-o", "@/flip.bmp"}, false},
        {{"new", "-o", "@/new.doc"}, false},
    };
    for (const Case& c : cases) {
        const Args args = Expand(c.args);
        SCOPED_TRACE(Joined(args));
        const test::ToolRun r = test::RunTool(args, full);
        if (c.prints) {
            EXPECT_EQ(r.status, 1);
            // The exact comparison allows this one line and nothing else on standard error.
            EXPECT_EQ(r.err, "korvane-cli: write error on standard output\n");
        } else {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
        }
    }
}

}  // namespace
