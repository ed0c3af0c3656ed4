// Where the tool's outputs go and in which format: the format a name or --format asks
// for, standard output, an output that is one of the command's own inputs, and the
// limits on counts and on pictures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "ToolProcess.h"
#include "cli/Args.h"
#include "model/DocumentFile.h"
#include "coding/Search.h"
#include "image/ImageLoad.h"
#include "picture/Picture.h"
#include "support/PictureFiles.h"
#include "support/TestSupport.h"

namespace {

using Args = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// The kind of file that bytes start like.
std::string KindOf(const Bytes& b)
{
    // The length is compared first because this form of std::equal reads as many bytes from b as
    // magic has, so a short or empty file gives false and ends as "other". The cast matters where
    // char is signed: '\x89' is then negative and would not equal the byte 137.
    const auto starts = [&](const std::string& magic) {
        return b.size() >= magic.size() && std::equal(magic.begin(), magic.end(), b.begin(), [](char m, std::uint8_t c) {
                   return static_cast<std::uint8_t>(m) == c;
               });
    };
    if (starts("\x89PNG"))
        return "png";
    if (starts("BM"))
        return "bmp";
    // The newline is part of the match, so a header with a space after P5 would count as "other".
    if (starts("P5\n"))
        return "pgm";
    if (starts("P6\n"))
        return "ppm";
    if (starts("KFC\x1a"))
        return "kfc";
    return "other";
}

// Inputs are made once for the suite in the static folder, while outputs go to the folder Path
// names. In a test's arguments "$/name" is a shared input and "@/name" is the file that
// Path("name") gives. Tests must not write to "$/" paths, because later tests read the same files.
class CliOutput : public ::testing::Test, protected test::ToolFolder {
protected:
    // The order matters: each plain picture must exist before the tool compresses it, and
    // camera.bmp must be copied before it is loaded. A failed ASSERT returns from this function,
    // so the inputs after it are not made.
    static void SetUpTestSuite()
    {
        // A gray and a colour compressed picture, an image, a document: made once.
        shared = std::make_unique<test::TempDir>();
        // Needs no capture because shared is static, but it dereferences shared, so the folder has
        // to be created first.
        const auto at = [](const std::string& name) { return (shared->path() / name).string(); };
        const picture::GrayImage gray = test::SamplePlane("camera.bmp", 96, 64);
        ASSERT_TRUE(picture::WriteGray(at("gray.pgm"), gray, nullptr));
        picture::RgbImage colour = test::ColourFromGray(gray);
        // Inverts the first byte of each triple and leaves the other two, so a stored 200 becomes
        // 55 there.
        for (std::size_t i = 0; i < colour.rgb.size(); i += 3)
            colour.rgb[i] = static_cast<std::uint8_t>(255 - colour.rgb[i]);
        ASSERT_TRUE(picture::WriteRgb(at("colour.ppm"), colour, nullptr));
        ASSERT_EQ(test::RunTool(Args{"compress", at("gray.pgm"), "-o", at("gray.kfc"), "--quality", "20"}).status, 0);
        // Without --colour on this run the two .kfc inputs could not stand for the gray and the
        // colour case, which the tests expect to decode to different default formats.
        ASSERT_EQ(test::RunTool(Args{"compress", at("colour.ppm"), "-o", at("colour.kfc"), "--quality", "20", "--colour"})
                      .status,
                  0);
        std::filesystem::copy_file(test::SampleFile("camera.bmp"), at("camera.bmp"));
        CDib target;
        // The document is searched for against this same picture, so the errormap cases can name
        // camera.bmp as its target.
        ASSERT_EQ(LoadCodingImage(target, at("camera.bmp"), nullptr), CodingImageLoad::loaded);
        CIFSM model(2, 4);
        ASSERT_TRUE(FindTransform(model, target, {}).ok);
        ASSERT_TRUE(SaveDocument(model, at("camera.ifs"), nullptr));
    }
    // Destroys the folder object when the suite ends instead of at static destruction, and lets a
    // repeated run of the suite start with a new one.
    static void TearDownTestSuite() { shared.reset(); }

    // Valid only between SetUpTestSuite and TearDownTestSuite, since it dereferences shared.
    static std::string Shared(const std::string& name) { return (shared->path() / name).string(); }
    // "$/" at the start of an argument stands for the shared inputs' folder.
    test::ToolRun Run(Args args)
    {
        // Works on a copy of the arguments, so the case tables stay unchanged. rfind with position
        // 0 is a prefix test: "$/gray.pgm" becomes the shared path of gray.pgm, but a "$/" further
        // inside an argument, as in "--target=$/x", is left as it is.
        for (std::string& a : args)
            if (a.rfind("$/", 0) == 0)
                a = Shared(a.substr(2));
        return test::RunTool(Expand(args));
    }

    // Static because SetUpTestSuite runs without a fixture object; inline lets it be defined
    // inside the class.
    static inline std::unique_ptr<test::TempDir> shared;
};

TEST_F(CliOutput, TheFormatIsTheNamesOrTheOneAskedFor)
{
    struct Case {
        Args args;
        const char* output;
        const char* kind;
    };
    // Besides the plain extensions, the rows fix four rules: case does not matter (.PGM), import
    // without an extension writes BMP, --format wins over the name, and both "--format bmp" and
    // "--format=pgm" are accepted.
    const Case cases[] = {
        {{"import", "$/camera.bmp", "-o", "@/i.bmp"}, "i.bmp", "bmp"},
        {{"import", "$/camera.bmp", "-o", "@/i.png"}, "i.png", "png"},
        {{"import", "$/camera.bmp", "-o", "@/i.PGM"}, "i.PGM", "pgm"},
        {{"import", "$/camera.bmp", "-o", "@/noextension"}, "noextension", "bmp"},
        {{"import", "$/camera.bmp", "-o", "@/i.png", "--format", "bmp"}, "i.png", "bmp"},
        {{"import", "$/camera.bmp", "-o", "@/i.dat", "--format=pgm"}, "i.dat", "pgm"},
        {{"errormap", "$/camera.ifs", "--target", "$/camera.bmp", "-o", "@/m.png"}, "m.png", "png"},
        {{"errormap", "$/camera.ifs", "--target", "$/camera.bmp", "-o", "@/m.bmp"}, "m.bmp", "bmp"},
        {{"errormap", "$/camera.ifs", "--target", "$/camera.bmp", "-o", "@/m.ppm"}, "m.ppm", "ppm"},
        {{"errormap", "$/camera.ifs", "--target", "$/camera.bmp", "-o", "@/m.bmp", "--format", "ppm"}, "m.bmp", "ppm"},
        {{"decompress", "$/gray.kfc", "-o", "@/d.png"}, "d.png", "png"},
        {{"decompress", "$/gray.kfc", "-o", "@/d.ppm"}, "d.ppm", "ppm"},
        {{"decompress", "$/colour.kfc", "-o", "@/d.pgm"}, "d.pgm", "pgm"},
        {{"decompress", "$/colour.kfc", "-o", "@/d.bmp"}, "d.bmp", "bmp"},
        {{"decompress", "$/colour.kfc", "-o", "@/d.out", "--format", "ppm"}, "d.out", "ppm"},
        {{"decompress", "$/colour.kfc", "-o", "@/d.png", "--format", "pgm"}, "d.png", "pgm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " -o " + c.output);
        const test::ToolRun r = Run(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes written = test::ReadFileBytes(Path(c.output));
        // Judged from the bytes, not the name: i.png written with --format bmp has to start with
        // BM.
        EXPECT_EQ(KindOf(written), c.kind);
        // What was written reads back as a picture of the size the command makes.
        picture::RgbImage read;
        std::string reason;
        // Decoding takes the bytes without a path, so the name cannot help, and a file with the
        // right first bytes but a broken body fails here.
        ASSERT_TRUE(picture::DecodePicture(written, read, &reason)) << reason;
        // decompress keeps the 96 pixel width of the input, import makes a gray 256 x 256 square,
        // and for errormap it is enough that the picture decodes.
        if (c.args[0] == "decompress") {
            EXPECT_EQ(read.width, 96);
        } else if (c.args[0] == "import") {
            EXPECT_TRUE(read.gray && read.width == 256 && read.height == 256);
        }
    }

    // A PGM and a colour PPM of the same decoded file hold the same picture as the PNG.
    picture::RgbImage png;
    picture::RgbImage ppm;
    ASSERT_EQ(Run({"decompress", "$/colour.kfc", "-o", "@/c.png"}).status, 0);
    ASSERT_EQ(Run({"decompress", "$/colour.kfc", "-o", "@/c.ppm"}).status, 0);
    ASSERT_TRUE(picture::ReadPicture(Path("c.png"), png, nullptr));
    ASSERT_TRUE(picture::ReadPicture(Path("c.ppm"), ppm, nullptr));
    // Both formats are lossless, so the pixels must agree byte for byte.
    EXPECT_EQ(png.rgb, ppm.rgb);
    EXPECT_FALSE(ppm.gray);
}

TEST_F(CliOutput, ANameTheCommandCannotWriteIsRefusedAndKeepsTheFile)
{
    struct Case {
        Args args;
        const char* output;
        int status;
        std::string message;  // the whole line after the output's path; empty: a usage error
    };
    // Status 1 goes with a name whose ending the command cannot write, status 2 with a --format
    // the command does not take. The name x.bmp with --format ppm shows that a good name does not
    // rescue a bad format.
    const Case cases[] = {
        {{"import", "$/camera.bmp", "-o", "@/x.ppm"}, "x.ppm", 1,
         ": the name ends in .ppm, and import writes .bmp, .png or .pgm (or --format)"},
        {{"import", "$/camera.bmp", "-o", "@/x.jpg"}, "x.jpg", 1,
         ": the name ends in .jpg, and import writes .bmp, .png or .pgm (or --format)"},
        {{"errormap", "$/camera.ifs", "--target", "$/camera.bmp", "-o", "@/x.pgm"}, "x.pgm", 1,
         ": the name ends in .pgm, and errormap writes .png, .bmp or .ppm (or --format)"},
        {{"decompress", "$/gray.kfc", "-o", "@/x.jpg"}, "x.jpg", 1,
         ": the name does not end in .png, .pgm, .ppm or .bmp (or give --format)"},
        {{"import", "$/camera.bmp", "-o", "@/x.bmp", "--format", "ppm"}, "x.bmp", 2, ""},
        {{"errormap", "$/camera.ifs", "--target", "$/camera.bmp", "-o", "@/x.png", "--format", "pgm"}, "x.png", 2, ""},
        {{"decompress", "$/gray.kfc", "-o", "@/x.png", "--format", "gif"}, "x.png", 2, ""},
        {{"compress", "$/gray.pgm", "-o", "@/x.kfc", "--format", "png"}, "x.kfc", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        // The output already exists with two known bytes, so the comparison after the run shows
        // whether a refusal truncated or replaced it.
        test::WriteFileBytes(Path(c.output), {7, 7});
        const test::ToolRun r = Run(c.args);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 1) {
            // The whole of standard error has to be this one line, the path followed directly by
            // the message. Usage errors are held just to containing the usage text.
            EXPECT_EQ(r.ErrLines(), (std::vector<std::string>{Path(c.output) + c.message}));
        } else {
            EXPECT_NE(r.err.find("usage: korvane-cli"), std::string::npos);
        }
        EXPECT_EQ(test::ReadFileBytes(Path(c.output)), (Bytes{7, 7}));
    }
}

TEST_F(CliOutput, StandardOutputTakesTheFileAndTheFiguresGoToStandardError)
{
    // compress: the .kfc on standard output is the file -o writes; the figures move.
    const test::ToolRun file = Run({"compress", "$/gray.pgm", "-o", "@/g.kfc", "--quality", "20"});
    ASSERT_EQ(file.status, 0);
    // Uses the same quality as the run to a file, since the two results are compared byte for
    // byte.
    const test::ToolRun piped = Run({"compress", "$/gray.pgm", "-o", "-", "--quality", "20"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    const Bytes coded = test::ReadFileBytes(Path("g.kfc"));
    // Built from iterators, so zero bytes in the output do not cut the comparison short.
    EXPECT_EQ(Bytes(piped.out.begin(), piped.out.end()), coded);
    // What the first run printed on standard output has to appear unchanged on standard error
    // here, because standard output now carries the file.
    EXPECT_EQ(piped.err, file.out);
    // The figure is the size of the coded file: 1500 bytes would have to begin "bytes 1500 bpp ".
    EXPECT_EQ(piped.err.rfind("bytes " + std::to_string(coded.size()) + " bpp ", 0), 0u);

    // decompress: PGM for a gray file, PPM for a colour one, unless --format says else;
    // the same bytes as the file of that format.
    struct Case {
        const char* input;
        Args format;
        const char* kind;
        const char* file;
    };
    const Case cases[] = {
        {"$/gray.kfc", {}, "pgm", "@/s.pgm"},
        {"$/colour.kfc", {}, "ppm", "@/s.ppm"},
        {"$/colour.kfc", {"--format", "png"}, "png", "@/s.png"},
        {"$/gray.kfc", {"--format", "bmp"}, "bmp", "@/s.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + c.kind);
        Args args{"decompress", c.input, "-o", "-"};
        // The format is given to the piped run alone. The run to a file below gets its format from
        // the name, so equal bytes show that both ways of choosing lead to the same result.
        args.insert(args.end(), c.format.begin(), c.format.end());
        const test::ToolRun out = Run(args);
        ASSERT_EQ(out.status, 0) << out.err;
        EXPECT_EQ(out.err, "");
        const Bytes got(out.out.begin(), out.out.end());
        EXPECT_EQ(KindOf(got), c.kind);
        ASSERT_EQ(Run({"decompress", c.input, "-o", c.file}).status, 0);
        // Path takes a bare name, so the "@/" is cut off: "@/s.pgm" becomes "s.pgm".
        EXPECT_EQ(got, test::ReadFileBytes(Path(std::string(c.file).substr(2))));
    }
}

TEST_F(CliOutput, AnOutputThatIsAnInputIsRefusedAndLeftAlone)
{
    // Contents are read before any command runs, so every later comparison is with the untouched
    // files.
    const Bytes camera = test::ReadFileBytes(Shared("camera.bmp"));
    const Bytes document = test::ReadFileBytes(Shared("camera.ifs"));
    const Bytes gray = test::ReadFileBytes(Shared("gray.pgm"));
    test::WriteFileBytes(Path("p.pgm"), gray);
    test::WriteFileBytes(Path("t.bmp"), camera);
    test::WriteFileBytes(Path("d.ifs"), document);
    // A hard link is a second name for the same file, which neither comparing path strings nor
    // resolving symbolic links would reveal.
    ASSERT_EQ(::link(Path("p.pgm").c_str(), Path("hard.pgm").c_str()), 0);
    std::filesystem::create_symlink(Path("t.bmp"), Path("soft.bmp"));
    // The folder has to exist, or "sub/../p.pgm" would not resolve to p.pgm.
    std::filesystem::create_directory(Path("sub"));

    struct Case {
        Args args;
        std::string output;  // as the message names it
        std::string input;   // "" when the output is named as the input
    };
    // The same file is reached by an equal path, a hard link, a path through "..", and a symbolic
    // link on either side. The decode and errormap rows show that --start and --target count as
    // inputs too.
    const Case cases[] = {
        {{"compress", "@/p.pgm", "-o", "@/p.pgm"}, "p.pgm", ""},
        {{"compress", "@/p.pgm", "-o", "@/hard.pgm"}, "hard.pgm", "p.pgm"},
        {{"import", "@/hard.pgm", "-o", "@/sub/../p.pgm"}, "sub/../p.pgm", "hard.pgm"},
        {{"flip", "@/t.bmp", "-o", "@/soft.bmp"}, "soft.bmp", "t.bmp"},
        {{"average", "@/soft.bmp", "-o", "@/t.bmp"}, "t.bmp", "soft.bmp"},
        {{"decode", "@/d.ifs", "-o", "@/t.bmp", "--start", "@/t.bmp"}, "t.bmp", ""},
        {{"errormap", "@/d.ifs", "--target", "@/t.bmp", "-o", "@/soft.bmp"}, "soft.bmp", "t.bmp"},
        {{"rd", "@/p.pgm", "-o", "@/hard.pgm"}, "hard.pgm", "p.pgm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const test::ToolRun r = Run(c.args);
        EXPECT_EQ(r.status, 1);
        // With hard.pgm as output and p.pgm as input the message ends in "the input" and the path
        // of p.pgm; when both were given as the same path, nothing follows "the input".
        const std::string tail = c.input.empty() ? "" : " " + Path(c.input);
        EXPECT_EQ(r.ErrLines(),
                  (std::vector<std::string>{Path(c.output) + ": the output is the same file as the input" + tail}));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(test::ReadFileBytes(Path("p.pgm")), gray);
        EXPECT_EQ(test::ReadFileBytes(Path("t.bmp")), camera);
        // is_symlink looks at the link itself. Replacing soft.bmp with a regular file would leave
        // t.bmp intact and be noticed only here.
        EXPECT_TRUE(std::filesystem::is_symlink(Path("soft.bmp")));
    }
    // A copy is another file.
    test::WriteFileBytes(Path("copy.pgm"), gray);
    // Equal contents are no reason to refuse: copy.pgm holds the same bytes as p.pgm but is a
    // separate file.
    EXPECT_EQ(Run({"import", "@/p.pgm", "-o", "@/copy.pgm"}).status, 0);
}

// Calls the parser directly, so names such as "d" and "p.png" need not exist.
TEST(CliCounts, CountsAboveTheirLimitsAreUsageErrors)
{
    struct Case {
        Args args;
        bool ok;
    };
    // Both limits are inclusive: 100000 iterations and 134217728 pixels pass, one more fails. The
    // lower end for pixels is 1, and "1e6" is refused because the count must be written out in
    // digits.
    const Case cases[] = {
        {{"decode", "d", "-o", "o.bmp", "--iterations", "100000"}, true},
        {{"decode", "d", "-o", "o.bmp", "--iterations", "100001"}, false},
        {{"decode", "d", "-o", "o.bmp", "--iterations", "2147483647"}, false},
        {{"decode", "d", "-o", "o.bmp", "--until-converged", "--iterations=100001"}, false},
        {{"errormap", "d", "--target", "t.bmp", "-o", "m.png", "--iterations", "100001"}, false},
        {{"compress", "p.png", "-o", "p.kfc", "--max-pixels", "1"}, true},
        {{"compress", "p.png", "-o", "p.kfc", "--max-pixels", "134217728"}, true},
        {{"compress", "p.png", "-o", "p.kfc", "--max-pixels", "134217729"}, false},
        {{"import", "p.png", "-o", "p.bmp", "--max-pixels", "0"}, false},
        {{"decompress", "p.kfc", "-o", "p.pgm", "--max-pixels", "-5"}, false},
        {{"rd", "p.png", "--max-pixels", "1e6"}, false},
        {{"decode", "d", "-o", "o.bmp", "--max-pixels", "1000"}, false},  // not a picture command
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const cli::ParseResult r = cli::ParseArgs(c.args);
        EXPECT_EQ(r.ok, c.ok) << r.error;
        if (!c.ok) {
            EXPECT_FALSE(r.error.empty());
        }
    }
    EXPECT_EQ(cli::ParseArgs({"decode", "d", "-o", "o.bmp", "--iterations", "100001"}).error,
              "iteration count 100001 is above the limit of 100000");
}

TEST_F(CliOutput, ThePixelLimitCanBeLoweredByOptionAndEnvironment)
{
    // The 96 x 64 picture has 6144 pixels; its decoded form at scale 2 has 24576.
    const std::string refusedRead = Shared("gray.pgm") + ": the picture is 96 x 64 pixels, more than 6000 in all";
    struct Case {
        Args args;
        const char* environment;  // KORVANE_MAX_PIXELS, or null
        int status;
    };
    // The limit is inclusive, 6144 passing for 96 x 64. For decompress it applies to the scaled
    // result: at scale 2 that is 192 x 128 = 24576, so 24575 is refused although the stored
    // picture is far smaller.
    const Case cases[] = {
        {{"compress", "$/gray.pgm", "-o", "@/a.kfc", "--max-pixels", "6144"}, nullptr, 0},
        {{"compress", "$/gray.pgm", "-o", "@/a.kfc", "--max-pixels", "6000"}, nullptr, 1},
        {{"compress", "$/gray.pgm", "-o", "@/a.kfc"}, "6000", 1},
        {{"compress", "$/gray.pgm", "-o", "@/a.kfc", "--max-pixels", "100000"}, "6000", 1},  // the smaller holds
        {{"compress", "$/gray.pgm", "-o", "@/a.kfc", "--max-pixels", "6000"}, "100000", 1},
        {{"compress", "$/gray.pgm", "-o", "@/a.kfc"}, "6144", 0},
        {{"import", "$/gray.pgm", "-o", "@/a.bmp", "--max-pixels", "6000"}, nullptr, 1},
        {{"decompress", "$/gray.kfc", "-o", "@/a.pgm", "--scale", "2", "--max-pixels", "24576"}, nullptr, 0},
        {{"decompress", "$/gray.kfc", "-o", "@/a.pgm", "--scale", "2", "--max-pixels", "24575"}, nullptr, 1},
        {{"decompress", "$/gray.kfc", "-o", "@/a.pgm", "--scale", "2"}, "24575", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back() + " " + (c.environment ? c.environment : "-"));
        // Sets the variable in the test's own process for the tool to inherit.
        if (c.environment)
            ::setenv("KORVANE_MAX_PIXELS", c.environment, 1);
        // The variable is removed right after the run and before the checks, because a failed
        // ASSERT leaves the test and would let the value reach later ones.
        const test::ToolRun r = Run(c.args);
        ::unsetenv("KORVANE_MAX_PIXELS");
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 1) {
            ASSERT_EQ(r.ErrLines().size(), 1u) << r.err;
            if (c.args[0] != "decompress") {
                EXPECT_EQ(r.ErrLines()[0].rfind(Shared("gray.pgm") + ": ", 0), 0u) << r.err;
            }
            // Matches the two compress rows whose --max-pixels is 6000. Rows limited through the
            // environment end in another argument and are held to the path at the start of the
            // line.
            if (c.args[0] == "compress" && c.args.back() == "6000") {
                EXPECT_EQ(r.ErrLines()[0], refusedRead);
            }
        }
    }
}

}  // namespace
