// The comparison codecs: round trips, refusals, and the best file within a budget.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "codecs/Codecs.h"
#include "image/DibPlane.h"
#include "image/ImageLoad.h"
#include "measure/Budget.h"
#include "measure/Measure.h"
#include "support/TestSupport.h"

namespace {

using codecs::Codec;
using picture::GrayImage;

GrayImage Camera()
{
    CDib dib;
    std::string reason;
    EXPECT_EQ(LoadCodingImage(dib, test::SampleFile("camera.bmp").string(), &reason), CodingImageLoad::loaded)
        << reason;
    return GrayPlaneOfDib(dib);
}

// Odd sides, not multiples of any block size, so padding and edges are exercised.
GrayImage SmallOdd()
{
    GrayImage image{37, 21, std::vector<std::uint8_t>(37 * 21)};
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.pixels[std::size_t(y) * 37 + x] = static_cast<std::uint8_t>(40 + 4 * x + 3 * y + (x > 18 ? 30 : 0));
    return image;
}

// A quality that keeps a small image well above 30 dB: JPEG 2000's headers alone take
// about 170 bytes, so it aims at four bits per pixel.
int MiddleQuality(Codec codec, const GrayImage& image)
{
    switch (codec) {
    case Codec::jpeg2000: return image.width * image.height / 2;
    case Codec::avif: return 45;
    case Codec::jxl: return 100;
    default: return 75;
    }
}

class EveryCodec : public ::testing::TestWithParam<Codec> {};

TEST_P(EveryCodec, RoundTripsImagesOfAnySize)
{
    const Codec codec = GetParam();
    for (const GrayImage& image : {Camera(), SmallOdd()}) {
        std::vector<std::uint8_t> file;
        std::string reason;
        ASSERT_TRUE(codecs::Encode(codec, image, MiddleQuality(codec, image), file, &reason)) << reason;
        GrayImage decoded;
        ASSERT_TRUE(codecs::Decode(codec, file, decoded, &reason)) << reason;
        EXPECT_EQ(decoded.width, image.width);
        EXPECT_EQ(decoded.height, image.height);
        ASSERT_EQ(decoded.pixels.size(), image.pixels.size());
        EXPECT_GT(measure::Psnr(decoded, image), 30.0) << codecs::Name(codec) << " " << image.width;
    }
}

TEST_P(EveryCodec, RefusesCutAndForeignFilesWithAReasonAndKeepsTheImage)
{
    const Codec codec = GetParam();
    const GrayImage camera = Camera();
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(codecs::Encode(codec, camera, MiddleQuality(codec, camera), file, nullptr));
    // Cases 0 to 3 in the failure messages are these, in order: empty, first half, last byte
    // missing, plain text. Cases from 4 on are the other codecs' files, in the order of kCodecs.
    std::vector<std::vector<std::uint8_t>> bad = {
        {},
        std::vector<std::uint8_t>(file.begin(), file.begin() + file.size() / 2),
        std::vector<std::uint8_t>(file.begin(), file.end() - 1),
        {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'},
    };
    for (Codec other : codecs::kCodecs)
        if (other != codec) {
            std::vector<std::uint8_t> foreign;
            ASSERT_TRUE(codecs::Encode(other, camera, MiddleQuality(other, camera), foreign, nullptr));
            bad.push_back(foreign);
        }
    const GrayImage before = SmallOdd();
    for (std::size_t i = 0; i < bad.size(); ++i) {
        // Each case starts from a fresh copy of the odd-sized image. Most of the bad files come
        // from a 256 x 256 picture, so a decoder that stored its size or pixels before failing
        // would show up against 37 x 21.
        GrayImage image = before;
        std::string reason;
        EXPECT_FALSE(codecs::Decode(codec, bad[i], image, &reason)) << codecs::Name(codec) << " case " << i;
        EXPECT_FALSE(reason.empty()) << i;
        EXPECT_EQ(image.pixels, before.pixels) << i;
        EXPECT_EQ(image.width, before.width) << i;
    }
}

TEST_P(EveryCodec, BestWithinABudgetFitsItClosely)
{
    const Codec codec = GetParam();
    const GrayImage camera = Camera();
    measure::BudgetSearch search = codecs::Search(codec, camera);
    double previous = 0;
    for (double bpp : {0.25, 0.5, 1.0}) {
        const std::size_t budget = static_cast<std::size_t>(bpp * 256 * 256 / 8);
        std::optional<measure::Point> best;
        std::string reason;
        ASSERT_TRUE(search.BestWithin(budget, best, &reason)) << reason;
        ASSERT_TRUE(best.has_value()) << codecs::Name(codec) << " at " << bpp;
        EXPECT_LE(best->bytes, budget);
        // The search does not stop far below the budget (JPEG 2000's rate allocation
        // moves in steps of a few per cent).
        EXPECT_GE(double(best->bytes), 0.9 * double(budget)) << codecs::Name(codec) << " at " << bpp;
        EXPECT_GT(best->psnr, previous);
        previous = best->psnr;

        // The point is the codec's real file at that quality.
        std::vector<std::uint8_t> file;
        ASSERT_TRUE(codecs::Encode(codec, camera, best->quality, file, &reason)) << reason;
        EXPECT_EQ(file.size(), best->bytes);
        GrayImage decoded;
        ASSERT_TRUE(codecs::Decode(codec, file, decoded, &reason)) << reason;
        EXPECT_EQ(measure::Psnr(decoded, camera), best->psnr);
    }
    // Below every file the codec can write, nothing fits.
    std::optional<measure::Point> none;
    ASSERT_TRUE(search.BestWithin(40, none, nullptr));
    EXPECT_FALSE(none.has_value());
}

// The codec's name becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Codecs, EveryCodec, ::testing::ValuesIn(codecs::kCodecs),
                         [](const auto& info) { return std::string(codecs::Name(info.param)); });

// Colour JPEG within a budget: the same files as coding every quality and keeping the
// first of the best PSNR that fits, which the desktop and the colour table did before.
TEST(ColourJpegSearch, PicksTheBestFileOfEveryQualityThatFits)
{
    picture::RgbImage image{48, 40, std::vector<std::uint8_t>(48 * 40 * 3)};
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            for (int k = 0; k < 3; ++k)
                image.rgb[(std::size_t(y) * 48 + x) * 3 + k] =
                    static_cast<std::uint8_t>((x * (3 + k) + y * (5 - k) + (x * y % 7) * 9) & 255);
    struct Coded {
        int quality;
        std::size_t bytes;
        double psnr;
    };
    std::vector<Coded> every;
    for (int q = 1; q <= 100; ++q) {
        std::vector<std::uint8_t> file;
        picture::RgbImage decoded;
        std::string reason;
        ASSERT_TRUE(codecs::EncodeColourJpeg(image, q, file, &reason)) << reason;
        ASSERT_TRUE(codecs::DecodeColourJpeg(file, decoded, &reason)) << reason;
        every.push_back({q, file.size(), measure::Psnr(decoded, image).value()});
    }
    measure::BudgetSearch search = codecs::ColourJpegSearch(image);
    for (std::size_t budget : {every.front().bytes - 1, every.front().bytes, std::size_t(700), std::size_t(1500),
                               every.back().bytes, every.back().bytes + 1000}) {
        const Coded* wanted = nullptr;
        for (const Coded& c : every)
            if (c.bytes <= budget && (!wanted || c.psnr > wanted->psnr))
                wanted = &c;
        std::optional<measure::Point> best;
        std::string reason;
        ASSERT_TRUE(search.BestWithin(budget, best, &reason)) << reason;
        ASSERT_EQ(best.has_value(), wanted != nullptr) << budget;
        if (wanted) {
            EXPECT_EQ(best->quality, wanted->quality) << budget;
            EXPECT_EQ(best->bytes, wanted->bytes) << budget;
            EXPECT_EQ(best->psnr, wanted->psnr) << budget;
        }
    }
}

// A colour picture with strong, different structure in red, green and blue, so a
// codec that kept luma alone, or swapped channels, would fall far below 30 dB.
picture::RgbImage Colourful(int width, int height)
{
    picture::RgbImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &image.rgb[(std::size_t(y) * width + x) * 3];
            p[0] = static_cast<std::uint8_t>(x * 255 / (width - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
            p[2] = static_cast<std::uint8_t>(std::lround(128 + 90 * std::sin(x / 5.0) * std::cos(y / 4.0)));
        }
    return image;
}

// A quality of each codec in colour that keeps the picture above 30 dB; AVIF's 64..127
// are its 4:4:4 files.
std::vector<int> ColourTestQualities(Codec codec, const picture::RgbImage& image)
{
    switch (codec) {
    case Codec::jpeg2000: return {image.width * image.height * 3 / 2};
    case Codec::avif: return {50, 64 + 50};
    case Codec::jxl: return {100};
    default: return {90};
    }
}

TEST_P(EveryCodec, CodesColourAndRefusesDamagedColourFiles)
{
    const Codec codec = GetParam();
    const picture::RgbImage image = Colourful(61, 45);
    for (int quality : ColourTestQualities(codec, image)) {
        std::vector<std::uint8_t> file;
        std::string reason;
        ASSERT_TRUE(codecs::EncodeColour(codec, image, quality, file, &reason)) << reason;
        picture::RgbImage decoded;
        ASSERT_TRUE(codecs::DecodeColour(codec, file, decoded, &reason)) << reason;
        EXPECT_EQ(decoded.width, image.width);
        EXPECT_EQ(decoded.height, image.height);
        EXPECT_GT(measure::Psnr(decoded, image).value_or(0), 30.0) << codecs::Name(codec) << " " << quality;

        const picture::RgbImage before = Colourful(8, 8);
        for (const std::vector<std::uint8_t>& bad :
             {std::vector<std::uint8_t>(file.begin(), file.begin() + file.size() / 2), std::vector<std::uint8_t>{}}) {
            picture::RgbImage kept = before;
            EXPECT_FALSE(codecs::DecodeColour(codec, bad, kept, &reason)) << codecs::Name(codec);
            EXPECT_FALSE(reason.empty());
            EXPECT_EQ(kept.rgb, before.rgb);
        }
    }
}

// The colour search's PSNR is over red, green and blue of the file it names.
TEST_P(EveryCodec, ColourSearchMeasuresRedGreenAndBlue)
{
    const Codec codec = GetParam();
    const picture::RgbImage image = Colourful(64, 48);
    measure::BudgetSearch search = codecs::ColourSearch(codec, image);
    const std::size_t budget = 64 * 48 * 3 / 8;  // 3 bits a pixel
    std::optional<measure::Point> best;
    std::string reason;
    ASSERT_TRUE(search.BestWithin(budget, best, &reason)) << reason;
    ASSERT_TRUE(best.has_value()) << codecs::Name(codec);
    EXPECT_LE(best->bytes, budget);
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(codecs::EncodeColour(codec, image, best->quality, file, &reason)) << reason;
    EXPECT_EQ(file.size(), best->bytes);
    picture::RgbImage decoded;
    ASSERT_TRUE(codecs::DecodeColour(codec, file, decoded, &reason)) << reason;
    EXPECT_EQ(measure::Psnr(decoded, image), best->psnr);
    EXPECT_GT(best->psnr, 30.0) << codecs::Name(codec);
}

TEST(CodecEncode, RefusesAnImageWhosePixelsDoNotMatchItsSize)
{
    for (Codec codec : codecs::kCodecs) {
        std::vector<std::uint8_t> file{1, 2, 3};
        std::string reason;
        EXPECT_FALSE(codecs::Encode(codec, GrayImage{16, 16, std::vector<std::uint8_t>(10)}, 50, file, &reason));
        EXPECT_FALSE(codecs::Encode(codec, GrayImage{0, 0, {}}, 50, file, &reason));
        EXPECT_FALSE(codecs::EncodeColour(codec, picture::RgbImage{16, 16, std::vector<std::uint8_t>(16 * 16)}, 50, file,
                                          &reason));
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(file, (std::vector<std::uint8_t>{1, 2, 3}));
    }
}

}  // namespace
