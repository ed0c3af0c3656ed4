// The block-code model: geometry for every level pair, the seeded initial transform,
// rebuilding and its refusal of bad levels, the orientation rule for every signed
// byte, and the gray-level map.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/IFSM.h"
#include "platform/Crt.h"
#include "platform/Object.h"
#include "support/ModelState.h"

namespace {

using test::EntryOf;
using test::EntryValues;
using test::ModelState;
using test::StateOf;

// The runtime generator written out here, so the seeded brightness values are checked
// against an independent copy: state = state * 214013 + 2531011, value = bits 16..30.
std::vector<int> BrightnessFromSeed300(int count)
{
    std::vector<int> out;
    // The state is unsigned 32-bit, so the product wraps modulo 2^32 as the recurrence needs. The
    // first step gives 300 * 214013 + 2531011 = 66734911, whose upper bits are 1018, and 1018 *
    // 127 / 32768 truncates to 3, the brightness expected of entry 0 below.
    std::uint32_t state = 300;
    for (int i = 0; i < count; ++i) {
        state = state * 214013u + 2531011u;
        int r = static_cast<int>((state >> 16) & 0x7FFF);
        out.push_back(r * 127 / 32768);  // floor(r * 127 / 32768), 0..126
    }
    return out;
}

// Blocks per side and block side in pixels for levels 0..8.
constexpr int kBlocksPerSide[9] = {1, 2, 4, 8, 16, 32, 64, 128, 256};
// At every level the block count and the block side multiply to 256, the picture's side.
constexpr int kBlockSide[9] = {256, 128, 64, 32, 16, 8, 4, 2, 1};

}  // namespace

// ---------------------------------------------------------------------------------
// Construction and the initial transform

TEST(ModelBuild, NewModelHasTheDefaultGeometryAndSeededEntries)
{
    const std::vector<int> brightness = BrightnessFromSeed300(1024);
    CrtSrand(12345);  // whatever the generator held before, the build reseeds it
    CIFSM m;
    // The order is parent and child level, parent columns and rows, child columns and rows,
    // picture sides, parent block sides, child block sides, the shrink factor in x and y, and the
    // entry count. For levels 3 and 5 the shrink is 32 / 8 = 4 and the count 32 * 32 = 1024.
    EXPECT_EQ(StateOf(m).geometry,
              (std::vector<int>{3, 5, 8, 8, 32, 32, 256, 256, 32, 32, 8, 8, 4, 4, 1024}));
    ASSERT_EQ(m.GetMappingCount(), 1024);

    struct Expected {
        int k;
        // The values run parent block x and y, child block x and y, orientation, contrast,
        // brightness.
        EntryValues e;
    };
    // The first ten brightness values are literals, so they do not depend on the helper above.
    // Entry 4 is the first in parent column 1, because 4 / 4 = 1, and entry 1023 is child (31, 31)
    // in parent (7, 7).
    const Expected expected[] = {
        {0, {0, 0, 0, 0, 0, 500, 3}},     {1, {0, 0, 1, 0, 0, 500, 81}},
        {2, {0, 0, 2, 0, 0, 500, 25}},    {3, {0, 0, 3, 0, 0, 500, 48}},
        {4, {1, 0, 4, 0, 0, 500, 89}},    {5, {1, 0, 5, 0, 0, 500, 39}},
        {6, {1, 0, 6, 0, 0, 500, 95}},    {7, {1, 0, 7, 0, 0, 500, 23}},
        {8, {2, 0, 8, 0, 0, 500, 61}},    {9, {2, 0, 9, 0, 0, 500, 82}},
        {32, {0, 0, 0, 1, 0, 500, brightness[32]}},
        {1023, {7, 7, 31, 31, 0, 500, brightness[1023]}},
    };
    for (const auto& [k, e] : expected)
        EXPECT_EQ(EntryOf(m, k), e) << "entry " << k;
}

TEST(ModelBuild, EveryValidLevelPairGivesItsGeometryAndInitialEntries)
{
    // Level 8 has 256 x 256 = 65536 entries. Each build starts again from the same seed, so a
    // smaller grid uses the front of this one list.
    const std::vector<int> brightness = BrightnessFromSeed300(65536);
    // One model goes through all the pairs, so each rebuild must also replace whatever the
    // previous, larger or smaller grid left.
    CIFSM m;
    for (int p = 0; p <= 8; ++p) {
        // A child block is never larger than its parent block, so c starts at p. Equal levels are
        // valid and give a shrink of 1.
        for (int c = p; c <= 8; ++c) {
            SCOPED_TRACE("parent level " + std::to_string(p) + ", child level " + std::to_string(c));
            m.m_nParentLevel = p;
            m.m_nChildLevel = c;
            std::string reason;
            ASSERT_TRUE(m.RebuildGrid(&reason)) << reason;
            const int shrink = kBlockSide[p] / kBlockSide[c];
            EXPECT_EQ(StateOf(m).geometry,
                      (std::vector<int>{p, c, kBlocksPerSide[p], kBlocksPerSide[p], kBlocksPerSide[c],
                                        kBlocksPerSide[c], 256, 256, kBlockSide[p], kBlockSide[p],
                                        kBlockSide[c], kBlockSide[c], shrink, shrink,
                                        kBlocksPerSide[c] * kBlocksPerSide[c]}));
            ASSERT_EQ(m.GetMappingCount(), kBlocksPerSide[c] * kBlocksPerSide[c]);
            const int cols = kBlocksPerSide[c];
            // Stops after five wrong entries, since one bad rule could otherwise report up to
            // 65536 failures for a pair.
            int mismatches = 0;
            for (int k = 0; k < m.GetMappingCount() && mismatches < 5; ++k) {
                const int x = k % cols, y = k / cols;
                // Entries run row by row over the child blocks. At levels 3 and 5, k = 70 is child
                // (6, 2), which lies in parent (1, 0).
                const EntryValues want{x / shrink, y / shrink, x, y, 0, 500, brightness[k]};
                if (EntryOf(m, k) != want) {
                    ++mismatches;
                    ADD_FAILURE() << "entry " << k << " differs from the initial entry";
                }
            }
            // Built at these levels from the start: the same model.
            EXPECT_TRUE(StateOf(CIFSM(p, c)) == StateOf(m));
        }
    }
}

TEST(ModelBuild, RebuildGridDiscardsTheTransformAndReseeds)
{
    const ModelState fresh = StateOf(CIFSM());
    CIFSM m;
    for (int k = 0; k < m.GetMappingCount(); ++k) {
        // With parent columns 0..7, 7 - x is again a valid column and never equals x, so every
        // entry really changes. The fit below also moves every contrast from 500 to -250.
        m.m_mappings[k]->m_nDomainX = static_cast<std::int16_t>(7 - m.m_mappings[k]->m_nDomainX);
        m.m_mappings[k]->m_nOrientation = static_cast<std::int8_t>(k % 8);
        m.m_glMaps[k]->SetFit(-0.25f, static_cast<float>(k));
    }
    // A build elsewhere at other levels and draws in between must not matter.
    m.m_nParentLevel = 1;
    m.m_nChildLevel = 7;
    ASSERT_TRUE(m.RebuildGrid());
    for (int i = 0; i < 17; ++i)
        CrtRand();
    // Only the levels are put back by hand; the entries, the geometry and the generator's position
    // must all come from the rebuild.
    m.m_nParentLevel = 3;
    m.m_nChildLevel = 5;
    ASSERT_TRUE(m.RebuildGrid());
    EXPECT_EQ(StateOf(m), fresh);
}

TEST(ModelBuild, RebuildGridRefusesLevelsOutsideTheValidRange)
{
    struct Levels {
        int parent, child;
    };
    // Some pairs break the order of the levels, as 6 and 5 do. Others, such as -1 and 5 or 9 and
    // 9, keep parent <= child and are caught only by the range 0..8. The huge values must be
    // refused before a block count is worked out from them, as 2^32 does not fit an int.
    const Levels bad[] = {{-1, 5}, {0, -1}, {3, 9}, {9, 9}, {6, 5}, {8, 7}, {1, 0},
                          {31, 31}, {3, 32}, {std::numeric_limits<int>::min(), 2},
                          {2, std::numeric_limits<int>::max()}};
    CIFSM m;
    // These levels differ from the defaults 3 and 5, so a refusal that fell back to a default
    // model would show in the comparison.
    m.m_nParentLevel = 2;
    m.m_nChildLevel = 6;
    ASSERT_TRUE(m.RebuildGrid());
    // Two values no fresh build produces: a refusal that quietly rebuilt at the old levels would
    // lose them.
    m.m_mappings[5]->m_nOrientation = -7;
    m.m_glMaps[9]->m_nContrast = -1234;
    const ModelState before = StateOf(m);
    for (const auto& [p, c] : bad) {
        SCOPED_TRACE("levels " + std::to_string(p) + ", " + std::to_string(c));
        EXPECT_FALSE(CIFSM::ValidLevels(p, c));
        m.m_nParentLevel = p;
        m.m_nChildLevel = c;
        std::string reason;
        EXPECT_FALSE(m.RebuildGrid(&reason));
        // Only the word is required, so the message can be reworded as long as it speaks of
        // levels.
        EXPECT_NE(reason.find("level"), std::string::npos) << "reason: " << reason;
        EXPECT_EQ(StateOf(m), before);  // levels put back, entries untouched
        // A constructor has no result to return, so the same refusal arrives as an exception.
        EXPECT_THROW(CIFSM(p, c), std::invalid_argument);
    }
    // The last refusal restored level 2 as the parent, so here the child level alone is wrong.
    m.m_nChildLevel = 9;
    EXPECT_FALSE(m.RebuildGrid());  // the reason is optional
    EXPECT_EQ(StateOf(m), before);
}

TEST(ModelBuild, ClassesAreCreatableByNameWithSchema313)
{
    for (const char* name : {"CIFSM", "CMapping", "CGLMap"}) {
        const CRuntimeClass* cls = CRuntimeClass::FromName(name);
        ASSERT_NE(cls, nullptr) << name;
        EXPECT_EQ(cls->m_wSchema, 313) << name;
        // The caller owns the created object, and the pointer deletes it at the end of each pass.
        std::unique_ptr<CObject> obj(cls->CreateObject());
        ASSERT_NE(obj, nullptr) << name;
        EXPECT_STREQ(obj->GetRuntimeClass()->m_lpszClassName, name);
    }
    // Creation by class takes no levels, so the model must come out already built at the default
    // ones.
    std::unique_ptr<CObject> model(RUNTIME_CLASS(CIFSM)->CreateObject());
    EXPECT_EQ(static_cast<CIFSM*>(model.get())->GetMappingCount(), 1024);
}

// ---------------------------------------------------------------------------------
// ResetDomain

TEST(ModelResetDomain, PointsAtTheParentBlockHoldingTheChildBlock)
{
    struct Case {
        int parent, child, rangeX, rangeY, domainX, domainY;
    };
    // The parent block is the child position divided by the shrink, rounded down. Levels 2 and 7
    // shrink by 64 / 2 = 32, so (127, 64) gives (3, 2). Levels 1 and 8 shrink by 128, so 127 and
    // 128 fall on either side of a block edge and give 0 and 1.
    const Case cases[] = {
        {3, 5, 13, 30, 3, 7}, {3, 5, 0, 0, 0, 0},       {3, 5, 31, 31, 7, 7},
        {5, 5, 17, 4, 17, 4}, {0, 8, 255, 255, 0, 0},   {2, 7, 127, 64, 3, 2},
        {8, 8, 200, 13, 200, 13}, {1, 8, 127, 128, 0, 1},
    };
    CIFSM m;
    for (const Case& c : cases) {
        m.m_nParentLevel = c.parent;
        m.m_nChildLevel = c.child;
        ASSERT_TRUE(m.RebuildGrid());
        // The parent position 99, -5 is wrong for every case, so both coordinates must be
        // overwritten, while the child position and orientation 6 must survive. The mapping is not
        // one of the model's entries; the model supplies only its geometry.
        CMapping map(99, -5, c.rangeX, c.rangeY, 6);
        m.ResetDomain(&map);
        EXPECT_EQ(EntryValues({map.m_nDomainX, map.m_nDomainY, map.m_nRangeX, map.m_nRangeY, map.m_nOrientation, 0, 0}),
                  EntryValues({c.domainX, c.domainY, c.rangeX, c.rangeY, 6, 0, 0}))
            << "levels " << c.parent << ", " << c.child;
    }
}

// ---------------------------------------------------------------------------------
// Orientation codes

namespace {

// The arrangements the codes give, described by where cell (u, v) lands.
enum class Arrangement { Same, Diagonal, QuarterTurn, MirrorLR, MirrorTB, Code101, Code103, HalfTurn };

// Cells are given as column, then row, in an n x n block. With n = 3, QuarterTurn sends (0, 0) to
// (0, 2) and Code101 sends it to (2, 0).
CellPlace Place(Arrangement a, int u, int v, int n)
{
    switch (a) {
    case Arrangement::Same: return {u, v};
    case Arrangement::Diagonal: return {v, u};
    case Arrangement::QuarterTurn: return {v, n - 1 - u};
    case Arrangement::MirrorLR: return {n - 1 - u, v};
    case Arrangement::MirrorTB: return {u, n - 1 - v};
    case Arrangement::Code101: return {n - 1 - v, u};
    case Arrangement::Code103: return {n - 1 - v, n - 1 - u};
    case Arrangement::HalfTurn: return {n - 1 - u, n - 1 - v};
    }
    // No arrangement reaches this; a value without a case would give a cell outside the block and
    // so fail the comparison.
    return {-1, -1};
}

// What each stored byte does, by ranges of codes.
Arrangement ArrangementOf(int o)
{
    // The test is against 0 because the remainder of a negative odd number is -1 in C++, not 1.
    const bool odd = o % 2 != 0;
    if (o < 0)
        return odd ? Arrangement::Diagonal : Arrangement::Same;
    // The codes listed singly include the exceptions to the odd and even rules below: 1 and 2
    // differ from the other codes under 100, and 100 to 102 from those above.
    switch (o) {
    case 0: case 2: return Arrangement::Same;
    case 1: return Arrangement::Diagonal;
    case 3: case 5: case 7: return Arrangement::QuarterTurn;
    case 4: case 6: return Arrangement::MirrorLR;
    case 100: case 102: return Arrangement::MirrorTB;
    case 101: return Arrangement::Code101;
    default: break;
    }
    // Codes 8..99 get here, so 9 is a quarter turn and 98 a left-right mirror. From 103 up, odd
    // codes give Code103 and even ones the half turn.
    if (o < 100)
        return odd ? Arrangement::QuarterTurn : Arrangement::MirrorLR;
    return odd ? Arrangement::Code103 : Arrangement::HalfTurn;
}

}  // namespace

TEST(ModelOrientation, EverySignedByteFollowsItsArrangement)
{
    // The counter is an int, since a signed byte could not pass 127 to end the loop.
    for (int o = -128; o <= 127; ++o) {
        const Arrangement a = ArrangementOf(o);
        // Side 1 makes all arrangements coincide, 3 has a centre cell, and 256 is the parent block
        // of level 0.
        for (int n : {1, 2, 3, 8, 256}) {
            std::vector<int> hits(static_cast<std::size_t>(n) * n, 0);
            for (int v = 0; v < n; ++v) {
                for (int u = 0; u < n; ++u) {
                    const CellPlace got = OrientCell(o, u, v, n);
                    const CellPlace want = Place(a, u, v, n);
                    ASSERT_TRUE(got.column == want.column && got.row == want.row)
                        << "code " << o << ", n " << n << ", cell (" << u << ", " << v << ") landed at ("
                        << got.column << ", " << got.row << "), expected (" << want.column << ", "
                        << want.row << ")";
                    // The index is in range because the assertion above has already matched the
                    // cell to one inside the block.
                    ++hits[static_cast<std::size_t>(got.row) * n + got.column];
                }
            }
            for (int h : hits)
                ASSERT_EQ(h, 1) << "code " << o << " does not fill an " << n << " x " << n << " block once";
        }
    }
}

// ---------------------------------------------------------------------------------
// Gray-level map

TEST(ModelGLMap, ApplyTruncatesAndClamps)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        std::int32_t contrast;
        std::int16_t brightness;
        float v;
        int expected;
    };
    // The result is contrast * v * 0.001 + brightness, cut toward zero and then held to 0..255.
    // For contrast -1000, brightness 300 and v = 255 that is -255 + 300 = 45.
    const Case cases[] = {
        {500, 0, 255.0f, 127},     // 127.5 truncates
        {500, 3, 100.0f, 53},
        {-1000, 10, 10.5f, 0},     // -0.5
        {1500, 0, 200.0f, 255},
        {1000, 0, 254.99f, 254},
        {1000, 0, 255.0f, 255},
        {1000, -1, 1.0f, 0},
        {1000, 0, 1.5f, 1},
        {0, 254, 77.0f, 254},
        {0, 255, 0.0f, 255},
        {0, 256, 0.0f, 255},
        {0, 32767, 0.0f, 255},
        {1000, -32768, 255.0f, 0},
        {-1000, 300, 255.0f, 45},
        // The order of the products matters: c * v first, then * 0.001.
        {145, 0, 200.0f, 29},      // (145 * 0.001) * 200 is 28.999...
        {200, 0, 145.0f, 29},      // 200 * (145 * 0.001) is 28.999...
        {580, 0, 200.0f, 116},
        {std::numeric_limits<std::int32_t>::max(), 0, 255.0f, 255},
        {std::numeric_limits<std::int32_t>::min(), 0, 255.0f, 0},
        {std::numeric_limits<std::int32_t>::max(), -32768, 0.0f, 0},
        // Out-of-range and NaN sums convert to INT32_MIN, which clamps to 0.
        {500, 0, kNaN, 0},
        {500, 100, kInf, 0},
        {500, 100, -kInf, 0},
        {1000, 0, 3.0e9f, 0},
        {1000, 0, 2.0e9f, 255},    // 2e9 still fits
    };
    CGLMap g;
    for (const Case& c : cases) {
        g.m_nContrast = c.contrast;
        g.m_nBrightness = c.brightness;
        EXPECT_EQ(g.Apply(c.v), c.expected) << "contrast " << c.contrast << ", brightness " << c.brightness
                                            << ", v " << c.v;
    }
}

// Truncation makes this a strict check: a product that came out just below a whole number would
// lose a full gray level.
TEST(ModelGLMap, ApplyWithContrast1000IsTheIdentityOnGrayLevels)
{
    CGLMap g;
    g.m_nContrast = 1000;
    g.m_nBrightness = 0;
    for (int v = 0; v <= 255; ++v)
        ASSERT_EQ(g.Apply(static_cast<float>(v)), v);
}

TEST(ModelGLMap, SetFitTruncatesAndKeepsLow16BitsOfBrightness)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    struct Case {
        float s, o;
        std::int32_t contrast;
        std::int16_t brightness;
    };
    // Contrast is s * 1000 and brightness is o, both cut toward zero to 32 bits; brightness then
    // keeps its low 16 bits as a signed value. So 40000.2 becomes 40000 - 65536 = -25536, and
    // -32769 wraps round to 32767. Unlike Apply, nothing is clamped here.
    const Case cases[] = {
        {0.5f, 12.9f, 500, 12},
        {0.7f, -3.7f, 699, -3},        // 0.699999988 * 1000 in double
        {-0.7f, 3.7f, -699, 3},
        {0.001f, 0.0f, 1, 0},
        {0.0009999f, -0.99f, 0, 0},
        {0.0f, 40000.2f, 0, -25536},
        {0.0f, 65535.9f, 0, -1},
        {0.0f, -32769.0f, 0, 32767},
        {0.0f, 2147483520.0f, 0, -128},  // 0x7FFFFF80, the largest float below 2^31
        {2147483.0f, 0.0f, 2147483000, 0},
        {-2147483.5f, 0.0f, -2147483500, 0},
        // NaN and values outside the 32-bit range give INT32_MIN, whose low 16 bits are 0.
        {kNaN, kNaN, kMin, 0},
        {3.0e6f, 2147483648.0f, kMin, 0},
        {-3.0e6f, -2147483904.0f, kMin, 0},
        {0.0f, -2147483520.0f, 0, 128},      // 0x80000080
        {kInf, -kInf, kMin, 0},
        {0.0f, 1.0e10f, 0, 0},
        {0.0f, -1.0e10f, 0, 0},
    };
    CGLMap g;
    // The same map takes every case in turn, so each call must overwrite both fields, also where
    // the new value is 0.
    for (const Case& c : cases) {
        g.SetFit(c.s, c.o);
        EXPECT_EQ(g.m_nContrast, c.contrast) << "s " << c.s;
        EXPECT_EQ(g.m_nBrightness, c.brightness) << "o " << c.o;
    }
}
