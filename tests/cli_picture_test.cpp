// korvane-cli import, errormap and decode --until-converged, run as the built tool and
// compared with the core: colour JPEG, PNG of another size and palette BMP imports,
// error maps against MakeErrorMap, and the iteration where nothing changes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ToolProcess.h"
#include "coding/DecodeIteration.h"
#include "coding/ErrorMap.h"
#include "coding/Quality.h"
#include "coding/QualityText.h"
#include "coding/Search.h"
#include "image/BmpWrite.h"
#include "image/DibPlane.h"
#include "image/ImageLoad.h"
#include "model/DocumentFile.h"
#include "picture/Picture.h"
#include "support/PictureFiles.h"
#include "support/TestSupport.h"

namespace {

using Args = std::vector<std::string>;

// Each expected result is computed in this process by the library and compared with what the
// separate tool process wrote.
class CliPicture : public ::testing::Test, protected test::ToolFolder {
protected:
    test::ToolRun Run(const Args& args) { return test::RunTool(Expand(args)); }

    // The imported file must be the tool's own gray BMP; returns its pixels, rows top first.
    std::vector<std::uint8_t> Imported(const std::string& name)
    {
        CDib image;
        std::string reason;
        // EXPECT is used because ASSERT cannot return from a function with a result. The empty
        // vector returned below then stands for an image that could not be loaded.
        EXPECT_EQ(LoadCodingImage(image, Path(name), &reason), CodingImageLoad::loaded) << reason;
        if (!image.IsCodingImage())
            return {};
        // Encoding the loaded image again must give the same file, so the header and palette are
        // checked as well as the pixels.
        EXPECT_EQ(test::ReadFileBytes(Path(name)), EncodeGrayBmp(image));
        return GrayPlaneOfDib(image).pixels;
    }

    // What the library makes of a file: its gray plane fitted to the square.
    std::vector<std::uint8_t> Expected(const std::string& name, picture::Fit fit)
    {
        picture::GrayImage gray;
        EXPECT_TRUE(picture::ReadGray(Path(name), gray, nullptr));
        return picture::FitSquare(gray, 256, fit).pixels;
    }
};

TEST_F(CliPicture, ImportsColourJpegPngOfAnotherSizeAndPaletteBmp)
{
    const picture::RgbImage colour = test::ColourFromGray(test::SamplePlane("camera.bmp", 320, 240));
    // JPEG loses detail, but the tool and Expected both decode this same file, so the loss does
    // not affect the comparison.
    test::WriteFileBytes(Path("photo.jpg"), test::JpegFile(colour, 92));
    // Taller than wide, while the photo is wider than tall, so cropping is tried in both
    // directions.
    const picture::GrayImage coins = test::SamplePlane("coins.bmp", 300, 410);
    ASSERT_TRUE(picture::WriteGray(Path("coins.png"), coins, nullptr));

    for (const char* fit : {"crop", "scale"}) {
        SCOPED_TRACE(fit);
        // Goes through std::string because comparing two const char pointers would compare
        // addresses.
        const picture::Fit f = std::string(fit) == "crop" ? picture::Fit::crop : picture::Fit::scale;
        for (const char* in : {"photo.jpg", "coins.png"}) {
            // All four runs write the same out.bmp, so each result is checked before the next run
            // replaces it.
            const test::ToolRun r = Run({"import", std::string("@/") + in, "-o", "@/out.bmp", "--fit", fit});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(Imported("out.bmp"), Expected(in, f)) << in;
        }
    }
    // Crop is the default, and it differs from scale where the sides are cut off.
    ASSERT_EQ(Run({"import", "@/coins.png", "-o", "@/default.bmp"}).status, 0);
    EXPECT_EQ(Imported("default.bmp"), Expected("coins.png", picture::Fit::crop));
    // Guards the check above: if both fits gave the same pixels, it could not tell which one is
    // the default.
    EXPECT_NE(Imported("default.bmp"), Expected("coins.png", picture::Fit::scale));

    // A 256 x 256 palette BMP of colours: the luma of each entry, nothing resampled.
    std::vector<std::uint8_t> palette;
    // Entry 100 is blue 50, green 155, red 100. The three channels follow different rules, so
    // swapped channels would change the luma.
    for (int i = 0; i < 256; ++i)
        palette.insert(palette.end(), {static_cast<std::uint8_t>(i / 2), static_cast<std::uint8_t>(255 - i),
                                       static_cast<std::uint8_t>(i), 0});  // b, g, r
    CDib camera;
    ASSERT_EQ(LoadCodingImage(camera, test::SampleFile("camera.bmp").string(), nullptr), CodingImageLoad::loaded);
    // The camera's gray values serve as palette indices, which gives a varied picture whose
    // expected luma follows from the index alone.
    std::vector<std::uint32_t> indices;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            indices.push_back(camera.PixelAt(x, y));
    test::WriteFileBytes(Path("palette.bmp"), test::BmpFile(256, 256, 8, indices, palette));
    ASSERT_EQ(Run({"import", "@/palette.bmp", "-o", "@/p.bmp"}).status, 0);
    const std::vector<std::uint8_t> got = Imported("p.bmp");
    ASSERT_EQ(got.size(), 65536u);
    // A step of 97 shares no factor with the width of 256, so the samples move across the columns:
    // 0, 97, 194, then 35 in the next row.
    for (int i = 0; i < 65536; i += 97) {
        const unsigned v = indices[i];
        // The weights add up to 1000 and the 500 rounds to nearest. For v = 100 the sum is 29900 +
        // 90985 + 5700 + 500 = 127085, which gives 127. v / 2 drops the remainder just as the
        // palette does.
        ASSERT_EQ(got[i], (299 * v + 587 * (255 - v) + 114 * (v / 2) + 500) / 1000) << i;
    }
}

TEST_F(CliPicture, ImportRefusalsAndUsage)
{
    // All the refused runs below name this file as output, so one comparison at the end covers
    // them all.
    test::WriteFileBytes(Path("keep.bmp"), {1, 2, 3});
    test::WriteFileBytes(Path("text.jpg"), {'h', 'i'});
    const test::ToolRun bad = Run({"import", "@/text.jpg", "-o", "@/keep.bmp"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.ErrLines(),
              (std::vector<std::string>{Path("text.jpg") +
                                        ": Read error (not a PNG, JPEG, GIF, TIFF, WebP, PBM, PGM, PPM or BMP file)"}));
    const test::ToolRun missing = Run({"import", "@/none.png", "-o", "@/keep.bmp"});
    EXPECT_EQ(missing.ErrLines(), (std::vector<std::string>{Path("none.png") + ": Read error (no such file)"}));
    // The input is unreadable as well, so status 2 instead of 1 shows that the option is judged
    // before the file.
    EXPECT_EQ(Run({"import", "@/text.jpg", "-o", "@/keep.bmp", "--fit", "fill"}).status, 2);
    EXPECT_EQ(test::ReadFileBytes(Path("keep.bmp")), (std::vector<std::uint8_t>{1, 2, 3}));
}

// Keeps the transform and its target in memory and also saves both, so that the tool and the
// library start from the same data.
class CliIterating : public CliPicture {
protected:
    // The target has to be loaded before the search, and the search done before the document is
    // saved. This runs anew for each test.
    void SetUp() override
    {
        ASSERT_EQ(LoadCodingImage(target, test::SampleFile("camera.bmp").string(), nullptr), CodingImageLoad::loaded);
        ASSERT_TRUE(FindTransform(model, target, {true, true}).ok);
        ASSERT_TRUE(SaveDocument(model, Path("camera.ifs"), nullptr));
        ASSERT_TRUE(SaveGrayBmp(target, Path("camera.bmp"), nullptr));
    }
    // Decodes from black on each call and hands over the image. A dereferenced result lives until
    // the end of the full expression, long enough for the comparisons below.
    std::unique_ptr<CDib> Iterates(int n) { return DecodeFromBlack(model, n); }

    CDib target;
    CIFSM model;
};

TEST_F(CliIterating, ErrorMapsAreTheCoresWithTheirScale)
{
    CDib start;
    // A slanted ramp that wraps at 256: x = 200, y = 50 gives 300 and is stored as 44.
    test::MakeImage(start, [](int x, int y) { return (x + 2 * y) & 0xFF; });
    ASSERT_TRUE(SaveGrayBmp(start, Path("start.bmp"), nullptr));
    struct Case {
        Args extra;
        ErrorMeasure measure;
        bool fromStart;
        int iterations;
    };
    // The first row passes no options and expects 8 iterations, which fixes the default count.
    const std::vector<Case> cases = {
        {{}, ErrorMeasure::pixel, false, 8},
        {{"--iterations", "2"}, ErrorMeasure::pixel, false, 2},
        {{"--per-block", "--iterations", "3", "--start", "@/start.bmp"}, ErrorMeasure::iterate, true, 3},
        {{"--collage"}, ErrorMeasure::collage, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ErrorMeasureName(c.measure));
        Args args = {"errormap", "@/camera.ifs", "--target", "@/camera.bmp", "-o", "@/map.png"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const test::ToolRun r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;

        auto iterate = std::make_unique<CDib>();
        // Starts from the same ramp that was saved as start.bmp, so both sides iterate from equal
        // pixels.
        if (c.fromStart) {
            test::MakeImage(*iterate, [](int x, int y) { return (x + 2 * y) & 0xFF; });
            ASSERT_TRUE(DecodeIterations(model, iterate, c.iterations));
        } else {
            iterate = Iterates(c.iterations);
        }
        ErrorMap map;
        ASSERT_TRUE(MakeErrorMap(model, target, iterate.get(), c.measure, map));
        char scale[128];
        // The line is compared as text, so both ends of the scale must agree to nine significant
        // digits.
        std::snprintf(scale, sizeof scale, "scale %.9g %.9g %s", map.scale.low, map.scale.high, ErrorMeasureName(c.measure));
        EXPECT_EQ(r.OutLines(), (std::vector<std::string>{scale}));

        picture::RgbImage png;
        ASSERT_TRUE(picture::ReadPicture(Path("map.png"), png, nullptr));
        // The drawing is larger than the map: map pixel (x, y) lies kErrorMapMargin further right
        // and down, which is the offset the loop below adds.
        const RgbPlane drawn = DrawErrorMapWithScale(map);
        ASSERT_EQ(png.width, drawn.width);
        ASSERT_EQ(png.height, drawn.height);
        EXPECT_EQ(png.rgb, drawn.rgb);
        // The map inside the picture is the core's colours.
        for (int y = 0; y < 256; y += 5)
            for (int x = 0; x < 256; x += 3)
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(png.rgb[((y + kErrorMapMargin) * png.width + x + kErrorMapMargin) * 3 + k],
                              map.rgb[(y * 256 + x) * 3 + k]);
    }

    const test::ToolRun noTarget = Run({"errormap", "@/camera.ifs", "-o", "@/x.png"});
    EXPECT_EQ(noTarget.status, 2);
    // start.png was not written, only start.bmp, so this is a failed read with status 1 and not a
    // usage error.
    const test::ToolRun badTarget = Run({"errormap", "@/camera.ifs", "--target", "@/start.png", "-o", "@/x.png"});
    EXPECT_EQ(badTarget.status, 1);
    EXPECT_EQ(badTarget.ErrLines().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(Path("x.png")));
}

TEST_F(CliIterating, UntilConvergedStopsWhereAnIterationChangesNothing)
{
    const test::ToolRun r = Run({"decode", "@/camera.ifs", "-o", "@/last.bmp", "--target", "@/camera.bmp", "--until-converged"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = r.OutLines();
    // Three lines make k at least 2, so Iterates(k - 2) below is not asked for a negative count.
    ASSERT_GE(lines.size(), 3u);
    // With --target there is one PSNR line per iteration and then the closing line, so nine lines
    // mean k = 8.
    const int k = static_cast<int>(lines.size()) - 1;
    EXPECT_EQ(lines.back(), "converged after " + std::to_string(k) + " iterations (the last changed no pixel)");
    // Iteration k changed nothing, iteration k - 1 did.
    EXPECT_TRUE(IdenticalPixels(*Iterates(k), *Iterates(k - 1)));
    EXPECT_FALSE(IdenticalPixels(*Iterates(k - 1), *Iterates(k - 2)));
    EXPECT_EQ(test::ReadFileBytes(Path("last.bmp")), EncodeGrayBmp(*Iterates(k)));
    // The PSNR lines are those of a plain decode of as many iterations.
    const test::ToolRun plain =
        Run({"decode", "@/camera.ifs", "-o", "@/plain.bmp", "--target", "@/camera.bmp", "--iterations", std::to_string(k)});
    // Removes the closing line, which a plain decode does not print; the last line left is that of
    // iteration k.
    lines.pop_back();
    EXPECT_EQ(lines, plain.OutLines());
    EXPECT_EQ(lines.back(), "iteration " + std::to_string(k) + " psnr " + FormatPsnr(Psnr(*Iterates(k), target), 4));

    // A transform that turns every gray v into 255 - v never settles: the limit ends it.
    CIFSM flip;
    flip.m_nParentLevel = flip.m_nChildLevel = 4;
    ASSERT_TRUE(flip.RebuildGrid());
    for (auto& g : flip.m_glMaps) {
        // Contrast is in thousandths, so -1000 multiplies by -1 and the brightness of 255 is
        // added: 0 becomes 255 and 255 becomes 0.
        g->m_nContrast = -1000;
        g->m_nBrightness = 255;
    }
    ASSERT_TRUE(SaveDocument(flip, Path("flip.ifs"), nullptr));
    // Together with --until-converged, --iterations is an upper bound. Reaching it is no failure,
    // and without --target no PSNR lines are printed.
    const test::ToolRun limited = Run({"decode", "@/flip.ifs", "-o", "@/f.bmp", "--until-converged", "--iterations", "5"});
    ASSERT_EQ(limited.status, 0) << limited.err;
    EXPECT_EQ(limited.OutLines(), (std::vector<std::string>{"not converged: stopped at the limit of 5 iterations"}));
    CDib white;
    // An odd number of flips ends on the opposite gray: 0, 255, 0, 255, 0, 255.
    MakeBlankImage(white, 255);
    EXPECT_EQ(test::ReadFileBytes(Path("f.bmp")), EncodeGrayBmp(white));  // five flips from black
}

}  // namespace
