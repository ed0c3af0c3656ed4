// The block inspector and the error map: mapped parent blocks against the decoding
// iteration, errors against whole-image sums and the search's own total, the words of
// every orientation code against the rule, transform counts, colours and the scale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "coding/BlockInspect.h"
#include "coding/ColourMap.h"
#include "coding/DecodeIteration.h"
#include "coding/ErrorMap.h"
#include "coding/Quality.h"
#include "coding/Search.h"
#include "image/BmpWrite.h"
#include "model/IFSM.h"
#include "support/TestSupport.h"

namespace {

// ASSERT_TRUE leaves only the function it stands in, so when the grid cannot be rebuilt the test
// is marked as failed but its caller carries on with the next statement.
void Rebuild(CIFSM& model, int parent, int child)
{
    model.m_nParentLevel = parent;
    model.m_nChildLevel = child;
    ASSERT_TRUE(model.RebuildGrid());
}

// Every entry from a seeded generator: any parent block, codes among 0..7, 100..107 and
// a few negative ones, contrast -1.5..1.5, brightness -60..200.
void Scramble(CIFSM& model, std::uint32_t seed)
{
    // A fixed seed gives the same entries on every run. Each draw has its own statement, which
    // keeps the order of draws fixed; adding or moving one changes every later value.
    std::mt19937 gen(seed);
    const int codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 100, 101, 103, 104, 105, 107, -1, -4, -100};
    for (int k = 0; k < model.GetMappingCount(); ++k) {
        CMapping& m = *model.m_mappings[k];
        // The remainder keeps the parent position inside the current grid, so the grid has to be
        // rebuilt before the entries are scrambled, not after.
        m.m_nDomainX = static_cast<std::int16_t>(gen() % model.m_nParentCols);
        m.m_nDomainY = static_cast<std::int16_t>(gen() % model.m_nParentRows);
        m.m_nOrientation = static_cast<std::int8_t>(codes[gen() % std::size(codes)]);
        // Contrast is stored in thousandths: a draw of 0 gives -1500, which stands for -1.5. The
        // cast to a signed type comes before the subtraction, because the generator's unsigned
        // result would wrap below zero.
        model.m_glMaps[k]->m_nContrast = static_cast<std::int32_t>(gen() % 3001) - 1500;
        model.m_glMaps[k]->m_nBrightness = static_cast<std::int16_t>(static_cast<int>(gen() % 261) - 60);
    }
}

// Cuts child block k out of an image, row by row. This is the order the inspector's own blocks are
// compared in, so swapping the loops would break the comparisons.
std::vector<std::uint8_t> BlockOf(const CIFSM& model, int k, const CDib& image)
{
    const CMapping& m = *model.m_mappings[k];
    const int w = model.m_nChildBlockW;
    const int h = model.m_nChildBlockH;
    std::vector<std::uint8_t> p;
    // The range position counts blocks, not pixels. With 8 x 8 blocks, the child at column 5, row
    // 1 starts at pixel (40, 8).
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.push_back(static_cast<std::uint8_t>(image.PixelAt(m.m_nRangeX * w + x, m.m_nRangeY * h + y)));
    return p;
}

// Uses the decoder as the reference: one step from the target is written by both engines, and each
// block the inspector maps must equal the same block cut from either result.
TEST(BlockInspector, MappedBlocksAreWhatTheDecodingIterationWrites)
{
    CDib target;
    test::MakeRandomImage(target, 7);
    // The pairs cover different ratios of parent to child size, including a single parent block
    // for the whole image (level 0) and parents no larger than their children (5/5).
    for (const auto& [parent, child] : {std::pair{3, 5}, {2, 4}, {4, 6}, {0, 3}, {5, 5}}) {
        SCOPED_TRACE(std::to_string(parent) + "/" + std::to_string(child));
        CIFSM model;
        Rebuild(model, parent, child);
        Scramble(model, static_cast<std::uint32_t>(parent * 10 + child));
        CDib plain;
        CDib fast;
        MakeBlankImage(plain);
        MakeBlankImage(fast);
        ASSERT_TRUE(model.Decode(target, plain));
        ASSERT_TRUE(DecodeIteration(model, target, fast, {Engine::Fast, 1}));

        BlockInspector inspector;
        ASSERT_TRUE(inspector.Load(model, target));
        std::uint64_t total = 0;
        for (int k = 0; k < model.GetMappingCount(); ++k) {
            // The collage pair takes both the parent and the child from the loaded target, which
            // is why the references above were decoded from the target too.
            const BlockPair p = inspector.Collage(k);
            ASSERT_EQ(p.mapped, BlockOf(model, k, plain)) << "block " << k;
            ASSERT_EQ(p.mapped, BlockOf(model, k, fast)) << "block " << k;
            ASSERT_EQ(p.child, BlockOf(model, k, target));
            // Differences are signed and run from -255 to 255: a child pixel of 10 against a
            // mapped one of 200 gives -190.
            for (std::size_t i = 0; i < p.child.size(); ++i)
                ASSERT_EQ(p.difference[i], p.child[i] - p.mapped[i]);
            // The child blocks tile the image without overlap, so each pixel enters this sum once.
            total += p.error.squaredSum;
            EXPECT_DOUBLE_EQ(p.error.meanSquared, static_cast<double>(p.error.squaredSum) / p.child.size());
        }
        // The collage errors of all blocks add up to the error of one step from the target.
        EXPECT_EQ(total, SquaredErrorSum(plain, target));
    }
}

// The inspector is loaded with one image and asked about another. The mapped block must then come
// from the parent in the given image, not from the loaded target.
TEST(BlockInspector, PairOfAnotherImageAndIterateErrors)
{
    CDib target;
    CDib iterate;
    test::MakeRandomImage(target, 1);
    test::MakeRandomImage(iterate, 2);
    CIFSM model;
    Scramble(model, 3);
    CDib next;
    MakeBlankImage(next);
    ASSERT_TRUE(model.Decode(iterate, next));
    BlockInspector inspector;
    ASSERT_TRUE(inspector.Load(model, target));
    std::uint64_t total = 0;
    // Takes the ends of the first row of 32 blocks, one block from the middle (row 15, column 20)
    // and the last block.
    for (int k : {0, 1, 31, 500, 1023}) {
        EXPECT_EQ(inspector.PairOf(k, iterate).mapped, BlockOf(model, k, next));
        EXPECT_EQ(inspector.PairOf(k, iterate).child, BlockOf(model, k, iterate));
    }
    for (int k = 0; k < model.GetMappingCount(); ++k) {
        // The iterate error compares the iterate's block directly with the target's, without
        // applying the entry. Its sum therefore equals the distance between the two images,
        // whatever the scrambled entries hold.
        const BlockReport r = inspector.Inspect(k, &iterate);
        ASSERT_TRUE(r.hasIterate);
        total += r.iterateError.squaredSum;
    }
    EXPECT_EQ(total, SquaredErrorSum(iterate, target));
    EXPECT_FALSE(inspector.Inspect(0).hasIterate);
}

TEST(BlockInspector, FitErrorsAddUpToTheSearchTotal)
{
    // With both options off the search tries one candidate a block and adds its error.
    CDib target;
    // The mask keeps values in 0..255 by wrapping: at (255, 255) the sum is 10054, which becomes
    // 70. The uneven pattern matters, since a flat parent block would leave no fit error to add.
    test::MakeImage(target, [](int x, int y) { return (x * x / 7 + y * 3 + (x ^ y) % 17) & 0xFF; });
    CIFSM model;
    const SearchResult result = FindTransform(model, target, {false, false, Engine::Plain});
    ASSERT_TRUE(result.ok);
    BlockInspector inspector;
    // Loading comes after the search, so that the inspector works with the entries the search has
    // written.
    ASSERT_TRUE(inspector.Load(model, target));
    float total = 0;
    for (int k = 0; k < model.GetMappingCount(); ++k) {
        const BlockReport r = inspector.Inspect(k);
        ASSERT_TRUE(r.hasFitError);
        // The running total is rounded to float after every block, in block order, to match the
        // search's total exactly. A total kept in double would differ: 16777216 plus 0.4 is
        // 16777216 again in float.
        total = static_cast<float>(static_cast<double>(total) + r.fitError);
    }
    EXPECT_EQ(total, result.totalError);

    // A flat parent block gives the search nothing to score.
    CDib flat;
    MakeBlankImage(flat, 77);
    ASSERT_TRUE(inspector.Load(model, flat));
    EXPECT_FALSE(inspector.Inspect(5).hasFitError);
}

TEST(BlockInspector, EntryAndRefusals)
{
    CIFSM model;
    // Entries are numbered along the rows of the default 32-column grid, so 37 = 1 * 32 + 5 is row
    // 1, column 5.
    CMapping& m = *model.m_mappings[37];
    m.m_nDomainX = 6;
    m.m_nDomainY = 2;
    m.m_nOrientation = 5;
    model.m_glMaps[37]->m_nContrast = -750;
    model.m_glMaps[37]->m_nBrightness = 140;
    const BlockEntry e = DescribeEntry(model, 37);
    EXPECT_EQ(e.childColumn, 5);
    EXPECT_EQ(e.childRow, 1);
    EXPECT_EQ(e.parentColumn, 6);
    EXPECT_EQ(e.parentRow, 2);
    EXPECT_EQ(e.orientation, 5);
    EXPECT_EQ(e.orientationEffect, "turned a quarter anticlockwise");
    EXPECT_EQ(e.contrast, -0.75);
    EXPECT_EQ(e.brightness, 140);

    BlockInspector inspector;
    CDib empty;
    std::string reason;
    EXPECT_FALSE(inspector.Load(model, empty, &reason));
    EXPECT_NE(reason.find("no image"), std::string::npos) << reason;
    CDib target;
    MakeBlankImage(target);
    // Parent column 8 is out of range in the default grid. The reference m points into the model,
    // so this spoils the entry itself, and the refusal must name it.
    m.m_nDomainX = 8;
    EXPECT_FALSE(inspector.Load(model, target, &reason));
    EXPECT_NE(reason.find("entry 37"), std::string::npos) << reason;
}

// Each phrase says where a cell goes; every code's rule must do what its phrase says.
TEST(BlockInspector, EveryOrientationPhraseDescribesItsRearrangement)
{
    using Place = std::function<CellPlace(int u, int v, int n)>;
    // Each function takes the column u and row v of a cell in an n x n block and returns the place
    // it moves to. For a quarter turn anticlockwise with n = 3, (0, 0) goes to (0, 2), the
    // bottom-left corner.
    const std::map<std::string, Place> meaning = {
        {"as it is", [](int u, int v, int) { return CellPlace{u, v}; }},
        {"mirrored left to right", [](int u, int v, int n) { return CellPlace{n - 1 - u, v}; }},
        {"mirrored top to bottom", [](int u, int v, int n) { return CellPlace{u, n - 1 - v}; }},
        {"turned half round", [](int u, int v, int n) { return CellPlace{n - 1 - u, n - 1 - v}; }},
        {"reflected in the main diagonal", [](int u, int v, int) { return CellPlace{v, u}; }},
        {"reflected in the other diagonal", [](int u, int v, int n) { return CellPlace{n - 1 - v, n - 1 - u}; }},
        // The top-left cell goes to the top-right corner.
        {"turned a quarter clockwise", [](int u, int v, int n) { return CellPlace{n - 1 - v, u}; }},
        {"turned a quarter anticlockwise", [](int u, int v, int n) { return CellPlace{v, n - 1 - u}; }},
    };
    std::map<std::string, int> seen;
    // Covers every value the 8-bit orientation field can hold. The counter is an int because an
    // 8-bit one could never exceed 127 and end the loop.
    for (int code = -128; code <= 127; ++code) {
        const std::string phrase = OrientationEffect(code);
        const auto it = meaning.find(phrase);
        ASSERT_NE(it, meaning.end()) << code << ": " << phrase;
        ++seen[phrase];
        // Three cells a side are enough to tell the eight rearrangements apart; with one cell they
        // would all coincide.
        const int n = 3;
        for (int v = 0; v < n; ++v)
            for (int u = 0; u < n; ++u) {
                const CellPlace got = OrientCell(code, u, v, n);
                const CellPlace want = it->second(u, v, n);
                ASSERT_TRUE(got.column == want.column && got.row == want.row) << code << " " << phrase;
            }
    }
    // The loop rejects phrases the table lacks; this check adds the reverse, that each phrase in
    // the table is produced by some code.
    EXPECT_EQ(seen.size(), meaning.size());
    // The codes the search writes: four rearrangements.
    EXPECT_EQ(OrientationEffect(0), "as it is");
    EXPECT_EQ(OrientationEffect(2), "as it is");
    EXPECT_EQ(OrientationEffect(1), "reflected in the main diagonal");
    EXPECT_EQ(OrientationEffect(4), "mirrored left to right");
    EXPECT_EQ(OrientationEffect(6), "mirrored left to right");
    for (int code : {3, 5, 7})
        EXPECT_EQ(OrientationEffect(code), "turned a quarter anticlockwise");
}

TEST(TransformStatistics, FeedsCodesAndHistograms)
{
    CIFSM model;
    Rebuild(model, 1, 2);  // 2 x 2 parents, 16 children
    for (int k = 0; k < 16; ++k) {
        CMapping& m = *model.m_mappings[k];
        // Children 0 to 9 draw on parent (1, 0) and the other six on parent (0, 0). Counted along
        // the rows, the feeds are 6, 10, 0, 0.
        m.m_nDomainX = static_cast<std::int16_t>(k < 10 ? 1 : 0);
        m.m_nDomainY = 0;
        // The multiples of three from 0 to 15 are six children, which leaves ten with code 1.
        m.m_nOrientation = static_cast<std::int8_t>(k % 3 == 0 ? 4 : 1);
        model.m_glMaps[k]->m_nContrast = k < 8 ? -500 : 500;  // two values
        model.m_glMaps[k]->m_nBrightness = static_cast<std::int16_t>(k * 10);  // 0..150
    }
    const TransformStatistics s = ComputeTransformStatistics(model, 4);
    EXPECT_EQ(s.parentColumns, 2);
    EXPECT_EQ(s.feeds, (std::vector<int>{6, 10, 0, 0}));
    EXPECT_EQ(s.orientations, (std::map<int, int>{{1, 10}, {4, 6}}));
    EXPECT_EQ(s.contrast.low, -0.5);
    // The bins divide the span between the smallest and largest value: (0.5 - -0.5) / 4 = 0.25.
    EXPECT_EQ(s.contrast.width, 0.25);
    EXPECT_EQ(s.contrast.counts, (std::vector<int>{8, 0, 0, 8}));  // the largest value in the last bin
    EXPECT_EQ(s.brightness.low, 0);
    EXPECT_EQ(s.brightness.width, 37.5);
    // With bins 37.5 wide, 0..30 fall in the first, 40..70 in the second, 80..110 in the third and
    // 120..150 in the last, four values each.
    EXPECT_EQ(s.brightness.counts, (std::vector<int>{4, 4, 4, 4}));

    for (auto& g : model.m_glMaps)
        g->m_nBrightness = 9;
    // When all values are equal the span is zero and cannot be divided, so a single bin takes all
    // 16 despite the four requested.
    EXPECT_EQ(ComputeTransformStatistics(model, 4).brightness.counts, (std::vector<int>{16}));
}

TEST(ErrorMap, PixelAndBlockValuesColoursAndScale)
{
    CDib target;
    CDib iterate;
    test::MakeRandomImage(target, 11);
    // The iterate copies the target except for a black 8 x 8 corner, which is exactly block 0.
    // Every other block must therefore show no error.
    test::MakeImage(iterate, [&](int x, int y) { return x < 8 && y < 8 ? 0 : static_cast<int>(target.PixelAt(x, y)); });
    CIFSM model;
    Scramble(model, 5);

    ErrorMap pixel;
    ASSERT_TRUE(MakeErrorMap(model, target, &iterate, ErrorMeasure::pixel, pixel));
    double largest = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            // The pixel measure is the absolute difference, not its square.
            const double d = std::abs(static_cast<int>(target.PixelAt(x, y)) - static_cast<int>(iterate.PixelAt(x, y)));
            ASSERT_EQ(pixel.values[y * 256 + x], d);
            largest = std::max(largest, d);
        }
    EXPECT_EQ(pixel.scale.low, 0);
    EXPECT_EQ(pixel.scale.high, ScaleTop(largest));
    EXPECT_TRUE(pixel.blockValues.empty());
    const ColourMapTable& colours = ViridisColours();
    // Pixels 0 and 3 lie in the blackened corner; 300 (row 1, column 44) and 65535 lie outside it,
    // where the error is zero and the colour is the lowest.
    for (int i : {0, 3, 300, 65535}) {
        const RgbColour c = colours[ColourIndex(pixel.values[i], pixel.scale)];
        EXPECT_EQ(pixel.rgb[3 * i], c.r);
        EXPECT_EQ(pixel.rgb[3 * i + 1], c.g);
        EXPECT_EQ(pixel.rgb[3 * i + 2], c.b);
    }

    ErrorMap iterateMap;
    ASSERT_TRUE(MakeErrorMap(model, target, &iterate, ErrorMeasure::iterate, iterateMap));
    ASSERT_EQ(iterateMap.blockValues.size(), 1024u);
    EXPECT_GT(iterateMap.blockValues[0], 0);
    for (int k = 1; k < 1024; ++k)
        ASSERT_EQ(iterateMap.blockValues[k], 0) << k;
    // A block measure gives every pixel its block's value: (7, 7) is the last pixel of block 0,
    // and (8, 0) already belongs to block 1.
    EXPECT_EQ(iterateMap.values[7 * 256 + 7], iterateMap.blockValues[0]);
    EXPECT_EQ(iterateMap.values[8], 0);

    ErrorMap collage;
    // The collage measure needs only the model and the target, so a null iterate is accepted here,
    // while the pixel measure refuses it below.
    ASSERT_TRUE(MakeErrorMap(model, target, nullptr, ErrorMeasure::collage, collage));
    BlockInspector inspector;
    ASSERT_TRUE(inspector.Load(model, target));
    for (int k : {0, 33, 1023}) {
        const double want = inspector.Collage(k).error.meanSquared;
        EXPECT_EQ(collage.blockValues[k], want);
        const CMapping& m = *model.m_mappings[k];
        // Samples the pixel at column 5, row 3 inside the block. For block 33, at column 1, row 1,
        // that is index 11 * 256 + 13 = 2829.
        EXPECT_EQ(collage.values[(m.m_nRangeY * 8 + 3) * 256 + m.m_nRangeX * 8 + 5], want);
    }

    std::string reason;
    CDib empty;
    EXPECT_FALSE(MakeErrorMap(model, target, nullptr, ErrorMeasure::pixel, pixel, &reason));
    EXPECT_FALSE(MakeErrorMap(model, target, &empty, ErrorMeasure::iterate, pixel, &reason));
    EXPECT_EQ(reason, "iterate: no image is loaded");
    EXPECT_FALSE(MakeErrorMap(model, empty, &iterate, ErrorMeasure::collage, pixel, &reason));
}

TEST(ErrorMap, ScaleNumbers)
{
    // The top is rounded up to a round number, and a value already round stays as it is. Zero and
    // negative maxima give 1, so the scale never has zero height. 65025 is 255 squared, the
    // largest squared error a pixel can have.
    const std::vector<std::pair<double, double>> tops = {
        {0, 1}, {-3, 1}, {0.3, 0.3}, {1, 1}, {1.01, 1.2}, {7, 8}, {8.5, 10}, {255, 300}, {2400, 2500}, {65025, 80000},
    };
    for (const auto& [largest, top] : tops)
        EXPECT_DOUBLE_EQ(ScaleTop(largest), top) << largest;
    const ErrorScale scale{0, 300};
    EXPECT_EQ(ScaleTicks(scale), (std::vector<double>{0, 75, 150, 225, 300}));
    EXPECT_EQ(ColourIndex(0, scale), 0);
    EXPECT_EQ(ColourIndex(300, scale), 255);
    EXPECT_EQ(ColourIndex(150, scale), 128);
    // Values beyond either end of the scale take the end colour, which keeps the index within the
    // table.
    EXPECT_EQ(ColourIndex(-5, scale), 0);
    EXPECT_EQ(ColourIndex(1e9, scale), 255);
    EXPECT_EQ(FormatScaleValue(62.5), "62.5");
    // Labels have few significant digits, so large numbers switch to exponent form.
    EXPECT_EQ(FormatScaleValue(80000), "8e+04");
}

TEST(ErrorMap, PictureHoldsTheMapAndTheBar)
{
    CDib target;
    CDib iterate;
    test::MakeRandomImage(target, 4);
    MakeBlankImage(iterate, 128);
    CIFSM model;
    ErrorMap map;
    ASSERT_TRUE(MakeErrorMap(model, target, &iterate, ErrorMeasure::pixel, map));
    const RgbPlane p = DrawErrorMapWithScale(map);
    ASSERT_EQ(p.height, 256 + 2 * kErrorMapMargin);
    ASSERT_GT(p.width, kScaleBarLeft + kScaleBarWidth);
    ASSERT_EQ(p.rgb.size(), static_cast<std::size_t>(p.width * p.height * 3));
    // Reads a pixel from packed rows of three bytes each with no padding, as the size check above
    // requires.
    auto at = [&](int x, int y) {
        const std::uint8_t* c = &p.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3];
        return RgbColour{c[0], c[1], c[2]};
    };
    auto same = [](RgbColour a, RgbColour b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
    for (int i : {0, 1000, 65535}) {
        const int x = i % 256;
        const int y = i / 256;
        const std::uint8_t* c = &map.rgb[3 * i];
        EXPECT_TRUE(same(at(kErrorMapMargin + x, kErrorMapMargin + y), RgbColour{c[0], c[1], c[2]}));
    }
    const ColourMapTable& colours = ViridisColours();
    // Samples the middle column of the bar, away from its edges.
    const int mid = kScaleBarLeft + kScaleBarWidth / 2;
    EXPECT_TRUE(same(at(mid, kErrorMapMargin), colours[255]));        // high at the top
    EXPECT_TRUE(same(at(mid, kErrorMapMargin + 255), colours[0]));    // low at the bottom
    // The bar has one row for each of the 256 colours, running downwards from the highest, so row
    // 100 shows colour 255 - 100 = 155.
    EXPECT_TRUE(same(at(mid, kErrorMapMargin + 100), colours[155]));
    // Something is written right of the ticks.
    int ink = 0;
    // Counts dark pixels, those with red below 128, starting 6 pixels right of the bar to leave
    // out the tick marks. The low threshold asks only that labels exist, not how their glyphs
    // look.
    for (int y = 0; y < p.height; ++y)
        for (int x = kScaleBarLeft + kScaleBarWidth + 6; x < p.width; ++x)
            ink += at(x, y).r < 128;
    EXPECT_GT(ink, 20);
}

}  // namespace
