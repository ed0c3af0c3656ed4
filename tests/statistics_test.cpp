// Block statistics: the power means of parent and child blocks with their
// single-precision running sums, the cross mean under every orientation code, and
// the tables of the statistics pass over every geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "coding/Statistics.h"
#include "image/BmpWrite.h"
#include "image/Dib.h"
#include "model/IFSM.h"
#include "support/TestSupport.h"

namespace {

using PixelFn = std::function<int(int x, int y)>;

// A model with the given levels, its grid built.
void Build(CIFSM& model, int parentLevel, int childLevel)
{
    model.m_nParentLevel = parentLevel;
    model.m_nChildLevel = childLevel;
    ASSERT_TRUE(model.RebuildGrid());
}

// Inside the rectangle [x0, x0 + w) x [y0, y0 + h) the pixel is f(x - x0, y - y0),
// elsewhere a fixed noise, so that a read outside the block changes the result.
PixelFn Patch(int x0, int y0, int w, int h, PixelFn f)
{
    return [=](int x, int y) {
        if (x >= x0 && x < x0 + w && y >= y0 && y < y0 + h)
            return f(x - x0, y - y0);
        return (x * 37 + y * 101 + ((x * y) >> 3)) & 0xFF;
    };
}

// Two patches of one image.
PixelFn Both(int x0, int y0, int w, int h, PixelFn f, PixelFn rest)
{
    return [=](int x, int y) {
        if (x >= x0 && x < x0 + w && y >= y0 && y < y0 + h)
            return f(x - x0, y - y0);
        return rest(x, y);
    };
}

PixelFn Uniform(int g)
{
    return [g](int, int) { return g; };
}

PixelFn LeftRight(int split, int left, int right)
{
    return [=](int x, int) { return x < split ? left : right; };
}

float Variance(float mean, float rms)
{
    const float q = static_cast<float>(static_cast<double>(rms) * rms);
    return static_cast<float>(q - static_cast<double>(mean) * mean);
}

// ---------------------------------------------------------------------------------
// Power means of single blocks

struct MomentCase {
    const char* name;
    int parentLevel, childLevel;
    bool parentBlock;  // otherwise a child block
    int bx, by;
    PixelFn pixels;
    double mean;
    float rms;
    float variance;  // from the two tables; parent blocks only
};

void PrintTo(const MomentCase& c, std::ostream* os)
{
    *os << c.name;
}

class BlockMoments : public ::testing::TestWithParam<MomentCase> {};

TEST_P(BlockMoments, MeanRootMeanSquareAndTheirTables)
{
    const MomentCase& c = GetParam();
    CIFSM model;
    Build(model, c.parentLevel, c.childLevel);
    CDib image;
    test::MakeImage(image, c.pixels);

    const double mean = c.parentBlock ? model.ParentPowerMean(1, c.bx, c.by, &image)
                                      : model.ChildPowerMean(1, c.bx, c.by, &image);
    const double rms = c.parentBlock ? model.ParentPowerMean(2, c.bx, c.by, &image)
                                     : model.ChildPowerMean(2, c.bx, c.by, &image);
    EXPECT_EQ(mean, c.mean);
    EXPECT_EQ(static_cast<float>(rms), c.rms);

    const BlockStatistics stats = ComputeBlockStatistics(model, image);
    if (c.parentBlock) {
        EXPECT_EQ(stats.ParentMean(c.bx, c.by), static_cast<float>(c.mean));
        EXPECT_EQ(stats.ParentRms(c.bx, c.by), c.rms);
        EXPECT_EQ(Variance(stats.ParentMean(c.bx, c.by), stats.ParentRms(c.bx, c.by)), c.variance);
    } else {
        EXPECT_EQ(stats.ChildMean(c.bx, c.by), static_cast<float>(c.mean));
        EXPECT_EQ(stats.ChildRms(c.bx, c.by), c.rms);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockMoments,
    ::testing::Values(
        // Parent block (1, 2): pixels 32..63 across, 64..95 down.
        MomentCase{"ParentHalfZeroHalf200", 3, 5, true, 1, 2, Patch(32, 64, 32, 32, LeftRight(16, 0, 200)),
                   100.0, 141.42136f, 10000.0f},
        // Square sum 1024 x 129^2 passes 2^24: the additions round.
        MomentCase{"ParentUniform129Of32", 3, 5, true, 2, 5, Patch(64, 160, 32, 32, Uniform(129)), 129.0,
                   128.99994f, -0.015625f},
        MomentCase{"ParentUniform128Of32", 3, 5, true, 2, 5, Patch(64, 160, 32, 32, Uniform(128)), 128.0,
                   128.0f, 0.0f},
        MomentCase{"ParentUniform255Of16", 4, 6, true, 15, 3, Patch(240, 48, 16, 16, Uniform(255)), 255.0,
                   255.0f, 0.0f},
        MomentCase{"ParentUniform7Of256", 0, 3, true, 0, 0, Uniform(7), 7.0, 7.0f, 0.0f},
        // Child block (5, 9): pixels 40..47 across, 72..79 down.
        MomentCase{"ChildHalf15Half45", 3, 5, false, 5, 9, Patch(40, 72, 8, 8, LeftRight(4, 15, 45)), 30.0,
                   33.54102f, 0.0f},
        MomentCase{"ChildHalf15Half45ShrinkOne", 5, 5, false, 31, 0, Patch(248, 0, 8, 8, LeftRight(4, 15, 45)),
                   30.0, 33.54102f, 0.0f},
        MomentCase{"ChildOnePixel", 2, 8, false, 255, 17, Patch(255, 17, 1, 1, Uniform(201)), 201.0, 201.0f,
                   0.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// A uniform 32 x 32 parent block keeps its gray level as root mean square exactly
// while the running sum of squares stays exact: for every level up to 128, and for
// even levels above, whose squares are multiples of the sum's spacing. Odd levels
// from 129 lose it. A child block, whose weighted squares are multiples of 16, is
// exact for every level; so is every mean.
TEST(BlockMomentsUniform, ExactnessOfTheRootMeanSquareForEveryGrayLevel)
{
    CIFSM model;  // levels 3 and 5
    CDib image;
    for (int g = 0; g < 256; ++g) {
        MakeBlankImage(image, g);
        SCOPED_TRACE("gray " + std::to_string(g));
        const bool exact = g <= 128 || g % 2 == 0;
        EXPECT_EQ(model.ParentPowerMean(1, 3, 4, &image), g);
        EXPECT_EQ(static_cast<float>(model.ParentPowerMean(2, 3, 4, &image)) == static_cast<float>(g), exact);
        EXPECT_EQ(model.ChildPowerMean(1, 17, 30, &image), g);
        EXPECT_EQ(model.ChildPowerMean(2, 17, 30, &image), g);
    }
}

// ---------------------------------------------------------------------------------
// Cross mean

struct CrossCase {
    const char* name;
    PixelFn pixels;
    int domainX, domainY, rangeX, rangeY;
    double byCode[8];
};

void PrintTo(const CrossCase& c, std::ostream* os)
{
    *os << c.name;
}

class CrossMeanCodes : public ::testing::TestWithParam<CrossCase> {};

TEST_P(CrossMeanCodes, DefaultGeometryUnderCodesZeroToSeven)
{
    const CrossCase& c = GetParam();
    CIFSM model;
    CDib image;
    test::MakeImage(image, c.pixels);
    CMapping m(c.domainX, c.domainY, c.rangeX, c.rangeY, 0);
    for (int code = 0; code < 8; ++code) {
        m.m_nOrientation = static_cast<std::int8_t>(code);
        EXPECT_EQ(model.CrossMean(&m, &image), c.byCode[code]) << "code " << code;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrossMeanCodes,
    ::testing::Values(
        // Parent block (2, 3) at 64, 96: cells 10 in cell columns 0-3, 70 in 4-7.
        // Child block (0, 0): 15 in its left half, 45 in its right half.
        CrossCase{"SplitParentSplitChild",
                  Both(64, 96, 32, 32, LeftRight(16, 10, 70), Patch(0, 0, 8, 8, LeftRight(4, 15, 45))), 2, 3, 0,
                  0, {1650, 1200, 1650, 1200, 750, 1200, 750, 1200}},
        // Parent block (5, 1) of 20, child block (30, 2) of 10, the rest noise.
        CrossCase{"UniformParentUniformChild",
                  Both(160, 32, 32, 32, Uniform(20), Patch(240, 16, 8, 8, Uniform(10))), 5, 1, 30, 2,
                  {200, 200, 200, 200, 200, 200, 200, 200}}),
    [](const auto& info) { return std::string(info.param.name); });

// Where cell (u, v) lands for every signed byte, written as the list of cases that a
// stored document can carry (not as the rule the model evaluates).
CellPlace LandingByCase(int o, int u, int v, int n)
{
    const int mu = n - 1 - u;
    const int mv = n - 1 - v;
    const bool odd = o % 2 != 0;
    if (o < 0)
        return odd ? CellPlace{v, u} : CellPlace{u, v};
    if (o <= 7) {
        switch (o) {
        case 0:
        case 2: return {u, v};
        case 1: return {v, u};
        case 4:
        case 6: return {mu, v};
        default: return {v, mu};  // 3, 5, 7
        }
    }
    if (o <= 99)
        return odd ? CellPlace{v, mu} : CellPlace{mu, v};
    if (o == 100 || o == 102)
        return {u, mv};
    if (o == 101)
        return {mv, u};
    return odd ? CellPlace{mv, mu} : CellPlace{mu, mv};
}

// The cross mean with single-precision running sums: cell columns outer, rows inner,
// each cell's pixel sum paired with the child pixel it lands on.
double ReferenceCrossMean(const CDib& image, int pl, int cl, int dx, int dy, int rx, int ry, int o)
{
    const int pw = 256 >> pl;
    const int n = 256 >> cl;
    const int s = pw / n;
    float sum = 0;
    for (int u = 0; u < n; ++u)
        for (int v = 0; v < n; ++v) {
            float t = 0;
            for (int k = 0; k < s; ++k)
                for (int l = 0; l < s; ++l)
                    t = static_cast<float>(t + static_cast<double>(image.PixelAt(dx * pw + u * s + k, dy * pw + v * s + l)));
            const CellPlace at = LandingByCase(o, u, v, n);
            sum = static_cast<float>(sum + static_cast<double>(image.PixelAt(rx * n + at.column, ry * n + at.row)) * t);
        }
    return static_cast<double>(sum) / pw / pw;
}

// On noise every rearrangement gives its own value, so a wrong landing place for
// any byte shows.
TEST(CrossMeanEveryCode, FollowsTheOrientationOfEverySignedByte)
{
    CDib image;
    test::MakeRandomImage(image, 7);
    struct Geometry {
        int pl, cl, dx, dy, rx, ry;
    };
    for (const Geometry g : {Geometry{3, 5, 6, 1, 9, 27}, Geometry{2, 4, 1, 3, 15, 0}, Geometry{4, 4, 2, 9, 12, 5},
                             Geometry{5, 7, 31, 30, 3, 127}}) {
        CIFSM model;
        Build(model, g.pl, g.cl);
        CMapping m(g.dx, g.dy, g.rx, g.ry, 0);
        for (int o = -128; o <= 127; ++o) {
            m.m_nOrientation = static_cast<std::int8_t>(o);
            EXPECT_EQ(model.CrossMean(&m, &image), ReferenceCrossMean(image, g.pl, g.cl, g.dx, g.dy, g.rx, g.ry, o))
                << "levels " << g.pl << "," << g.cl << " code " << o;
        }
    }
}

// ---------------------------------------------------------------------------------
// The statistics pass

// The power mean of order p over the w x w pixels at (x0, y0), summed column by
// column in single precision.
float PlainPowerMean(const CDib& image, int p, int x0, int y0, int w)
{
    float sum = 0;
    for (int i = 0; i < w; ++i)
        for (int j = 0; j < w; ++j)
            sum = static_cast<float>(sum + std::pow(static_cast<double>(image.PixelAt(x0 + i, y0 + j)), p));
    return static_cast<float>(std::pow(static_cast<double>(sum) / w / w, 1.0 / p));
}

class StatisticsPass : public ::testing::TestWithParam<std::pair<int, int>> {};

// Every entry of every table, for every block of both grids: the parent tables hold
// the full-resolution moments, the child tables the moments of the child block's own
// pixels, up to child level 8 (256 x 256 blocks of one pixel).
TEST_P(StatisticsPass, FillsEveryBlockOfBothGrids)
{
    const auto [pl, cl] = GetParam();
    CIFSM model;
    Build(model, pl, cl);
    CDib image;
    test::MakeRandomImage(image, 1000 + pl * 10 + cl);
    const BlockStatistics stats = ComputeBlockStatistics(model, image);

    const int parents = 1 << pl;
    const int children = 1 << cl;
    ASSERT_GE(stats.parentRows, parents);
    ASSERT_GE(stats.childRows, children);
    const std::size_t parentSize = static_cast<std::size_t>(parents - 1) * stats.parentRows + parents;
    const std::size_t childSize = static_cast<std::size_t>(children - 1) * stats.childRows + children;
    ASSERT_GE(stats.parentMean.size(), parentSize);
    ASSERT_GE(stats.parentRms.size(), parentSize);
    ASSERT_GE(stats.childMean.size(), childSize);
    ASSERT_GE(stats.childRms.size(), childSize);

    int wrong = 0;
    auto check = [&](const char* table, int x, int y, float got, float want) {
        if (got != want && ++wrong <= 5)
            ADD_FAILURE() << table << " (" << x << ", " << y << "): " << got << " instead of " << want;
    };
    const int pw = 256 >> pl;
    for (int x = 0; x < parents; ++x)
        for (int y = 0; y < parents; ++y) {
            check("parent mean", x, y, stats.ParentMean(x, y), PlainPowerMean(image, 1, x * pw, y * pw, pw));
            check("parent rms", x, y, stats.ParentRms(x, y), PlainPowerMean(image, 2, x * pw, y * pw, pw));
        }
    const int cw = 256 >> cl;
    for (int x = 0; x < children; ++x)
        for (int y = 0; y < children; ++y) {
            check("child mean", x, y, stats.ChildMean(x, y), PlainPowerMean(image, 1, x * cw, y * cw, cw));
            check("child rms", x, y, stats.ChildRms(x, y), PlainPowerMean(image, 2, x * cw, y * cw, cw));
        }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, StatisticsPass,
                         ::testing::Values(std::pair{3, 5}, std::pair{0, 0}, std::pair{1, 6}, std::pair{0, 7},
                                           std::pair{7, 7}, std::pair{2, 8}, std::pair{8, 8}),
                         [](const auto& info) {
                             return "Parent" + std::to_string(info.param.first) + "Child" +
                                    std::to_string(info.param.second);
                         });

}  // namespace
