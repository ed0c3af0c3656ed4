// The adaptive coder: its range coder, round trips of whole images of any size, the
// refusal of damaged files, decoding at a larger scale, rate control and the tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "ToolProcess.h"
#include "adaptive/Codec.h"
#include "adaptive/Encoder.h"
#include "adaptive/Format.h"
#include "adaptive/RangeCoder.h"
#include "adaptive/Reconstruct.h"
#include "adaptive/Search.h"
#include "image/ImageLoad.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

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
    std::mt19937 random(seed);
    picture::GrayImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double v = 128 + 60 * std::sin(x * 0.11) * std::cos(y * 0.07) + (x + 2 * y > width ? 40 : -40);
            v += static_cast<int>(random() % 9) - 4;
            image.pixels[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    return image;
}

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
        const int c = static_cast<int>(random() % 17) - 1;
        const int bit = c < 0 ? static_cast<int>(random() & 1) : static_cast<int>(random() % 15) < c;
        symbols.push_back({c, bit});
    }
    adaptive::RangeEncoder encoder;
    std::vector<adaptive::BitModel> models(16);
    for (const Symbol& s : symbols) {
        if (s.context < 0)
            encoder.Encode(s.bit, 32768u);
        else
            encoder.Encode(s.bit, models[static_cast<std::size_t>(s.context)]);
    }
    const Bytes coded = encoder.Finish();
    adaptive::RangeDecoder decoder(coded.data(), coded.size());
    std::vector<adaptive::BitModel> back(16);
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        const Symbol& s = symbols[i];
        const int bit = s.context < 0 ? decoder.Decode(32768u) : decoder.Decode(back[static_cast<std::size_t>(s.context)]);
        ASSERT_EQ(bit, s.bit) << "symbol " << i;
    }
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
        const double psnr = adaptive::Psnr(decoded.pixels, camera.pixels);
        EXPECT_GT(psnr, previous + 1) << bpp;
        previous = psnr;
    }
    // Camera at 0.5 bpp: 31.5 dB without the loop filter, 32.1 with it, 32.3 once the refit
    // also chooses the domain blocks again.
    EXPECT_GT(previous, 32.2);
}

// At the top qualities the blocks go down to 2 x 2 (a version 4 file), far past where 4 x 4
// fits stop (camera: 33.4 dB at quality 100 with them alone); budgets above kFineBudget
// are fitted both ways and keep the better file, those below keep 4 x 4 blocks.
TEST(AdaptiveCodec, TopQualitiesAndLargeBudgetsUseTwoPixelBlocks)
{
    const picture::GrayImage camera = Sample("camera.bmp");
    struct Case {
        double quality;
        double bpp;
        int version;
    };
    std::string reason;
    for (const Case c : {Case{74, 0, 2}, Case{100, 0, 4}, Case{0, 0.5, 2}, Case{0, 1.5, 4}}) {
        SCOPED_TRACE("quality " + std::to_string(c.quality) + " bpp " + std::to_string(c.bpp));
        adaptive::EncodeOptions options;
        options.quality = c.quality;
        options.bpp = c.bpp;
        const Bytes file = EncodeOrFail(camera, options);
        EXPECT_EQ(file[4], c.version);
        if (c.bpp > 0) {
            EXPECT_LE(file.size() * 8.0, c.bpp * 256 * 256);
        }
        const double psnr = adaptive::Psnr(DecodeOrFail(file).pixels, camera.pixels);
        std::vector<adaptive::Block> blocks;
        int width = 0, height = 0;
        ASSERT_TRUE(adaptive::DecodePartition(file, blocks, width, height, &reason)) << reason;
        const bool twoByTwo = std::any_of(blocks.begin(), blocks.end(), [](const adaptive::Block& b) {
            return b.width == 2 && b.height == 2;
        });
        EXPECT_EQ(twoByTwo, c.version == 4);
        if (c.quality == 100) {
            EXPECT_GT(psnr, 45);
            // At a larger scale too: every block and domain twice as large.
            const picture::GrayImage twice = DecodeOrFail(file, 2);
            EXPECT_EQ(twice.width, 512);
        }
        if (c.bpp > adaptive::kFineBudget) {
            // Never below the 4 x 4 blocks' fit of the same budget.
            adaptive::Encoder encoder(camera, 0);
            adaptive::Plan plan;
            ASSERT_TRUE(encoder.Fit(c.bpp * 256 * 256 / 8, plan));
            double coarse = 0;
            encoder.Finish(plan, true, &coarse);
            EXPECT_GT(psnr, coarse + 3);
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
TEST(AdaptiveCodec, FileIsTheSameForEveryThreadCount)
{
    const picture::GrayImage image = Synthetic(200, 136, 11);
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
        for (int threads : {2, 3, 5, 16}) {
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
        EXPECT_GT(adaptive::Psnr(decoded.pixels, image.pixels), 24);
    }
    // Flat images, black and white, come back exactly.
    for (int level : {0, 255}) {
        picture::GrayImage flat{40, 24, Bytes(40 * 24, static_cast<std::uint8_t>(level))};
        EXPECT_EQ(DecodeOrFail(EncodeOrFail(flat, {})).pixels, flat.pixels) << level;
    }
}

TEST(AdaptiveCodec, RefusesImagesItCannotCode)
{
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
        EXPECT_GT(adaptive::Psnr(down, once.pixels), 30) << scale;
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
    ASSERT_TRUE(adaptive::DecodePartition(EncodeOrFail(flat, {}), blocks, width, height, &reason)) << reason;
    ASSERT_FALSE(blocks.empty());
    for (const adaptive::Block& b : blocks) {
        EXPECT_TRUE(b.flat);
        EXPECT_GE(b.width, 32);
    }

    // A damaged file is refused and leaves the outputs alone.
    Bytes damaged = file;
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
    EXPECT_EQ(adaptive::PsnrOfFixed(image, stride, reference), adaptive::Psnr(bytes, reference.pixels));
    std::vector<std::int16_t> exact(image.size());
    for (int y = 0; y < reference.height; ++y)
        for (int x = 0; x < reference.width; ++x)
            exact[static_cast<std::size_t>(y) * stride + x] =
                static_cast<std::int16_t>(reference.pixels[static_cast<std::size_t>(y) * reference.width + x] << 4);
    EXPECT_EQ(adaptive::PsnrOfFixed(exact, stride, reference), 99.0);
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
    for (int& t : taps)
        t = static_cast<int>(random() % 256) - 128;
    for (int scale : {1, 2, 3}) {
        const int width = g.width * scale;
        const int height = g.height * scale;
        std::vector<std::int16_t> image(static_cast<std::size_t>(width) * height);
        for (auto& v : image)
            v = static_cast<std::int16_t>(random() % (adaptive::kWhite + 1));
        const std::vector<std::int16_t> in = image;
        adaptive::LoopFilter(g, taps, scale, image);
        auto at = [&](int x, int y) {
            return static_cast<int>(in[static_cast<std::size_t>(std::clamp(y, 0, height - 1)) * width +
                                       std::clamp(x, 0, width - 1)]);
        };
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                double sum = 0;
                for (int k = 0; k < adaptive::kFilterTaps; ++k) {
                    const int dx = adaptive::kFilterOffsets[k][0] * scale;
                    const int dy = adaptive::kFilterOffsets[k][1] * scale;
                    sum += taps[k] * (at(x + dx, y + dy) + at(x - dx, y - dy) - 2 * at(x, y));
                }
                const int expected =
                    std::clamp(at(x, y) + static_cast<int>(std::floor(sum / 256 + 0.5)), 0, adaptive::kWhite);
                wrong += image[static_cast<std::size_t>(y) * width + x] != expected;
            }
        EXPECT_EQ(wrong, 0) << "scale " << scale;
    }
    // Taps of 0 leave the image alone.
    std::vector<std::int16_t> image(static_cast<std::size_t>(g.width) * g.height, 77);
    image[5] = 900;
    const std::vector<std::int16_t> kept = image;
    const int none[adaptive::kFilterTaps] = {};
    adaptive::LoopFilter(g, none, 1, image);
    EXPECT_EQ(image, kept);
}

// Sets the CRC-32 of a file whose header or payload a test changed.
void Reseal(Bytes& file)
{
    const std::uint32_t crc = adaptive::FileCrc(file.data(), file.size());
    for (int i = 0; i < 4; ++i)
        file[26 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
}

TEST(AdaptiveCodec, RefusesDamagedAndForeignFiles)
{
    const Bytes good = EncodeOrFail(Synthetic(48, 40, 5), {});
    adaptive::EncodeOptions top;
    top.quality = 100;
    const Bytes fine = EncodeOrFail(Synthetic(48, 40, 5), top);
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
        {"payload cut", [](Bytes& f) { f.pop_back(); }, "ends early"},
        {"bytes added", [](Bytes& f) { f.push_back(0); }, "after its end"},
        {"a payload bit flipped", [](Bytes& f) { f[adaptive::kHeaderBytes + 3] ^= 0x10; }, "CRC-32"},
        {"a header byte changed", [](Bytes& f) { f[13] ^= 1; }, "CRC-32"},
        {"version 1", [](Bytes& f) { f[4] = 1; Reseal(f); }, "version 1"},
        {"version 3 (colour) on a gray file", [](Bytes& f) { f[4] = 3; Reseal(f); }, "ends early"},
        {"version 5 (colour) on a gray file", [](Bytes& f) { f[4] = 5; Reseal(f); }, "ends early"},
        {"version 6", [](Bytes& f) { f[4] = 6; Reseal(f); }, "version 6"},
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
    EXPECT_NEAR(std::stod(m[3]), adaptive::Psnr(decoded.pixels, Sample("camera.bmp").pixels), 0.006);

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

}  // namespace
