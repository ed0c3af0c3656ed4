// Inputs from anywhere: every stored fuzz input replayed through the fuzz targets'
// checks, each kind of damaged file refused by the tool in one line of plain words, and
// the largest geometry run through the search, the document and decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../fuzz/FuzzChecks.h"
#include "ToolProcess.h"
#include "coding/Statistics.h"
#include "model/DocumentFile.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const fs::path kFuzzFolder = KORVANE_FUZZ_DIR;

std::vector<fs::path> FilesIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.is_regular_file())
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// The seed corpus and every input that once broke a promise: the drawing aside (the
// fuzz target itself replays those under ctest), each one through the same checks.
TEST(HostileInput, EveryStoredFuzzInputKeepsEveryPromise)
{
    const struct {
        const char* target;
        std::function<std::string(const std::uint8_t*, std::size_t)> check;
    } targets[] = {
        {"bmp", [](const std::uint8_t* d, std::size_t n) { return fuzzcheck::CheckBmp(d, n); }},
        {"document", fuzzcheck::CheckDocument},
        {"args", fuzzcheck::CheckArgs},
        {"picture", fuzzcheck::CheckPicture},
    };
    for (const auto& t : targets) {
        const auto seeds = FilesIn(kFuzzFolder / "corpus" / t.target);
        EXPECT_GE(seeds.size(), 10u) << "seed corpus of " << t.target;
        auto inputs = seeds;
        for (const fs::path& p : FilesIn(kFuzzFolder / "regressions" / t.target))
            inputs.push_back(p);
        for (const fs::path& p : inputs) {
            const auto bytes = test::ReadFileBytes(p);
            EXPECT_EQ(t.check(bytes.data(), bytes.size()), "") << p;
        }
    }
}

// What the tool prints for each way an input can be unusable: the file, then the
// reason in words, on one line, exit status 1, and no output file.
TEST(HostileInput, ToolNamesTheFileAndTheReason)
{
    const struct {
        const char* fixture;  // in fuzz/corpus
        const char* command;  // the fixture is its first file argument
        const char* reason;   // what follows "FILE: "
    } cases[] = {
        {"bmp/refuse-text-file.bmp", "flip", "Read error (not a BMP file)"},
        {"bmp/refuse-13-bytes.bmp", "average", "Read error (not a BMP file (shorter than a file header))"},
        {"bmp/refuse-header-12.bmp", "text",
         "Read error (unsupported bitmap header (size 12, only 40 is supported))"},
        {"bmp/refuse-colour-table-short.bmp", "encode",
         "Read error (the colour table does not fit before the pixel offset)"},
        {"bmp/refuse-info-block-39-bytes.bmp", "flip",
         "Read error (the bitmap header does not fit before the pixel offset)"},
        {"bmp/refuse-off-bits-past-end.bmp", "flip", "Read error (the pixel offset lies beyond the end of the file)"},
        {"bmp/extreme-size-image-over-limit.bmp", "average", "Read error (the pixel data is larger than 64 MiB)"},
        {"bmp/extreme-max-width-max-height-32-bit.bmp", "text", "Read error (the image is too large)"},
        {"bmp/refuse-cut-inside-pixels.bmp", "flip", "Read error (the file ends 65472 bytes before the end of its pixel data)"},
        {"bmp/refuse-no-pixel-bytes.bmp", "encode", "Read error (the file ends 65536 bytes before the end of its pixel data)"},
        {"bmp/refuse-rle8-cut.bmp", "encode", "Read error (the file ends 226 bytes before the end of its pixel data)"},
        {"bmp/refuse-rle8-run-outside.bmp", "average", "Read error (the compressed pixel data runs outside the image)"},
        {"bmp/refuse-jpeg.bmp", "text", "Read error (the pixel data is stored as JPEG, which is not supported)"},
        {"bmp/valid-37x9-rle4.bmp", "flip",
         "the image is 37 x 9 pixels at 4 bits per pixel; a 256 x 256 image of 8 bits per pixel is needed"},
        {"bmp/valid-16x16-gray.bmp", "flip",
         "the image is 16 x 16 pixels at 8 bits per pixel; a 256 x 256 image of 8 bits per pixel is needed"},
        {"bmp/valid-256x256-24-bit.bmp", "encode",
         "the image is 256 x 256 pixels at 24 bits per pixel; a 256 x 256 image of 8 bits per pixel is needed"},
        {"bmp/valid-256x256-size-image-short.bmp", "text",
         "the image holds only 4096 pixel bytes; a 256 x 256 image of 8 bits per pixel is needed"},
        {"document/refuse-cut-inside-last-entry.ifs", "decode", "Read error (the file ends early (inside entry 1023 of 1024))"},
        {"document/refuse-cut-inside-levels.ifs", "info", "Read error (the file ends early (inside the levels))"},
        {"document/refuse-child-9.ifs", "decode",
         "Read error (levels out of range (parent 3, child 9); 0 <= parent <= child <= 8 is needed)"},
        {"document/refuse-parent-above-child.ifs", "info",
         "Read error (levels out of range (parent 6, child 5); 0 <= parent <= child <= 8 is needed)"},
        {"document/refuse-parent-column-outside.ifs", "decode",
         "Read error (entry 40 names parent block (8, 0) outside the 8 x 8 parent grid)"},
        {"document/refuse-parent-row-negative.ifs", "info",
         "Read error (entry 1023 names parent block (0, -1) outside the 8 x 8 parent grid)"},
        {"document/no-such-file.ifs", "decode", "Read error (no such file)"},
    };
    test::TempDir dir;
    const std::string out = (dir / "out").string();
    for (const auto& c : cases) {
        const std::string input = (kFuzzFolder / "corpus" / c.fixture).string();
        std::vector<std::string> args{c.command, input};
        if (std::string(c.command) != "info")
            args.insert(args.end(), {"-o", out});
        const test::ToolRun r = test::RunTool(args);
        SCOPED_TRACE(c.fixture);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.ErrLines(), std::vector<std::string>{input + ": " + c.reason});
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The finest geometry, 65536 child blocks of one pixel: the search fills tables of the
// geometry's own size and every entry, the document is 720904 bytes and loads back,
// and decoding it runs.
TEST(HostileInput, LargestGeometryRunsToTheEnd)
{
    CDib target;
    test::MakeRandomImage(target, 8);
    for (const int parent : {8, 5}) {
        SCOPED_TRACE(parent);
        CIFSM model;
        model.m_nParentLevel = parent;
        model.m_nChildLevel = 8;
        ASSERT_TRUE(model.RebuildGrid());
        const BlockStatistics stats = ComputeBlockStatistics(model, target);
        EXPECT_EQ(stats.parentMean.size(), std::size_t(1) << (2 * parent));
        EXPECT_EQ(stats.childRms.size(), 65536u);

        const SearchResult found = FindTransform(model, target, {false, true});
        ASSERT_TRUE(found.ok) << found.reason;
        for (const auto& m : model.m_mappings)
            ASSERT_TRUE(m->m_nDomainX < model.m_nParentCols && m->m_nDomainY < model.m_nParentRows &&
                        m->m_nOrientation >= 0 && m->m_nOrientation < 8);

        test::TempDir dir;
        const std::string path = (dir / "fine.ifs").string();
        std::string reason;
        ASSERT_TRUE(SaveDocument(model, path, &reason)) << reason;
        const auto bytes = test::ReadFileBytes(path);
        EXPECT_EQ(bytes.size(), 720904u);
        EXPECT_EQ(fuzzcheck::CheckDocument(bytes.data(), bytes.size()), "");

        CIFSM loaded;
        ASSERT_TRUE(LoadDocument(loaded, path, &reason)) << reason;
        CDib next;
        MakeBlankImage(next);
        ASSERT_TRUE(loaded.Decode(target, next, &reason)) << reason;
    }
}
