// The picture library: every format read by its contents, BMPs of every bit depth
// expanded to colour, transparent pixels on white, refusals with reasons, hostile
// files refused before they cost anything, luma, the fit to a square, and the
// writers' round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "codecs/Codecs.h"
#include "image/BmpWrite.h"
#include "image/DibPlane.h"
#include "picture/Picture.h"
#include "platform/Limits.h"
#include "support/PictureFiles.h"
#include "support/TestSupport.h"

namespace {

using picture::Fit;
using picture::GrayImage;
using picture::RgbImage;

// A file of the fuzz folder: "corpus/picture/..." or "regressions/picture/...".
test::FileBytes Stored(const std::string& name)
{
    return test::ReadFileBytes(std::string(KORVANE_FUZZ_DIR) + "/" + name);
}

// The seed fixes the picture: mt19937 gives the same sequence for a seed on every standard
// library, so a failing test fails again with the same pixels.
GrayImage RandomGray(int width, int height, std::uint32_t seed)
{
    std::mt19937 gen(seed);
    GrayImage g{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height)};
    for (auto& p : g.pixels)
        p = static_cast<std::uint8_t>(gen());
    return g;
}

// TEST_F bodies are subclasses of this fixture, so protected inheritance still lets them call
// Path. The bytes of a test go through a real file, which means ReadPicture is tested from opening
// the file onwards.
class PictureFiles : public ::testing::Test, protected test::ToolFolder {
protected:
    // Writes the bytes and reads them back.
    bool Read(const test::FileBytes& bytes, RgbImage& out, std::string* reason = nullptr)
    {
        // The name has no suffix, so the reader has only the contents to tell the format by. Each
        // call overwrites the same file, so one test can read many pictures in turn.
        test::WriteFileBytes(Path("in"), bytes);
        return picture::ReadPicture(Path("in"), out, reason);
    }
    // Expects the read to fail and returns its reason for the caller to compare. The checks are
    // EXPECT and not ASSERT because an ASSERT cannot be used in a function that returns a value.
    std::string Refusal(const test::FileBytes& bytes)
    {
        // The one pixel of nines is a marker: a reader that filled in part of the output before
        // failing would change it.
        RgbImage out{1, 1, {9, 9, 9}, false};
        std::string reason;
        EXPECT_FALSE(Read(bytes, out, &reason));
        EXPECT_EQ(out.rgb, (std::vector<std::uint8_t>{9, 9, 9})) << "left unchanged";
        EXPECT_FALSE(reason.empty());
        return reason;
    }
};

TEST_F(PictureFiles, GrayRoundTripsThroughEveryWriter)
{
    // 37 is not a multiple of four, so BMP rows need padding bytes, which the writer must add and
    // the reader must skip. A mistake there would slant the picture.
    const GrayImage g = RandomGray(37, 19, 1);
    // The suffix of the name chooses the format to write, and "A.PNG" shows that its case does not
    // matter.
    for (const char* name : {"a.png", "a.pgm", "a.bmp", "A.PNG"}) {
        SCOPED_TRACE(name);
        std::string reason;
        ASSERT_TRUE(picture::WriteGray(Path(name), g, &reason)) << reason;
        RgbImage back;
        ASSERT_TRUE(picture::ReadPicture(Path(name), back, &reason)) << reason;
        EXPECT_TRUE(back.gray);
        // Equal channels must return to the same gray value, which holds because the luma weights
        // 0.299, 0.587 and 0.114 add up to one.
        const GrayImage again = picture::ToGray(back);
        EXPECT_EQ(again.width, 37);
        EXPECT_EQ(again.height, 19);
        EXPECT_EQ(again.pixels, g.pixels);
    }
    std::string reason;
    // An unknown suffix is refused without leaving an empty file behind, as the next check shows.
    EXPECT_FALSE(picture::WriteGray(Path("a.gif"), g, &reason));
    EXPECT_FALSE(std::filesystem::exists(Path("a.gif")));

    const RgbImage colour = test::ColourFromGray(g);
    ASSERT_TRUE(picture::WriteRgbPng(Path("c.png"), colour, &reason)) << reason;
    RgbImage back;
    ASSERT_TRUE(picture::ReadPicture(Path("c.png"), back, &reason)) << reason;
    EXPECT_FALSE(back.gray);
    EXPECT_EQ(back.rgb, colour.rgb);
}

TEST_F(PictureFiles, BmpOf256x256IsTheToolsGrayBmp)
{
    CDib image;
    test::MakeRandomImage(image, 3);
    EXPECT_EQ(picture::EncodeGrayBmpFile(GrayPlaneOfDib(image)), EncodeGrayBmp(image));
}

TEST_F(PictureFiles, ColourAndGrayJpeg)
{
    const RgbImage colour = test::ColourFromGray(test::SamplePlane("camera.bmp", 320, 240));
    RgbImage back;
    std::string reason;
    ASSERT_TRUE(Read(test::JpegFile(colour, 95), back, &reason)) << reason;
    ASSERT_EQ(back.width, 320);
    ASSERT_EQ(back.height, 240);
    EXPECT_FALSE(back.gray);
    // Chroma is stored at a quarter of the resolution; luma stays close.
    const GrayImage luma = picture::ToGray(back);
    const GrayImage want = picture::ToGray(colour);
    // Mean absolute difference over 320 * 240 = 76800 pixels, so the sum must stay below 153600.
    // The pixels are promoted to int before the subtraction, so a negative difference does not
    // wrap.
    double diff = 0;
    for (std::size_t i = 0; i < luma.pixels.size(); ++i)
        diff += std::abs(luma.pixels[i] - want.pixels[i]);
    EXPECT_LT(diff / luma.pixels.size(), 2.0);

    // The picture is the same but is stored as gray, and back still holds the colour result, so a
    // flag left over from the previous read would fail the next check.
    ASSERT_TRUE(Read(test::JpegFile(colour, 90, true), back, &reason)) << reason;
    EXPECT_TRUE(back.gray);

    test::FileBytes cut = test::JpegFile(colour, 90);
    // Half a file still begins as a JPEG, so the format is recognised. The reader must refuse it
    // and not hand over the rows it managed to decode.
    cut.resize(cut.size() / 2);
    EXPECT_EQ(Refusal(cut), "the file ends early");
}

TEST_F(PictureFiles, WebpAndPngWithAlphaLieOnWhite)
{
    // Four pixels: opaque red, transparent, half-transparent black, opaque gray.
    const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 10, 20, 30, 0, 0, 0, 0, 128, 90, 90, 90, 255};
    // Each channel is c * a / 255 + 255 * (255 - a) / 255. Black at alpha 128 gives 255 - 128 =
    // 127, and at alpha 0 the stored 10, 20, 30 vanish into white.
    const std::vector<std::uint8_t> want = {255, 0, 0, 255, 255, 255, 127, 127, 127, 90, 90, 90};
    for (const test::FileBytes& file : {test::WebpLosslessFile(rgba.data(), 2, 2, true), test::PngRgbaFile(rgba.data(), 2, 2)}) {
        RgbImage back;
        std::string reason;
        ASSERT_TRUE(Read(file, back, &reason)) << reason;
        EXPECT_EQ(back.rgb, want);
        EXPECT_FALSE(back.gray);
    }
    const RgbImage colour = test::ColourFromGray(RandomGray(13, 7, 2));
    RgbImage back;
    // Without alpha the pixels are three bytes each. The format is lossless, so the comparison is
    // exact, unlike the tolerance that JPEG needs.
    ASSERT_TRUE(Read(test::WebpLosslessFile(colour.rgb.data(), 13, 7, false), back));
    EXPECT_EQ(back.rgb, colour.rgb);

    // A palette PNG of few colours comes back exactly.
    RgbImage few{6, 1, {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0}, false};
    // Six pixels hold five colours, with black at both ends, so one palette entry has to serve two
    // pixels.
    ASSERT_TRUE(Read(test::PngPaletteFile(few), back));
    EXPECT_EQ(back.rgb, few.rgb);
}

TEST_F(PictureFiles, BmpOfEveryBitDepthExpandsToColour)
{
    // Palette entries are b, g, r, 0.
    const std::vector<std::uint8_t> palette = {10, 20, 30, 0, 200, 100, 50, 0, 0, 0, 255, 0, 7, 7, 7, 0};
    const std::vector<std::uint8_t> colours = {30, 20, 10, 50, 100, 200, 255, 0, 0, 7, 7, 7};
    struct Case {
        int bits;
        std::vector<std::uint32_t> values;
        std::vector<std::uint8_t> want;  // r g b of each of the 5 x 2 pixels
    };
    std::vector<Case> cases;
    // Indexed: index i has colours[3 i ...].
    const std::vector<std::uint32_t> indices = {0, 1, 2, 3, 1, 3, 2, 1, 0, 0};
    auto indexed = [&](const std::vector<std::uint32_t>& idx) {
        std::vector<std::uint8_t> w;
        for (std::uint32_t i : idx)
            w.insert(w.end(), colours.begin() + 3 * i, colours.begin() + 3 * i + 3);
        return w;
    };
    cases.push_back({4, indices, indexed(indices)});
    cases.push_back({8, indices, indexed(indices)});
    const std::vector<std::uint32_t> bitsOne = {0, 1, 1, 0, 1, 1, 1, 0, 0, 1};
    cases.push_back({1, bitsOne, indexed(bitsOne)});
    // 16 bits: x rrrrr ggggg bbbbb; 31 -> 255, 16 -> 132, 1 -> 8.
    cases.push_back({16, {0x7C00, 0x03E0, 0x001F, 0x7FFF, 0, 0x4210, 0x0421, 0, 0, 0},
                     {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 132, 132, 132, 8, 8, 8,
                      0, 0, 0, 0, 0, 0, 0, 0, 0}});
    const std::vector<std::uint32_t> bgr = {0x0000FF, 0x00FF00, 0xFF0000, 0x102030, 0, 0, 0, 0, 0, 0x808080};
    const std::vector<std::uint8_t> bgrWant = {0, 0, 255, 0, 255, 0, 255, 0, 0, 0x10, 0x20, 0x30, 0, 0, 0,
                                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128, 128, 128};
    cases.push_back({24, bgr, bgrWant});
    std::vector<std::uint32_t> bgrx = bgr;
    for (auto& v : bgrx)
        v |= 0xAB000000;  // the fourth byte is ignored
    cases.push_back({32, bgrx, bgrWant});
    for (const Case& c : cases)
        for (bool topDown : {false, true}) {
            SCOPED_TRACE(std::to_string(c.bits) + (topDown ? " top-down" : ""));
            const std::vector<std::uint8_t> table = c.bits <= 8 ? palette : std::vector<std::uint8_t>{};
            RgbImage back;
            std::string reason;
            ASSERT_TRUE(Read(test::BmpFile(5, 2, c.bits, c.values, c.bits == 1 ? std::vector<std::uint8_t>(table.begin(), table.begin() + 8) : table, topDown), back, &reason)) << reason;
            EXPECT_EQ(back.width, 5);
            EXPECT_EQ(back.height, 2);
            EXPECT_EQ(back.rgb, c.want);
        }

    // The longer headers of other writers, colour masks and the 12-byte core header.
    auto put32 = [](test::FileBytes& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    auto with = [&](test::FileBytes b, std::uint32_t headerBytes, std::uint32_t compression,
                    const std::vector<std::uint32_t>& masks) {
        test::FileBytes extra((headerBytes - 40) + (headerBytes == 40 ? 4 * masks.size() : 0), 0);
        for (std::size_t i = 0; i < masks.size(); ++i)
            for (int k = 0; k < 4; ++k)
                extra[4 * i + k] = static_cast<std::uint8_t>(masks[i] >> (8 * k));
        b.insert(b.begin() + 54, extra.begin(), extra.end());
        put32(b, 10, static_cast<std::uint32_t>(b[10] | b[11] << 8) + static_cast<std::uint32_t>(extra.size()));
        put32(b, 14, headerBytes);
        put32(b, 30, compression);
        return b;
    };
    {
        RgbImage back;
        std::string reason;
        // A V5 header (124 bytes) before a colour table and before 24-bit pixels.
        ASSERT_TRUE(Read(with(test::BmpFile(5, 2, 8, indices, palette), 124, 0, {}), back, &reason)) << reason;
        EXPECT_EQ(back.rgb, indexed(indices));
        ASSERT_TRUE(Read(with(test::BmpFile(5, 2, 24, bgr, {}, true), 108, 0, {}), back, &reason)) << reason;
        EXPECT_EQ(back.rgb, bgrWant);
        // 16 bits as 5-6-5 by masks after a 40-byte header: 31 -> 255, 63 -> 255, 32 -> 130.
        ASSERT_TRUE(Read(
            with(test::BmpFile(3, 1, 16, {0xF800, 0x07E0 & (32 << 5), 0x001F}, {}), 40, 3, {0xF800, 0x07E0, 0x001F}),
            back, &reason))
            << reason;
        EXPECT_EQ(back.rgb, (std::vector<std::uint8_t>{255, 0, 0, 0, 130, 0, 0, 0, 255}));
        // 32 bits with an alpha mask in a V4 header: laid on white.
        ASSERT_TRUE(Read(with(test::BmpFile(2, 1, 32, {0xFF102030, 0x00102030}, {}), 108, 3,
                              {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}),
                         back, &reason))
            << reason;
        EXPECT_EQ(back.rgb, (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 255, 255, 255}));
        // The core header: 16-bit sides, a colour table of b g r.
        test::FileBytes core = {'B', 'M', 0, 0, 0, 0, 0, 0, 0,  0,  26 + 6, 0,   0,   0,  12,   0, 0, 0,
                                3,   0,   1, 0, 1, 0, 1, 0, 10, 20, 30,     200, 100, 50, 0x40, 0, 0, 0};
        put32(core, 2, static_cast<std::uint32_t>(core.size()));
        ASSERT_TRUE(Read(core, back, &reason)) << reason;
        EXPECT_EQ(back.rgb, (std::vector<std::uint8_t>{30, 20, 10, 50, 100, 200, 30, 20, 10}));
    }

    // RLE files load through the same reader.
    RgbImage rle;
    std::string reason;
    EXPECT_TRUE(picture::ReadPicture(std::string(KORVANE_FUZZ_DIR) + "/corpus/bmp/valid-256x256-rle8.bmp", rle, &reason)) << reason;
    EXPECT_TRUE(picture::ReadPicture(std::string(KORVANE_FUZZ_DIR) + "/corpus/bmp/valid-37x9-rle4.bmp", rle, &reason)) << reason;
    EXPECT_EQ(rle.width, 37);
}

TEST_F(PictureFiles, NetpbmTextBinaryAndWideSamples)
{
    auto bytes = [](const std::string& s) { return test::FileBytes(s.begin(), s.end()); };
    RgbImage back;
    std::string reason;
    ASSERT_TRUE(Read(bytes("P2\n# a comment\n3 1\n# another\n15\n0 15 7\n"), back, &reason)) << reason;
    EXPECT_EQ(back.rgb, (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255, 119, 119, 119}));
    EXPECT_TRUE(back.gray);
    ASSERT_TRUE(Read(bytes("P3 2 1 255 1 2 3 4 5 6"), back, &reason)) << reason;
    EXPECT_EQ(back.rgb, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
    ASSERT_TRUE(Read(bytes(std::string("P5 2 1 65535\n\xff\xff\x80\x00", 17)), back, &reason)) << reason;
    EXPECT_EQ(back.rgb, (std::vector<std::uint8_t>{255, 255, 255, 128, 128, 128}));
    ASSERT_TRUE(Read(bytes("P6\n1 1\n255\nabc"), back, &reason)) << reason;
    EXPECT_EQ(back.rgb, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    EXPECT_FALSE(back.gray);
    // Bilevel, 1 black: digits with or without white space between them, and bits packed
    // eight a byte, each row whole bytes.
    const std::vector<std::uint8_t> bilevel = {0, 0,   0,   255, 255, 255, 0,   0,   0, 0,
                                               0, 0,   255, 255, 255, 255, 255, 255, 0, 0,
                                               0, 255, 255, 255, 255, 255, 255, 0,   0, 0};
    ASSERT_TRUE(Read(bytes("P1\n# bits\n5 2\n10110\n0 1 0 0 1"), back, &reason)) << reason;
    EXPECT_EQ(back.rgb, bilevel);
    ASSERT_TRUE(Read(bytes(std::string("P4 5 2\n\xb0\x48", 9)), back, &reason)) << reason;
    EXPECT_EQ(back.rgb, bilevel);
    EXPECT_TRUE(back.gray);
    EXPECT_EQ(Refusal(bytes("P1 2 1 12")), "a sample is not 0 or 1");
    EXPECT_EQ(Refusal(bytes("P4 9 2\n\x01\x02\x03")), "the file ends early");
    // The width across the end of the first 64 KiB, which are judged before the rest is read.
    ASSERT_TRUE(Read(bytes("P5\n#" + std::string(65530, 'x') + "\n12 1 255\n" + std::string(12, 'g')), back, &reason))
        << reason;
    EXPECT_EQ(back.width, 12);
}

TEST_F(PictureFiles, RefusalsSayWhy)
{
    auto bytes = [](const std::string& s) { return test::FileBytes(s.begin(), s.end()); };
    EXPECT_EQ(Refusal({}), "the file is empty");
    EXPECT_EQ(Refusal(bytes("hello world")), "not a PNG, JPEG, GIF, TIFF, WebP, PBM, PGM, PPM or BMP file");
    EXPECT_EQ(Refusal(bytes("P5 4 4 255\nab")), "the file ends early");
    EXPECT_EQ(Refusal(bytes("P2 2 1 10 3 11")), "a sample is larger than the largest sample value");
    EXPECT_EQ(Refusal(bytes("P5 0 4 255\n")), "the width or height is not positive");
    EXPECT_EQ(Refusal(bytes("P5 20000 1 255\n")), "the picture is 20000 x 1 pixels, larger than 16384 on a side");
    EXPECT_EQ(Refusal(bytes("P5 16384 16384 255\n")),
              "the picture is 16384 x 16384 pixels, more than 134217728 in all");
    EXPECT_EQ(Refusal(bytes("P5 2 2 70000\n")), "the largest sample value 70000 is outside 1 to 65535");

    const GrayImage g = RandomGray(40, 30, 5);
    ASSERT_TRUE(picture::WriteGray(Path("g.png"), g, nullptr));
    test::FileBytes png = test::ReadFileBytes(Path("g.png"));
    test::FileBytes damaged = png;
    damaged[damaged.size() / 2] ^= 0x55;  // inside the pixel data: its checksum fails
    EXPECT_TRUE(Refusal(damaged).starts_with("the PNG file is damaged (")) << Refusal(damaged);
    png.resize(png.size() - 40);
    EXPECT_TRUE(Refusal(png).starts_with("the file ends early")) << Refusal(png);
    test::FileBytes webp = test::WebpLosslessFile(test::ColourFromGray(g).rgb.data(), 40, 30, false);
    webp.resize(webp.size() / 2);
    EXPECT_FALSE(Refusal(webp).empty());
    EXPECT_EQ(Refusal(test::BmpFile(2, 2, 0, {0, 0, 0, 0}, {})), "a BMP of 0 bits per pixel is not supported");
    EXPECT_EQ(Refusal(bytes("BMxx")), "not a BMP file (shorter than a file header)");

    RgbImage out;
    std::string reason;
    EXPECT_FALSE(picture::ReadPicture(Path("missing.png"), out, &reason));
    EXPECT_EQ(reason, "no such file");
}

// Files that announce a large picture or much work, and JPEGs whose data is damaged:
// each refused with its reason, before anything of the announced size is allocated
// (fuzz/regressions/picture holds the bombs; tools/picture-bombs.sh measures them).
TEST_F(PictureFiles, HostileFilesAreRefusedWithTheirReason)
{
    auto bytes = [](const std::string& s) { return test::FileBytes(s.begin(), s.end()); };
    const test::FileBytes jpeg = test::JpegFile(test::ColourFromGray(test::SamplePlane("camera.bmp", 96, 64)), 90);
    test::FileBytes cutWithEnd(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
    cutWithEnd.insert(cutWithEnd.end(), {0xFF, 0xD9});
    test::FileBytes extraneous = jpeg;
    const std::size_t afterApp0 = 4 + (jpeg[4] << 8 | jpeg[5]);  // the quantisation tables come next
    extraneous.insert(extraneous.begin() + afterApp0, {0x12, 0x34});
    // Past the first bytes that are judged before the rest of a file is read.
    test::FileBytes longLyingPpm = bytes("P6 16384 8192 255\n");
    longLyingPpm.resize(100000, 7);
    const std::string damaged = "the JPEG file is damaged (Corrupt JPEG data: ";
    const struct {
        const char* what;
        test::FileBytes file;
        std::string reason;
    } cases[] = {
        {"progressive 40000 x 40000", Stored("regressions/picture/jpeg-progressive-40000x40000-allocates-4-gib.jpg"),
         "the picture is 40000 x 40000 pixels, larger than 16384 on a side"},
        {"4 components, 16384 x 16384", Stored("regressions/picture/jpeg-4-components-16384x16384-allocates-2-gib.jpg"),
         "the picture is 16384 x 16384 pixels, more than 134217728 in all"},
        {"4 components, 16384 x 8192, no data",
         Stored("regressions/picture/jpeg-4-components-16384x8192-data-ends-at-once.jpg"),
         damaged + "premature end of data segment)"},
        {"501 scans", Stored("regressions/picture/jpeg-501-scans.jpg"), "the JPEG file has more than 500 scans"},
        {"cut, an end marker appended", cutWithEnd, damaged + "premature end of data segment)"},
        {"bytes between two segments", extraneous, damaged + "2 extraneous bytes before marker 0xdb)"},
        {"binary PPM header of 2^27 pixels", Stored("regressions/picture/ppm-header-of-2-27-pixels-allocates-768-mib.ppm"),
         "the file ends early"},
        {"the same, 100000 bytes long", longLyingPpm, "the file ends early"},
        {"text PGM of 16 million samples in 24 bytes", bytes("P2 4000 4000 255\n1 2 3 4"), "the file ends early"},
        {"PNG header of 2^27 pixels", Stored("regressions/picture/png-header-of-2-27-pixels-allocates-384-mib.png"),
         "the file ends early"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Refusal(c.file), c.reason);
    }

    // The comparison codecs decode JPEG through the same checks.
    picture::RgbImage colour;
    std::string reason;
    EXPECT_FALSE(codecs::DecodeColourJpeg(cases[0].file, colour, &reason));
    EXPECT_EQ(reason, "not a readable JPEG file: " + cases[0].reason);
    GrayImage gray;
    EXPECT_FALSE(codecs::Decode(codecs::Codec::jpeg, cases[3].file, gray, &reason));
    EXPECT_EQ(reason, "not a readable JPEG file: " + cases[3].reason);
    EXPECT_FALSE(codecs::Decode(codecs::Codec::jpeg, cutWithEnd, gray, &reason));
    EXPECT_EQ(reason, "not a readable JPEG file: " + cases[4].reason);
}

// Baseline, progressive and arithmetic coding of the same coefficients (the seeds are
// cjpeg's, from one picture at one quality) give the same pixels; 500 scans are taken.
TEST_F(PictureFiles, ProgressiveAndArithmeticJpegsGiveTheBaselinePixels)
{
    RgbImage baseline;
    std::string reason;
    ASSERT_TRUE(Read(Stored("corpus/picture/valid-16x12-baseline.jpg"), baseline, &reason)) << reason;
    ASSERT_EQ(baseline.width, 16);
    ASSERT_EQ(baseline.height, 12);
    EXPECT_FALSE(baseline.gray);
    for (const char* name : {"valid-16x12-progressive.jpg", "valid-16x12-arithmetic.jpg",
                             "valid-16x12-progressive-arithmetic.jpg"}) {
        SCOPED_TRACE(name);
        RgbImage back;
        ASSERT_TRUE(Read(Stored(std::string("corpus/picture/") + name), back, &reason)) << reason;
        EXPECT_EQ(back.rgb, baseline.rgb);
    }
    RgbImage gray;
    ASSERT_TRUE(Read(Stored("corpus/picture/valid-16x12-gray-progressive.jpg"), gray, &reason)) << reason;
    EXPECT_TRUE(gray.gray);

    // A DC of 0 in every scan: flat mid-gray.
    RgbImage scans;
    ASSERT_TRUE(Read(Stored("corpus/picture/valid-8x8-jpeg-500-scans.jpg"), scans, &reason)) << reason;
    EXPECT_EQ(scans.rgb, std::vector<std::uint8_t>(8 * 8 * 3, 128));
}

// Interlaced and 16-bit PNGs and lossless WebPs, with and without alpha. The
// interlaced RGB PNG and the opaque WebP come back exactly: make-seeds.py makes them
// from these pixels.
TEST_F(PictureFiles, InterlacedAndSixteenBitPngAndLosslessWebp)
{
    const struct {
        const char* name;
        int width;
        int height;
    } seeds[] = {
        {"valid-9x7-interlaced-rgb.png", 9, 7},     {"valid-5x3-interlaced-16-bit-rgba.png", 5, 3},
        {"valid-3x3-16-bit-gray.png", 3, 3},        {"valid-2x2-16-bit-gray-alpha.png", 2, 2},
        {"valid-6x4-lossless.webp", 6, 4},          {"valid-6x4-lossless-alpha.webp", 6, 4},
    };
    for (const auto& seed : seeds) {
        SCOPED_TRACE(seed.name);
        RgbImage back;
        std::string reason;
        ASSERT_TRUE(Read(Stored(std::string("corpus/picture/") + seed.name), back, &reason)) << reason;
        EXPECT_EQ(back.width, seed.width);
        EXPECT_EQ(back.height, seed.height);
    }
    RgbImage png;
    ASSERT_TRUE(Read(Stored("corpus/picture/valid-9x7-interlaced-rgb.png"), png));
    RgbImage webp;
    ASSERT_TRUE(Read(Stored("corpus/picture/valid-6x4-lossless.webp"), webp));
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            const std::uint8_t* p = &png.rgb[3 * (y * 9 + x)];
            ASSERT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{x * 28, y * 36, 255 - x * y})) << x << "," << y;
            if (x < 6 && y < 4) {
                const std::uint8_t* w = &webp.rgb[3 * (y * 6 + x)];
                ASSERT_EQ((std::vector<int>{w[0], w[1], w[2]}),
                          (std::vector<int>{(x * 37 + y * 11) % 256, (x * 5 + y * 29) % 256, 255 - x * 13 - y * 7}))
                    << x << "," << y;
            }
        }
}

// A PNG written here byte for byte: IHDR of `depth` bits and colour type `type`, the
// chunks in `extra` (gAMA, say), the unfiltered rows, IEND.
std::vector<std::uint8_t> HandMadePng(int width, int height, int depth, int type, const std::vector<std::uint8_t>& rows,
                                      const std::vector<std::uint8_t>& extra = {})
{
    std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const auto put32 = [](std::vector<std::uint8_t>& b, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    const auto chunk = [&](const char* kind, const std::vector<std::uint8_t>& data) {
        put32(file, static_cast<std::uint32_t>(data.size()));
        std::vector<std::uint8_t> body(kind, kind + 4);
        body.insert(body.end(), data.begin(), data.end());
        file.insert(file.end(), body.begin(), body.end());
        put32(file, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    };
    std::vector<std::uint8_t> header;
    put32(header, static_cast<std::uint32_t>(width));
    put32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(type), 0, 0, 0});
    chunk("IHDR", header);
    if (!extra.empty())
        file.insert(file.end(), extra.begin(), extra.end());
    uLongf packed = compressBound(static_cast<uLong>(rows.size()));
    std::vector<std::uint8_t> idat(packed);
    compress(idat.data(), &packed, rows.data(), static_cast<uLong>(rows.size()));
    idat.resize(packed);
    chunk("IDAT", idat);
    chunk("IEND", {});
    return file;
}

// 16-bit samples are scaled to 8 bits as they are stored, whatever gamma the file names:
// a ramp of x * 257 comes back as x (not as the sRGB form of linear light), in gray, gray
// with alpha and RGB, as a 16-bit PGM does; an 8-bit file's samples stay as they are.
TEST_F(PictureFiles, SixteenBitSamplesAreScaledNeverGammaConverted)
{
    const std::vector<std::uint8_t> gamma22 = {0, 0, 0, 4, 'g', 'A', 'M', 'A', 0, 0, 0xb1, 0x8f, 0x0b, 0xfc, 0x61, 0x05};
    const std::vector<std::uint8_t> gammaLinear = {0, 0, 0, 4, 'g', 'A', 'M', 'A', 0, 1, 0x86, 0xa0, 0x31, 0xe8, 0x96, 0x5f};
    struct Case {
        const char* name;
        int depth;
        int type;       // 0 gray, 2 RGB, 4 gray and alpha
        int channels;
        std::vector<std::uint8_t> extra;
    };
    const Case cases[] = {
        {"16-bit gray", 16, 0, 1, {}},
        {"16-bit gray, gAMA 1/2.2", 16, 0, 1, gamma22},
        {"16-bit gray and alpha", 16, 4, 2, {}},
        {"16-bit RGB, gAMA 1", 16, 2, 3, gammaLinear},
        {"8-bit RGB, gAMA 1", 8, 2, 3, gammaLinear},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> rows;
        for (int y = 0; y < 2; ++y) {
            rows.push_back(0);  // no filter
            for (int x = 0; x < 256; ++x)
                for (int k = 0; k < c.channels; ++k) {
                    // Alpha opaque; the colours x, 255 - x and x / 2.
                    const int v = c.type == 4 && k == 1 ? 255 : k == 0 ? x : k == 1 ? 255 - x : x / 2;
                    if (c.depth == 16)
                        rows.push_back(static_cast<std::uint8_t>(v));  // v * 257: both bytes v
                    rows.push_back(static_cast<std::uint8_t>(v));
                }
        }
        RgbImage read;
        std::string reason;
        ASSERT_TRUE(picture::DecodePicture(HandMadePng(256, 2, c.depth, c.type, rows, c.extra), read, &reason))
            << reason;
        ASSERT_EQ(read.rgb.size(), 256u * 2 * 3);
        for (int x = 0; x < 256; ++x) {
            const std::uint8_t* p = &read.rgb[3 * (256 + x)];
            const std::vector<int> want = c.channels >= 3 ? std::vector<int>{x, 255 - x, x / 2} : std::vector<int>{x, x, x};
            ASSERT_EQ((std::vector<int>{p[0], p[1], p[2]}), want) << x;
        }
    }
    // The same ramp as a 16-bit PGM.
    std::string pgm = "P5\n256 1\n65535\n";
    for (int x = 0; x < 256; ++x)
        pgm += std::string(2, static_cast<char>(x));
    RgbImage read;
    ASSERT_TRUE(picture::DecodePicture(std::vector<std::uint8_t>(pgm.begin(), pgm.end()), read, nullptr));
    for (int x = 0; x < 256; ++x)
        ASSERT_EQ(read.rgb[3 * x], x);
}

// GIFs: the first image laid on its logical screen, which starts white, interlaced
// rows put in place, the transparent colour white; the screen judged against the
// limits from the header, and cut files refused, an image larger than its data can
// give before anything of its size is allocated.
TEST_F(PictureFiles, GifFirstImageOnItsScreen)
{
    RgbImage image{5, 9, {}, false};
    for (int i = 0; i < 45; ++i)
        image.rgb.insert(image.rgb.end(), {std::uint8_t(i * 5), std::uint8_t(i % 3 * 100), std::uint8_t(255 - i)});
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "in order");
        RgbImage back;
        std::string reason;
        ASSERT_TRUE(Read(test::GifFile(image, interlaced), back, &reason)) << reason;
        EXPECT_EQ(back.width, 5);
        EXPECT_EQ(back.height, 9);
        EXPECT_EQ(back.rgb, image.rgb);
    }
    // Placed at 2, 1 on a screen of 8 x 11; the colour of pixel 0 transparent.
    RgbImage placed;
    ASSERT_TRUE(Read(test::GifFile(image, false, 0x00FF, 2, 1, 8, 11), placed));
    ASSERT_EQ(placed.width, 8);
    ASSERT_EQ(placed.height, 11);
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 2 && x < 7 && y >= 1 && y < 10 && !(x == 2 && y == 1);
            const std::uint8_t* p = &placed.rgb[3 * (y * 8 + x)];
            const std::uint8_t* want = inside ? &image.rgb[3 * ((y - 1) * 5 + x - 2)] : nullptr;
            const std::vector<int> expected =
                want ? std::vector<int>{want[0], want[1], want[2]} : std::vector<int>{255, 255, 255};
            ASSERT_EQ((std::vector<int>{p[0], p[1], p[2]}), expected) << x << "," << y;
        }

    test::FileBytes cut = test::GifFile(image, false);
    cut.resize(cut.size() - 12);
    EXPECT_EQ(Refusal(cut), "the file ends early");
    test::FileBytes wide = test::GifFile(image, false);
    wide[6] = 0x40;  // a screen of 40000 x 9
    wide[7] = 0x9C;
    EXPECT_EQ(Refusal(wide), "the picture is 40000 x 9 pixels, larger than 16384 on a side");
    // A screen and an image of 2^27 pixels in a few bytes: LZW codes cannot give them.
    test::FileBytes bomb = test::GifFile(image, false);
    const std::size_t descriptor = 13 + 3 * (std::size_t{2} << (bomb[10] & 7));
    ASSERT_EQ(bomb[descriptor], ',');
    for (std::size_t at : {std::size_t{6}, descriptor + 5}) {
        bomb[at] = 0, bomb[at + 1] = 0x40, bomb[at + 2] = 0, bomb[at + 3] = 0x20;  // 16384 x 8192
    }
    EXPECT_EQ(Refusal(bomb), "the file ends early");
}

// TIFFs of gray, gray and alpha, RGB and RGBA, 8 and 16 bits, compressed or not;
// 16-bit samples scaled to 8 bits as stored (x * 257 reads as x); alpha laid on white;
// cut and oversized files refused.
TEST_F(PictureFiles, TiffOfEveryCommonKind)
{
    const int w = 7;
    const int h = 5;
    for (int samples : {1, 2, 3, 4})
        for (int bits : {8, 16})
            for (bool deflate : {false, true}) {
                SCOPED_TRACE(std::to_string(samples) + " samples, " + std::to_string(bits) + " bits" +
                             (deflate ? ", deflate" : ""));
                std::vector<std::uint16_t> values;
                std::vector<std::uint8_t> want;
                for (int i = 0; i < w * h; ++i) {
                    const int v[4] = {i * 7, 255 - i * 3, (i * 41) % 256, i % 2 ? 255 : i * 5};
                    const bool alpha = samples == 2 || samples == 4;
                    const int colours = samples >= 3 ? 3 : 1;
                    for (int c = 0; c < samples; ++c) {
                        const int value = c == colours ? v[3] : v[c];
                        values.push_back(static_cast<std::uint16_t>(bits == 16 ? value * 257 : value));
                    }
                    for (int c = 0; c < 3; ++c) {
                        const int colour = v[colours == 3 ? c : 0];
                        const int a = alpha ? v[3] : 255;
                        // Laid on white: c a + 255 (1 - a), rounded.
                        want.push_back(static_cast<std::uint8_t>((colour * a + 255 * (255 - a) + 127) / 255));
                    }
                }
                RgbImage back;
                std::string reason;
                ASSERT_TRUE(Read(test::TiffFile(w, h, samples, bits, values, 0, deflate), back, &reason)) << reason;
                ASSERT_EQ(back.width, w);
                ASSERT_EQ(back.height, h);
                if (samples == 4) {
                    // The library multiplies alpha into RGB, rounded: within one level.
                    for (std::size_t i = 0; i < want.size(); ++i)
                        ASSERT_LE(std::abs(int(back.rgb[i]) - int(want[i])), 1) << i;
                } else {
                    EXPECT_EQ(back.rgb, want);
                }
            }

    const std::vector<std::uint16_t> ramp(w * h, 9);
    test::FileBytes cut = test::TiffFile(w, h, 1, 8, ramp);
    const test::FileBytes whole = cut;
    cut.resize(whole.size() - 20);
    EXPECT_TRUE(Refusal(cut).starts_with("the file ends early")) << Refusal(cut);
    EXPECT_EQ(Refusal(test::FileBytes(whole.begin(), whole.begin() + 6)),
              "the file ends early (Cannot read TIFF header)");
    test::FileBytes wide = test::TiffFile(40000, 1, 1, 8, std::vector<std::uint16_t>(40000, 3));
    EXPECT_EQ(Refusal(wide), "the picture is 40000 x 1 pixels, larger than 16384 on a side");
}

// A camera's orientation is honoured, in the tag of a TIFF and in the Exif block of a
// JPEG: each of the eight mirrors and turns a 3 x 2 picture as the Exif rules say.
TEST_F(PictureFiles, OrientationTurnsThePicture)
{
    // Stored: 1 2 3 / 4 5 6.
    const std::vector<std::vector<int>> shown = {
        {},
        {1, 2, 3, 4, 5, 6},
        {3, 2, 1, 6, 5, 4},
        {6, 5, 4, 3, 2, 1},
        {4, 5, 6, 1, 2, 3},
        {1, 4, 2, 5, 3, 6},
        {4, 1, 5, 2, 6, 3},
        {6, 3, 5, 2, 4, 1},
        {3, 6, 2, 5, 1, 4},
    };
    const std::vector<std::uint16_t> stored = {10, 20, 30, 40, 50, 60};
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        RgbImage back;
        std::string reason;
        ASSERT_TRUE(Read(test::TiffFile(3, 2, 1, 8, stored, orientation), back, &reason)) << reason;
        EXPECT_EQ(back.width, orientation >= 5 ? 2 : 3);
        EXPECT_EQ(back.height, orientation >= 5 ? 3 : 2);
        std::vector<int> got;
        for (std::size_t i = 0; i < back.rgb.size(); i += 3)
            got.push_back(back.rgb[i] / 10);
        EXPECT_EQ(got, shown[orientation]);
    }

    // A JPEG with an Exif block (big-endian, as cameras write it) saying 6: the plain
    // file's pixels turned a quarter clockwise.
    const RgbImage colour = test::ColourFromGray(test::SamplePlane("camera.bmp", 48, 32));
    const test::FileBytes plain = test::JpegFile(colour, 90);
    const test::FileBytes turned = test::WithExifOrientation(plain, 6);
    RgbImage upright;
    RgbImage back;
    ASSERT_TRUE(Read(plain, upright));
    ASSERT_TRUE(Read(turned, back));
    ASSERT_EQ(back.width, 32);
    ASSERT_EQ(back.height, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 32; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(back.rgb[3 * (y * 32 + x) + c], upright.rgb[3 * ((31 - x) * 48 + y) + c]) << x << "," << y;
}

// The pixel count in force holds for every reader, and the largest file follows it: a
// quarter of the memory budget, and 64 MiB however low the count. Files beyond it are
// sparse: they take no room.
TEST_F(PictureFiles, TheLimitsInForceHold)
{
    struct Reset {
        ~Reset() { limits::ResetMaxPixels(); }
    } reset;
    auto sparse = [&](const std::string& header, std::uintmax_t size) {
        std::ofstream(Path("big"), std::ios::binary) << header;
        std::filesystem::resize_file(Path("big"), size);
        RgbImage out;
        std::string reason;
        EXPECT_FALSE(picture::ReadPicture(Path("big"), out, &reason));
        return reason;
    };
    ASSERT_EQ(limits::MaxPixels(), limits::kMaxPixels) << "run without " << limits::kMaxPixelsVariable;
    EXPECT_EQ(sparse("P", (std::uintmax_t{1} << 30) + 1), "the file is larger than 1024 MiB");

    limits::LowerMaxPixels(100);
    EXPECT_EQ(Refusal(Stored("corpus/picture/valid-16x12-progressive.jpg")),
              "the picture is 16 x 12 pixels, more than 100 in all");
    RgbImage small;
    EXPECT_TRUE(Read(Stored("corpus/picture/valid-6x4-lossless.webp"), small));
    EXPECT_EQ(sparse("P", (std::uintmax_t{64} << 20) + 1), "the file is larger than 64 MiB");
    // The header is judged before the file's size: its reason says more.
    EXPECT_EQ(sparse("P5 4096 4096 255\n", (std::uintmax_t{64} << 20) + 1),
              "the picture is 4096 x 4096 pixels, more than 100 in all");
}

TEST(PictureGray, LumaByRec601Rounded)
{
    // Cutting off the fraction would give 149 for pure green and 123 for the last pixel, so those
    // two prove the rounding. The gray pixel must stay at 77.
    const RgbImage image{5, 1, {255, 0, 0, 0, 255, 0, 0, 0, 255, 77, 77, 77, 10, 200, 30}, false};
    // 76.245, 149.685, 29.07, 77, 0.299 * 10 + 0.587 * 200 + 0.114 * 30 = 123.81
    EXPECT_EQ(picture::ToGray(image).pixels, (std::vector<std::uint8_t>{76, 150, 29, 77, 124}));
}

// Gray into colour and back keeps every value; one sample off makes a picture colour.
TEST(PictureGray, GrayAsColourAndBack)
{
    const GrayImage gray{3, 2, {0, 1, 127, 128, 254, 255}};
    RgbImage rgb = picture::ToRgb(gray);
    EXPECT_EQ(rgb.width, 3);
    EXPECT_EQ(rgb.height, 2);
    EXPECT_TRUE(rgb.gray);
    EXPECT_EQ(rgb.rgb, (std::vector<std::uint8_t>{0, 0, 0, 1, 1, 1, 127, 127, 127, 128, 128, 128, 254, 254, 254, 255,
                                                  255, 255}));
    EXPECT_TRUE(picture::IsGray(rgb));
    EXPECT_EQ(picture::ToGray(rgb).pixels, gray.pixels);
    rgb.rgb[17] = 254;
    EXPECT_FALSE(picture::IsGray(rgb));
    EXPECT_TRUE(picture::IsGray(RgbImage{}));
}

TEST(PictureFit, CopiesAveragesAndInterpolates)
{
    // A side already right is copied.
    const GrayImage same = RandomGray(256, 256, 9);
    // The pixels are noise, so even a slight resampling would show as a difference.
    EXPECT_EQ(picture::FitSquare(same, 256, Fit::crop).pixels, same.pixels);

    // Halving averages each 2 x 2 square (half up).
    const GrayImage big = RandomGray(512, 512, 10);
    const GrayImage half = picture::FitSquare(big, 256, Fit::scale);
    for (int y = 0; y < 256; y += 37)
        for (int x = 0; x < 256; x += 41) {
            const int sum = big.pixels[(2 * y) * 512 + 2 * x] + big.pixels[(2 * y) * 512 + 2 * x + 1] +
                            big.pixels[(2 * y + 1) * 512 + 2 * x] + big.pixels[(2 * y + 1) * 512 + 2 * x + 1];
            // Adding 2 before the division by 4 rounds halves up: a sum of 6 is 1.5 and gives 2,
            // while a sum of 5 is 1.25 and gives 1.
            ASSERT_EQ(half.pixels[y * 256 + x], (sum + 2) / 4) << x << "," << y;
        }

    // A flat picture stays flat whatever the sizes and the fit: the weights add to one.
    for (const auto& [w, h] : {std::pair{300, 200}, {100, 700}, {17, 17}, {1000, 3}, {256, 100}})
        for (Fit fit : {Fit::crop, Fit::scale}) {
            // The sizes include shrinking, growing, and one of each on the two axes. A weight sum
            // slightly off one would turn 201 into 200 or 202 somewhere.
            GrayImage flat{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h, 201)};
            const GrayImage out = picture::FitSquare(flat, 256, fit);
            ASSERT_EQ(out.width, 256);
            ASSERT_EQ(out.pixels, std::vector<std::uint8_t>(65536, 201)) << w << "x" << h;
        }

    // Crop keeps the centre: a wide picture whose middle square is 200, its sides 0.
    GrayImage wide{768, 256, std::vector<std::uint8_t>(768 * 256, 0)};
    for (int y = 0; y < 256; ++y)
        for (int x = 256; x < 512; ++x)
            wide.pixels[y * 768 + x] = 200;
    // The expected result has no blend at the borders, so the filter must not reach past the
    // cropped square into the zeros beside it.
    EXPECT_EQ(picture::FitSquare(wide, 256, Fit::crop).pixels, std::vector<std::uint8_t>(65536, 200));
    // Scale keeps everything: a third of the columns are 200.
    const GrayImage squeezed = picture::FitSquare(wide, 256, Fit::scale);
    // Three source columns go into one: column 10 comes from about 30 to 32, 128 from 384 to 386
    // and 250 from 750 to 752. The bright band spans 256 to 511.
    EXPECT_EQ(squeezed.pixels[10], 0);
    EXPECT_EQ(squeezed.pixels[128], 200);
    EXPECT_EQ(squeezed.pixels[250], 0);

    // Growing by Catmull-Rom follows a straight ramp exactly away from the edges.
    GrayImage ramp{64, 64, std::vector<std::uint8_t>(64 * 64)};
    // The largest value is 3 * 63 + 10 = 199, so the ramp never wraps in a byte, which would break
    // the straight line.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ramp.pixels[y * 64 + x] = static_cast<std::uint8_t>(3 * x + 10);
    const GrayImage grown = picture::FitSquare(ramp, 256, Fit::crop);
    // At x = 8 the source position is 1.625 and the four samples used are 0 to 3; at 247 it is
    // 61.375 and they are 60 to 63. Closer to the border some samples would lie outside the
    // picture.
    for (int x = 8; x < 248; ++x) {
        // Maps the centre of an output pixel to source coordinates. For x = 8 this is 8.5 / 4 -
        // 0.5 = 1.625, and the ramp there is 14.875, which rounds to 15.
        const double centre = (x + 0.5) / 4 - 0.5;
        ASSERT_EQ(grown.pixels[100 * 256 + x], static_cast<int>(std::floor(3 * centre + 10 + 0.5))) << x;
    }
}

}  // namespace
