// The adaptive coder: its range coder, round trips of whole images of any size, the
// refusal of damaged files, decoding at a larger scale, rate control and the tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "ToolProcess.h"
#include "adaptive/Bisection.h"
#include "adaptive/Codec.h"
#include "adaptive/Encoder.h"
#include "adaptive/FileRead.h"
#include "adaptive/Format.h"
#include "adaptive/RangeCoder.h"
#include "adaptive/Reconstruct.h"
#include "adaptive/Search.h"
#include "image/ImageLoad.h"
#include "measure/Measure.h"
#include "platform/Limits.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A read failure is recorded with EXPECT, because a fatal gtest assertion cannot be used in a
// function that returns a value. The test then goes on with whatever image ReadGray left.
picture::GrayImage Sample(const std::string& name)
{
    picture::GrayImage image;
    std::string reason;
    EXPECT_TRUE(picture::ReadGray(test::SampleFile(name).string(), image, &reason)) << reason;
    return image;
}

// Smooth shapes, an edge and a little noise: something with structure at every size.
picture::GrayImage Synthetic(int width, int height, std::uint32_t seed)
{
    // The C++ standard fixes the output of mt19937, so a seed gives the same noise on every
    // platform. Taking remainders instead of using a library distribution keeps it that way.
    std::mt19937 random(seed);
    picture::GrayImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The waves stay within 60 of 128 and the slanted edge adds or takes 40, giving
            // 28..228. The noise widens that to 24..232, so the clamp below does not flatten
            // anything.
            double v = 128 + 60 * std::sin(x * 0.11) * std::cos(y * 0.07) + (x + 2 * y > width ? 40 : -40);
            // The remainder 0..8 becomes an int before 4 is taken off. In unsigned arithmetic a
            // remainder below 4 would wrap to a huge value instead of giving -4..-1.
            v += static_cast<int>(random() % 9) - 4;
            image.pixels[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    return image;
}

// Options left at their defaults are passed as {}. A refusal fails the test with the encoder's
// reason but still returns the bytes, so callers that index into the result rely on Encode having
// worked.
Bytes EncodeOrFail(const picture::GrayImage& image, adaptive::EncodeOptions options)
{
    Bytes file;
    std::string reason;
    EXPECT_TRUE(adaptive::Encode(image, options, file, &reason)) << reason;
    return file;
}

picture::GrayImage DecodeOrFail(const Bytes& file, int scale = 1)
{
    picture::GrayImage image;
    std::string reason;
    EXPECT_TRUE(adaptive::Decode(file, scale, image, &reason)) << reason;
    return image;
}

TEST(AdaptiveRangeCoder, RoundTripsSkewedAndEvenBits)
{
    std::mt19937 random(7);
    struct Symbol {
        int context;  // -1: bypass
        int bit;
    };
    std::vector<Symbol> symbols;
    // Context c gives 1 with probability c / 15: from never (long runs that drive the
    // models to their limits) to always.
    for (int i = 0; i < 200000; ++i) {
        // The draw 0..16 less 1 gives -1..15, so about one symbol in 17 bypasses the models. For c
        // = 0 the test "0..14 < c" never holds and for c = 15 it always does, which gives the two
        // constant contexts.
        const int c = static_cast<int>(random() % 17) - 1;
        const int bit = c < 0 ? static_cast<int>(random() & 1) : static_cast<int>(random() % 15) < c;
        symbols.push_back({c, bit});
    }
    adaptive::RangeEncoder encoder;
    std::vector<adaptive::BitModel> models(16);
    for (const Symbol& s : symbols) {
        // Bypassed bits pass a constant instead of a model, so they touch none of the contexts'
        // state.
        if (s.context < 0)
            encoder.Encode(s.bit, 32768u);
        else
            encoder.Encode(s.bit, models[static_cast<std::size_t>(s.context)]);
    }
    const Bytes coded = encoder.Finish();
    adaptive::RangeDecoder decoder(coded.data(), coded.size());
    // The decoder starts from fresh models, as the encoder did, and must ask for the symbols in
    // the same order with the same contexts. After one wrong bit the rest means nothing, hence the
    // ASSERT in the loop.
    std::vector<adaptive::BitModel> back(16);
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        const Symbol& s = symbols[i];
        const int bit = s.context < 0 ? decoder.Decode(32768u) : decoder.Decode(back[static_cast<std::size_t>(s.context)]);
        ASSERT_EQ(bit, s.bit) << "symbol " << i;
    }
    // The size limit that follows is 150000 bits for 200000 symbols. The entropy of contexts 0..15
    // and the bypass averages about 0.69 bit a symbol, or some 138000 bits, so the coder may lose
    // under a tenth to adaptation and rounding.
    EXPECT_EQ(decoder.Overrun(), 0u);
    // The skewed contexts cost far less than a bit each.
    EXPECT_LT(coded.size() * 8, symbols.size() * 3 / 4);
}

TEST(AdaptiveCodec, SampleRoundTripIsDeterministicAndFitsTheBudget)
{
    const picture::GrayImage camera = Sample("camera.bmp");
    adaptive::EncodeOptions options;
    double previous = 0;
    for (double bpp : {0.125, 0.25, 0.5}) {
        options.bpp = bpp;
        options.threads = 0;
        const Bytes file = EncodeOrFail(camera, options);
        EXPECT_LE(file.size() * 8.0, bpp * 256 * 256) << bpp;
        EXPECT_GT(file.size() * 8.0, 0.9 * bpp * 256 * 256) << "the rate control leaves too much unused";
        options.threads = 1;
        EXPECT_EQ(EncodeOrFail(camera, options), file) << "one thread and many code the same file";
        const picture::GrayImage decoded = DecodeOrFail(file);
        ASSERT_EQ(decoded.width, 256);
        ASSERT_EQ(decoded.height, 256);
        EXPECT_EQ(DecodeOrFail(file).pixels, decoded.pixels);
        const double psnr = measure::Psnr(decoded, camera).value_or(0);
        EXPECT_GT(psnr, previous + 1) << bpp;
        previous = psnr;
    }
    // Camera at 0.5 bpp: 31.5 dB without the loop filter, 32.1 with it, 32.3 once the refit
    // also chooses the domain blocks again.
    EXPECT_GT(previous, 32.2);
}

// At the top qualities the blocks go down to 2 x 2, far past where 4 x 4 fits stop
// (camera: 33.4 dB at quality 100 with them alone); a budget is fitted with them open and
// with 4 x 4 smallest blocks, the better file kept. Every file here has the residual layer.
TEST(AdaptiveCodec, TopQualitiesUseTwoPixelBlocksAndBudgetsKeepTheBetterFit)
{
    const picture::GrayImage camera = Sample("camera.bmp");
    struct Case {
        double quality;
        double bpp;
        bool fine;  // with 2 x 2 blocks (a quality's file)
    };
    std::string reason;
    for (const Case c : {Case{74, 0, false}, Case{100, 0, true}, Case{0, 0.5, false}, Case{0, 1.5, false},
                         Case{0, 2, false}}) {
        SCOPED_TRACE("quality " + std::to_string(c.quality) + " bpp " + std::to_string(c.bpp));
        adaptive::EncodeOptions options;
        options.quality = c.quality;
        options.bpp = c.bpp;
        const Bytes file = EncodeOrFail(camera, options);
        EXPECT_EQ(file[4], adaptive::kResidualVersion);
        if (c.bpp > 0) {
            EXPECT_LE(file.size() * 8.0, c.bpp * 256 * 256);
            EXPECT_GE(file.size() * 8.0, 0.97 * c.bpp * 256 * 256);
        }
        const double psnr = measure::Psnr(DecodeOrFail(file), camera).value_or(0);
        std::vector<adaptive::Block> blocks;
        int width = 0, height = 0;
        ASSERT_TRUE(adaptive::DecodePartition(file, blocks, width, height, &reason)) << reason;
        const bool twoByTwo = std::any_of(blocks.begin(), blocks.end(), [](const adaptive::Block& b) {
            return b.width == 2 && b.height == 2;
        });
        if (c.bpp == 0) {
            EXPECT_EQ(twoByTwo, c.fine);
        }
        if (c.quality == 100) {
            EXPECT_GT(psnr, 45);
            // At a larger scale too: every block and domain twice as large.
            const picture::GrayImage twice = DecodeOrFail(file, 2);
            EXPECT_EQ(twice.width, 512);
        }
        if (c.bpp > 0) {
            // Never below the 4 x 4 blocks' fit of the same budget (which the file is at
            // these budgets: a 4 x 4 block with a residual beats four 2 x 2 ones).
            adaptive::Encoder encoder(camera, 0);
            adaptive::Plan plan;
            ASSERT_TRUE(encoder.Fit(c.bpp * 256 * 256 / 8, plan));
            double coarse = 0;
            encoder.Finish(plan, true, &coarse);
            EXPECT_GE(psnr, coarse);
        }
    }
}

// A small smooth picture, pixel-doubled (camera's 4 x 4 means, each shown as 2 x 2
// pixels). With 4 x 4 smallest blocks alone it codes at 31.9 dB at 0.3 bpp and 33.6 at 0.4
// (what budgets up to 0.6 bpp gave while 2 x 2 blocks were tried only where the 4 x 4
// blocks' fit ended at quality 40 or more), where the 2 x 2 blocks reach 35.0 and 38.3.
// At every budget the file is within it, fills it (to 3 %; at 0.5 bpp to 5 %: the
// residuals' choices make the size jump a little between qualities there, and the larger
// plan trimmed to the budget, which has few fits and residuals to drop, loses 0.4 dB) and
// is at least as good as the 4 x 4 blocks' fit (by `gain` dB).
TEST(AdaptiveCodec, BudgetsOnSmoothPicturesAreFilledWithTwoPixelBlocks)
{
    const picture::GrayImage camera = Sample("camera.bmp");
    picture::GrayImage doubled{128, 128, Bytes(128 * 128)};
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            int sum = 0;
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i)
                    sum += camera.pixels[static_cast<std::size_t>(y / 2 * 4 + j) * 256 + x / 2 * 4 + i];
            doubled.pixels[static_cast<std::size_t>(y) * 128 + x] = static_cast<std::uint8_t>(sum / 16);
        }
    const adaptive::Encoder encoder(doubled, 0);
    struct Case {
        double bpp;
        double gain;
        double fill;
    };
    for (const Case c : {Case{0.25, 1, 0.97}, Case{0.3, 2, 0.97}, Case{0.4, 3, 0.97}, Case{0.5, 4.5, 0.95},
                         Case{0.75, 0, 0.97}}) {
        SCOPED_TRACE("bpp " + std::to_string(c.bpp));
        const double budget = c.bpp * 128 * 128 / 8;
        adaptive::Plan plan;
        ASSERT_TRUE(encoder.Fit(budget, plan));
        double coarse = 0;
        encoder.Finish(plan, true, &coarse);
        adaptive::EncodeOptions options;
        options.bpp = c.bpp;
        const Bytes file = EncodeOrFail(doubled, options);
        EXPECT_LE(file.size(), budget);
        EXPECT_GE(file.size(), c.fill * budget);
        EXPECT_GE(measure::Psnr(DecodeOrFail(file), doubled).value_or(0), coarse + c.gain);
    }
}

// The rate control goes below quality 0 (larger multipliers, mean steps up to 32): every
// 256 x 256 photograph codes at 0.08 bpp (coins and brick took 832 and 891 bytes at least,
// 0.10 and 0.11 bpp, before), and brick at 0.05 still fits. Brick at 0.08 bpp has a cliff
// in the size between the qualities (599 bytes fit, the next 663 do not): the plan too
// large, trimmed, fills the budget to 3 %.
TEST(AdaptiveCodec, PhotographsCodeAtSmallBudgets)
{
    struct Case {
        const char* name;
        double bpp;
        double psnr;
        double fill = 0.85;
    };
    for (const Case c :
         {Case{"camera.bmp", 0.08, 25}, Case{"coins.bmp", 0.08, 22}, Case{"brick.bmp", 0.08, 21, 0.97},
          Case{"chelsea.bmp", 0.08, 25}, Case{"brick.bmp", 0.05, 18}}) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.bpp));
        const picture::GrayImage image = Sample(c.name);
        adaptive::EncodeOptions options;
        options.bpp = c.bpp;
        const Bytes file = EncodeOrFail(image, options);
        const double budget = c.bpp * 256 * 256 / 8;
        EXPECT_LE(file.size(), budget);
        EXPECT_GE(file.size(), c.fill * budget);
        EXPECT_GT(measure::Psnr(DecodeOrFail(file), image).value_or(0), c.psnr);
    }
}

// The rate control's search over the qualities, on sizes given as functions of the
// quality: smooth ones of several slopes fill the budget to 0.7 % within a few plans,
// one with a cliff ends just below it, and the ends of the range are kept to.
TEST(AdaptiveRateControl, TheQualitySearchFillsTheBudgetInAFewPlans)
{
    struct Case {
        const char* name;
        std::function<double(double)> size;
        double budget;
        bool fits;
        double quality;  // the quality found, within 0.05 (NaN: any)
        double fill;     // of the budget at least
        int plans;       // at most
    };
    auto smooth = [](double slope) { return [slope](double q) { return std::floor(4000 * std::exp(slope * q)); }; };
    auto cliff = [](double q) { return std::floor(4000 * std::exp(0.05 * q) * (q >= 30 ? 1.3 : 1.0)); };
    const Case cases[] = {
        {"the usual slope", smooth(0.06), 60000, true, NAN, 0.993, 6},
        {"a shallow slope", smooth(0.02), 9000, true, NAN, 0.993, 8},
        {"a steep slope", smooth(0.2), 200000, true, NAN, 0.993, 8},
        {"the lowest quality", smooth(0.06), 400, true, NAN, 0.993, 8},
        {"a cliff in the size", cliff, 4000 * std::exp(1.5) * 1.1, true, 30, 0.9, 12},
        {"too small a budget", smooth(0.06), 300, false, -40, 0, 12},
        {"the highest quality fits", smooth(0.06), 2e6, true, 100, 0, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        adaptive::QualitySearch search;
        search.lowest = -40;
        int planned = 0;
        double best = 0;
        double quality = 0;
        int tried = 0;
        const bool fits = adaptive::FitQuality(
            c.budget, search, [&](double q) { ++planned; return c.size(q); }, [](double size) { return size; }, best,
            &quality, &tried);
        EXPECT_EQ(fits, c.fits);
        EXPECT_EQ(tried, planned);
        EXPECT_LE(planned, c.plans);
        EXPECT_EQ(best, c.size(quality));
        if (!std::isnan(c.quality)) {
            EXPECT_NEAR(quality, c.quality, 0.05);
        }
        if (c.fits) {
            EXPECT_LE(best, c.budget);
            EXPECT_GE(best, c.fill * c.budget);
        }
    }
}

// The fast search (correlations from the blocks' symmetry parts, candidates passed over
// by a bound) keeps exactly the nodes of the plain one: at every block size up to 64,
// on smooth shapes and on hard black-and-white noise that drives the sums to their limits,
// and down to 2 x 2 blocks.
TEST(AdaptiveSearch, FastNodesMatchThePlainSearch)
{
    picture::GrayImage noise{136, 130, Bytes(136 * 130)};
    std::mt19937 random(3);
    for (auto& v : noise.pixels)
        v = (random() & 1) ? 255 : 0;
    struct Case {
        const char* name;
        picture::GrayImage image;
        int topLog2;
        int minLog2;
    };
    for (const Case& c : {Case{"shapes", Synthetic(150, 100, 5), 5, 2}, Case{"noise", noise, 6, 2},
                          Case{"shapes down to 2 x 2", Synthetic(150, 100, 5), 5, 1},
                          Case{"noise down to 2 x 2", noise, 5, 1}}) {
        SCOPED_TRACE(c.name);
        adaptive::Parameters p = adaptive::BaseParameters(c.image.width, c.image.height);
        p.topLog2 = c.topLog2;
        p.minLog2 = c.minLog2;
        for (int l = 0; l < p.Levels(); ++l)
            p.domainStepLog2[l] = p.topLog2 - l;
        const adaptive::Geometry g = adaptive::Geometry::Of(p);
        const adaptive::Source source = adaptive::MakeSource(c.image.pixels.data(), c.image.width, c.image.height, g);
        adaptive::SearchOptions fast;
        fast.window = 6;
        fast.largestScale = 1.25;
        adaptive::SearchOptions plain = fast;
        plain.plain = true;
        plain.threads = 1;
        const auto a = adaptive::SearchNodes(source, g, 8, fast);
        const auto b = adaptive::SearchNodes(source, g, 8, plain);
        ASSERT_EQ(a.size(), b.size());
        int kept = 0;
        for (std::size_t l = 0; l < a.size(); ++l) {
            ASSERT_EQ(a[l].size(), b[l].size());
            for (std::size_t i = 0; i < a[l].size(); ++i) {
                const adaptive::Node& x = a[l][i];
                const adaptive::Node& y = b[l][i];
                ASSERT_EQ(x.mean, y.mean);
                ASSERT_EQ(x.energy, y.energy);
                ASSERT_EQ(x.count, y.count) << "level " << l << " node " << i;
                ASSERT_EQ(x.nearCount, y.nearCount) << "level " << l << " node " << i;
                auto same = [&](const adaptive::Candidate& u, const adaptive::Candidate& v) {
                    return u.cross == v.cross && u.where == v.where;
                };
                for (int k = 0; k < x.count; ++k)
                    ASSERT_TRUE(same(x.candidates[k], y.candidates[k])) << "level " << l << " node " << i << " #" << k;
                for (int k = 0; k < x.nearCount; ++k)
                    ASSERT_TRUE(same(x.nearCandidates[k], y.nearCandidates[k])) << "level " << l << " node " << i;
                if (x.count > 0) {
                    ASSERT_EQ(a.Spread(static_cast<int>(l), x.candidates[0]),
                              b.Spread(static_cast<int>(l), y.candidates[0]));
                }
                kept += x.count;
            }
        }
        EXPECT_GT(kept, 0);
    }
}

// The rate control plans several qualities at once on spare threads, the search and the
// refit split their nodes and leaves among them: the file is the same for any team.
// 136 x 104 pads to 5 x 4 top blocks of 32, ragged on the right and at the bottom: enough
// blocks that every one of 16 threads gets some, and each case codes the same version of
// file as on larger pictures (4 x 4 blocks at quality 70, 2 x 2 from quality 90, and 2 x 2
// blocks open at every budget). The fitted budgets plan one quality at a time, each plan
// over the threads.
TEST(AdaptiveCodec, FileIsTheSameForEveryThreadCount)
{
    const picture::GrayImage image = Synthetic(136, 104, 11);
    struct Case {
        double bpp;
        double quality;
    };
    for (const Case c : {Case{0.3, 0}, Case{0, 70}, Case{0, 90}, Case{1.2, 0}, Case{100, 0}}) {
        SCOPED_TRACE("bpp " + std::to_string(c.bpp) + " quality " + std::to_string(c.quality));
        adaptive::EncodeOptions options;
        options.bpp = c.bpp;
        options.quality = c.quality;
        options.threads = 1;
        const Bytes one = EncodeOrFail(image, options);
        for (int threads : {3, 16}) {
            options.threads = threads;
            EXPECT_EQ(EncodeOrFail(image, options), one) << threads << " threads";
        }
    }
}

TEST(AdaptiveCodec, CodesImagesOfAnySize)
{
    struct Case {
        int width;
        int height;
    };
    for (const Case c : {Case{8, 8}, Case{13, 37}, Case{100, 61}, Case{300, 97}, Case{64, 640}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const picture::GrayImage image = Synthetic(c.width, c.height, static_cast<std::uint32_t>(c.width));
        adaptive::EncodeOptions options;
        options.quality = 60;
        const picture::GrayImage decoded = DecodeOrFail(EncodeOrFail(image, options));
        ASSERT_EQ(decoded.width, c.width);
        ASSERT_EQ(decoded.height, c.height);
        // Blocks copy shapes, not the noise: far from exact, but the picture.
        EXPECT_GT(measure::Psnr(decoded, image), 24);
    }
    // Flat images, black and white, come back exactly.
    for (int level : {0, 255}) {
        picture::GrayImage flat{40, 24, Bytes(40 * 24, static_cast<std::uint8_t>(level))};
        EXPECT_EQ(DecodeOrFail(EncodeOrFail(flat, {})).pixels, flat.pixels) << level;
    }
}

TEST(AdaptiveCodec, RefusesImagesItCannotCode)
{
    // The output starts with known bytes so that the last check can tell a refusal that wrote
    // nothing from one that cleared or part-filled it. The first two images have the right number
    // of pixels and fail on width alone; the third has 10 pixels where 256 are needed.
    Bytes file = {1, 2, 3};
    std::string reason;
    for (const picture::GrayImage& image :
         {picture::GrayImage{7, 100, Bytes(700)}, picture::GrayImage{16385, 8, Bytes(16385 * 8)},
          picture::GrayImage{16, 16, Bytes(10)}}) {
        EXPECT_FALSE(adaptive::Encode(image, {}, file, &reason));
        EXPECT_FALSE(reason.empty());
    }
    EXPECT_EQ(file, (Bytes{1, 2, 3}));
}

TEST(AdaptiveCodec, DecodesAtLargerScales)
{
    const picture::GrayImage image = Synthetic(40, 24, 3);
    const Bytes file = EncodeOrFail(image, {});
    const picture::GrayImage once = DecodeOrFail(file);
    for (int scale : {2, 3}) {
        const picture::GrayImage big = DecodeOrFail(file, scale);
        ASSERT_EQ(big.width, 40 * scale);
        ASSERT_EQ(big.height, 24 * scale);
        // Averaged back down, the large picture is the small one, closely.
        Bytes down(once.pixels.size());
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 40; ++x) {
                int sum = 0;
                for (int v = 0; v < scale; ++v)
                    for (int u = 0; u < scale; ++u)
                        sum += big.pixels[static_cast<std::size_t>(y * scale + v) * big.width + x * scale + u];
                down[static_cast<std::size_t>(y) * 40 + x] = static_cast<std::uint8_t>((sum + scale * scale / 2) / (scale * scale));
            }
        EXPECT_GT(measure::Psnr(measure::Plane(down, 40, 24), once), 30) << scale;
    }
    picture::GrayImage kept = once;
    std::string reason;
    EXPECT_FALSE(adaptive::Decode(file, 9, kept, &reason));
    EXPECT_FALSE(adaptive::Decode(file, 0, kept, &reason));
    EXPECT_EQ(kept.pixels, once.pixels);
}

TEST(AdaptiveCodec, PartitionTilesTheImage)
{
    // A size that is not a whole number of largest blocks either way.
    const picture::GrayImage image = Synthetic(100, 61, 11);
    adaptive::EncodeOptions options;
    options.quality = 70;
    const Bytes file = EncodeOrFail(image, options);
    std::vector<adaptive::Block> blocks;
    int width = 0, height = 0;
    std::string reason;
    ASSERT_TRUE(adaptive::DecodePartition(file, blocks, width, height, &reason)) << reason;
    EXPECT_EQ(width, 100);
    EXPECT_EQ(height, 61);
    // Counts how many blocks cover each pixel: a gap leaves 0 and an overlap gives 2 or more. The
    // ASSERTs on each block come first because they keep the index into this vector in range.
    std::vector<int> covered(100 * 61, 0);
    bool someMapped = false, someSmall = false;
    for (const adaptive::Block& b : blocks) {
        ASSERT_GE(b.x, 0);
        ASSERT_GE(b.y, 0);
        ASSERT_GT(b.width, 0);
        ASSERT_GT(b.height, 0);
        ASSERT_LE(b.x + b.width, width);
        ASSERT_LE(b.y + b.height, height);
        // Square but where the image edge cuts a block.
        if (b.x + b.width < width && b.y + b.height < height) {
            // Blocks that reach the right or bottom edge are exempt, since the image may have cut
            // them there.
            EXPECT_EQ(b.width, b.height);
        }
        for (int y = b.y; y < b.y + b.height; ++y)
            for (int x = b.x; x < b.x + b.width; ++x)
                ++covered[static_cast<std::size_t>(y) * width + x];
        someMapped |= !b.flat;
        someSmall |= b.width == 4 && b.height == 4;
    }
    EXPECT_EQ(std::count(covered.begin(), covered.end(), 1), 100 * 61) << "every pixel in exactly one block";
    EXPECT_TRUE(someMapped);
    EXPECT_TRUE(someSmall);

    // A flat image is a few large blocks of means alone.
    const picture::GrayImage flat{64, 64, Bytes(64 * 64, 90)};
    // The same vector, width and height are reused on purpose: what this call leaves in them is
    // the known state for the damaged file below.
    ASSERT_TRUE(adaptive::DecodePartition(EncodeOrFail(flat, {}), blocks, width, height, &reason)) << reason;
    ASSERT_FALSE(blocks.empty());
    for (const adaptive::Block& b : blocks) {
        EXPECT_TRUE(b.flat);
        EXPECT_GE(b.width, 32);
    }

    // A damaged file is refused and leaves the outputs alone.
    Bytes damaged = file;
    // One payload bit is flipped without Reseal, so the checksum is what must catch it. The file
    // describes an image 100 wide, so a width still at 64 and the flat image's four blocks show
    // that nothing was written.
    damaged[adaptive::kHeaderBytes + 2] ^= 4;
    ASSERT_FALSE(adaptive::DecodePartition(damaged, blocks, width, height, &reason));
    EXPECT_NE(reason.find("CRC-32"), std::string::npos) << reason;
    EXPECT_EQ(width, 64);
    EXPECT_EQ(blocks.size(), 4u);
}

// The deblocking trials score a fixed-point picture without making its bytes: the same
// PSNR as the bytes ToBytes makes, padding cut off, values beyond the range clamped.
TEST(AdaptivePsnr, FixedPointScoreMatchesTheBytes)
{
    const picture::GrayImage reference = Synthetic(37, 21, 2);
    const int stride = 64;
    std::mt19937 random(9);
    std::vector<std::int16_t> image(static_cast<std::size_t>(stride) * 32);
    for (auto& v : image)
        v = static_cast<std::int16_t>(static_cast<int>(random() % 4600) - 300);
    Bytes bytes;
    adaptive::ToBytes(image, stride, reference.width, reference.height, bytes);
    EXPECT_EQ(adaptive::PsnrOfFixed(image, stride, reference),
              measure::Psnr(measure::Plane(bytes, reference.width, reference.height), reference));
    std::vector<std::int16_t> exact(image.size());
    for (int y = 0; y < reference.height; ++y)
        for (int x = 0; x < reference.width; ++x)
            exact[static_cast<std::size_t>(y) * stride + x] =
                static_cast<std::int16_t>(reference.pixels[static_cast<std::size_t>(y) * reference.width + x] << 4);
    EXPECT_TRUE(std::isinf(adaptive::PsnrOfFixed(exact, stride, reference)));
}

TEST(AdaptiveLoopFilter, MatchesThePlainFormulaAtEveryScale)
{
    std::mt19937 random(5);
    adaptive::Parameters p;
    p.width = 40;
    p.height = 24;
    p.topLog2 = 5;
    p.minLog2 = 2;
    const adaptive::Geometry g = adaptive::Geometry::Of(p);
    int taps[adaptive::kFilterTaps];
    // Each tap is drawn from -128..127, so negative weights are covered too.
    for (int& t : taps)
        t = static_cast<int>(random() % 256) - 128;
    for (int scale : {1, 2, 3}) {
        const int width = g.width * scale;
        const int height = g.height * scale;
        std::vector<std::int16_t> image(static_cast<std::size_t>(width) * height);
        for (auto& v : image)
            v = static_cast<std::int16_t>(random() % (adaptive::kWhite + 1));
        // LoopFilter works in place, so the input is kept: the expected value of each pixel must
        // come from unfiltered neighbours, not from ones already changed.
        const std::vector<std::int16_t> in = image;
        adaptive::LoopFilter(g, taps, scale, image);
        // Coordinates beyond the border read the nearest edge pixel.
        auto at = [&](int x, int y) {
            return static_cast<int>(in[static_cast<std::size_t>(std::clamp(y, 0, height - 1)) * width +
                                       std::clamp(x, 0, width - 1)]);
        };
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                double sum = 0;
                for (int k = 0; k < adaptive::kFilterTaps; ++k) {
                    // The offsets grow with the scale, so the filter reaches equally far in the
                    // picture at any size.
                    const int dx = adaptive::kFilterOffsets[k][0] * scale;
                    const int dy = adaptive::kFilterOffsets[k][1] * scale;
                    // Each tap weighs a pair of opposite neighbours against twice the centre. In a
                    // flat area that difference is 0, so no choice of taps can shift an even grey.
                    sum += taps[k] * (at(x + dx, y + dy) + at(x - dx, y - dy) - 2 * at(x, y));
                }
                // The sum is in units of 1/256 and halves round up, for negative sums too: 128
                // gives +1, -128 gives 0 and -384 gives -1. Plain integer division would truncate
                // toward zero and disagree.
                const int expected =
                    std::clamp(at(x, y) + static_cast<int>(std::floor(sum / 256 + 0.5)), 0, adaptive::kWhite);
                wrong += image[static_cast<std::size_t>(y) * width + x] != expected;
            }
        EXPECT_EQ(wrong, 0) << "scale " << scale;
    }
    // Taps of 0 leave the image alone.
    std::vector<std::int16_t> image(static_cast<std::size_t>(g.width) * g.height, 77);
    // A lone spike on an even ground would show any smoothing at once.
    image[5] = 900;
    const std::vector<std::int16_t> kept = image;
    const int none[adaptive::kFilterTaps] = {};
    adaptive::LoopFilter(g, none, 1, image);
    EXPECT_EQ(image, kept);
}

// Sets the CRC-32 of a file whose header or payload a test changed.
void Reseal(Bytes& file)
{
    // The checksum goes into bytes 26..29, lowest byte first: 0x12345678 is stored as 78 56 34 12.
    // The file must therefore have at least 30 bytes.
    const std::uint32_t crc = adaptive::FileCrc(file.data(), file.size());
    for (int i = 0; i < 4; ++i)
        file[26 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
}

// Files of the earlier versions, coded by the coder before the residual layer, and the
// pictures they decode to (tests/golden/kfc/).
const std::filesystem::path kOldFiles = std::filesystem::path(KORVANE_GOLDEN_DIR) / "kfc";

TEST(AdaptiveCodec, RefusesDamagedAndForeignFiles)
{
    const Bytes good = test::ReadFileBytes(kOldFiles / "camera-v2.kfc");
    const Bytes fine = test::ReadFileBytes(kOldFiles / "coins-v4.kfc");
    ASSERT_EQ(good[4], adaptive::kVersion);
    ASSERT_EQ(fine[4], adaptive::kFineVersion);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        const char* reasonPart;
        bool fine = false;  // damages the version 4 file (2 x 2 blocks)
    };
    const std::vector<Case> cases = {
        {"empty", [](Bytes& f) { f.clear(); }, "not a Korvane"},
        {"a BMP", [](Bytes& f) { f = {'B', 'M', 0, 0, 0, 0}; }, "not a Korvane"},
        {"header cut", [](Bytes& f) { f.resize(20); }, "header"},
        {"payload cut", [](Bytes& f) { f.pop_back(); }, "the file ends early (1 byte before the end of its payload)"},
        {"bytes added", [](Bytes& f) { f.push_back(0); }, "the file has 1 byte after its payload"},
        {"a payload bit flipped", [](Bytes& f) { f[adaptive::kHeaderBytes + 3] ^= 0x10; }, "CRC-32"},
        {"a header byte changed", [](Bytes& f) { f[13] ^= 1; }, "CRC-32"},
        {"version 1", [](Bytes& f) { f[4] = 1; Reseal(f); }, "version 1"},
        {"version 3 (colour) on a gray file", [](Bytes& f) { f[4] = 3; Reseal(f); }, "ends early"},
        {"version 5 (colour) on a gray file", [](Bytes& f) { f[4] = 5; Reseal(f); }, "ends early"},
        {"version 8", [](Bytes& f) { f[4] = 8; Reseal(f); }, "version 8"},
        {"version 4 without 2 x 2 blocks", [](Bytes& f) { f[4] = 4; Reseal(f); }, "version 4 file without"},
        {"2 x 2 blocks in version 2", [](Bytes& f) { f[10] = 1; f[21] = 1; Reseal(f); }, "need version 4"},
        {"2 x 2 blocks relabelled version 2", [](Bytes& f) { f[4] = 2; Reseal(f); }, "need version 4", true},
        {"2 x 2 blocks under 64-pixel ones (six sizes)", [](Bytes& f) { f[9] = 6; Reseal(f); }, "block sizes", true},
        {"2 x 2 blocks' domain step 8", [](Bytes& f) { f[21] = 3; Reseal(f); }, "domain lattice", true},
        {"2 x 2 blocks, a payload bit flipped", [](Bytes& f) { f[adaptive::kHeaderBytes + 5] ^= 2; }, "CRC-32", true},
        {"a filter tap changed", [](Bytes& f) { f[adaptive::kFilterAt + 4] ^= 1; }, "CRC-32"},
        {"width 7", [](Bytes& f) { f[5] = 7; f[6] = 0; Reseal(f); }, "image size"},
        {"block of 128", [](Bytes& f) { f[9] = 7; Reseal(f); }, "block sizes"},
        {"three isometries", [](Bytes& f) { f[14] = 3; Reseal(f); }, "isometries"},
        {"no iterations", [](Bytes& f) { f[15] = 0; Reseal(f); }, "iterations"},
        {"payload garbage, sealed", [](Bytes& f) {
             for (std::size_t i = adaptive::kHeaderBytes; i < f.size(); ++i)
                 f[i] = static_cast<std::uint8_t>(0xFF - i);
             Reseal(f);
         }, "payload"},
        {"payload cut, sealed", [](Bytes& f) {
             f.resize(adaptive::kHeaderBytes + 6);
             f[22] = 6; f[23] = f[24] = f[25] = 0;
             Reseal(f);
         }, "payload"},
    };
    for (const Case& c : cases) {
        Bytes file = c.fine ? fine : good;
        c.damage(file);
        picture::GrayImage image{3, 1, Bytes{1, 2, 3}};
        std::string reason;
        EXPECT_FALSE(adaptive::Decode(file, 1, image, &reason)) << c.name;
        EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << c.name << ": " << reason;
        EXPECT_EQ(image.pixels, (Bytes{1, 2, 3})) << c.name;
    }
}

// Files of every earlier version decode to the very pictures the coder before the
// residual layer decoded them to (gray 2 and 4, colour 3 and 5), through the tool.
TEST(AdaptiveResidual, EarlierVersionsDecodeAsBefore)
{
    test::ToolFolder folder;
    for (const char* name : {"camera-v2.pgm", "coins-v4.pgm", "colour-v3.ppm", "colour-v5.ppm"}) {
        SCOPED_TRACE(name);
        const std::string stem = std::filesystem::path(name).stem().string();
        const std::string out = folder.Path(name);
        const test::ToolRun run = test::RunTool({"decompress", (kOldFiles / (stem + ".kfc")).string(), "-o", out});
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes golden = test::ReadFileBytes(kOldFiles / name);
        ASSERT_FALSE(golden.empty());
        EXPECT_TRUE(test::ReadFileBytes(out) == golden);
    }
}

// Where the copies fall short the residual layer codes the rest (version 6): the file
// decodes to the PSNR the encoder measured, to the same pixels on any number of threads,
// and colour files carry it in every plane (version 7).
TEST(AdaptiveResidual, ResidualFilesRoundTripOnEveryThreadCount)
{
    const picture::GrayImage camera = Sample("camera.bmp");
    const adaptive::Encoder encoder(camera, 0);
    adaptive::Plan plan = encoder.Choose(60);
    ASSERT_GT(plan.p.residualStep, 0);
    ASSERT_FALSE(plan.coefficients.empty());
    const adaptive::Geometry g = adaptive::Geometry::Of(plan.p);
    std::vector<std::int16_t> reference;
    adaptive::Reconstruct(g, plan.p, plan.leaves, 1, reference, 1, &plan.coefficients);
    for (int threads : {2, 7, 0}) {
        std::vector<std::int16_t> image;
        adaptive::Reconstruct(g, plan.p, plan.leaves, 1, image, threads, &plan.coefficients);
        EXPECT_EQ(image, reference) << threads << " threads";
    }
    // The residuals count: without them the picture is further from the original.
    std::vector<std::int16_t> without;
    adaptive::Reconstruct(g, plan.p, plan.leaves, 1, without, 0);
    EXPECT_GT(adaptive::PsnrOfFixed(reference, g.width, camera), adaptive::PsnrOfFixed(without, g.width, camera) + 0.3);

    double psnr = 0;
    const Bytes file = encoder.Finish(plan, true, &psnr);
    ASSERT_EQ(file[4], adaptive::kResidualVersion);
    EXPECT_EQ(file[adaptive::kHeaderBytes], plan.p.residualStep);
    EXPECT_DOUBLE_EQ(measure::Psnr(DecodeOrFail(file), camera).value_or(0), psnr);
    EXPECT_EQ(DecodeOrFail(file, 3).width, 768);

    adaptive::EncodeOptions options;
    options.bpp = 0.5;
    options.threads = 1;
    const Bytes one = EncodeOrFail(camera, options);
    options.threads = 0;
    EXPECT_EQ(EncodeOrFail(camera, options), one) << "one thread and many code the same file";
    EXPECT_EQ(one[4], adaptive::kResidualVersion);

    picture::RgbImage colour{64, 48, Bytes(64 * 48 * 3), false};
    for (std::size_t i = 0; i < colour.rgb.size(); ++i)
        colour.rgb[i] = camera.pixels[(i / 3 / 64 * 256 + i / 3 % 64 * 2 + i % 3 * 37) % camera.pixels.size()];
    options.bpp = 0;
    options.quality = 70;
    Bytes coloured;
    std::string reason;
    ASSERT_TRUE(adaptive::EncodeColour(colour, options, coloured, &reason)) << reason;
    EXPECT_EQ(coloured[4], adaptive::kResidualColourVersion);
    picture::RgbImage decoded;
    ASSERT_TRUE(adaptive::DecodeColour(coloured, 1, decoded, &reason)) << reason;
    EXPECT_GT(measure::Psnr(decoded, colour).value_or(0), 25);
}

// A flat 64 x 64 file whose first leaf has a residual in two of its 4 x 4 blocks: a
// constant in the first (DC 3 at the step 16: +3 gray levels) and the first horizontal
// frequency in the block at (4, 4) (coefficient 2: +2.625, +1.0625, -1.0625, -2.625).
struct ResidualFile {
    adaptive::Parameters p = adaptive::BaseParameters(64, 64);
    std::vector<adaptive::Leaf> leaves;
    adaptive::Coefficients coefficients = adaptive::Coefficients(64 * 16, 0);

    ResidualFile()
    {
        p.residualStep = 16;
        p.meanStep = 4;
        for (int y = 0; y < 64; y += 32)
            for (int x = 0; x < 64; x += 32) {
                adaptive::Leaf leaf;
                leaf.x = x;
                leaf.y = y;
                leaf.mean = 25;
                leaves.push_back(leaf);
            }
        leaves[0].residual = 0;
        coefficients[0] = 3;
        coefficients[9 * 16 + 1] = 2;  // block 9: the second row and column of blocks
    }
    Bytes File() const
    {
        const adaptive::Geometry g = adaptive::Geometry::Of(p);
        return adaptive::WriteFile(p, adaptive::WritePayload(g, p, leaves, nullptr, nullptr, &coefficients));
    }
};

TEST(AdaptiveResidual, ResidualsDecodeToTheirTransformAtEveryScale)
{
    const Bytes file = ResidualFile().File();
    ASSERT_EQ(file[4], adaptive::kResidualVersion);
    const picture::GrayImage one = DecodeOrFail(file);
    ASSERT_EQ(one.width, 64);
    auto at = [&](int x, int y) { return static_cast<int>(one.pixels[static_cast<std::size_t>(y) * 64 + x]); };
    const int wave[4] = {103, 101, 99, 97};  // 1600 + 42, 17, -17, -42 sixteenths, rounded
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const int expected = x < 4 && y < 4 ? 103 : x >= 4 && x < 8 && y >= 4 && y < 8 ? wave[x - 4] : 100;
            ASSERT_EQ(at(x, y), expected) << x << ", " << y;
        }
    // At a larger scale each residual pixel covers scale x scale pixels.
    const picture::GrayImage three = DecodeOrFail(file, 3);
    ASSERT_EQ(three.width, 192);
    for (int y = 0; y < 192; ++y)
        for (int x = 0; x < 192; ++x)
            ASSERT_EQ(three.pixels[static_cast<std::size_t>(y) * 192 + x], at(x / 3, y / 3)) << x << ", " << y;
}

TEST(AdaptiveResidual, RefusesDamagedResiduals)
{
    struct Case {
        const char* name;
        std::function<void(ResidualFile&, Bytes&)> damage;
        const char* reasonPart;
    };
    const std::vector<Case> cases = {
        {"a coefficient past the limit", [](ResidualFile& r, Bytes& f) {
             r.coefficients[5] = static_cast<std::int16_t>(adaptive::kMaxResidual / r.p.residualStep + 1);
             f = r.File();
         }, "payload is damaged"},
        {"no residual step", [](ResidualFile&, Bytes& f) {
             f.resize(adaptive::kHeaderBytes);
             f[22] = f[23] = f[24] = f[25] = 0;
             Reseal(f);
         }, "no residual step"},
        {"the residual step alone", [](ResidualFile&, Bytes& f) {
             f.resize(adaptive::kHeaderBytes + 1);
             f[22] = 1;
             f[23] = f[24] = f[25] = 0;
             Reseal(f);
         }, "payload is damaged"},
        {"a payload bit flipped", [](ResidualFile&, Bytes& f) { f[adaptive::kHeaderBytes] ^= 1; }, "CRC-32"},
        {"relabelled version 2", [](ResidualFile&, Bytes& f) { f[4] = 2; Reseal(f); }, "payload is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResidualFile r;
        Bytes file = r.File();
        c.damage(r, file);
        picture::GrayImage image{3, 1, Bytes{1, 2, 3}};
        std::string reason;
        EXPECT_FALSE(adaptive::Decode(file, 1, image, &reason));
        EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << reason;
        EXPECT_EQ(image.pixels, (Bytes{1, 2, 3}));
    }
}

TEST(AdaptiveTool, CompressPrintsOneLineAndDecompressWritesTheImage)
{
    test::ToolFolder folder;
    const std::string camera = test::SampleFile("camera.bmp").string();
    const test::ToolRun run = test::RunTool({"compress", camera, "-o", folder.Path("c.kfc"), "--bpp", "0.25"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(run.out, m, std::regex(R"(bytes (\d+) bpp ([0-9.]+) psnr ([0-9.]+)\n)"))) << run.out;
    const Bytes file = test::ReadFileBytes(folder.dir / "c.kfc");
    EXPECT_EQ(std::stoul(m[1]), file.size());
    EXPECT_LE(file.size(), 2048u);

    ASSERT_EQ(test::RunTool({"decompress", folder.Path("c.kfc"), "-o", folder.Path("c.bmp")}).status, 0);
    CDib dib;
    std::string reason;
    ASSERT_EQ(LoadCodingImage(dib, folder.Path("c.bmp"), &reason), CodingImageLoad::loaded) << reason;
    const picture::GrayImage decoded = DecodeOrFail(file);
    for (int y = 0; y < 256; y += 17)
        for (int x = 0; x < 256; x += 13)
            ASSERT_EQ(dib.PixelAt(x, y), decoded.pixels[static_cast<std::size_t>(y) * 256 + x]);
    // The PSNR printed is that of the decoded image.
    EXPECT_NEAR(std::stod(m[3]), measure::Psnr(decoded, Sample("camera.bmp")).value_or(0), 0.006);

    ASSERT_EQ(test::RunTool({"decompress", folder.Path("c.kfc"), "-o", folder.Path("big.pgm"), "--scale", "2"}).status, 0);
    const Bytes pgm = test::ReadFileBytes(folder.dir / "big.pgm");
    EXPECT_EQ(std::string(pgm.begin(), pgm.begin() + 11), "P5\n512 512\n");

    // A refused file: one line naming it, status 1, the output left alone.
    test::WriteFileBytes(folder.dir / "bad.kfc", Bytes(40, 0));
    const test::ToolRun bad = test::RunTool({"decompress", folder.Path("bad.kfc"), "-o", folder.Path("c.bmp")});
    EXPECT_EQ(bad.status, 1);
    ASSERT_EQ(bad.ErrLines().size(), 1u);
    EXPECT_NE(bad.err.find("bad.kfc"), std::string::npos);
    EXPECT_TRUE(LoadCodingImage(dib, folder.Path("c.bmp"), &reason) == CodingImageLoad::loaded);
    EXPECT_EQ(test::RunTool({"compress", camera, "-o", folder.Path("x.kfc"), "--bpp", "0.2", "--quality", "5"}).status, 2);
}

// A file of a flat `width` x `height` image made from its leaves, every largest block
// flat at `level`: valid, and a few hundred bytes however large the image.
Bytes FlatFile(int width, int height, int level = 100)
{
    const adaptive::Parameters p = adaptive::BaseParameters(width, height);
    const adaptive::Geometry g = adaptive::Geometry::Of(p);
    std::vector<adaptive::Leaf> leaves;
    for (int y = 0; y < g.height; y += g.Side(0))
        for (int x = 0; x < g.width; x += g.Side(0)) {
            adaptive::Leaf leaf;
            leaf.x = x;
            leaf.y = y;
            leaf.mean = level / p.meanStep;
            leaves.push_back(leaf);
        }
    return adaptive::WriteFile(p, adaptive::WritePayload(g, p, leaves));
}

Bytes FlatColourFile(int width, int height)
{
    const int cw = adaptive::ChromaSide(width);
    const int ch = adaptive::ChromaSide(height);
    const Bytes planes[3] = {FlatFile(width, height), FlatFile(cw, ch, 128), FlatFile(cw, ch, 140)};
    return adaptive::WriteColourFile(planes);
}

// A gray header of `width` x `height` pixels (its fields the coder's) before `payload`,
// the CRC right.
Bytes HeaderBefore(int width, int height, const Bytes& payload)
{
    return adaptive::WriteFile(adaptive::BaseParameters(width, height), payload);
}

picture::RgbImage Gradient(int width, int height)
{
    picture::RgbImage image{width, height, Bytes(static_cast<std::size_t>(width) * height * 3), false};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &image.rgb[3 * (static_cast<std::size_t>(y) * width + x)];
            p[0] = static_cast<std::uint8_t>(x * 2);
            p[1] = static_cast<std::uint8_t>(y * 3);
            p[2] = static_cast<std::uint8_t>(200 - x - y);
        }
    return image;
}

// Each test may lower the pixel limit; it is put back after each.
class AdaptiveLimits : public ::testing::Test {
protected:
    void TearDown() override { limits::ResetMaxPixels(); }
};

// A header beyond the limits is refused by them, before its payload (here valid, or
// unable to hold its blocks) is read, with the image or file left alone.
TEST_F(AdaptiveLimits, HeadersBeyondTheLimitsAreRefusedBeforeTheirPayload)
{
    struct Case {
        const char* name;
        Bytes file;
        int scale;
        std::string reason;  // empty: decodes
    };
    const std::string overPixels = " pixels, more than 134217728 in all";
    const Case cases[] = {
        {"20000 wide", FlatFile(20000, 8), 1, "the image size 20000 x 8 is outside 8..16384 pixels a side"},
        {"16384 x 16384", FlatFile(16384, 16384), 1, "the image is 16384 x 16384" + overPixels},
        {"16384 x 16384, 201 payload bytes of 0", HeaderBefore(16384, 16384, Bytes(201, 0)), 1,
         "the image is 16384 x 16384" + overPixels},
        {"16384 x 8 at scale 1", FlatFile(16384, 8), 1, ""},
        {"16384 x 8 at scale 2", FlatFile(16384, 8), 2,
         "the image at scale 2 is 32768 x 16 pixels, larger than 16384 on a side"},
        {"8192 x 8192 at scale 2", FlatFile(8192, 8192), 2, "the image at scale 2 is 16384 x 16384" + overPixels},
        {"2048 x 1025 at scale 8", FlatFile(2048, 1025), 8, "the image at scale 8 is 16384 x 8200" + overPixels},
        {"64 x 48 at scale 8", FlatFile(64, 48), 8, ""},
        {"colour 16384 x 16384", FlatColourFile(16384, 16384), 1, "the image is 16384 x 16384" + overPixels},
        {"colour 8192 x 8192 at scale 2", FlatColourFile(8192, 8192), 2,
         "the image at scale 2 is 16384 x 16384" + overPixels},
        {"colour 64 x 48 at scale 8", FlatColourFile(64, 48), 8, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        picture::GrayImage gray{1, 1, {7}};
        picture::RgbImage colour{1, 1, {1, 2, 3}, false};
        std::string reason;
        std::string colourReason;
        EXPECT_EQ(adaptive::Decode(c.file, c.scale, gray, &reason), c.reason.empty());
        EXPECT_EQ(adaptive::DecodeColour(c.file, c.scale, colour, &colourReason), c.reason.empty());
        if (c.reason.empty()) {
            EXPECT_EQ(gray.width, (c.file[5] | c.file[6] << 8) * c.scale) << reason;
            continue;
        }
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(colourReason, c.reason);
        EXPECT_EQ(gray.pixels, Bytes{7});
        EXPECT_EQ(colour.rgb, (Bytes{1, 2, 3}));
    }
}

// A limit lowered below a file's pixels, or those it decodes to at a scale, refuses what
// decodes at the built-in limit; the coder refuses such a picture too.
TEST_F(AdaptiveLimits, ALoweredPixelLimitRefusesWhatDecodesAtTheDefault)
{
    const picture::GrayImage image = Synthetic(96, 64, 8);
    const Bytes gray = EncodeOrFail(image, {});
    Bytes colour;
    std::string reason;
    ASSERT_TRUE(adaptive::EncodeColour(Gradient(96, 64), {}, colour, &reason)) << reason;
    struct Case {
        std::int64_t limit;  // 0: the built-in one
        int scale;
        std::string reason;  // empty: decodes
    };
    const Case cases[] = {
        {0, 1, ""},
        {0, 2, ""},
        {6144, 1, ""},
        {6143, 1, "the image is 96 x 64 pixels, more than 6143 in all"},
        {24576, 2, ""},
        {24575, 2, "the image at scale 2 is 192 x 128 pixels, more than 24575 in all"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + " at scale " + std::to_string(c.scale));
        limits::ResetMaxPixels();
        if (c.limit)
            limits::LowerMaxPixels(c.limit);
        for (const Bytes* file : {&gray, static_cast<const Bytes*>(&colour)}) {
            picture::RgbImage decoded{1, 1, {1, 2, 3}, false};
            EXPECT_EQ(adaptive::DecodeColour(*file, c.scale, decoded, &reason), c.reason.empty());
            if (!c.reason.empty()) {
                EXPECT_EQ(reason, c.reason);
            }
        }
        Bytes file;
        const bool fits = c.limit == 0 || c.limit >= 96 * 64;
        EXPECT_EQ(adaptive::Encode(image, {}, file, &reason), fits);
        if (!fits) {
            EXPECT_EQ(reason, "the image is 96 x 64 pixels, more than " + std::to_string(c.limit) + " in all");
        }
    }
}

// Coding is refused before it starts when its memory would exceed the budget. At the
// built-in limits every picture within them codes with 4 x 4 blocks; those with 2 x 2
// blocks, and colour ones, take more a pixel.
TEST_F(AdaptiveLimits, CodingIsRefusedWhenItsMemoryWouldExceedTheBudget)
{
    EXPECT_LE(adaptive::CodingBytes(16384, 8192, false), limits::MemoryBudget());
    EXPECT_LE(adaptive::CodingBytes(16383, 8191, false), limits::MemoryBudget()) << "padded to 16384 x 8192";
    EXPECT_GT(adaptive::CodingBytes(16384, 8192, true), limits::MemoryBudget());
    const std::string refused = "coding the image would take about ";
    const std::string unchecked = "the image's pixels do not match its size";  // past the memory check
    struct Case {
        const char* name;
        int width;
        int height;
        double quality;
        double bpp;
        bool colour;
        std::int64_t limit;  // 0: the built-in one
        std::string reason;  // its start; empty: coded
    };
    const Case cases[] = {
        {"16384 x 8192 at quality 50", 16384, 8192, 50, 0, false, 0, unchecked},
        {"16384 x 8192 at 0.6 bpp", 16384, 8192, 50, 0.6, false, 0, unchecked},
        {"16384 x 8192 at quality 75", 16384, 8192, 75, 0, false, 0,
         refused + "13959 MB of memory, more than the limit of 4295 MB"},
        {"16384 x 8192 at 0.7 bpp (4 x 4 blocks alone)", 16384, 8192, 50, 0.7, false, 0, unchecked},
        {"96 x 64 at quality 50, limit 6144", 96, 64, 50, 0, false, 6144, ""},
        {"96 x 64 at quality 90, limit 6144", 96, 64, 90, 0, false, 6144,
         refused + "639 KB of memory, more than the limit of 197 KB"},
        {"96 x 64 at 0.5 bpp, limit 6144", 96, 64, 50, 0.5, false, 6144, ""},
        {"96 x 64 in colour, limit 6144", 96, 64, 50, 0, true, 6144, refused + "267 KB"},
        {"96 x 64 in colour, limit 10240", 96, 64, 50, 0, true, 10240, ""},
        {"90 x 60 in colour at quality 65, limit 10240", 90, 60, 65, 0, true, 10240, refused + "586 KB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        limits::ResetMaxPixels();
        if (c.limit)
            limits::LowerMaxPixels(c.limit);
        adaptive::EncodeOptions options;
        options.quality = c.quality;
        options.bpp = c.bpp;
        // A large picture without its pixels: refused before they are looked at.
        const bool large = c.width > 1000;
        Bytes file;
        std::string reason;
        bool coded = false;
        if (c.colour) {
            coded = adaptive::EncodeColour(Gradient(c.width, c.height), options, file, &reason);
        } else {
            const picture::GrayImage image =
                large ? picture::GrayImage{c.width, c.height, {}} : Synthetic(c.width, c.height, 2);
            coded = adaptive::Encode(image, options, file, &reason);
        }
        EXPECT_EQ(coded, c.reason.empty()) << reason;
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
    }
}

// A payload that cannot hold the blocks of its huge header is refused having grown its
// leaves only as it read them, never to the image's size.
TEST(AdaptiveSyntax, APayloadGrowsTheLeavesOnlyAsItYieldsThem)
{
    adaptive::Parameters p = adaptive::BaseParameters(16384, 16384);
    const adaptive::Geometry g = adaptive::Geometry::Of(p);
    const std::size_t blocks = static_cast<std::size_t>(g.cellsX) * g.cellsY;  // the 4 x 4 blocks
    for (const std::uint8_t fill : {0x00, 0xFF, 0x5A}) {
        SCOPED_TRACE(static_cast<int>(fill));
        const Bytes payload(201, fill);
        std::vector<adaptive::Leaf> leaves;
        EXPECT_FALSE(adaptive::ReadPayload(g, p, payload.data(), payload.size(), leaves));
        EXPECT_LT(leaves.capacity(), blocks / 16);
        EXPECT_LE(leaves.capacity(), 2 * leaves.size() + 64);
    }
}

// The reader judges a file by its header and, for a regular file, its size before it
// reads the payload: sparse files of gigabytes are refused unread.
TEST_F(AdaptiveLimits, TheReaderRefusesByTheHeaderAndTheSize)
{
    test::TempDir dir;
    const Bytes gray = EncodeOrFail(Synthetic(48, 40, 5), {});
    Bytes colour;
    std::string reason;
    ASSERT_TRUE(adaptive::EncodeColour(Gradient(48, 40), {}, colour, &reason)) << reason;
    // A header of 64 x 64 pixels claiming 2^30 payload bytes.
    Bytes claimsGigabyte = HeaderBefore(64, 64, {});
    claimsGigabyte[25] = 0x40;
    auto sized = [](Bytes bytes, std::int64_t size) { return std::make_pair(std::move(bytes), size); };
    struct Case {
        const char* name;
        std::pair<Bytes, std::int64_t> file;  // the bytes, then the file extended (sparse) to a size, or -1
        std::int64_t limit;                    // 0: the built-in one
        std::string reason;                    // empty: read
    };
    const Bytes cut(gray.begin(), gray.end() - 5);
    const Case cases[] = {
        {"a gray file", sized(gray, -1), 0, ""},
        {"a colour file", sized(colour, -1), 0, ""},
        {"a gray file and 64 GiB of nothing", sized(gray, std::int64_t{1} << 36), 0,
         "the file has " + std::to_string((std::int64_t{1} << 36) - static_cast<std::int64_t>(gray.size())) +
             " bytes after its payload"},
        {"a colour file and a byte", sized(colour, static_cast<std::int64_t>(colour.size()) + 1), 0,
         "the file has 1 byte after its payload"},
        {"a gray file cut", sized(cut, -1), 0, "the file ends early (5 bytes before the end of its payload)"},
        {"a header claiming a gigabyte", sized(claimsGigabyte, -1), 0,
         "the file ends early (1073741824 bytes before the end of its payload)"},
        {"a header claiming a gigabyte, and one", sized(claimsGigabyte, (1 << 30) + 54), 1 << 20,
         "the file's 1073741878 bytes are more than the memory limit of 33554432 bytes"},
        {"16384 x 16384", sized(FlatFile(16384, 16384), -1), 0,
         "the image is 16384 x 16384 pixels, more than 134217728 in all"},
        {"48 x 40 under a limit of 1000", sized(gray, -1), 1000, "the image is 48 x 40 pixels, more than 1000 in all"},
        {"colour 16384 x 16384", sized(FlatColourFile(16384, 16384), -1), 0,
         "the image is 16384 x 16384 pixels, more than 134217728 in all"},
        {"cut inside the header", sized(Bytes(gray.begin(), gray.begin() + 20), -1), 0,
         "the file ends inside its header"},
        {"cut inside a colour header", sized(Bytes(colour.begin(), colour.begin() + 100), -1), 0,
         "the file ends inside its header"},
        {"empty", sized({}, -1), 0, "not a Korvane compressed image (.kfc) file"},
        {"version 9", sized([&] { Bytes f = gray; f[4] = 9; return f; }(), -1), 0,
         "format version 9 is not supported (only 2 to 7)"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        limits::ResetMaxPixels();
        if (c.limit)
            limits::LowerMaxPixels(c.limit);
        const std::string path = (dir / ("f" + std::to_string(n++) + ".kfc")).string();
        test::WriteFileBytes(path, c.file.first);
        if (c.file.second >= 0) {
            ASSERT_EQ(::truncate(path.c_str(), c.file.second), 0);
        }
        Bytes bytes{9};
        reason.clear();
        ASSERT_EQ(adaptive::ReadCodedFile(path, bytes, &reason), c.reason.empty()) << reason;
        if (c.reason.empty()) {
            EXPECT_EQ(bytes, c.file.first);
            continue;
        }
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(bytes, Bytes{9});
        // Decoding the same bytes, where they are all there, says the same.
        if (c.file.second < 0 && c.file.first.size() > 4) {
            std::string decoded;
            picture::RgbImage image;
            EXPECT_FALSE(adaptive::DecodeColour(c.file.first, 1, image, &decoded));
            EXPECT_EQ(decoded, reason);
        }
    }
    Bytes bytes;
    EXPECT_FALSE(adaptive::ReadCodedFile((dir / "none.kfc").string(), bytes, &reason));
    EXPECT_EQ(reason, "no such file");
}

// Standard input from a pipe that holds `bytes`, for the life of the object.
class StandardInputFrom {
public:
    explicit StandardInputFrom(const Bytes& bytes)
    {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        EXPECT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(ends[1]);
        m_saved = ::dup(0);
        ::dup2(ends[0], 0);
        ::close(ends[0]);
    }
    ~StandardInputFrom()
    {
        ::dup2(m_saved, 0);
        ::close(m_saved);
    }

private:
    int m_saved = -1;
};

// From a pipe ("-") the reader reads what the header says and then looks for one more byte.
TEST(AdaptiveFileRead, APipeGivesExactlyThePayload)
{
    const Bytes gray = EncodeOrFail(Synthetic(48, 40, 5), {});
    Bytes longer = gray;
    longer.push_back(0);
    struct Case {
        const char* name;
        Bytes input;
        std::string reason;  // empty: read
    };
    const Case cases[] = {
        {"a gray file", gray, ""},
        {"a colour file", FlatColourFile(100, 60), ""},
        {"a byte more", longer, "the file has bytes after its payload"},
        {"three bytes less", Bytes(gray.begin(), gray.end() - 3),
         "the file ends early (3 bytes before the end of its payload)"},
        {"16384 x 16384", FlatFile(16384, 16384), "the image is 16384 x 16384 pixels, more than 134217728 in all"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StandardInputFrom input(c.input);
        Bytes bytes;
        std::string reason;
        ASSERT_EQ(adaptive::ReadCodedFile("-", bytes, &reason), c.reason.empty()) << reason;
        EXPECT_EQ(reason, c.reason);
        if (c.reason.empty()) {
            EXPECT_EQ(bytes, c.input);
        }
    }
}

// The stored fuzz inputs, under the fuzz target's lowered limit: each is decoded or
// refused the same way as gray and in colour, and what the reader refuses decoding
// refuses too.
TEST_F(AdaptiveLimits, StoredFuzzInputsDecodeOrAreRefusedWithinTheLimits)
{
    limits::LowerMaxPixels(std::int64_t{1} << 20);
    const std::filesystem::path fuzz = KORVANE_FUZZ_DIR;
    std::vector<std::filesystem::path> inputs;
    for (const char* folder : {"corpus/kfc", "regressions/kfc"})
        for (const auto& entry : std::filesystem::directory_iterator(fuzz / folder))
            inputs.push_back(entry.path());
    EXPECT_GE(inputs.size(), 12u);
    for (const std::filesystem::path& path : inputs) {
        SCOPED_TRACE(path.filename().string());
        const Bytes file = test::ReadFileBytes(path);
        picture::GrayImage gray;
        picture::RgbImage colour;
        std::string reason;
        std::string colourReason;
        const bool decoded = adaptive::Decode(file, 1, gray, &reason);
        EXPECT_EQ(adaptive::DecodeColour(file, 1, colour, &colourReason), decoded);
        EXPECT_EQ(reason, colourReason);
        Bytes read;
        std::string readReason;
        if (adaptive::ReadCodedFile(path.string(), read, &readReason)) {
            EXPECT_EQ(read, file);
        } else {
            EXPECT_FALSE(decoded) << readReason;
        }
    }
}

}  // namespace
