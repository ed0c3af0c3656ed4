// The bundled sample coded and decoded by the tool, byte for byte against tests/golden/
// (rewritten only by tools/regenerate-golden.sh).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ToolProcess.h"
#include "support/TestSupport.h"

namespace {

const std::filesystem::path kGolden = KORVANE_GOLDEN_DIR;

// The name is part of the golden file names, as in camera-both.ifs and camera-both.bmp, and the
// options are appended to the encode command line.
struct GoldenCase {
    std::string name;
    std::vector<std::string> options;
};

const GoldenCase kCases[] = {
    {"default", {}},
    {"both", {"--best-parent", "--best-orientation"}},
};

TEST(Golden, SampleCodesAndDecodesToTheGoldenBytes)
{
    test::TempDir dir;
    const std::string camera = test::SampleFile("camera.bmp").string();
    for (const GoldenCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // A missing file shows up as empty bytes. The lambda returns a value, so it can only use
        // EXPECT: gtest's ASSERT macros need a function returning void.
        const auto golden = [&](const char* ext) {
            const auto bytes = test::ReadFileBytes(kGolden / ("camera-" + c.name + ext));
            EXPECT_FALSE(bytes.empty()) << "missing golden file; tools/regenerate-golden.sh writes it";
            return bytes;
        };
        const std::string doc = (dir / (c.name + ".ifs")).string();
        std::vector<std::string> encode{"encode", camera, "-o", doc};
        encode.insert(encode.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(test::RunTool(encode).status, 0);
        // Comparing inside EXPECT_TRUE keeps a failure to one line, where EXPECT_EQ would print
        // the bytes of both files.
        EXPECT_TRUE(test::ReadFileBytes(doc) == golden(".ifs")) << "the document changed";

        // The golden document decodes to the golden image by either engine.
        const std::string goldenDoc = (kGolden / ("camera-" + c.name + ".ifs")).string();
        // Decoding starts from the golden document and not from the one just encoded, so a change
        // in the encoder alone cannot fail these checks.
        for (const char* engine : {"fast", "plain"}) {
            const std::string image = (dir / (c.name + "-" + engine + ".bmp")).string();
            ASSERT_EQ(test::RunTool({"decode", goldenDoc, "-o", image, "--engine", engine}).status, 0);
            EXPECT_TRUE(test::ReadFileBytes(image) == golden(".bmp")) << "the decoded image changed, " << engine;
        }
    }
}

}  // namespace
