// One decoding iteration: uniform sources, exact copies and rearrangements at shrink
// factor 1, mappings from other parent blocks, refused buffers, and a comparison with
// a plain per-pixel decoder written here, on random models over several geometries.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "image/BmpWrite.h"
#include "image/Dib.h"
#include "model/IFSM.h"
#include "support/TestSupport.h"

namespace {

// Pixels of a 256 x 256 image, row by row from the top.
using Pixels = std::vector<int>;

Pixels PixelsOf(const CDib& image)
{
    Pixels p(256 * 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            p[y * 256 + x] = static_cast<int>(image.PixelAt(x, y));
    return p;
}

void MakeFromPixels(CDib& image, const Pixels& p)
{
    test::MakeImage(image, [&](int x, int y) { return p[y * 256 + x]; });
}

// Reports the first few differing pixels rather than 65536 numbers.
::testing::AssertionResult SamePixels(const Pixels& got, const Pixels& want)
{
    int shown = 0;
    std::string diffs;
    for (int i = 0; i < 256 * 256; ++i) {
        if (got[i] != want[i]) {
            if (shown++ < 5)
                diffs += " (" + std::to_string(i % 256) + ", " + std::to_string(i / 256) + "): " +
                         std::to_string(got[i]) + " instead of " + std::to_string(want[i]) + ";";
        }
    }
    if (shown == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << shown << " pixels differ:" << diffs;
}

void SetLevels(CIFSM& m, int parent, int child)
{
    m.m_nParentLevel = parent;
    m.m_nChildLevel = child;
    ASSERT_TRUE(m.RebuildGrid());
}

void SetAllMaps(CIFSM& m, int code, std::int32_t contrast, std::int16_t brightness)
{
    for (int k = 0; k < m.GetMappingCount(); ++k) {
        m.m_mappings[k]->m_nOrientation = static_cast<std::int8_t>(code);
        m.m_glMaps[k]->m_nContrast = contrast;
        m.m_glMaps[k]->m_nBrightness = brightness;
    }
}

Pixels Decoded(const CIFSM& m, const CDib& src)
{
    CDib dst;
    test::MakeRandomImage(dst, 4242);  // whatever was there before must not show through
    std::string reason;
    EXPECT_TRUE(m.Decode(src, dst, &reason)) << reason;
    return PixelsOf(dst);
}

// One iteration pixel by pixel, straight from the definitions: each child pixel takes
// the mean of the shrunk cell of its parent block (a single-precision running sum,
// divided by the two shrink factors in double precision), gray-mapped with a
// truncating conversion (NaN and out-of-range values give INT32_MIN), then clamped.
// Means are remembered by the cell's top-left pixel only to keep large cells quick.
Pixels ReferenceDecode(const CIFSM& m, const Pixels& src)
{
    Pixels dst(256 * 256, -1);
    const int n = 256 >> m.m_nChildLevel;
    const int parentSide = 256 >> m.m_nParentLevel;
    const int shrink = parentSide / n;
    std::map<std::pair<int, int>, float> means;
    auto cellMean = [&](int x0, int y0) {
        auto found = means.find({x0, y0});
        if (found != means.end())
            return found->second;
        float sum = 0;
        for (int sy = 0; sy < shrink; ++sy)
            for (int sx = 0; sx < shrink; ++sx)
                sum = static_cast<float>(static_cast<double>(sum) + src[(y0 + sy) * 256 + x0 + sx]);
        const float mean = static_cast<float>(static_cast<double>(sum) / shrink / shrink);
        means[{x0, y0}] = mean;
        return mean;
    };
    for (int k = 0; k < m.GetMappingCount(); ++k) {
        const CMapping& map = *m.m_mappings[k];
        const CGLMap& gl = *m.m_glMaps[k];
        const int o = map.m_nOrientation;
        for (int v = 0; v < n; ++v) {
            for (int u = 0; u < n; ++u) {
                const float mean = cellMean(map.m_nDomainX * parentSide + u * shrink,
                                            map.m_nDomainY * parentSide + v * shrink);
                const double t = gl.m_nBrightness + (gl.m_nContrast * static_cast<double>(mean)) * 0.001;
                std::int64_t level = std::numeric_limits<std::int32_t>::min();
                if (!std::isnan(t) && t > -2147483649.0 && t < 2147483648.0)
                    level = static_cast<std::int64_t>(std::trunc(t));
                level = level >= 255 ? 255 : level <= 0 ? 0 : level;

                // Row flipped for codes whose hundreds digit is 1, column flipped for a
                // remainder mod 100 above 2, both swapped for odd codes.
                const int fv = (o / 100 == 1) ? n - 1 - v : v;
                const int fu = (o % 100 > 2) ? n - 1 - u : u;
                const int col = (o % 2 != 0) ? fv : fu;
                const int row = (o % 2 != 0) ? fu : fv;
                dst[(map.m_nRangeY * n + row) * 256 + map.m_nRangeX * n + col] = static_cast<int>(level);
            }
        }
    }
    return dst;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Edge cases

TEST(DecodeIteration, UniformSourceFillsEachBlockWithItsMappedGray)
{
    struct Case {
        int gray;
        std::array<int, 3> firstBlocks;
    };
    const Case cases[] = {{0, {3, 81, 25}}, {100, {53, 131, 75}}, {255, {130, 208, 152}}};
    const CIFSM m;
    for (const Case& c : cases) {
        SCOPED_TRACE("gray " + std::to_string(c.gray));
        CDib src;
        MakeBlankImage(src, c.gray);
        const Pixels out = Decoded(m, src);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(out[k * 8], c.firstBlocks[k]) << "block " << k;
        Pixels want(256 * 256);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                const int b = m.m_glMaps[(y / 8) * 32 + x / 8]->m_nBrightness;
                want[y * 256 + x] = std::min(255, static_cast<int>(std::trunc(b + 0.5 * c.gray)));
            }
        EXPECT_TRUE(SamePixels(out, want));
    }
}

TEST(DecodeIteration, ShrinkFactorOneWithUnitContrastCopiesTheSource)
{
    CDib src;
    test::MakeRandomImage(src, 11);
    const Pixels source = PixelsOf(src);
    for (int level = 0; level <= 8; ++level) {
        SCOPED_TRACE("levels " + std::to_string(level));
        CIFSM m;
        SetLevels(m, level, level);
        SetAllMaps(m, 0, 1000, 0);
        EXPECT_TRUE(SamePixels(Decoded(m, src), source));
    }
}

TEST(DecodeIteration, CodesRearrangeEachBlockInPlaceAtShrinkFactorOne)
{
    // For each code: which pixel (u, v) of an n x n source block ends up at (x, y).
    struct Case {
        int code;
        std::function<std::pair<int, int>(int x, int y, int n)> from;
    };
    const Case cases[] = {
        {0, [](int x, int y, int) { return std::pair{x, y}; }},
        {2, [](int x, int y, int) { return std::pair{x, y}; }},
        {4, [](int x, int y, int n) { return std::pair{n - 1 - x, y}; }},      // mirrored left to right
        {1, [](int x, int y, int) { return std::pair{y, x}; }},                // reflected in the diagonal
        {3, [](int x, int y, int n) { return std::pair{n - 1 - y, x}; }},      // quarter turn counter-clockwise
        {-128, [](int x, int y, int) { return std::pair{x, y}; }},
        {104, [](int x, int y, int n) { return std::pair{n - 1 - x, n - 1 - y}; }},  // half turn
    };
    CDib src;
    test::MakeRandomImage(src, 12);
    const Pixels source = PixelsOf(src);
    for (int level : {1, 5, 7}) {
        CIFSM m;
        SetLevels(m, level, level);
        const int n = 256 >> level;
        for (const Case& c : cases) {
            SCOPED_TRACE("level " + std::to_string(level) + ", code " + std::to_string(c.code));
            SetAllMaps(m, c.code, 1000, 0);
            Pixels want(256 * 256);
            for (int y = 0; y < 256; ++y)
                for (int x = 0; x < 256; ++x) {
                    const auto [u, v] = c.from(x % n, y % n, n);
                    want[y * 256 + x] = source[(y / n * n + v) * 256 + x / n * n + u];
                }
            EXPECT_TRUE(SamePixels(Decoded(m, src), want));
        }
    }
}

TEST(DecodeIteration, AnotherParentBlockFeedsTheChildBlock)
{
    // Every 4 x 4 cell of the source is flat, so each shrunk cell is that gray.
    auto cell = [](int cx, int cy) { return (cx * 7 + cy * 3) % 256; };
    CDib src;
    test::MakeImage(src, [&](int x, int y) { return cell(x / 4, y / 4); });
    CIFSM m;
    SetAllMaps(m, 0, 1000, 0);
    m.m_mappings[0]->m_nDomainX = 1;  // child block (0, 0) from parent block (1, 0)
    const Pixels out = Decoded(m, src);
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            // Cells of parent block (1, 0) average source columns 32..63, rows 0..31.
            EXPECT_EQ(out[v * 256 + u], cell(8 + u, v)) << "block 0, pixel " << u << ", " << v;
            // Child block (1, 0) still draws on parent block (0, 0).
            EXPECT_EQ(out[v * 256 + 8 + u], cell(u, v)) << "block 1, pixel " << u << ", " << v;
        }
}

TEST(DecodeIteration, RefusesImagesItCannotWorkOn)
{
    struct Case {
        const char* name;
        std::function<void(CDib&)> make;
    };
    const Case bad[] = {
        {"empty buffer", [](CDib&) {}},
        {"header without pixels", [](CDib& d) { d.Describe(256, 256, 8); }},
        {"128 x 128", [](CDib& d) { d.Describe(128, 128, 8); d.AllocateBits(); }},
        {"256 x 128", [](CDib& d) { d.Describe(256, 128, 8); d.AllocateBits(); }},
        {"24 bits per pixel", [](CDib& d) { d.Describe(256, 256, 24); d.AllocateBits(); }},
        {"4 bits per pixel", [](CDib& d) { d.Describe(256, 256, 4); d.AllocateBits(); }},
        {"short pixel block", [](CDib& d) {
             d.Describe(256, 256, 8);
             d.m_pInfo->biSizeImage = 1000;
             d.DeriveLayout();
             d.AllocateBits();
         }},
    };
    const CIFSM m;
    CDib good, goodDst;
    test::MakeRandomImage(good, 1);
    test::MakeRandomImage(goodDst, 2);
    const Pixels before = PixelsOf(goodDst);
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        CDib image;
        c.make(image);
        std::string reason;
        EXPECT_FALSE(m.Decode(image, goodDst, &reason));  // as the source
        EXPECT_FALSE(reason.empty());
        EXPECT_TRUE(SamePixels(PixelsOf(goodDst), before));
        reason.clear();
        EXPECT_FALSE(m.Decode(good, image, &reason));  // as the destination
        EXPECT_FALSE(reason.empty());
    }

    std::string reason;
    EXPECT_FALSE(m.Decode(goodDst, goodDst, &reason));  // the same buffer both ways
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(SamePixels(PixelsOf(goodDst), before));
}

TEST(DecodeIteration, RefusesAModelThatNamesAParentBlockOutsideTheGrid)
{
    CDib src, dst;
    test::MakeRandomImage(src, 3);
    test::MakeRandomImage(dst, 4);
    const Pixels before = PixelsOf(dst);
    for (auto [x, y] : {std::pair{8, 0}, std::pair{0, 8}, std::pair{-1, 0}, std::pair{0, -1}}) {
        CIFSM m;
        m.m_mappings[1023]->m_nDomainX = static_cast<std::int16_t>(x);
        m.m_mappings[1023]->m_nDomainY = static_cast<std::int16_t>(y);
        std::string reason;
        EXPECT_FALSE(m.Decode(src, dst, &reason)) << x << ", " << y;
        EXPECT_FALSE(reason.empty());
        EXPECT_TRUE(SamePixels(PixelsOf(dst), before));
    }
}

// ---------------------------------------------------------------------------------
// Against the plain decoder

class DecodeAgainstReference : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(DecodeAgainstReference, RandomModelsAndImagesDecodeByteForByte)
{
    const auto [parent, child] = GetParam();
    std::mt19937 gen(static_cast<std::uint32_t>(1000 + parent * 10 + child));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        CIFSM m;
        SetLevels(m, parent, child);
        for (int k = 0; k < m.GetMappingCount(); ++k) {
            CMapping& map = *m.m_mappings[k];
            CGLMap& gl = *m.m_glMaps[k];
            map.m_nDomainX = static_cast<std::int16_t>(gen() % m.m_nParentCols);
            map.m_nDomainY = static_cast<std::int16_t>(gen() % m.m_nParentRows);
            map.m_nOrientation = static_cast<std::int8_t>(static_cast<std::uint8_t>(gen()));
            const std::uint32_t kind = gen() % 16;
            if (kind == 0)  // anything at all, far outside the gray range
                gl.m_nContrast = static_cast<std::int32_t>(gen());
            else
                gl.m_nContrast = static_cast<std::int32_t>(gen() % 4001) - 2000;
            gl.m_nBrightness = kind == 1 ? static_cast<std::int16_t>(gen() & 0xFFFF)
                                         : static_cast<std::int16_t>(static_cast<int>(gen() % 601) - 300);
        }
        // Random pixels, and once an image of few grays so that many cells are whole.
        Pixels source(256 * 256);
        for (int& p : source)
            p = round == 2 ? static_cast<int>(gen() % 3) * 85 : static_cast<int>(gen() & 0xFF);
        CDib src;
        MakeFromPixels(src, source);
        EXPECT_TRUE(SamePixels(Decoded(m, src), ReferenceDecode(m, source)));
    }
}

INSTANTIATE_TEST_SUITE_P(Geometries, DecodeAgainstReference,
                         ::testing::Values(std::pair{0, 0}, std::pair{0, 2}, std::pair{1, 4}, std::pair{2, 5},
                                           std::pair{3, 5}, std::pair{4, 6}, std::pair{5, 5}, std::pair{0, 8},
                                           std::pair{2, 8}, std::pair{7, 8}, std::pair{8, 8}),
                         [](const auto& info) {
                             return "P" + std::to_string(info.param.first) + "C" +
                                    std::to_string(info.param.second);
                         });
