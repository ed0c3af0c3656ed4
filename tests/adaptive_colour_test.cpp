// The adaptive coder in colour: the Y'CbCr conversions, colour files of any size at a
// budget for the whole file, gray pictures kept gray, the refusal of damaged colour
// files, and the tool's --colour and colour outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "ToolProcess.h"
#include "adaptive/Bisection.h"
#include "adaptive/Codec.h"
#include "adaptive/Colour.h"
#include "adaptive/Encoder.h"
#include "adaptive/Format.h"
#include "measure/Measure.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Smooth colour fields, a coloured edge and a little noise.
picture::RgbImage Colourful(int width, int height, std::uint32_t seed)
{
    std::mt19937 random(seed);
    picture::RgbImage image;
    image.width = width;
    image.height = height;
    image.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool right = x + 2 * y > width;
            const double v[3] = {120 + 70 * std::sin(x * 0.09) + (right ? 40 : -30),
                                 110 + 60 * std::cos(y * 0.08) + (right ? -50 : 20),
                                 128 + 50 * std::sin((x + y) * 0.05)};
            for (int c = 0; c < 3; ++c)
                image.rgb[3 * (static_cast<std::size_t>(y) * width + x) + c] = static_cast<std::uint8_t>(
                    std::clamp(v[c] + static_cast<int>(random() % 7) - 3, 0.0, 255.0));
        }
    return image;
}

picture::RgbImage Flat(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    picture::RgbImage image{width, height, {}, false};
    for (int i = 0; i < width * height; ++i)
        image.rgb.insert(image.rgb.end(), {r, g, b});
    return image;
}

Bytes EncodeColourOrFail(const picture::RgbImage& image, adaptive::EncodeOptions options)
{
    Bytes file;
    std::string reason;
    EXPECT_TRUE(adaptive::EncodeColour(image, options, file, &reason)) << reason;
    return file;
}

picture::RgbImage DecodeColourOrFail(const Bytes& file, int scale = 1)
{
    picture::RgbImage image;
    std::string reason;
    EXPECT_TRUE(adaptive::DecodeColour(file, scale, image, &reason)) << reason;
    return image;
}

void Reseal(Bytes& file)
{
    const std::uint32_t crc = adaptive::FileCrc(file.data(), file.size());
    for (int i = 0; i < 4; ++i)
        file[26 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
}

TEST(AdaptiveColour, PlanesConvertBackAndForth)
{
    // Flat colours come back within a level (primaries, gray, odd sizes, tiny chroma).
    struct Case {
        int width;
        int height;
        std::uint8_t r, g, b;
    };
    for (const Case c : {Case{9, 8, 255, 0, 0}, Case{8, 17, 0, 255, 0}, Case{33, 20, 0, 0, 255},
                         Case{16, 16, 200, 150, 30}, Case{15, 9, 77, 77, 77}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const picture::RgbImage image = Flat(c.width, c.height, c.r, c.g, c.b);
        const adaptive::ColourPlanes planes = adaptive::ToPlanes(image);
        ASSERT_EQ(planes.luma.width, c.width);
        for (const picture::GrayImage& chroma : planes.chroma) {
            EXPECT_EQ(chroma.width, std::max(8, (c.width + 1) / 2));
            EXPECT_EQ(chroma.height, std::max(8, (c.height + 1) / 2));
        }
        const picture::RgbImage back = adaptive::FromPlanes(planes.luma, planes.chroma[0], planes.chroma[1]);
        ASSERT_EQ(back.rgb.size(), image.rgb.size());
        for (std::size_t i = 0; i < image.rgb.size(); ++i)
            ASSERT_LE(std::abs(back.rgb[i] - image.rgb[i]), 1) << i;
        // Gray has no chroma and comes back exactly.
        if (c.r == c.g && c.g == c.b) {
            EXPECT_EQ(planes.chroma[0].pixels, Bytes(planes.chroma[0].pixels.size(), 128));
            EXPECT_EQ(back.rgb, image.rgb);
        }
    }
    // JFIF values of the primaries: red is Y' 76, Cb 85, Cr 255.
    const adaptive::ColourPlanes red = adaptive::ToPlanes(Flat(8, 8, 255, 0, 0));
    EXPECT_EQ(red.luma.pixels[0], 76);
    EXPECT_EQ(red.chroma[0].pixels[0], 85);
    EXPECT_EQ(red.chroma[1].pixels[0], 255);
    // Smooth colour changes survive the halved chroma, each sample between its pixels and
    // interpolated back (36.6 dB; the chroma one sample off gives 20 dB).
    picture::RgbImage smooth{37, 21, {}, false};
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 37; ++x)
            smooth.rgb.insert(smooth.rgb.end(), {static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.3)),
                                                 static_cast<std::uint8_t>(128 + 100 * std::cos(y * 0.35)),
                                                 static_cast<std::uint8_t>(128 + 90 * std::sin((x - y) * 0.25))});
    const adaptive::ColourPlanes planes = adaptive::ToPlanes(smooth);
    EXPECT_GT(measure::Psnr(adaptive::FromPlanes(planes.luma, planes.chroma[0], planes.chroma[1]), smooth), 35);
}

TEST(AdaptiveColour, CodesColourPicturesWithinTheBudget)
{
    struct Case {
        int width;
        int height;
        double bpp;  // 0: at quality 50 (the header alone is over budget for 12 x 9)
    };
    for (const Case c : {Case{75, 41, 2}, Case{12, 9, 0}, Case{96, 64, 2}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const picture::RgbImage image = Colourful(c.width, c.height, static_cast<std::uint32_t>(c.width));
        adaptive::EncodeOptions options;
        options.bpp = c.bpp;
        const Bytes file = EncodeColourOrFail(image, options);
        EXPECT_TRUE(adaptive::IsColour(file));
        if (c.bpp > 0) {
            EXPECT_LE(file.size() * 8.0, c.bpp * c.width * c.height);
        }
        options.threads = 1;
        EXPECT_EQ(EncodeColourOrFail(image, options), file) << "one thread and many code the same file";
        const picture::RgbImage decoded = DecodeColourOrFail(file);
        ASSERT_EQ(decoded.width, c.width);
        ASSERT_EQ(decoded.height, c.height);
        EXPECT_FALSE(decoded.gray);
        EXPECT_GT(measure::Psnr(decoded, image), 24);
        // As gray, the file is its Y' plane, the partition that plane's.
        picture::GrayImage luma;
        std::string reason;
        ASSERT_TRUE(adaptive::Decode(file, 1, luma, &reason)) << reason;
        EXPECT_GT(measure::Psnr(luma, adaptive::ToPlanes(image).luma), 24);
        std::vector<adaptive::Block> blocks;
        int width = 0, height = 0;
        ASSERT_TRUE(adaptive::DecodePartition(file, blocks, width, height, &reason)) << reason;
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        // Twice the size: the picture again, closely, when averaged back down.
        const picture::RgbImage big = DecodeColourOrFail(file, 2);
        ASSERT_EQ(big.width, 2 * c.width);
        ASSERT_EQ(big.height, 2 * c.height);
        Bytes down(decoded.rgb.size());
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                for (int k = 0; k < 3; ++k) {
                    int sum = 0;
                    for (int v = 0; v < 2; ++v)
                        for (int u = 0; u < 2; ++u)
                            sum += big.rgb[3 * (static_cast<std::size_t>(2 * y + v) * big.width + 2 * x + u) + k];
                    down[3 * (static_cast<std::size_t>(y) * c.width + x) + k] = static_cast<std::uint8_t>((sum + 2) / 4);
                }
        EXPECT_GT(measure::Psnr(measure::Plane(down, decoded.width, decoded.height, 3), decoded), 28);
    }
    // A tighter budget: a smaller file and a lower PSNR, the budget still kept.
    const picture::RgbImage image = Colourful(96, 64, 4);
    adaptive::EncodeOptions options;
    options.bpp = 1;
    const Bytes small = EncodeColourOrFail(image, options);
    EXPECT_LE(small.size() * 8, 96u * 64);
    EXPECT_GT(small.size() * 8, 0.8 * 96 * 64) << "the rate control leaves too much unused";
    options.bpp = 0.05;
    Bytes kept = {1, 2};
    std::string reason;
    EXPECT_FALSE(adaptive::EncodeColour(image, options, kept, &reason));
    EXPECT_NE(reason.find("budget"), std::string::npos) << reason;
    EXPECT_EQ(kept, (Bytes{1, 2}));
}

// The colour file at a budget by the plainest search: for each quality tried, the three
// planes coded one after another (2 x 2 blocks open in each, their near search first) and
// the whole file measured; from a quality of kWideFineQuality searched again with the
// wide 2 x 2 search, from there, and then with 4 x 4 smallest blocks, the file of the best
// PSNR kept (on a tie the smaller, then the first).
Bytes PlainColourFile(const picture::RgbImage& image, double bpp, const adaptive::ColourTuning& tuning)
{
    const adaptive::ColourPlanes planes = adaptive::ToPlanes(image);
    const adaptive::Encoder coders[3] = {adaptive::Encoder(planes.luma, 1), adaptive::Encoder(planes.chroma[0], 1),
                                         adaptive::Encoder(planes.chroma[1], 1)};
    // `nearFine`: 2 x 2 blocks with their near search, `wide`: with the wide one, else 4 x 4
    // smallest blocks.
    enum Family { nearFine, wide, coarse };
    auto code = [&](double quality, Family family, bool chooseDeblock) {
        const double qualities[3] = {quality, std::min(100.0, quality + tuning.cbOffset),
                                     std::min(100.0, quality + tuning.crOffset)};
        Bytes files[3];
        for (int c = 0; c < 3; ++c) {
            adaptive::Setting s = adaptive::SettingAt(qualities[c], family != coarse);
            s.nearFine = family == nearFine;
            files[c] = coders[c].Finish(coders[c].Choose(s), chooseDeblock);
        }
        return adaptive::WriteColourFile(files);
    };
    const double budget = bpp * image.width * image.height / 8;
    auto fit = [&](Family family, double start, double& quality) {
        adaptive::QualitySearch search;
        search.lowest = adaptive::kLowestQuality;
        search.start = std::clamp(start, adaptive::kLowestQuality, 100.0);
        Bytes file;
        return adaptive::FitQuality(
            budget, search, [&](double q) { return code(q, family, false); },
            [](const Bytes& f) { return f.size(); }, file, &quality);
    };
    double quality = 0;
    if (!fit(nearFine, adaptive::StartQuality(bpp), quality))
        return {};
    Bytes file = code(quality, nearFine, true);
    auto psnr = [&](const Bytes& f) {
        picture::RgbImage decoded;
        EXPECT_TRUE(adaptive::DecodeColour(f, 1, decoded, nullptr));
        return measure::Psnr(decoded, image).value_or(0);
    };
    auto keepBetter = [&](const Bytes& other) {
        if (psnr(other) > psnr(file) || (psnr(other) == psnr(file) && other.size() < file.size()))
            file = other;
    };
    double wideQuality = 0;
    if (quality >= adaptive::kWideFineQuality && fit(wide, quality, wideQuality))
        keepBetter(code(wideQuality, wide, true));
    double coarseQuality = 0;
    if (fit(coarse, adaptive::StartQuality(bpp), coarseQuality))
        keepBetter(code(coarseQuality, coarse, true));
    return file;
}

// The rate control plans the three planes of each quality it tries one after another,
// each over the threads: the file is the plain search's for any team, and for chroma
// offsets of their own. 72 x 56 (chroma 36 x 28, both ragged against the blocks of 32)
// fits strictly inside the qualities' range at every budget but 40 bpp, where 100 fits
// and the fit is made again with the wide 2 x 2 search.
TEST(AdaptiveColour, FileIsThePlainSearchesForEveryThreadCount)
{
    const picture::RgbImage image = Colourful(72, 56, 7);
    struct Case {
        double bpp;
        adaptive::ColourTuning tuning;
    };
    for (const Case& c : {Case{0.6, {}}, Case{1.5, {}}, Case{3, {0, 30}}, Case{40, {}}}) {
        SCOPED_TRACE("bpp " + std::to_string(c.bpp) + " Cr offset " + std::to_string(c.tuning.crOffset));
        const Bytes plain = PlainColourFile(image, c.bpp, c.tuning);
        ASSERT_FALSE(plain.empty());
        adaptive::EncodeOptions options;
        options.bpp = c.bpp;
        for (int threads : {1, 3, 16}) {
            options.threads = threads;
            Bytes file;
            std::string reason;
            ASSERT_TRUE(adaptive::EncodeColour(image, options, c.tuning, file, &reason)) << reason;
            EXPECT_EQ(file, plain) << threads << " threads";
        }
    }
}

TEST(AdaptiveColour, GrayPicturesStayGrayFiles)
{
    picture::RgbImage image = Colourful(40, 24, 9);
    picture::GrayImage gray{40, 24, {}};
    for (std::size_t i = 0; i < image.rgb.size(); i += 3) {
        image.rgb[i + 1] = image.rgb[i + 2] = image.rgb[i];
        gray.pixels.push_back(image.rgb[i]);
    }
    for (double bpp : {0.0, 1.0}) {
        adaptive::EncodeOptions options;
        options.bpp = bpp;
        Bytes expected;
        std::string reason;
        ASSERT_TRUE(adaptive::Encode(gray, options, expected, &reason)) << reason;
        const Bytes file = EncodeColourOrFail(image, options);
        EXPECT_EQ(file, expected) << bpp;
        EXPECT_FALSE(adaptive::IsColour(file));
        const picture::RgbImage decoded = DecodeColourOrFail(file);
        EXPECT_TRUE(decoded.gray);
        picture::GrayImage plain;
        ASSERT_TRUE(adaptive::Decode(file, 1, plain, &reason)) << reason;
        for (std::size_t i = 0; i < plain.pixels.size(); ++i)
            ASSERT_TRUE(decoded.rgb[3 * i] == plain.pixels[i] && decoded.rgb[3 * i + 1] == plain.pixels[i] &&
                        decoded.rgb[3 * i + 2] == plain.pixels[i]);
    }
}

// Stored files keep decoding: a gray one (version 2) as gray in colour too, the colour
// seed of the fuzz corpus (version 3) in colour, and those with 2 x 2 blocks (4 and 5).
TEST(AdaptiveColour, StoredFilesOfEveryVersionDecode)
{
    const std::string corpus = std::string(KORVANE_FUZZ_DIR) + "/corpus/kfc/";
    const Bytes gray = test::ReadFileBytes(corpus + "valid-a.kfc");
    ASSERT_EQ(gray[4], 2);
    picture::GrayImage plain;
    std::string reason;
    ASSERT_TRUE(adaptive::Decode(gray, 1, plain, &reason)) << reason;
    const picture::RgbImage asColour = DecodeColourOrFail(gray);
    EXPECT_TRUE(asColour.gray);
    ASSERT_EQ(asColour.rgb.size(), plain.pixels.size() * 3);
    for (std::size_t i = 0; i < plain.pixels.size(); ++i)
        ASSERT_EQ(asColour.rgb[3 * i + 1], plain.pixels[i]);

    const Bytes colour = test::ReadFileBytes(corpus + "valid-colour.kfc");
    ASSERT_TRUE(adaptive::IsColour(colour));
    const picture::RgbImage decoded = DecodeColourOrFail(colour);
    EXPECT_EQ(decoded.width, 20);
    EXPECT_EQ(decoded.height, 12);
    EXPECT_FALSE(decoded.gray);
    EXPECT_FALSE(adaptive::IsGray(decoded));

    const Bytes fineGray = test::ReadFileBytes(corpus + "valid-fine.kfc");
    ASSERT_EQ(fineGray[4], adaptive::kFineVersion);
    ASSERT_TRUE(adaptive::Decode(fineGray, 1, plain, &reason)) << reason;
    EXPECT_EQ(plain.width, 24);
    EXPECT_EQ(plain.height, 16);
    EXPECT_TRUE(DecodeColourOrFail(fineGray).gray);
    const Bytes fineColour = test::ReadFileBytes(corpus + "valid-fine-colour.kfc");
    ASSERT_EQ(fineColour[4], adaptive::kFineColourVersion);
    const picture::RgbImage fineDecoded = DecodeColourOrFail(fineColour);
    EXPECT_EQ(fineDecoded.width, 20);
    EXPECT_FALSE(fineDecoded.gray);
}

TEST(AdaptiveColour, RefusesDamagedColourFiles)
{
    // A version 3 file of the coder before the residual layer (20 x 12), and one of
    // version 7 (48 x 40, every plane with the residual layer).
    const Bytes old = test::ReadFileBytes(std::string(KORVANE_GOLDEN_DIR) + "/kfc/colour-v3.kfc");
    ASSERT_EQ(old[4], adaptive::kColourVersion);
    adaptive::EncodeOptions options;
    options.quality = 60;
    const Bytes residual = EncodeColourOrFail(Colourful(48, 40, 5), options);
    ASSERT_EQ(residual[4], adaptive::kResidualColourVersion);
    const std::size_t cb = adaptive::kHeaderBytes;
    const std::size_t cr = cb + adaptive::kPlaneRecordBytes;
    auto payloadBytes = [](const Bytes& f, std::size_t at) {
        return static_cast<std::size_t>(f[at] | f[at + 1] << 8 | f[at + 2] << 16 | f[at + 3] << 24);
    };
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        const char* reasonPart;
        bool residual = false;  // damages the version 7 file
    };
    // Where the Y' and Cb payloads end.
    auto lumaEnd = [&](const Bytes& f) { return adaptive::kColourHeaderBytes + payloadBytes(f, 22); };
    auto cbEnd = [&](const Bytes& f) { return lumaEnd(f) + payloadBytes(f, cb + 41); };
    const std::vector<Case> cases = {
        {"cut in the chroma records", [](Bytes& f) { f.resize(100); }, "header"},
        {"last byte cut", [](Bytes& f) { f.pop_back(); }, "the file ends early (1 byte before the end of its payload)"},
        {"bytes added", [](Bytes& f) { f.push_back(0); }, "the file has 1 byte after its payload"},
        {"a Cr payload bit flipped", [](Bytes& f) { f[f.size() - 2] ^= 0x10; }, "CRC-32"},
        {"a Cb record byte changed", [&](Bytes& f) { f[cb + 5] ^= 1; }, "CRC-32"},
        {"Cb plane too narrow", [&](Bytes& f) { f[cb] = 9; Reseal(f); }, "planes' sizes"},
        {"Cr plane too tall", [&](Bytes& f) { f[cr + 2] = 21; Reseal(f); }, "planes' sizes"},
        {"Cb block of 128", [&](Bytes& f) { f[cb + 4] = 7; Reseal(f); }, "the Cb plane: the block sizes"},
        {"Cr with three isometries", [&](Bytes& f) { f[cr + 4 + 5] = 3; Reseal(f); }, "the Cr plane: the number of isometries"},
        {"Y' width 7", [](Bytes& f) { f[5] = 7; f[6] = 0; Reseal(f); }, "image size"},
        {"Y' mean step 0", [](Bytes& f) { f[13] = 0; Reseal(f); }, "the Y' plane: the mean step"},
        {"Cb payload cut to 6 bytes, sealed", [&](Bytes& f) {
             f.erase(f.begin() + static_cast<std::ptrdiff_t>(lumaEnd(f) + 6), f.begin() + static_cast<std::ptrdiff_t>(cbEnd(f)));
             f[cb + 41] = 6;
             f[cb + 42] = f[cb + 43] = f[cb + 44] = 0;
             Reseal(f);
         }, "the Cb plane: the payload"},
        {"Cr payload lengthened into Cb's, sealed", [&](Bytes& f) {
             // The Cb payload shortened by 4 bytes, the Cr payload given them.
             const std::size_t n = payloadBytes(f, cb + 41) - 4;
             f[cb + 41] = static_cast<std::uint8_t>(n);
             f[cb + 42] = static_cast<std::uint8_t>(n >> 8);
             const std::size_t m = payloadBytes(f, cr + 41) + 4;
             f[cr + 41] = static_cast<std::uint8_t>(m);
             f[cr + 42] = static_cast<std::uint8_t>(m >> 8);
             Reseal(f);
         }, "payload"},
        {"version 8", [](Bytes& f) { f[4] = 8; Reseal(f); }, "version 8"},
        {"version 5 without 2 x 2 blocks", [](Bytes& f) { f[4] = 5; Reseal(f); }, "version 5 file without"},
        {"Cb 2 x 2 blocks in version 3", [&](Bytes& f) { f[cb + 4 + 1] = 1; f[cb + 4 + 8 + 4] = 1; Reseal(f); },
         "the Cb plane: the block sizes are not allowed (2 x 2 blocks need version 4)"},
        {"version 7, a Cr payload bit flipped", [](Bytes& f) { f[f.size() - 2] ^= 0x10; }, "CRC-32", true},
        {"version 7, the Cb payload without its residual step", [&](Bytes& f) {
             f.erase(f.begin() + static_cast<std::ptrdiff_t>(lumaEnd(f)), f.begin() + static_cast<std::ptrdiff_t>(cbEnd(f)));
             f[cb + 41] = f[cb + 42] = f[cb + 43] = f[cb + 44] = 0;
             Reseal(f);
         }, "the Cb plane: the payload has no residual step", true},
        {"version 7 relabelled 3", [](Bytes& f) { f[4] = 3; Reseal(f); }, "the Y' plane: the payload is damaged", true},
    };
    for (const Case& c : cases) {
        Bytes file = c.residual ? residual : old;
        c.damage(file);
        picture::RgbImage image{1, 1, Bytes{1, 2, 3}, false};
        std::string reason;
        EXPECT_FALSE(adaptive::DecodeColour(file, 1, image, &reason)) << c.name;
        EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << c.name << ": " << reason;
        EXPECT_EQ(image.rgb, (Bytes{1, 2, 3})) << c.name;
        // As gray too: the chroma planes are checked, not only Y'.
        picture::GrayImage gray{1, 1, Bytes{9}};
        std::string grayReason;
        EXPECT_FALSE(adaptive::Decode(file, 1, gray, &grayReason)) << c.name;
        EXPECT_EQ(grayReason, reason) << c.name;
        EXPECT_EQ(gray.pixels, Bytes{9}) << c.name;
    }
}

TEST(AdaptiveColourTool, CompressesInColourAndDecompressesToColourPictures)
{
    test::ToolFolder folder;
    const picture::RgbImage image = Colourful(70, 50, 3);
    std::string reason;
    ASSERT_TRUE(picture::WriteRgbPng(folder.Path("in.png"), image, &reason)) << reason;

    // Without --colour, the luma as today; with it, the colour file and the PSNR over
    // red, green and blue, on the same one line.
    const test::ToolRun gray = test::RunTool({"compress", folder.Path("in.png"), "-o", folder.Path("g.kfc"), "--bpp", "1"});
    ASSERT_EQ(gray.status, 0) << gray.err;
    EXPECT_FALSE(adaptive::IsColour(test::ReadFileBytes(folder.dir / "g.kfc")));
    const test::ToolRun run =
        test::RunTool({"compress", folder.Path("in.png"), "-o", folder.Path("c.kfc"), "--bpp", "1.5", "--colour"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(run.out, m, std::regex(R"(bytes (\d+) bpp ([0-9.]+) psnr ([0-9.]+)\n)"))) << run.out;
    const Bytes file = test::ReadFileBytes(folder.dir / "c.kfc");
    ASSERT_TRUE(adaptive::IsColour(file));
    EXPECT_EQ(std::stoul(m[1]), file.size());
    EXPECT_LE(file.size() * 8, 1.5 * 70 * 50);
    const picture::RgbImage decoded = DecodeColourOrFail(file);
    EXPECT_NEAR(std::stod(m[3]), measure::Psnr(decoded, image).value_or(0), 0.006);

    // Colour PNG and 24-bit BMP hold the decoded picture; PGM its luma.
    for (const char* name : {"c.png", "c.bmp"}) {
        ASSERT_EQ(test::RunTool({"decompress", folder.Path("c.kfc"), "-o", folder.Path(name)}).status, 0) << name;
        picture::RgbImage back;
        ASSERT_TRUE(picture::ReadPicture(folder.Path(name), back, &reason)) << name << ": " << reason;
        EXPECT_EQ(back.width, 70);
        EXPECT_EQ(back.rgb, decoded.rgb) << name;
    }
    const Bytes bmp = test::ReadFileBytes(folder.dir / "c.bmp");
    EXPECT_EQ(bmp[28], 24) << "bits a pixel";
    ASSERT_EQ(test::RunTool({"decompress", folder.Path("c.kfc"), "-o", folder.Path("c.pgm"), "--scale", "2"}).status, 0);
    picture::GrayImage luma;
    ASSERT_TRUE(adaptive::Decode(file, 2, luma, &reason)) << reason;
    const Bytes pgm = test::ReadFileBytes(folder.dir / "c.pgm");
    const std::string head = "P5\n140 100\n255\n";
    ASSERT_EQ(std::string(pgm.begin(), pgm.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
    EXPECT_EQ(Bytes(pgm.begin() + static_cast<std::ptrdiff_t>(head.size()), pgm.end()), luma.pixels);

    // A gray picture with --colour: the same bytes and line as without.
    const std::string camera = test::SampleFile("camera.bmp").string();
    const test::ToolRun plain = test::RunTool({"compress", camera, "-o", folder.Path("p.kfc"), "--quality", "30"});
    const test::ToolRun asked =
        test::RunTool({"compress", camera, "-o", folder.Path("q.kfc"), "--quality", "30", "--colour"});
    ASSERT_EQ(asked.status, 0) << asked.err;
    EXPECT_EQ(asked.out, plain.out);
    EXPECT_EQ(test::ReadFileBytes(folder.dir / "q.kfc"), test::ReadFileBytes(folder.dir / "p.kfc"));

    // A damaged colour file: one line naming it and the reason, the output left alone.
    Bytes damaged = file;
    damaged[damaged.size() - 3] ^= 0x40;
    test::WriteFileBytes(folder.dir / "bad.kfc", damaged);
    const test::ToolRun bad = test::RunTool({"decompress", folder.Path("bad.kfc"), "-o", folder.Path("c.png")});
    EXPECT_EQ(bad.status, 1);
    ASSERT_EQ(bad.ErrLines().size(), 1u);
    EXPECT_NE(bad.err.find("bad.kfc: the file is damaged"), std::string::npos) << bad.err;
    picture::RgbImage still;
    ASSERT_TRUE(picture::ReadPicture(folder.Path("c.png"), still, &reason)) << reason;
    EXPECT_EQ(still.rgb, decoded.rgb);
    EXPECT_EQ(test::RunTool({"decompress", folder.Path("c.kfc"), "--colour", "-o", folder.Path("x.png")}).status, 2);
}

}  // namespace
