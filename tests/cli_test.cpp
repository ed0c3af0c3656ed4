// korvane-cli: the argument parser in process, and the built tool run as a program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Args.h"
#include "coding/Quality.h"
#include "coding/Search.h"
#include "image/BmpWrite.h"
#include "image/ImageLoad.h"
#include "image/TargetOps.h"
#include "model/DocumentFile.h"
#include "platform/File.h"
#include "support/TestSupport.h"

// Checks a command-line tool in two ways: the parser is called in process through ParseArgs, and
// the built binary is started with RunCli, which returns its exit status and both output streams.
// Expected results come from calling the core library directly on the same input, so the program's
// lines and bytes are compared with what the library yields. The CliRun fixture fills a folder
// with good and damaged inputs before each of its tests, and a leading "@/" in arguments stands
// for that folder. Runs that must fail are bracketed by Snapshot, so a changed, added or lost file
// shows up. Exit status 0 means success, 1 a failure while working and 2 a usage error.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

// ---------------------------------------------------------------- the parser

TEST(CliArgs, RejectsEveryUsageError)
{
    // The level pair is judged after defaults are filled in, so one option alone can break it:
    // parent 6 fails against the default child 5, and child 2 fails against the default parent 3.
    // The number rows cover trailing text, an empty value, a negative and a value too large for a
    // 32-bit int, which must be refused and not cut down to something that fits.
    const std::vector<Args> cases = {
        {},
        {"frobnicate"},
        {"--version", "extra"},
        {"encode", "t.bmp"},                                             // no -o
        {"encode", "-o", "d"},                                           // no target
        {"encode", "a.bmp", "b.bmp", "-o", "d"},                         // two targets
        {"encode", "t.bmp", "-o"},                                       // -o without its file
        {"encode", "t.bmp", "-o", "d", "--parent-level"},                // level missing
        {"encode", "t.bmp", "-o", "d", "--parent-level", "abc"},
        {"encode", "t.bmp", "-o", "d", "--parent-level", "2x"},
        {"encode", "t.bmp", "-o", "d", "--parent-level", ""},
        {"encode", "t.bmp", "-o", "d", "--parent-level", "-1"},
        {"encode", "t.bmp", "-o", "d", "--parent-level", "6"},           // above the default child 5
        {"encode", "t.bmp", "-o", "d", "--child-level", "9"},
        {"encode", "t.bmp", "-o", "d", "--child-level", "2"},            // below the default parent 3
        {"encode", "t.bmp", "-o", "d", "--child-level", "99999999999"},
        {"encode", "t.bmp", "-o", "d", "--best-parent=1"},
        {"encode", "t.bmp", "-o", "d", "--bogus"},
        {"encode", "t.bmp", "-o", "d", "--iterations", "3"},             // not an encode option
        {"new", "-o", "d", "--best-parent"},
        {"new", "x", "-o", "d"},
        {"decode", "d", "-o", "o.bmp", "--iterations", "-1"},
        {"decode", "d", "-o", "o.bmp", "--iterations", "many"},
        {"decode", "d", "-o", "o.bmp", "--iterations=-3"},
        {"decode", "d", "-o", "o.bmp", "--start"},
        {"decode", "d", "-o", "o.bmp", "--child-level", "5"},
        {"info"},
        {"info", "d", "-o", "x"},
        {"flip", "in.bmp"},
        {"text", "in.bmp", "out.txt"},
        {"psnr", "a.bmp"},
        {"psnr", "a.bmp", "b.bmp", "c.bmp"},
        {"demo", "extra"},
        {"demo", "-o"},
        {"encode", "t.bmp", "-o", "d", "--threads", "-1"},
        {"encode", "t.bmp", "-o", "d", "--threads", "two"},
        {"encode", "t.bmp", "-o", "d", "--threads"},
        {"encode", "t.bmp", "-o", "d", "--engine", "turbo"},
        {"encode", "t.bmp", "-o", "d", "--refined", "--best-parent"},
        {"encode", "t.bmp", "-o", "d", "--refined", "--engine", "plain"},
        {"decode", "d", "-o", "o.bmp", "--refined"},
        {"compare-search"},
        {"compare-search", "a.bmp", "-o", "x"},
        {"decode", "d", "-o", "o.bmp", "--engine="},
        {"new", "-o", "d", "--threads", "2"},
        {"info", "d", "--engine", "plain"},
        {"psnr", "-", "-"},  // standard input can be read once
        {"decode", "-", "-o", "o.bmp", "--start", "-"},
        {"decode", "d", "-o", "o.bmp", "--start", "-", "--target", "-"},
        {"import", "p.jpg"},                                             // no -o
        {"import", "-o", "t.bmp"},
        {"import", "p.jpg", "-o", "t.bmp", "--fit", "stretch"},
        {"import", "p.jpg", "-o", "t.bmp", "--fit"},
        {"import", "p.jpg", "-o", "t.bmp", "--per-block"},
        {"import", "p.jpg", "-o", "t.bmp", "--iterations", "3"},
        {"errormap", "d", "-o", "m.png"},                                // no --target
        {"errormap", "d", "--target", "t.bmp"},                          // no -o
        {"errormap", "d", "--target", "t.bmp", "-o", "m.png", "--until-converged"},
        {"errormap", "d", "--target", "t.bmp", "-o", "m.png", "--fit", "crop"},
        {"errormap", "d", "--target", "t.bmp", "-o", "m.png", "--per-block=1"},
        {"decode", "d", "-o", "o.bmp", "--per-block"},
        {"encode", "t.bmp", "-o", "d", "--until-converged"},
        {"decode", "d", "-o", "o.bmp", "--until-converged=yes"},
    };
    // The wording of an error is left free here; a row needs just a refusal and some text to show
    // the user.
    for (const Args& args : cases) {
        const cli::ParseResult r = cli::ParseArgs(args);
        std::string joined;
        // Brackets keep argument borders visible in the failure message. An empty value prints as
        // [], which joining with spaces would hide.
        for (const std::string& a : args)
            joined += "[" + a + "]";
        EXPECT_FALSE(r.ok) << joined;
        EXPECT_FALSE(r.error.empty()) << joined;
    }
}

TEST(CliArgs, RefinedIsAnEncodeOption)
{
    // A refined search passes together with a thread count; the pairings with --best-parent and
    // with the plain engine sit in the rejected list above.
    const cli::ParseResult r = cli::ParseArgs({"encode", "t.bmp", "-o", "d", "--refined", "--threads", "3"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.options.refined);
    EXPECT_EQ(r.options.threads, 3);
    // The flag must be off unless asked for, so a plain encode keeps the ordinary search.
    EXPECT_FALSE(cli::ParseArgs({"encode", "t.bmp", "-o", "d"}).options.refined);
}

TEST(CliArgs, ReadsCommandsOptionsAndDefaults)
{
    // One row holds the arguments and the full set of options expected from them. Rows that leave
    // an option out state its default: levels 3 and 5, both searches off, no start or target, 8
    // iterations.
    struct Case {
        Args args;
        cli::Command command;
        Args inputs;
        std::string output;
        int parent, child;
        bool bestParent, bestOrientation;
        std::string start, target;
        int iterations;
    };
    using C = cli::Command;
    // These rows fix the grammar as well as the defaults. Options may stand before or after
    // inputs, a value may follow as its own argument or after "=", and "--" makes the next
    // argument an input even when it starts with a dash. --help wins over an otherwise incomplete
    // command, parent and child may be equal, and 0 and 8 are accepted as the outermost levels.
    // demo alone supplies its own output folder.
    const std::vector<Case> cases = {
        {{"--help"}, C::Help, {}, "", 3, 5, false, false, "", "", 8},
        {{"-h"}, C::Help, {}, "", 3, 5, false, false, "", "", 8},
        {{"encode", "t.bmp", "--help"}, C::Help, {}, "", 3, 5, false, false, "", "", 8},
        {{"--version"}, C::Version, {}, "", 3, 5, false, false, "", "", 8},
        {{"encode", "t.bmp", "-o", "d"}, C::Encode, {"t.bmp"}, "d", 3, 5, false, false, "", "", 8},
        {{"encode", "-o", "d", "--best-orientation", "t.bmp", "--child-level", "8", "--parent-level=0", "--best-parent"},
         C::Encode, {"t.bmp"}, "d", 0, 8, true, true, "", "", 8},
        {{"encode", "t.bmp", "-o", "d", "--parent-level", "5"}, C::Encode, {"t.bmp"}, "d", 5, 5, false, false, "", "", 8},
        {{"encode", "t.bmp", "-o", "d", "--child-level", "3"}, C::Encode, {"t.bmp"}, "d", 3, 3, false, false, "", "", 8},
        {{"encode", "-o", "d", "--", "-odd.bmp"}, C::Encode, {"-odd.bmp"}, "d", 3, 5, false, false, "", "", 8},
        {{"new", "-o", "d", "--parent-level", "1", "--child-level", "2"}, C::New, {}, "d", 1, 2, false, false, "", "", 8},
        {{"decode", "d", "-o", "o.bmp", "--start", "s.bmp", "--iterations", "0", "--target=t.bmp"},
         C::Decode, {"d"}, "o.bmp", 3, 5, false, false, "s.bmp", "t.bmp", 0},
        {{"decode", "d", "-o", "o.bmp"}, C::Decode, {"d"}, "o.bmp", 3, 5, false, false, "", "", 8},
        {{"info", "d"}, C::Info, {"d"}, "", 3, 5, false, false, "", "", 8},
        {{"flip", "i.bmp", "-o", "o.bmp"}, C::Flip, {"i.bmp"}, "o.bmp", 3, 5, false, false, "", "", 8},
        {{"average", "i.bmp", "-o", "o.bmp"}, C::Average, {"i.bmp"}, "o.bmp", 3, 5, false, false, "", "", 8},
        {{"text", "i.bmp", "-o", "o.txt"}, C::Text, {"i.bmp"}, "o.txt", 3, 5, false, false, "", "", 8},
        {{"psnr", "a.bmp", "b.bmp"}, C::Psnr, {"a.bmp", "b.bmp"}, "", 3, 5, false, false, "", "", 8},
        {{"demo"}, C::Demo, {}, "demo-out", 3, 5, false, false, "", "", 8},
        {{"demo", "-o", "here"}, C::Demo, {}, "here", 3, 5, false, false, "", "", 8},
        {{"compare-search", "a.bmp", "b.bmp"}, C::CompareSearch, {"a.bmp", "b.bmp"}, "", 3, 5, false, false, "", "", 8},
    };
    for (const Case& c : cases) {
        const cli::ParseResult r = cli::ParseArgs(c.args);
        std::string joined;
        for (const std::string& a : c.args)
            joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        // ASSERT leaves the whole test at the first row that does not parse, as the option values
        // of a failed parse mean nothing.
        ASSERT_TRUE(r.ok) << r.error;
        const cli::Options& o = r.options;
        EXPECT_EQ(o.command, c.command);
        // For help and version just the command counts. The other columns of those rows are filler
        // and are not compared.
        if (c.command == C::Help || c.command == C::Version)
            continue;
        EXPECT_EQ(o.inputs, c.inputs);
        EXPECT_EQ(o.output, c.output);
        EXPECT_EQ(o.parentLevel, c.parent);
        EXPECT_EQ(o.childLevel, c.child);
        EXPECT_EQ(o.bestParent, c.bestParent);
        EXPECT_EQ(o.bestOrientation, c.bestOrientation);
        EXPECT_EQ(o.start, c.start);
        EXPECT_EQ(o.target, c.target);
        EXPECT_EQ(o.iterations, c.iterations);
    }
}

TEST(CliArgs, ReadsImportErrorMapAndConvergence)
{
    using cli::MapMeasure;
    // iterationsGiven separates an explicit --iterations from the default count, which the number
    // alone cannot do when someone types the default value.
    struct Case {
        Args args;
        cli::Command command;
        cli::ImportFit fit;
        MapMeasure measure;
        bool untilConverged;
        bool iterationsGiven;
    };
    using C = cli::Command;
    const auto crop = cli::ImportFit::crop;
    // crop and pixel are what a command gets when it names no fit or measure, and they also stand
    // in rows of commands that do not use them. When --collage and --per-block are both present,
    // the collage measure wins. --until-converged may be combined with an iteration count, and
    // then both facts must reach the options.
    const std::vector<Case> cases = {
        {{"import", "p.jpg", "-o", "t.bmp"}, C::Import, crop, MapMeasure::pixel, false, false},
        {{"import", "p.jpg", "-o", "t.bmp", "--fit", "scale"}, C::Import, cli::ImportFit::scale, MapMeasure::pixel, false, false},
        {{"import", "--fit=crop", "p.jpg", "-o", "t.bmp"}, C::Import, crop, MapMeasure::pixel, false, false},
        {{"errormap", "d", "--target", "t.bmp", "-o", "m.png"}, C::ErrorMap, crop, MapMeasure::pixel, false, false},
        {{"errormap", "d", "--target", "t.bmp", "-o", "m.png", "--per-block", "--iterations", "2"}, C::ErrorMap, crop,
         MapMeasure::iterateBlocks, false, true},
        {{"errormap", "d", "--target", "t.bmp", "-o", "m.png", "--collage"}, C::ErrorMap, crop, MapMeasure::collageBlocks,
         false, false},
        {{"errormap", "d", "--target", "t.bmp", "-o", "m.png", "--collage", "--per-block"}, C::ErrorMap, crop,
         MapMeasure::collageBlocks, false, false},
        {{"decode", "d", "-o", "o.bmp", "--until-converged"}, C::Decode, crop, MapMeasure::pixel, true, false},
        {{"decode", "d", "-o", "o.bmp", "--until-converged", "--iterations=40"}, C::Decode, crop, MapMeasure::pixel, true,
         true},
    };
    for (const Case& c : cases) {
        const cli::ParseResult r = cli::ParseArgs(c.args);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.options.command, c.command);
        EXPECT_EQ(r.options.fit, c.fit);
        EXPECT_EQ(r.options.measure, c.measure);
        EXPECT_EQ(r.options.untilConverged, c.untilConverged);
        EXPECT_EQ(r.options.iterationsGiven, c.iterationsGiven);
    }
}

TEST(CliArgs, ReadsThreadsAndEngine)
{
    struct Case {
        Args args;
        int threads;
        Engine engine;
    };
    // Zero is both the default thread count and a value the user may type, so the first and third
    // rows must give the same options. The engine is Fast unless plain is named, for encode and
    // decode alike.
    const std::vector<Case> cases = {
        {{"encode", "t.bmp", "-o", "d"}, 0, Engine::Fast},
        {{"encode", "t.bmp", "-o", "d", "--threads", "7", "--engine", "plain"}, 7, Engine::Plain},
        {{"encode", "t.bmp", "-o", "d", "--engine=fast", "--threads=0"}, 0, Engine::Fast},
        {{"decode", "d", "-o", "o.bmp", "--threads", "1", "--engine", "plain"}, 1, Engine::Plain},
        {{"decode", "d", "-o", "o.bmp", "--engine", "fast"}, 0, Engine::Fast},
    };
    for (const Case& c : cases) {
        const cli::ParseResult r = cli::ParseArgs(c.args);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.options.threads, c.threads);
        EXPECT_EQ(r.options.engine, c.engine);
    }
}

// ---------------------------------------------------------------- the program

struct RunResult {
    // Stays -1 when the pipe or the spawn fails, or when the tool is ended by a signal. A real
    // exit status lies in 0 to 255, so such a run cannot match an expected 0, 1 or 2.
    int status = -1;
    std::string out;
    std::string err;
};

std::string ReadText(const fs::path& path)
{
    // The iterator pair builds the string from its exact length, so zero bytes in the output are
    // kept and do not end the text early.
    const std::vector<std::uint8_t> bytes = test::ReadFileBytes(path);
    return {bytes.begin(), bytes.end()};
}

// With `input` given, the tool's standard input is a pipe that those bytes are written into.
RunResult RunCli(const Args& args, const std::vector<std::uint8_t>* input = nullptr)
{
    // The captured streams go to a folder of their own, outside the one that the tests snapshot.
    // Using files and not pipes also means the tool can print any amount while this process is
    // still busy feeding its standard input; with pipes, both sides could block on each other.
    test::TempDir io;
    const std::string outPath = (io / "stdout").string();
    const std::string errPath = (io / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child, in the order they were added, before the program starts.
    // Descriptors 1 and 2 therefore already point at the files when the tool prints its first
    // byte.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int pipeFds[2] = {-1, -1};
    if (input) {
        // Close-on-exec keeps the child from inheriting the pipe's write end. With its own copy of
        // that end open, a tool reading to the end of input would wait forever. The duplicate made
        // on descriptor 0 below does not carry the flag, so it survives into the program.
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            return {};
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    }
    std::vector<char*> argv;
    std::string program = KORVANE_CLI_PATH;
    argv.push_back(program.data());
    // argv needs pointers to writable characters, so the arguments are copied. The pointers stay
    // valid because neither the copy nor the program string changes again before the spawn.
    Args copy = args;
    for (std::string& a : copy)
        argv.push_back(a.data());
    // The argument list has to end in a null pointer; the callee finds its length by that.
    argv.push_back(nullptr);

    RunResult r;
    pid_t pid = 0;
    // The path is used as it stands, without a search through PATH, and the child gets this
    // process's environment. The return value is itself the error number; errno is not the place
    // to look.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (input) {
        // The parent must drop its copy of the read end. If it stayed open, a tool that quit early
        // would leave a reader in place, and a large write would fill the pipe and block instead
        // of failing.
        close(pipeFds[0]);
        // The tool may stop reading early; that must not end the test with SIGPIPE.
        void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
        // A write may take just part of the data, so the loop continues from the count already
        // accepted. A failed write, as when the tool has closed its input, ends the loop without
        // being an error, since the exit status tells the outcome. SIGPIPE is ignored after the
        // spawn on purpose to keep that setting out of the child, which would otherwise inherit
        // it.
        for (std::size_t done = 0; spawned == 0 && done < input->size();) {
            const ssize_t n = write(pipeFds[1], input->data() + done, input->size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        // Closing the write end is what gives the tool its end of input. It must happen before
        // waitpid, or the tool would wait for more bytes while the test waits for the tool.
        close(pipeFds[1]);
        signal(SIGPIPE, previous);
    }
    if (spawned != 0)
        return r;
    int status = 0;
    // A run ended by a signal leaves the status at -1. The wait also has to come before the
    // captured files are read, as they are complete only once the tool has ended.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    r.out = ReadText(outPath);
    r.err = ReadText(errPath);
    return r;
}

std::vector<std::string> Lines(const std::string& text)
{
    // getline drops the newline, so text with and without a final newline gives the same list, and
    // empty text gives an empty list. Tests that care about the last newline compare the raw
    // string instead.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Psnr4(double db)
{
    char text[64];
    // Four decimals is the form the tool prints, so lines can be compared as text. Formatting the
    // expected value the same way avoids reading numbers back and choosing a tolerance.
    std::snprintf(text, sizeof text, "%.4f", db);
    return text;
}

// Every file of a folder with its bytes.
std::map<std::string, std::vector<std::uint8_t>> Snapshot(const fs::path& dir)
{
    // Keys are paths relative to the folder, and the map sorts them, so two snapshots compare
    // equal whatever order the directory was walked in. Folders are entered with no bytes, so a
    // newly made subfolder counts as a difference too. Times are not recorded: rewriting a file
    // with the same bytes goes unseen.
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        files[fs::relative(e.path(), dir).string()] =
            e.is_regular_file() ? test::ReadFileBytes(e.path()) : std::vector<std::uint8_t>{};
    return files;
}

// GoogleTest makes a new fixture object for each test and runs SetUp first, so tests may rely on
// the starting files and on target without regard to the order in which they run.
class CliRun : public ::testing::Test, protected test::ToolFolder {
protected:
    void SetUp() override
    {
        // Slanted ramps plus a 16-pixel checkerboard, wrapped into one byte. At (100, 50) the
        // ramps give 300 + 250, the block sum 6 + 3 is odd and adds 90, and 640 & 0xFF is 128. The
        // pattern is not its own mirror image, so a flip that did nothing would be noticed.
        test::MakeImage(target, [](int x, int y) { return (x * 3 + y * 5 + ((x / 16 + y / 16) % 2) * 90) & 0xFF; });
        targetBytes = EncodeGrayBmp(target);
        test::WriteFileBytes(Path("target.bmp"), targetBytes);
        // The same picture under a second name. It serves as the existing output that failing runs
        // must leave alone, and as the equal partner in the psnr test.
        test::WriteFileBytes(Path("keep.bmp"), targetBytes);
        test::WriteFileBytes(Path("garbage.bmp"), {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!'});
        // A valid BMP of 16 x 16 pixels: it loads, but the coder needs 256 x 256.
        std::vector<std::uint8_t> small(targetBytes.begin(), targetBytes.begin() + 1078 + 256);
        // The sizes in the header are little-endian and must agree with the shortened data. 1078
        // bytes of headers and palette plus 256 pixels make 1334, stored as 54 and 5 (5 * 256 +
        // 54). The next byte was 1 for the full 66614-byte file and has to be cleared.
        small[2] = static_cast<std::uint8_t>(small.size());
        small[3] = static_cast<std::uint8_t>(small.size() >> 8);
        small[4] = 0;
        // Width and height were 256, stored as 0 and 1, so both bytes of each need setting. Rows
        // of 16 pixels are a multiple of four bytes and need no padding.
        small[18] = 16, small[19] = 0, small[22] = 16, small[23] = 0;
        small[34] = 0, small[35] = 1, small[36] = 0;  // biSizeImage 256
        test::WriteFileBytes(Path("small.bmp"), small);
        // Five bytes: a whole little-endian parent level of 3 and the first byte of the child
        // level. The document therefore ends inside its own header.
        test::WriteFileBytes(Path("short.doc"), {3, 0, 0, 0, 5});
        // A model as constructed, with no search run on it. Its default levels make the 11272-byte
        // document that later tests count: 8 bytes of levels and 11 for each of 32 x 32 entries.
        CIFSM model;
        ASSERT_TRUE(SaveDocument(model, Path("good.doc"), nullptr));
    }

    CDib target;
    std::vector<BYTE> targetBytes;
};

TEST_F(CliRun, HelpAndVersion)
{
    RunResult help = RunCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // The spaces around the name tie the match to the command listing; a mention of the word at
    // the start of a line or before punctuation would not count.
    for (const char* command :
         {"encode", "new", "decode", "info", "flip", "average", "text", "psnr", "demo", "import", "errormap"})
        EXPECT_NE(help.out.find(std::string("  ") + command + " "), std::string::npos) << command;

    RunResult version = RunCli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("korvane-cli ") + KORVANE_VERSION + "\n");
}

TEST_F(CliRun, UsageErrorsExitTwoWithUsageAndWriteNothing)
{
    const std::vector<Args> cases = {
        {},
        {"bogus"},
        {"encode", "@/target.bmp"},
        {"encode", "@/target.bmp", "-o", "@/out.doc", "--parent-level", "x"},
        {"encode", "@/target.bmp", "-o", "@/out.doc", "--parent-level", "4", "--child-level", "3"},
        {"encode", "@/target.bmp", "-o", "@/out.doc", "--child-level", "9"},
        {"encode", "@/target.bmp", "-o", "@/out.doc", "--fast"},
        {"new", "-o", "@/out.doc", "--parent-level", "-1"},
        {"decode", "@/good.doc", "-o", "@/out.bmp", "--iterations", "-2"},
        {"decode", "@/good.doc", "-o", "@/out.bmp", "--target"},
        {"flip", "@/target.bmp", "-o"},
        {"psnr", "@/target.bmp"},
        {"psnr", "-", "-"},
    };
    // Several rows name a valid input and a writable output, so only the usage error stands
    // between the run and a new file. Comparing the folder after the loop covers the whole list at
    // once.
    const auto before = Snapshot(dir.path());
    for (const Args& args : cases) {
        const RunResult r = RunCli(Expand(args));
        // The unexpanded arguments are used for the trace, which keeps it short and the same on
        // every run.
        std::string joined;
        for (const std::string& a : args)
            joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        EXPECT_EQ(r.status, 2);
        // Usage goes to stderr, so a script that reads standard output gets nothing it could take
        // for a result.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: korvane-cli"), std::string::npos);
    }
    EXPECT_EQ(Snapshot(dir.path()), before);
}

TEST_F(CliRun, FailuresExitOneWithOneLineAndLeaveFilesAlone)
{
    struct Case {
        Args args;
        std::string linePrefix;  // the one line on stderr starts with this
    };
    // Where the reading side is meant to fail, the output is the existing keep.bmp: opening it for
    // writing before the inputs are checked would damage it and show in the snapshot. Where the
    // writing side is meant to fail, the inputs are good. Prefixes stop at the opening bracket
    // when the reason after it is not part of what this test fixes.
    const std::vector<Case> cases = {
        {{"encode", "@/missing.bmp", "-o", "@/keep.bmp"}, "@/missing.bmp: Read error (no such file)"},
        {{"encode", "@/garbage.bmp", "-o", "@/keep.bmp"}, "@/garbage.bmp: Read error (not a BMP file)"},
        {{"flip", "@/small.bmp", "-o", "@/keep.bmp"}, "@/small.bmp: the image is 16 x 16"},
        {{"average", "@/garbage.bmp", "-o", "@/keep.bmp"}, "@/garbage.bmp: Read error (not a BMP file)"},
        {{"text", "@/missing.bmp", "-o", "@/keep.bmp"}, "@/missing.bmp: Read error (no such file)"},
        {{"decode", "@/short.doc", "-o", "@/keep.bmp"}, "@/short.doc: Read error (the file ends early"},
        {{"decode", "@/good.doc", "-o", "@/keep.bmp", "--start", "@/garbage.bmp"}, "@/garbage.bmp: Read error"},
        {{"decode", "@/good.doc", "-o", "@/keep.bmp", "--target", "@/small.bmp"}, "@/small.bmp: "},
        {{"decode", "@/target.bmp", "-o", "@/keep.bmp"}, "@/target.bmp: Read error ("},
        {{"info", "@/missing.doc"}, "@/missing.doc: Read error (no such file)"},
        {{"psnr", "@/target.bmp", "@/small.bmp"}, "@/small.bmp: "},
        {{"new", "-o", "@/no/such/folder/out.doc"}, "@/no/such/folder/out.doc: Write error ("},
        {{"encode", "@/target.bmp", "-o", "@/no/such/folder/out.doc", "--child-level", "3"},
         "@/no/such/folder/out.doc: Write error ("},
        {{"decode", "@/good.doc", "-o", "@/no/such/folder/out.bmp"}, "@/no/such/folder/out.bmp: Write error ("},
        {{"flip", "@/target.bmp", "-o", "@/no/such/folder/out.bmp"}, "@/no/such/folder/out.bmp: Write error ("},
        {{"average", "@/target.bmp", "-o", "@/no/such/folder/out.bmp"}, "@/no/such/folder/out.bmp: Write error ("},
        {{"text", "@/target.bmp", "-o", "@/no/such/folder/out.txt"}, "@/no/such/folder/out.txt: Write error ("},
        {{"flip", "@/target.bmp", "-o", "@/"}, "@/: Write error ("},  // a folder as the output
    };
    const auto before = Snapshot(dir.path());
    for (const Case& c : cases) {
        const RunResult r = RunCli(Expand(c.args));
        // The expected text goes through the same expansion as the arguments, so a message must
        // repeat the path exactly as the tool was given it.
        const std::string prefix = Expand({c.linePrefix})[0];
        SCOPED_TRACE(prefix);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // Checked with ASSERT and the full text, since a second line of output breaks the one-line
        // rule even when the first one is right.
        ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_TRUE(r.err.starts_with(prefix)) << r.err;
    }
    EXPECT_EQ(Snapshot(dir.path()), before);
}

TEST_F(CliRun, EncodeThenDecodeMatchesTheCore)
{
    CIFSM model;
    model.m_nParentLevel = 2;
    model.m_nChildLevel = 4;
    ASSERT_TRUE(model.RebuildGrid());
    // The two true values correspond to --best-parent and --best-orientation below. The search
    // stores its result in the model, which is why the same object is then saved, decoded and
    // counted as the reference.
    const SearchResult found = FindTransform(model, target, {true, true});
    ASSERT_TRUE(found.ok);
    ASSERT_TRUE(SaveDocument(model, Path("expected.doc"), nullptr));

    const RunResult enc = RunCli(Expand({"encode", "@/target.bmp", "-o", "@/t.doc", "--parent-level", "2",
                                         "--child-level", "4", "--best-parent", "--best-orientation"}));
    ASSERT_EQ(enc.status, 0) << enc.err;
    char total[64];
    // Nine significant digits are enough to tell any two 32-bit floats apart, so this second line
    // exposes differences that a rounded total would hide.
    std::snprintf(total, sizeof total, "total_error %.9g", static_cast<double>(found.totalError));
    EXPECT_EQ(Lines(enc.out), (std::vector<std::string>{FormatTotalError(found.totalError), total}));
    EXPECT_EQ(enc.err, "");
    const auto docBytes = test::ReadFileBytes(Path("t.doc"));
    // Child level 4 means 16 x 16 = 256 entries of 11 bytes after 8 bytes of levels, 2824 in all.
    EXPECT_EQ(docBytes.size(), 8u + 11u * 256u);
    EXPECT_EQ(docBytes, test::ReadFileBytes(Path("expected.doc")));

    // Three iterations from black, with the PSNR of each iterate against the target.
    CDib a, b;
    MakeBlankImage(a);
    MakeBlankImage(b);
    std::vector<std::string> psnrLines;
    // Decode reads one image and writes another, so two buffers trade places. After the swap, cur
    // is the newest iterate and next is free to be overwritten; after three rounds cur points at
    // b, and that is the image the output file is compared with.
    CDib* cur = &a;
    CDib* next = &b;
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(model.Decode(*cur, *next));
        std::swap(cur, next);
        psnrLines.push_back("iteration " + std::to_string(i) + " psnr " + Psnr4(Psnr(*cur, target)));
    }
    const RunResult dec = RunCli(Expand({"decode", "@/t.doc", "-o", "@/out.bmp", "--iterations", "3",
                                         "--target", "@/target.bmp"}));
    ASSERT_EQ(dec.status, 0) << dec.err;
    EXPECT_EQ(Lines(dec.out), psnrLines);
    EXPECT_EQ(test::ReadFileBytes(Path("out.bmp")), EncodeGrayBmp(*cur));

    // No iterations: the starter image comes back unchanged; nothing is printed.
    const RunResult zero = RunCli(Expand({"decode", "@/t.doc", "-o", "@/zero.bmp", "--iterations", "0",
                                          "--start", "@/target.bmp"}));
    ASSERT_EQ(zero.status, 0) << zero.err;
    EXPECT_EQ(zero.out, "");
    EXPECT_EQ(test::ReadFileBytes(Path("zero.bmp")), targetBytes);

    // Counts how often each orientation code occurs in the model. Codes that do not occur get no
    // entry, so the test makes no demand on whether info prints a zero line for them.
    std::map<int, int> codes;
    for (const auto& m : model.m_mappings)
        ++codes[m->m_nOrientation];
    const RunResult info = RunCli(Expand({"info", "@/t.doc"}));
    ASSERT_EQ(info.status, 0) << info.err;
    const std::vector<std::string> lines = Lines(info.out);
    const std::set<std::string> have(lines.begin(), lines.end());
    // The figures follow from the levels on a 256 x 256 image. Parent level 2 gives 4 blocks a
    // side of 64 pixels, child level 4 gives 16 of 16 pixels, and 64 / 16 is the shrink factor 4.
    // The rate is 2824 * 8 / 65536 = 0.3447 bits per pixel.
    std::vector<std::string> expected = {"levels: parent 2, child 4",
                                         "parent grid: 4 x 4 blocks of 64 x 64 pixels",
                                         "child grid: 16 x 16 blocks of 16 x 16 pixels",
                                         "shrink factor: 4",
                                         "entries: 256",
                                         "file size: 2824 bytes",
                                         "bits per pixel: 0.3447"};
    for (const auto& [code, count] : codes)
        expected.push_back("orientation " + std::to_string(code) + ": " + std::to_string(count));
    // Lines are looked up in a set, so their order and further lines in the output are left open.
    for (const std::string& line : expected)
        EXPECT_TRUE(have.count(line)) << line << "\n" << info.out;
}

TEST_F(CliRun, NewWritesAFreshlyBuiltModel)
{
    // The default pair, the widest spread and equal levels. These are the corners where the grid
    // size or the parent and child relation could go wrong.
    for (auto [parent, child] : {std::pair{3, 5}, std::pair{0, 8}, std::pair{5, 5}}) {
        SCOPED_TRACE(std::to_string(parent) + "/" + std::to_string(child));
        CIFSM model;
        model.m_nParentLevel = parent;
        model.m_nChildLevel = child;
        ASSERT_TRUE(model.RebuildGrid());
        ASSERT_TRUE(SaveDocument(model, Path("expected.doc"), nullptr));
        const RunResult r = RunCli(Expand({"new", "-o", "@/new.doc", "--parent-level", std::to_string(parent),
                                           "--child-level", std::to_string(child)}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        const auto bytes = test::ReadFileBytes(Path("new.doc"));
        // The shift by twice the child level is the number of child blocks: 1024 at level 5 and
        // 65536 at level 8, which makes 720904 bytes. Comparing the size first gives a clearer
        // failure than two unequal byte lists.
        EXPECT_EQ(bytes.size(), 8u + 11u * (1u << (2 * child)));
        EXPECT_EQ(bytes, test::ReadFileBytes(Path("expected.doc")));
    }
}

TEST_F(CliRun, ImageCommandsMatchTheCore)
{
    CDib flipped, averaged;
    // Flip and average change their image in place, so each works on a pixel copy and target stays
    // intact for the comparisons further down.
    test::MakeImage(flipped, [&](int x, int y) { return static_cast<int>(target.PixelAt(x, y)); });
    test::MakeImage(averaged, [&](int x, int y) { return static_cast<int>(target.PixelAt(x, y)); });
    ASSERT_TRUE(FlipHorizontal(flipped));
    ASSERT_TRUE(Average(averaged));
    ASSERT_TRUE(SaveAsText(target, Path("expected.txt")));

    struct Case {
        std::string command, output;
        std::vector<std::uint8_t> expected;
    };
    const std::vector<Case> cases = {
        {"flip", "flip.bmp", EncodeGrayBmp(flipped)},
        {"average", "average.bmp", EncodeGrayBmp(averaged)},
        {"text", "out.txt", test::ReadFileBytes(Path("expected.txt"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const RunResult r = RunCli({c.command, Path("target.bmp"), "-o", Path(c.output)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(test::ReadFileBytes(Path(c.output)), c.expected);
    }

    // Equal images have no error, and the ratio is then infinite. The exact text "inf" with its
    // newline is part of the output.
    const RunResult same = RunCli({"psnr", Path("target.bmp"), Path("keep.bmp")});
    EXPECT_EQ(same.status, 0);
    EXPECT_EQ(same.out, "inf\n");
    // This reads the flip.bmp written by the flip row above, so it has to come after that loop.
    const RunResult diff = RunCli({"psnr", Path("target.bmp"), Path("flip.bmp")});
    EXPECT_EQ(diff.status, 0);
    EXPECT_EQ(diff.out, Psnr4(Psnr(target, flipped)) + "\n");
}

// An input given as "-" or as a path that names a pipe (what a shell's <(...) passes)
// is read as the file itself would be: the same lines, the same output bytes.
TEST_F(CliRun, StandardInputAndPipesReadLikeTheFile)
{
    struct Case {
        Args args;         // "-" or "/dev/fd/0" reads `fed` through a pipe
        std::string fed;   // a file of the test's folder
    };
    const std::vector<Case> cases = {
        {{"info", "-"}, "good.doc"},
        {{"info", "/dev/fd/0"}, "good.doc"},
        {{"decode", "-", "-o", "@/out", "--iterations", "2"}, "good.doc"},
        {{"decode", "@/good.doc", "-o", "@/out", "--iterations", "1", "--start", "-"}, "target.bmp"},
        {{"decode", "@/good.doc", "-o", "@/out", "--iterations", "2", "--target", "-"}, "target.bmp"},
        {{"encode", "-", "-o", "@/out", "--child-level", "3"}, "target.bmp"},
        {{"flip", "-", "-o", "@/out"}, "target.bmp"},
        {{"average", "/dev/fd/0", "-o", "@/out"}, "target.bmp"},
        {{"text", "-", "-o", "@/out"}, "target.bmp"},
        {{"psnr", "-", "@/keep.bmp"}, "target.bmp"},
        {{"psnr", "@/small.bmp", "-"}, "target.bmp"},  // refused, naming the file on disk
    };
    // Each row runs twice, first with the file named on disk and then with its bytes fed through
    // the pipe. The first run is the reference for status, both streams and the output file.
    for (const Case& c : cases) {
        Args direct = c.args;
        for (std::string& a : direct)
            if (a == "-" || a == "/dev/fd/0")
                a = "@/" + c.fed;
        SCOPED_TRACE(direct[0] + " " + direct[1] + " " + c.args[1]);
        const RunResult expected = RunCli(Expand(direct));
        // A missing output counts as empty bytes, so commands that write no file and runs that are
        // refused fit the same comparison.
        const std::vector<std::uint8_t> expectedOut =
            fs::exists(Path("out")) ? test::ReadFileBytes(Path("out")) : std::vector<std::uint8_t>{};
        // The output of the first run has to go before the second starts. Otherwise a piped run
        // that wrote nothing would pass on the file left behind.
        fs::remove(Path("out"));
        const std::vector<std::uint8_t> bytes = test::ReadFileBytes(Path(c.fed));
        const RunResult piped = RunCli(Expand(c.args), &bytes);
        EXPECT_EQ(piped.status, expected.status) << piped.err;
        EXPECT_EQ(piped.out, expected.out);
        EXPECT_EQ(piped.err, expected.err);
        EXPECT_EQ(fs::exists(Path("out")) ? test::ReadFileBytes(Path("out")) : std::vector<std::uint8_t>{}, expectedOut);
        fs::remove(Path("out"));
    }
    // info counts the bytes it read from the pipe.
    const std::vector<std::uint8_t> doc = test::ReadFileBytes(Path("good.doc"));
    const RunResult info = RunCli({"info", "-"}, &doc);
    EXPECT_NE(info.out.find("file size: 11272 bytes\n"), std::string::npos) << info.out;

    // Refusals name the input as it was given.
    const std::vector<std::uint8_t> cut(targetBytes.begin(), targetBytes.begin() + 1078 + 1000);
    const RunResult refused = RunCli({"flip", "-", "-o", Path("out")}, &cut);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(Lines(refused.err),
              std::vector<std::string>{"-: Read error (the file ends 64536 bytes before the end of its pixel data)"});
    // This device never reaches an end, so a reader that waited for one would not return. The size
    // limit must stop it, and the message must name that limit.
    const RunResult endless = RunCli({"info", "/dev/zero"});
    EXPECT_EQ(endless.status, 1);
    EXPECT_EQ(Lines(endless.err), std::vector<std::string>{"/dev/zero: Read error (the input is larger than 64 MiB)"});
    EXPECT_FALSE(fs::exists(Path("out")));
}

// info given a compressed picture says what it is and which command opens it, from a
// file and from a pipe alike; the document loader still sees a document's first bytes
// after they were looked at.
TEST_F(CliRun, InfoTellsACompressedPictureFromADocument)
{
    const RunResult compressed = RunCli({"compress", Path("target.bmp"), "-o", Path("t.kfc"), "--bpp", "0.5"});
    ASSERT_EQ(compressed.status, 0) << compressed.err;
    // Read before the loop because the piped row feeds these bytes through standard input; the
    // vector must outlive the table that points to it.
    const std::vector<std::uint8_t> kfc = test::ReadFileBytes(Path("t.kfc"));
    // Only the magic: the rest of the file need not be whole to be told apart.
    test::WriteFileBytes(Path("magic.kfc"), {'K', 'F', 'C', 0x1A});
    const std::string said = ": a compressed picture (.kfc), not a transform document: open it with decompress";
    const struct {
        Args args;
        const std::vector<std::uint8_t>* fed;
        std::string line;
    } cases[] = {
        {{"info", Path("t.kfc")}, nullptr, Path("t.kfc") + said},
        {{"info", "-"}, &kfc, "-" + said},
        {{"info", Path("magic.kfc")}, nullptr, Path("magic.kfc") + said},
    };
    // Taken after the compressed files were made, so it isolates what info itself does to the
    // folder, which must be nothing.
    const auto before = Snapshot(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const RunResult r = RunCli(c.args, c.fed);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Lines(r.err), std::vector<std::string>{c.line});
    }
    EXPECT_EQ(Snapshot(dir.path()), before);

    // Three bytes of the magic are a short document, refused as such.
    test::WriteFileBytes(Path("kfc.doc"), {'K', 'F', 'C'});
    // Without its fourth byte the magic is incomplete, so the file is treated as a document. It is
    // then too short for the 8 bytes of levels, and the message says so.
    const RunResult shortDoc = RunCli({"info", Path("kfc.doc")});
    EXPECT_EQ(shortDoc.status, 1);
    EXPECT_EQ(Lines(shortDoc.err), std::vector<std::string>{Path("kfc.doc") + ": Read error (the file ends early (inside the levels))"});
}

TEST(CliMessages, NamesThatWouldBreakTheLineAreQuotedAndEscaped)
{
    // Valid UTF-8 without control characters passes unchanged, and quotes or backslashes alone do
    // not cause quoting. One control character or invalid byte puts the whole name in quotes, and
    // then quotes and backslashes are escaped too, as the last row shows. U+009B is well-formed
    // UTF-8 but still a control character, so it is escaped. Overlong, surrogate and cut-off
    // sequences are shown byte by byte in hex.
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"plain.bmp", "plain.bmp"},
        {"with space, \xc3\xa9 and \xe2\x82\xac.bmp", "with space, \xc3\xa9 and \xe2\x82\xac.bmp"},
        {"back\\slash \"quoted\".bmp", "back\\slash \"quoted\".bmp"},
        {"new\nline.bmp", "\"new\\nline.bmp\""},
        {"tab\tand\rreturn", "\"tab\\tand\\rreturn\""},
        {"\x1b[31mred", "\"\\x1b[31mred\""},
        {"delete\x7f", "\"delete\\x7f\""},
        {"c1 \xc2\x9b control", "\"c1 \\xc2\\x9b control\""},
        {"invalid \xff byte", "\"invalid \\xff byte\""},
        {"overlong \xc0\xaf slash", "\"overlong \\xc0\\xaf slash\""},
        {"surrogate \xed\xa0\x80", "\"surrogate \\xed\\xa0\\x80\""},
        {"cut short \xe2\x82", "\"cut short \\xe2\\x82\""},
        {"both \"\\\n", "\"both \\\"\\\\\\n\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PrintableFileName(c.name), c.shown) << c.name;
}

TEST_F(CliRun, NamesWithControlCharactersStayOnOneLine)
{
    for (const char* name : {"new\nline.bmp", "\x1b[31mred.bmp", "bad\xff.bmp"})
        test::WriteFileBytes(dir / name, std::vector<std::uint8_t>(100, 'x'));
    const struct {
        Args args;
        std::string shown;  // the name in the message, after the test's folder
        std::string reason;
    } cases[] = {
        {{"flip", "@/new\nline.bmp", "-o", "@/out"}, "new\\nline.bmp", "Read error (not a BMP file)"},
        {{"info", "@/\x1b[31mred.bmp"}, "\\x1b[31mred.bmp",
         "Read error (levels out of range (parent 2021161080, child 2021161080); 0 <= parent <= child <= 8 is needed)"},
        {{"psnr", "@/target.bmp", "@/bad\xff.bmp"}, "bad\\xff.bmp", "Read error (not a BMP file)"},
        {{"flip", "@/target.bmp", "-o", "@/no\nfolder/out"}, "no\\nfolder/out", "Write error (no such file)"},
        {{"compare-search", "@/new\nline.bmp"}, "new\\nline.bmp", "not a BMP file"},
    };
    for (const auto& c : cases) {
        const RunResult r = RunCli(Expand(c.args));
        // The quotes go around the whole path and not just the part with the odd character, so the
        // folder is joined to the escaped name inside them.
        const std::string line = "\"" + dir.path().string() + "/" + c.shown + "\": " + c.reason;
        SCOPED_TRACE(line);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(Lines(r.err), std::vector<std::string>{line});
    }
    EXPECT_FALSE(fs::exists(Path("out")));
}

// Both engines and any thread count print the same lines and write the same bytes.
TEST_F(CliRun, EveryEngineAndThreadCountGivesTheSameOutput)
{
    // The first choice, the plain engine on one thread, is the reference the rest are measured
    // against. The empty choice covers the defaults, and seven threads is a count that does not
    // divide the 256 blocks evenly.
    const std::vector<Args> choices = {{"--engine", "plain", "--threads", "1"}, {"--threads", "1"},
                                       {"--threads", "2"}, {"--engine", "fast", "--threads", "7"}, {}};
    auto name = [](std::size_t i, const char* extension) {
        char text[32];
        std::snprintf(text, sizeof text, "e%zu.%s", i, extension);
        return std::string(text);
    };
    std::vector<RunResult> encodes;
    std::vector<RunResult> decodes;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        const std::string doc = "@/" + name(i, "doc");
        const std::string image = "@/" + name(i, "bmp");
        Args encode = {"encode", "@/target.bmp", "-o", doc, "--parent-level", "2", "--child-level", "4",
                       "--best-parent", "--best-orientation"};
        Args decode = {"decode", doc, "-o", image, "--iterations", "3", "--target", "@/target.bmp"};
        encode.insert(encode.end(), choices[i].begin(), choices[i].end());
        decode.insert(decode.end(), choices[i].begin(), choices[i].end());
        encodes.push_back(RunCli(Expand(encode)));
        // Each decode reads the document its own encode has just written, so the two runs of a
        // round must stay in this order. A wrong document would show both in its own bytes and in
        // the decoded image.
        decodes.push_back(RunCli(Expand(decode)));
        ASSERT_EQ(encodes.back().status, 0) << encodes.back().err;
        ASSERT_EQ(decodes.back().status, 0) << decodes.back().err;
    }
    // Starts at 1 because round 0 is the reference. Text and files are compared in full, with no
    // tolerance, so a result that depended on how work was split among threads would fail.
    for (std::size_t i = 1; i < choices.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(encodes[i].out, encodes[0].out);
        EXPECT_EQ(decodes[i].out, decodes[0].out);
        EXPECT_EQ(test::ReadFileBytes(Path(name(i, "doc"))), test::ReadFileBytes(Path(name(0, "doc"))));
        EXPECT_EQ(test::ReadFileBytes(Path(name(i, "bmp"))), test::ReadFileBytes(Path(name(0, "bmp"))));
    }
}

TEST_F(CliRun, BundledSampleGivesTheSameBytesOnEveryRun)
{
    const std::string sample = test::SampleFile("camera.bmp").string();
    std::vector<RunResult> encodes;
    // Two separate processes get the same arguments and differ just in the output name, so a
    // result that depended on leftover memory or timing could show up as a difference.
    for (const char* name : {"a.doc", "b.doc"})
        encodes.push_back(RunCli({"encode", sample, "-o", Path(name), "--best-parent", "--best-orientation"}));
    for (const RunResult& r : encodes)
        ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(encodes[0].out, encodes[1].out);
    const auto doc = test::ReadFileBytes(Path("a.doc"));
    EXPECT_EQ(doc.size(), 11272u);
    EXPECT_EQ(doc, test::ReadFileBytes(Path("b.doc")));

    // Both decodes read a.doc. Since b.doc was found equal to it, a difference here could come
    // only from decoding. 66614 bytes are 1078 of headers and palette plus 65536 pixels.
    for (const char* name : {"a.bmp", "b.bmp"})
        ASSERT_EQ(RunCli({"decode", Path("a.doc"), "-o", Path(name)}).status, 0);
    const auto image = test::ReadFileBytes(Path("a.bmp"));
    EXPECT_EQ(image.size(), 66614u);
    EXPECT_EQ(image, test::ReadFileBytes(Path("b.bmp")));
}

TEST_F(CliRun, DemoPrintsTheTableAndWritesTheIterates)
{
    const fs::path out = dir / "demo";
    const RunResult r = RunCli({"demo", "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    const std::set<std::string> have(lines.begin(), lines.end());
    // The image size counts pixels without the BMP header: 65536 / 11272 is 5.81, and 11272 * 8 /
    // 65536 is 1.3760. The spacing is part of the match, as whole lines are looked up.
    for (const char* line : {"document bytes     11272", "image bytes        65536", "compression ratio  5.81 : 1",
                             "bits per pixel     1.3760"})
        EXPECT_TRUE(have.count(line)) << line << "\n" << r.out;

    // One table row per iteration, each agreeing with the iterate written for it.
    CDib sample;
    ASSERT_TRUE(LoadBmpFile(sample, test::SampleFile("camera.bmp").string(), nullptr));
    for (int i = 1; i <= 10; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "iterate-%02d.bmp", i);
        SCOPED_TRACE(name);
        CDib iterate;
        ASSERT_TRUE(LoadBmpFile(iterate, (out / name).string(), nullptr));
        // Encoding the loaded picture again must give the same file, so the demo's images have
        // exactly the form the library writes.
        EXPECT_EQ(test::ReadFileBytes(out / name), EncodeGrayBmp(iterate));
        char row[64];
        // The row is rebuilt from the image on disk, with the number and the ratio each
        // right-aligned to nine columns. It matches only if the table and the file describe the
        // same iterate and the widths are kept.
        std::snprintf(row, sizeof row, "%9d  %9s", i, Psnr4(Psnr(iterate, sample)).c_str());
        EXPECT_TRUE(have.count(row)) << row << "\n" << r.out;
    }

    // The written document decodes to the last iterate.
    const RunResult dec = RunCli({"decode", (out / "camera.ifs").string(), "-o", Path("ten.bmp"), "--iterations", "10"});
    ASSERT_EQ(dec.status, 0) << dec.err;
    EXPECT_EQ(test::ReadFileBytes(Path("ten.bmp")), test::ReadFileBytes(out / "iterate-10.bmp"));
}

}  // namespace
