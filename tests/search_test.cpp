// The transform search: the fitted entries and total error of known images, the
// rule for blocks without an accepted candidate, progress, refusals, and an
// independent straightforward search compared entry for entry and bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "coding/Search.h"
#include "image/BmpWrite.h"
#include "image/Dib.h"
#include "model/IFSM.h"
#include "support/TestSupport.h"

namespace {

using ImageMaker = std::function<void(CDib&)>;

void Build(CIFSM& model, int parentLevel, int childLevel)
{
    model.m_nParentLevel = parentLevel;
    model.m_nChildLevel = childLevel;
    ASSERT_TRUE(model.RebuildGrid());
}

// Puts a transform into every entry that no search would produce, so that an entry
// the search forgets to write shows.
void Scramble(CIFSM& model)
{
    for (int k = 0; k < model.GetMappingCount(); ++k) {
        CMapping& m = *model.m_mappings[k];
        m.m_nDomainX = static_cast<std::int16_t>(model.m_nParentCols - 1 - k % model.m_nParentCols);
        m.m_nDomainY = static_cast<std::int16_t>(model.m_nParentRows - 1);
        m.m_nOrientation = 6;
        model.m_glMaps[k]->m_nContrast = 1234 + k;
        model.m_glMaps[k]->m_nBrightness = -7;
    }
}

struct Entry {
    int domainX, domainY, code;
    std::int32_t contrast;
    std::int16_t brightness;
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e)
{
    return os << "domain (" << e.domainX << ", " << e.domainY << ") code " << e.code << " contrast " << e.contrast
              << " brightness " << e.brightness;
}

Entry EntryOf(const CIFSM& model, int k)
{
    const CMapping& m = *model.m_mappings[k];
    const CGLMap& g = *model.m_glMaps[k];
    return {m.m_nDomainX, m.m_nDomainY, m.m_nOrientation, g.m_nContrast, g.m_nBrightness};
}

// Compares every entry with want(k), and that the child block positions stayed;
// reports the first few differences only.
void ExpectEntries(const CIFSM& model, const std::function<Entry(int k)>& want)
{
    int wrong = 0;
    for (int k = 0; k < model.GetMappingCount(); ++k) {
        const CMapping& m = *model.m_mappings[k];
        const int rx = k % model.m_nChildCols;
        const int ry = k / model.m_nChildCols;
        const Entry got = EntryOf(model, k);
        const Entry expected = want(k);
        if ((got != expected || m.m_nRangeX != rx || m.m_nRangeY != ry) && ++wrong <= 5)
            ADD_FAILURE() << "entry " << k << " child block (" << rx << ", " << ry << ") at (" << m.m_nRangeX << ", "
                          << m.m_nRangeY << "): " << got << ", expected " << expected;
    }
    EXPECT_EQ(wrong, 0) << "entries differ";
}

std::uint32_t Bits(float f)
{
    return std::bit_cast<std::uint32_t>(f);
}

// ---------------------------------------------------------------------------------
// A straightforward search, written out step by step: every fitted quantity is
// rounded to single precision where it is formed, the arithmetic between is double.

float F(double v)
{
    return static_cast<float>(v);
}

// Truncation toward zero; values that do not fit (or NaN) give the smallest int32.
std::int32_t Trunc(double v)
{
    if (std::isnan(v) || v <= -2147483649.0 || v >= 2147483648.0)
        return INT32_MIN;
    return static_cast<std::int32_t>(std::trunc(v));
}

struct Reference {
    std::vector<Entry> entries;
    float total = 0;
};

Reference ReferenceSearch(const CDib& image, int pl, int cl, SearchOptions options)
{
    std::vector<int> pixel(256 * 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            pixel[y * 256 + x] = static_cast<int>(image.PixelAt(x, y));
    auto at = [&](int x, int y) { return static_cast<double>(pixel[y * 256 + x]); };

    const int parents = 1 << pl;
    const int children = 1 << cl;
    const int pw = 256 / parents;
    const int n = 256 / children;
    const int shrink = pw / n;

    // Parent moments over the full-resolution block; child moments weighted by the
    // shrink area and divided by the parent block's sides.
    auto powerMean = [&](int p, int x0, int y0, int side, double weight) {
        float sum = 0;
        for (int i = 0; i < side; ++i)
            for (int j = 0; j < side; ++j)
                sum = F(sum + weight * std::pow(at(x0 + i, y0 + j), static_cast<double>(p)));
        return F(std::pow(static_cast<double>(sum) / pw / pw, 1.0 / p));
    };
    std::vector<float> pMean(parents * parents), pRms(parents * parents);
    for (int x = 0; x < parents; ++x)
        for (int y = 0; y < parents; ++y) {
            pMean[x * parents + y] = powerMean(1, x * pw, y * pw, pw, 1.0);
            pRms[x * parents + y] = powerMean(2, x * pw, y * pw, pw, 1.0);
        }
    std::vector<float> cMean(children * children), cRms(children * children);
    for (int x = 0; x < children; ++x)
        for (int y = 0; y < children; ++y) {
            cMean[x * children + y] = powerMean(1, x * n, y * n, n, double(shrink * shrink));
            cRms[x * children + y] = powerMean(2, x * n, y * n, n, double(shrink * shrink));
        }

    // Pixel sums of every shrunk cell. They stay below 2^24, so a single-precision
    // running sum forms them exactly in any order.
    const int cells = parents * n;
    std::vector<double> cellSum(cells * cells, 0.0);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            cellSum[(y / shrink) * cells + x / shrink] += at(x, y);

    // (column, row) in the child block of cell (u, v) under the codes 0..7.
    auto land = [n](int code, int u, int v) -> std::pair<int, int> {
        switch (code) {
        case 0:
        case 2: return {u, v};
        case 1: return {v, u};
        case 4:
        case 6: return {n - 1 - u, v};
        default: return {v, n - 1 - u};
        }
    };
    auto crossMean = [&](int dx, int dy, int rx, int ry, int code) {
        float sum = 0;
        for (int u = 0; u < n; ++u)
            for (int v = 0; v < n; ++v) {
                const double t = cellSum[(dy * n + v) * cells + dx * n + u];
                const auto [col, row] = land(code, u, v);
                sum = F(sum + at(rx * n + col, ry * n + row) * t);
            }
        return static_cast<double>(sum) / pw / pw;
    };

    Reference ref;
    for (int k = 0; k < children * children; ++k) {
        const int rx = k % children;
        const int ry = k / children;
        const float Cm = cMean[rx * children + ry];
        const float Cr = cRms[rx * children + ry];
        float best = 9999999.0f;
        bool accepted = false;
        float bs = 0, bo = 0;
        int bcode = 0, bx = 0, by = 0;
        const int xEnd = options.findBestParent ? parents : 1;
        const int yEnd = options.findBestParent ? parents : 1;
        for (int px = 0; px < xEnd; ++px)
            for (int py = 0; py < yEnd; ++py) {
                const int x = options.findBestParent ? px : rx / shrink;
                const int y = options.findBestParent ? py : ry / shrink;
                const float Pm = pMean[x * parents + y];
                const float Pr = pRms[x * parents + y];
                const float Q = F(double(Pr) * Pr);
                const float V = F(Q - double(Pm) * Pm);
                const int codes = options.findBestOrientation ? 8 : 1;
                for (int r = 0; r < codes; ++r) {
                    const float X = F(crossMean(x, y, rx, ry, r));
                    const float s = F((X - double(Cm) * Pm) / V);
                    const float o = F((double(Cm) * Pr * Pr - double(X) * Pm) / V);
                    const double sd = s, od = o;
                    const float W = F(((od * od - 2 * sd * X) - 2 * od * Cm) + sd * (sd * Q + 2 * od * Pm));
                    const float E = F(double(Cr) * Cr + W);
                    if (E < best && V != 0) {
                        ref.total = F(double(ref.total) + E);
                        best = E;
                        bs = s;
                        bo = o;
                        bcode = r;
                        bx = x;
                        by = y;
                        accepted = true;
                    }
                }
            }
        if (!accepted) {
            bs = 0;
            bo = Cm;
            bcode = 0;
            bx = rx / shrink;
            by = ry / shrink;
        }
        ref.entries.push_back({bx, by, bcode, Trunc(double(bs) * 1000.0),
                               static_cast<std::int16_t>(static_cast<std::uint16_t>(Trunc(bo)))});
    }
    return ref;
}

// ---------------------------------------------------------------------------------
// Images

// Default geometry: 0 everywhere except parent block (2, 3), whose left 16 columns
// are 10 and right 16 columns 70, and child block (0, 0), whose left 4 columns are 15
// and right 4 columns 45.
void TwoBlockImage(CDib& image)
{
    test::MakeImage(image, [](int x, int y) {
        if (x >= 64 && x < 96 && y >= 96 && y < 128)
            return x < 80 ? 10 : 70;
        if (x < 8 && y < 8)
            return x < 4 ? 15 : 45;
        return 0;
    });
}

ImageMaker Random(std::uint32_t seed)
{
    return [seed](CDib& image) { test::MakeRandomImage(image, seed); };
}

ImageMaker Pattern(std::function<int(int, int)> f)
{
    return [f](CDib& image) { test::MakeImage(image, f); };
}

ImageMaker Uniform(int g)
{
    return [g](CDib& image) { MakeBlankImage(image, g); };
}

// ---------------------------------------------------------------------------------
// Known images

class TwoBlockSearch : public ::testing::TestWithParam<bool> {};

// Child block (0, 0) accepts parent block (0, 0) (error about 213.158) and then the
// exact fit from parent block (2, 3); every other child block is uniform and fitted
// from parent block (0, 0), the first one with any variance, with error 0. Codes
// beyond 0 add nothing here, so both widths give the same result.
TEST_P(TwoBlockSearch, EntriesAndTotalError)
{
    CIFSM model;
    Scramble(model);
    CDib image;
    TwoBlockImage(image);
    const SearchResult result = FindTransform(model, image, {true, GetParam()});
    ASSERT_TRUE(result.ok) << result.reason;
    EXPECT_EQ(result.totalError, 213.15787f);
    EXPECT_EQ(FormatTotalError(result.totalError), "Total Error = 213");
    ExpectEntries(model, [](int k) -> Entry {
        if (k == 0)
            return {2, 3, 0, 500, 10};
        const int rx = k % 32;
        const int ry = k / 32;
        // Parent block (2, 3) covers child columns 8..11 and rows 12..15.
        std::int16_t gray = 0;
        if (rx >= 8 && rx < 12 && ry >= 12 && ry < 16)
            gray = rx < 10 ? 10 : 70;
        return {0, 0, 0, 0, gray};
    });
    const Reference ref = ReferenceSearch(image, 3, 5, {true, GetParam()});
    EXPECT_EQ(Bits(ref.total), Bits(result.totalError));
}

INSTANTIATE_TEST_SUITE_P(Widths, TwoBlockSearch, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "AllCodes" : "CodeZeroOnly"; });

// Without the best parent search each child block meets only the parent block that
// contains it: child block (13, 30) meets parent block (3, 7).
TEST(TransformSearch, WithoutBestParentEveryBlockUsesItsContainingParent)
{
    CIFSM model;
    Scramble(model);
    CDib image;
    test::MakeRandomImage(image, 21);
    ASSERT_TRUE(FindTransform(model, image, {false, true}).ok);
    EXPECT_EQ(EntryOf(model, 30 * 32 + 13).domainX, 3);
    EXPECT_EQ(EntryOf(model, 30 * 32 + 13).domainY, 7);
    for (int k = 0; k < model.GetMappingCount(); ++k) {
        const CMapping& m = *model.m_mappings[k];
        ASSERT_EQ(m.m_nDomainX, m.m_nRangeX / 4) << "entry " << k;
        ASSERT_EQ(m.m_nDomainY, m.m_nRangeY / 4) << "entry " << k;
    }
}

// Codes 2, 5, 6 and 7 always tie with 0, 3, 4 and 3, tried before them, so they are
// never stored; without the orientation search only code 0 is.
TEST(TransformSearch, StoredCodesAreTheFourDistinctRearrangements)
{
    struct Case {
        int pl, cl;
        SearchOptions options;
        std::uint32_t seed;
        std::set<int> allowed;
    };
    const std::set<int> four{0, 1, 3, 4};
    for (const Case& c : {Case{3, 5, {false, true}, 31, four}, Case{3, 5, {false, true}, 32, four},
                          Case{1, 3, {true, true}, 33, four}, Case{1, 3, {true, false}, 34, {0}}}) {
        CIFSM model;
        Build(model, c.pl, c.cl);
        Scramble(model);
        CDib image;
        test::MakeRandomImage(image, c.seed);
        ASSERT_TRUE(FindTransform(model, image, c.options).ok);
        std::set<int> used;
        for (int k = 0; k < model.GetMappingCount(); ++k)
            used.insert(model.m_mappings[k]->m_nOrientation);
        EXPECT_EQ(used, c.allowed) << "seed " << c.seed;
    }
}

// A child block without an accepted candidate (every parent block it may use is
// flat) gets its containing parent block, code 0, contrast 0 and its own mean as
// brightness, and adds nothing to the total.
TEST(TransformSearch, BlocksWithoutAcceptedCandidateKeepTheirOwnMean)
{
    struct Case {
        const char* name;
        int pl, cl;
        SearchOptions options;
        ImageMaker image;
        bool flatEverywhere;
    };
    // Noise in parent block (0, 0) of the default grid, gray 77 elsewhere: the blocks
    // after the first accepted one must not inherit its candidate.
    const ImageMaker partlyFlat = Pattern([](int x, int y) { return x < 32 && y < 32 ? (x * 131 + y * 17) & 0xFF : 77; });
    const Case cases[] = {
        {"uniform 128, default grid", 3, 5, {false, false}, Uniform(128), true},
        {"uniform 128, every parent and code", 1, 3, {true, true}, Uniform(128), true},
        {"uniform 0, one block", 0, 0, {true, true}, Uniform(0), true},
        {"one-pixel parent blocks", 8, 8, {false, true}, Random(41), true},
        {"flat outside parent block (0, 0)", 3, 5, {false, true}, partlyFlat, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CIFSM model;
        Build(model, c.pl, c.cl);
        Scramble(model);
        CDib image;
        c.image(image);
        const SearchResult result = FindTransform(model, image, c.options);
        ASSERT_TRUE(result.ok) << result.reason;
        if (c.flatEverywhere)
            EXPECT_EQ(Bits(result.totalError), Bits(0.0f));
        else
            EXPECT_GT(result.totalError, 0.0f);
        const int n = 256 >> c.cl;
        const int shrink = model.m_nShrinkX;
        ExpectEntries(model, [&](int k) -> Entry {
            const int rx = k % model.m_nChildCols;
            const int ry = k / model.m_nChildCols;
            if (!c.flatEverywhere && rx < 4 && ry < 4)
                return EntryOf(model, k);  // fitted from noise: compared with the reference elsewhere
            return {rx / shrink, ry / shrink, 0, 0, static_cast<std::int16_t>(image.PixelAt(rx * n, ry * n))};
        });
    }
}

// ---------------------------------------------------------------------------------
// Progress

TEST(TransformSearch, ReportsProgressAfterEveryBlockInWholePercent)
{
    struct Case {
        int pl, cl;
        std::vector<std::pair<int, int>> spots;  // block index, percent after it
    };
    for (const Case& c : {Case{3, 5, {{0, 0}, {10, 0}, {11, 1}, {512, 50}, {1023, 99}}}, Case{0, 0, {{0, 0}}},
                          Case{5, 7, {{163, 0}, {164, 1}, {16383, 99}}}}) {
        CIFSM model;
        Build(model, c.pl, c.cl);
        CDib image;
        test::MakeRandomImage(image, 51);
        const int n = model.GetMappingCount();
        std::vector<int> percent;
        const SearchResult result = FindTransform(model, image, {}, [&](int k, int total, int p) {
            EXPECT_EQ(k, static_cast<int>(percent.size()));
            EXPECT_EQ(total, n);
            percent.push_back(p);
        });
        ASSERT_TRUE(result.ok);
        ASSERT_EQ(static_cast<int>(percent.size()), n);
        for (const auto& [k, p] : c.spots)
            EXPECT_EQ(percent[k], p) << "after block " << k << " of " << n;
        // With a power-of-two count, (k / n) x 100 is exact before truncation.
        for (int k = 0; k < n; ++k)
            ASSERT_EQ(percent[k], k * 100 / n) << "after block " << k;
    }
}

// ---------------------------------------------------------------------------------
// Refusals

TEST(TransformSearch, RefusesATargetThatIsNotA256By256EightBitImage)
{
    struct Case {
        const char* name;
        std::function<void(CDib&)> make;
    };
    const Case cases[] = {
        {"empty buffer", [](CDib&) {}},
        {"described without pixels", [](CDib& d) { d.Describe(256, 256, 8); }},
        {"128 x 128", [](CDib& d) { d.Describe(128, 128, 8); d.AllocateBits(); }},
        {"256 x 128", [](CDib& d) { d.Describe(256, 128, 8); d.AllocateBits(); }},
        {"top-down rows",
         [](CDib& d) {
             d.Describe(256, 256, 8);
             d.AllocateBits();
             d.m_pInfo->biHeight = -256;
         }},
        {"24 bits per pixel", [](CDib& d) { d.Describe(256, 256, 24); d.AllocateBits(); }},
        {"4 bits per pixel", [](CDib& d) { d.Describe(256, 256, 4); d.AllocateBits(); }},
        {"short pixel block",
         [](CDib& d) {
             d.Describe(256, 256, 8);
             d.m_pInfo->biSizeImage = 65535;
             d.DeriveLayout();
             d.AllocateBits();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CIFSM model;
        Scramble(model);
        std::vector<Entry> before;
        for (int k = 0; k < model.GetMappingCount(); ++k)
            before.push_back(EntryOf(model, k));
        CDib image;
        c.make(image);
        int calls = 0;
        const SearchResult result = FindTransform(model, image, {true, true}, [&](int, int, int) { ++calls; });
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.reason.empty());
        EXPECT_EQ(calls, 0);
        ExpectEntries(model, [&](int k) { return before[k]; });
    }
}

TEST(TransformSearch, TotalErrorIsShownTruncatedTowardZero)
{
    const std::pair<float, const char*> cases[] = {
        {213.15787f, "Total Error = 213"}, {0.999f, "Total Error = 0"},  {-0.5f, "Total Error = 0"},
        {-2.7f, "Total Error = -2"},       {3e9f, "Total Error = -2147483648"},
    };
    for (const auto& [total, text] : cases)
        EXPECT_EQ(FormatTotalError(total), text) << total;
}

// ---------------------------------------------------------------------------------
// The search against the straightforward one

struct ReferenceCase {
    const char* name;
    int pl, cl;
    ImageMaker image;
    std::vector<SearchOptions> options;
};

const std::vector<SearchOptions> kAllOptions{{false, false}, {false, true}, {true, false}, {true, true}};
const std::vector<SearchOptions> kWithoutBestParent{{false, false}, {false, true}};

void PrintTo(const ReferenceCase& c, std::ostream* os)
{
    *os << c.name;
}

class SearchMatchesReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(SearchMatchesReference, EveryEntryAndTheTotalBitForBit)
{
    const ReferenceCase& c = GetParam();
    CDib image;
    c.image(image);
    for (const SearchOptions& options : c.options) {
        SCOPED_TRACE("best parent " + std::to_string(options.findBestParent) + ", best orientation " +
                     std::to_string(options.findBestOrientation));
        CIFSM model;
        Build(model, c.pl, c.cl);
        Scramble(model);
        const SearchResult result = FindTransform(model, image, options);
        ASSERT_TRUE(result.ok) << result.reason;
        const Reference ref = ReferenceSearch(image, c.pl, c.cl, options);
        ASSERT_EQ(static_cast<int>(ref.entries.size()), model.GetMappingCount());
        EXPECT_EQ(Bits(result.totalError), Bits(ref.total)) << result.totalError << " instead of " << ref.total;
        ExpectEntries(model, [&](int k) { return ref.entries[k]; });
    }
}

// The cost of a search grows with the child blocks, the parent blocks tried and the
// codes; the widest searches run on the smaller grids.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchMatchesReference,
    ::testing::Values(
        ReferenceCase{"Random_2_4", 2, 4, Random(101), kAllOptions},
        ReferenceCase{"Random_0_3", 0, 3, Random(102), kAllOptions},
        ReferenceCase{"Random_1_3", 1, 3, Random(103), kAllOptions},
        ReferenceCase{"Random_0_0", 0, 0, Random(104), kAllOptions},
        ReferenceCase{"Random_3_5", 3, 5, Random(105), {{false, false}, {false, true}, {true, false}}},
        ReferenceCase{"Random_4_4", 4, 4, Random(106), {{false, false}, {false, true}, {true, false}}},
        ReferenceCase{"Random_5_7", 5, 7, Random(107), kWithoutBestParent},
        ReferenceCase{"Random_6_8", 6, 8, Random(108), kWithoutBestParent},
        ReferenceCase{"Random_7_8", 7, 8, Random(109), kWithoutBestParent},
        // Rounded sums give uniform blocks a small negative variance, so their
        // candidates are accepted.
        ReferenceCase{"Uniform129_3_5", 3, 5, Uniform(129), {{false, false}, {false, true}}},
        ReferenceCase{"Uniform129_1_3", 1, 3, Uniform(129), kAllOptions},
        // Many exact ties between codes and between parent blocks.
        ReferenceCase{"Checker_1_3", 1, 3, Pattern([](int x, int y) { return ((x / 4 + y / 4) % 2) * 200 + 20; }),
                      kAllOptions},
        ReferenceCase{"Gradient_1_3", 1, 3, Pattern([](int x, int y) { return (x + 2 * y) & 0xFF; }), kAllOptions},
        ReferenceCase{"Rings_3_5", 3, 5,
                      Pattern([](int x, int y) { return ((x - 128) * (x - 128) + (y - 128) * (y - 128)) / 64 & 0xFF; }),
                      {{false, true}, {true, false}}},
        ReferenceCase{"PartlyFlat_3_5", 3, 5,
                      Pattern([](int x, int y) { return x < 32 && y < 32 ? (x * 131 + y * 17) & 0xFF : 77; }),
                      kWithoutBestParent}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
