// The fast engine against the plain one: document bytes, total error bits and decoded
// pixels for random and structured images, the search options, geometries from one
// parent block to one-pixel child blocks, thread counts and both kernel sets; the
// statistics; the lower bound that lets the fast search skip candidates; progress
// from many threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "coding/DecodeIteration.h"
#include "coding/FastSearch.h"
#include "coding/PixelRows.h"
#include "coding/dsp/Kernels.h"
#include "coding/Search.h"
#include "coding/Statistics.h"
#include "image/BmpWrite.h"
#include "image/Dib.h"
#include "model/DocumentBytes.h"
#include "model/IFSM.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "support/TestSupport.h"

namespace {

using ImageMaker = std::function<void(CDib&)>;

ImageMaker Random(std::uint32_t seed)
{
    return [seed](CDib& image) { test::MakeRandomImage(image, seed); };
}

ImageMaker Pattern(std::function<int(int, int)> f)
{
    return [f](CDib& image) { test::MakeImage(image, f); };
}

// The structured images: flat (variance 0, or slightly negative from rounded sums),
// the extreme levels, a checkerboard with exact ties between codes and parent blocks,
// gradients, and noise next to flat areas.
const ImageMaker kFlat128 = Pattern([](int, int) { return 128; });
const ImageMaker kFlat129 = Pattern([](int, int) { return 129; });
const ImageMaker kExtremes = Pattern([](int x, int y) { return ((x / 8 + y / 16) % 3 == 0) ? 255 : ((x ^ y) & 32 ? 0 : 255); });
const ImageMaker kChecker = Pattern([](int x, int y) { return ((x / 4 + y / 4) % 2) * 200 + 20; });
const ImageMaker kGradient = Pattern([](int x, int y) { return (x + 2 * y) & 0xFF; });
const ImageMaker kPartlyFlat = Pattern([](int x, int y) { return x < 64 && y < 96 ? (x * 131 + y * 17) & 0xFF : 77; });
// Flat child blocks of many levels, some repeated far apart, between noisy ones: the
// fast search finds the outcome of each flat level (and of each kind of 2 x 2 block)
// once and reuses it.
const ImageMaker kTerraces = Pattern([](int x, int y) {
    return (x / 8 + y / 8) % 3 == 0 ? (x * 131 + y * 17) & 0xFF : ((x / 16) * 37 + (y / 24) * 11) & 0xFF;
});
// Three levels at random: the 81 kinds of 2 x 2 block, many alike but for one pixel.
const ImageMaker kFewLevels = Pattern([](int x, int y) {
    const std::uint32_t h = (static_cast<std::uint32_t>(x) * 2654435761u) ^ (static_cast<std::uint32_t>(y) * 40503u + 7u);
    return static_cast<int>((h >> 13) % 3) * 100 + 20;
});

void Build(CIFSM& model, int parentLevel, int childLevel)
{
    model.m_nParentLevel = parentLevel;
    model.m_nChildLevel = childLevel;
    ASSERT_TRUE(model.RebuildGrid());
}

std::vector<BYTE> PixelBytes(const CDib& image)
{
    return {image.m_pBits, image.m_pBits + 256 * 256};
}

// Runs `body` once with each kernel set this processor has.
void ForEachKernelSet(const std::function<void(const char*)>& body)
{
    for (const KernelSet set : {KernelSet::Scalar, KernelSet::Avx2, KernelSet::Avx512}) {
        if (!UseKernels(set))
            continue;
        body(set == KernelSet::Scalar ? "scalar kernels" : set == KernelSet::Avx2 ? "AVX2 kernels" : "AVX-512 kernels");
    }
    UseBestKernels();
}

struct Found {
    std::vector<BYTE> document;
    std::uint32_t totalBits = 0;
};

Found Search(int pl, int cl, const CDib& image, SearchOptions options)
{
    CIFSM model;
    Build(model, pl, cl);
    // Entries no search produces, so that an entry the search forgets shows.
    for (int k = 0; k < model.GetMappingCount(); ++k) {
        model.m_mappings[k]->m_nOrientation = 7;
        model.m_glMaps[k]->m_nContrast = -1;
    }
    const SearchResult result = FindTransform(model, image, options);
    EXPECT_TRUE(result.ok) << result.reason;
    return {DocumentBytes(model), std::bit_cast<std::uint32_t>(result.totalError)};
}

SearchOptions Options(bool bestParent, bool bestOrientation, Engine engine, int threads)
{
    SearchOptions o;
    o.findBestParent = bestParent;
    o.findBestOrientation = bestOrientation;
    o.engine = engine;
    o.threads = threads;
    return o;
}

// ---------------------------------------------------------------------------------
// The search

struct SearchCase {
    const char* name;
    int pl, cl;
    ImageMaker image;
    std::vector<std::pair<bool, bool>> options;  // best parent, best orientation
};

const std::vector<std::pair<bool, bool>> kAll{{false, false}, {false, true}, {true, false}, {true, true}};
const std::vector<std::pair<bool, bool>> kNoBestParent{{false, false}, {false, true}};

void PrintTo(const SearchCase& c, std::ostream* os)
{
    *os << c.name;
}

class FastSearchMatchesPlain : public ::testing::TestWithParam<SearchCase> {};

// The plain engine once per option pair; the fast one with 1, 2 and 7 threads under
// each kernel set, every document byte and the bits of the total error compared.
TEST_P(FastSearchMatchesPlain, DocumentAndTotalErrorForEveryThreadCountAndKernelSet)
{
    const SearchCase& c = GetParam();
    CDib image;
    c.image(image);
    for (const auto& choice : c.options) {
        const bool bestParent = choice.first;
        const bool bestOrientation = choice.second;
        SCOPED_TRACE("best parent " + std::to_string(bestParent) + ", best orientation " +
                     std::to_string(bestOrientation));
        const Found plain = Search(c.pl, c.cl, image, Options(bestParent, bestOrientation, Engine::Plain, 1));
        ForEachKernelSet([&](const char* kernels) {
            for (const int threads : {1, 2, 7}) {
                SCOPED_TRACE(std::string(kernels) + ", " + std::to_string(threads) + " threads");
                const Found fast = Search(c.pl, c.cl, image, Options(bestParent, bestOrientation, Engine::Fast, threads));
                EXPECT_EQ(fast.totalBits, plain.totalBits);
                EXPECT_TRUE(fast.document == plain.document) << "documents differ";
            }
        });
    }
}

// Shrink factors 1 to 64 (cell areas up to 256 are summed in single precision, larger
// ones in double precision), one parent block to a parent block per pixel, child blocks
// of 256 pixels down to one pixel. The plain search costs about children x codes x
// (parent + child pixels) per parent tried, which keeps the wide searches on small grids.
INSTANTIATE_TEST_SUITE_P(
    Cases, FastSearchMatchesPlain,
    ::testing::Values(SearchCase{"Random_0_0", 0, 0, Random(1), kAll},
                      SearchCase{"Random_0_2", 0, 2, Random(2), kAll},
                      SearchCase{"Gradient_0_4", 0, 4, kGradient, {{true, true}}},
                      SearchCase{"Random_0_5", 0, 5, Random(3), {{false, false}}},
                      SearchCase{"Random_0_6", 0, 6, Random(4), {{false, false}}},
                      SearchCase{"Random_1_2", 1, 2, Random(5), kAll},
                      SearchCase{"Checker_1_3", 1, 3, kChecker, kAll},
                      SearchCase{"Extremes_1_5", 1, 5, kExtremes, {{true, false}}},
                      SearchCase{"Random_2_3", 2, 3, Random(6), kAll},
                      SearchCase{"Flat129_2_4", 2, 4, kFlat129, kAll},
                      SearchCase{"Random_2_7", 2, 7, Random(7), {{false, false}}},
                      SearchCase{"Random_3_5", 3, 5, Random(8), kAll},
                      SearchCase{"PartlyFlat_3_5", 3, 5, kPartlyFlat, {{false, true}, {true, false}}},
                      SearchCase{"Terraces_3_5", 3, 5, kTerraces, kAll},
                      SearchCase{"Terraces_2_6", 2, 6, kTerraces, {{true, true}}},
                      SearchCase{"FewLevels_3_7", 3, 7, kFewLevels, {{true, false}}},
                      SearchCase{"Flat128_1_3", 1, 3, kFlat128, kAll},
                      SearchCase{"Extremes_3_8", 3, 8, kExtremes, {{false, false}}},
                      SearchCase{"Random_4_4", 4, 4, Random(9), {{false, true}, {true, false}}},
                      SearchCase{"Gradient_4_6", 4, 6, kGradient, kNoBestParent},
                      SearchCase{"Checker_5_5", 5, 5, kChecker, kNoBestParent},
                      SearchCase{"Random_6_8", 6, 8, Random(10), kNoBestParent},
                      SearchCase{"Extremes_7_8", 7, 8, kExtremes, kNoBestParent},
                      SearchCase{"Random_8_8", 8, 8, Random(11), kNoBestParent}),
    [](const auto& info) { return std::string(info.param.name); });

// Shrink factors 128 and 256 cost the plain search minutes; there the fast engine is
// held to one answer across thread counts and kernel sets.
TEST(FastSearch, WidestShrinkFactorsGiveOneAnswer)
{
    for (const auto& levels : {std::pair{0, 7}, std::pair{0, 8}, std::pair{1, 8}}) {
        const int pl = levels.first;
        const int cl = levels.second;
        SCOPED_TRACE(std::to_string(pl) + "/" + std::to_string(cl));
        CDib image;
        test::MakeRandomImage(image, 12);
        const Found reference = Search(pl, cl, image, Options(true, true, Engine::Fast, 1));
        ForEachKernelSet([&](const char* kernels) {
            for (const int threads : {1, 7}) {
                SCOPED_TRACE(std::string(kernels) + ", " + std::to_string(threads) + " threads");
                const Found fast = Search(pl, cl, image, Options(true, true, Engine::Fast, threads));
                EXPECT_EQ(fast.totalBits, reference.totalBits);
                EXPECT_TRUE(fast.document == reference.document) << "documents differ";
            }
        });
    }
}

// The statistics pass from integer block sums and vectorised running sums: every entry
// of the four tables, bit for bit, including 32 x 32 blocks and larger, whose sums of
// squares round.
TEST(FastSearch, StatisticsEqualThePlainPass)
{
    const std::pair<int, int> geometries[] = {{0, 0}, {0, 3}, {1, 5}, {2, 2}, {3, 5}, {3, 3}, {5, 7}, {4, 8}};
    for (const ImageMaker& make : {Random(21), kFlat129, kExtremes, kGradient}) {
        CDib image;
        make(image);
        for (const auto& levels : geometries) {
            const int pl = levels.first;
            const int cl = levels.second;
            CIFSM model;
            Build(model, pl, cl);
            const BlockStatistics plain = ComputeBlockStatistics(model, image);
            ForEachKernelSet([&](const char* kernels) {
                SCOPED_TRACE(std::string(kernels) + ", " + std::to_string(pl) + "/" + std::to_string(cl));
                const BlockStatistics fast = FastBlockStatistics(model, image);
                for (const auto& [got, want] : {std::pair{&fast.parentMean, &plain.parentMean},
                                                std::pair{&fast.parentRms, &plain.parentRms},
                                                std::pair{&fast.childMean, &plain.childMean},
                                                std::pair{&fast.childRms, &plain.childRms}}) {
                    ASSERT_EQ(got->size(), want->size());
                    for (std::size_t i = 0; i < got->size(); ++i)
                        ASSERT_EQ(std::bit_cast<std::uint32_t>((*got)[i]), std::bit_cast<std::uint32_t>((*want)[i]))
                            << "entry " << i;
                }
            });
        }
    }
}

// The integer block sums under the statistics and the cell layout, for every block
// side, against plain loops: the pixel sums, and the sums of squares where asked for
// (which block sides of up to 8 form four blocks at a time from pairs of columns).
TEST(FastSearch, BlockSumsEqualPlainSums)
{
    for (const ImageMaker& make : {Random(5), Pattern([](int, int) { return 255; }), kGradient}) {
        CDib image;
        make(image);
        const PixelRows pixels(image);
        for (int side = 1; side <= 256; side *= 2) {
            SCOPED_TRACE("side " + std::to_string(side));
            const int blocks = 256 / side;
            std::vector<std::uint32_t> sums, squares, sumsAlone;
            BlockSums(pixels, side, sums, &squares);
            BlockSums(pixels, side, sumsAlone);
            ASSERT_EQ(sums, sumsAlone);
            ASSERT_EQ(sums.size(), static_cast<std::size_t>(blocks * blocks));
            for (int by = 0; by < blocks; ++by)
                for (int bx = 0; bx < blocks; ++bx) {
                    std::uint64_t sum = 0;
                    std::uint64_t square = 0;
                    for (int y = by * side; y < (by + 1) * side; ++y)
                        for (int x = bx * side; x < (bx + 1) * side; ++x) {
                            const std::uint64_t v = pixels.row(y)[x];
                            sum += v;
                            square += v * v;
                        }
                    ASSERT_EQ(sums[by * blocks + bx], sum) << "block " << bx << ", " << by;
                    ASSERT_EQ(squares[by * blocks + bx], square) << "block " << bx << ", " << by;
                }
        }
    }
}

// The child pixels as single-precision values, for every child block side (the
// lengths of a stretch) and both strides the search reads with, in every kernel set
// this processor runs.
TEST(FastSearch, BytesToFloatsCopiesEveryStretch)
{
    std::vector<std::uint8_t> bytes(256 * 256 + 32);
    std::mt19937 gen(3);
    for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>(gen());
    bytes[256 * 3 + 5] = 255;
    bytes[256 * 4 + 6] = 0;
    for (const KernelSet set : {KernelSet::Scalar, KernelSet::Avx2, KernelSet::Avx512}) {
        if (!UseKernels(set))
            continue;  // this processor cannot run it
        const CoderKernels& kernels = Kernels();
        UseBestKernels();
        for (int count = 1; count <= 256; count *= 2)
            for (const int stride : {256, count}) {
                SCOPED_TRACE("set " + std::to_string(static_cast<int>(set)) + ", count " + std::to_string(count) +
                             ", stride " + std::to_string(stride));
                const int rows = std::min(count, 16);
                std::vector<float> got(static_cast<std::size_t>(rows) * count + 1, -1.0f);
                kernels.bytesToFloats(bytes.data() + 3, stride, rows, count, got.data());
                for (int r = 0; r < rows; ++r)
                    for (int i = 0; i < count; ++i)
                        ASSERT_EQ(got[static_cast<std::size_t>(r) * count + i], bytes[3 + r * stride + i])
                            << "row " << r << ", value " << i;
                ASSERT_EQ(got.back(), -1.0f);  // nothing past the end
            }
    }
}

// The fast search skips a parent block when a lower bound of its errors is not below
// the best error so far: the bound must never exceed an error, and must be finite for
// most parent blocks of a textured image (or it prunes nothing).
TEST(FastSearch, ErrorBoundsNeverExceedTheErrors)
{
    struct Case {
        const char* name;
        int pl, cl;
        ImageMaker image;
        bool bestOrientation;
    };
    const Case cases[] = {{"random 3/5", 3, 5, Random(13), true},      {"gradient 3/5", 3, 5, kGradient, true},
                          {"checker 2/4", 2, 4, kChecker, true},       {"extremes 4/6", 4, 6, kExtremes, true},
                          {"random 5/8, one pixel", 5, 8, Random(14), true}, {"random 1/6, wide", 1, 6, Random(15), false},
                          {"partly flat 3/5", 3, 5, kPartlyFlat, true}};
    ForEachKernelSet([&](const char* kernels) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kernels) + ", " + c.name);
            CDib image;
            c.image(image);
            CIFSM model;
            Build(model, c.pl, c.cl);
            std::mt19937 gen(static_cast<std::uint32_t>(c.pl * 10 + c.cl));
            int finite = 0;
            int total = 0;
            for (int round = 0; round < 24; ++round) {
                const int k = static_cast<int>(gen() % static_cast<std::uint32_t>(model.GetMappingCount()));
                for (const CandidateBound& b : InspectBounds(model, image, Options(true, c.bestOrientation, Engine::Fast, 1), k)) {
                    ++total;
                    if (b.bound == -std::numeric_limits<float>::infinity())
                        continue;
                    ++finite;
                    if (!(b.bound <= b.error))
                        ADD_FAILURE() << "block " << k << ", parent " << b.parent << ", code " << b.code << ": bound "
                                      << b.bound << " above error " << b.error;
                }
            }
            EXPECT_GT(finite, total / 2);
        }
    });
}

// With seven threads the progress still comes once per block, in order, never two at
// once, and the total is the one-thread total: for blocks searched one by one, and for
// blocks of which many share one search (2 x 2 blocks of three levels, with every
// parent block tried).
TEST(FastSearch, ProgressFromManyThreadsComesInOrder)
{
    struct Case {
        const char* name;
        int pl, cl;
        ImageMaker image;
        bool bestParent;
    };
    for (const Case& c : {Case{"random 4/6", 4, 6, Random(16), false}, Case{"few levels 3/7", 3, 7, kFewLevels, true}}) {
        SCOPED_TRACE(c.name);
        CIFSM model;
        Build(model, c.pl, c.cl);
        CDib image;
        c.image(image);
        const int n = model.GetMappingCount();
        std::vector<int> ks;
        std::vector<int> percents;
        int inside = 0;
        bool overlapped = false;
        const SearchResult result =
            FindTransform(model, image, Options(c.bestParent, true, Engine::Fast, 7), [&](int k, int total, int percent) {
                overlapped = overlapped || ++inside != 1;
                EXPECT_EQ(total, n);
                ks.push_back(k);
                percents.push_back(percent);
                --inside;
            });
        ASSERT_TRUE(result.ok);
        EXPECT_FALSE(overlapped);
        ASSERT_EQ(static_cast<int>(ks.size()), n);
        for (int k = 0; k < n; ++k) {
            ASSERT_EQ(ks[k], k);
            ASSERT_EQ(percents[k], k * 100 / n);
        }
        const Engine reference = c.bestParent ? Engine::Fast : Engine::Plain;  // the fast one-thread total is the plain one
        EXPECT_EQ(std::bit_cast<std::uint32_t>(result.totalError),
                  Search(c.pl, c.cl, image, Options(c.bestParent, true, reference, 1)).totalBits);
    }
}

// ---------------------------------------------------------------------------------
// Decoding

// A model with random entries: any parent block, any code byte, contrasts and
// brightnesses far outside the gray range now and then.
void Randomize(CIFSM& model, std::mt19937& gen)
{
    for (int k = 0; k < model.GetMappingCount(); ++k) {
        CMapping& m = *model.m_mappings[k];
        CGLMap& g = *model.m_glMaps[k];
        m.m_nDomainX = static_cast<std::int16_t>(gen() % static_cast<std::uint32_t>(model.m_nParentCols));
        m.m_nDomainY = static_cast<std::int16_t>(gen() % static_cast<std::uint32_t>(model.m_nParentRows));
        m.m_nOrientation = static_cast<std::int8_t>(static_cast<std::uint8_t>(gen()));
        const std::uint32_t kind = gen() % 16;
        g.m_nContrast = kind == 0 ? static_cast<std::int32_t>(gen()) : static_cast<std::int32_t>(gen() % 4001) - 2000;
        g.m_nBrightness = kind == 1 ? static_cast<std::int16_t>(gen() & 0xFFFF)
                                    : static_cast<std::int16_t>(static_cast<int>(gen() % 601) - 300);
    }
}

// Each geometry with a random model on a random and a structured source, and once
// with the entries of the first child block row all writing the first child block
// (later entries overwrite earlier ones), against CIFSM::Decode.
TEST(FastDecode, SamePixelsAsThePlainIteration)
{
    const std::pair<int, int> geometries[] = {{0, 0}, {0, 3}, {1, 4}, {2, 2}, {3, 5}, {4, 7},
                                              {5, 5}, {0, 8}, {6, 8}, {8, 8}};
    std::mt19937 gen(17);
    for (const auto& [pl, cl] : geometries) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::to_string(pl) + "/" + std::to_string(cl) + ", round " + std::to_string(round));
            CIFSM model;
            Build(model, pl, cl);
            Randomize(model, gen);
            if (round == 2)
                for (int k = 1; k < model.m_nChildCols; ++k)
                    model.m_mappings[k]->m_nRangeX = 0;
            CDib src;
            (round == 1 ? kGradient : Random(gen()))(src);
            CDib plain;
            test::MakeRandomImage(plain, 18);
            ASSERT_TRUE(model.Decode(src, plain));
            ForEachKernelSet([&](const char* kernels) {
                for (const int threads : {1, 2, 7}) {
                    SCOPED_TRACE(std::string(kernels) + ", " + std::to_string(threads) + " threads");
                    CDib fast;
                    test::MakeRandomImage(fast, 18);  // what was there before must stay where nothing is written
                    ASSERT_TRUE(DecodeIteration(model, src, fast, {Engine::Fast, threads}));
                    EXPECT_TRUE(PixelBytes(fast) == PixelBytes(plain)) << "pixels differ";
                }
            });
        }
    }
}

// A search's own transform decoded from black ten times by both engines.
TEST(FastDecode, IteratesOfAFoundTransformAgree)
{
    CIFSM model;
    CDib target;
    test::MakeImage(target, [](int x, int y) { return (x * x + 3 * y * y) / 97 & 0xFF; });
    ASSERT_TRUE(FindTransform(model, target, Options(true, true, Engine::Fast, 0)).ok);
    CDib plain[2];
    CDib fast[2];
    for (int i = 0; i < 2; ++i) {
        MakeBlankImage(plain[i], 0);
        MakeBlankImage(fast[i], 0);
    }
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(DecodeIteration(model, plain[i % 2], plain[1 - i % 2], {Engine::Plain, 1}));
        ASSERT_TRUE(DecodeIteration(model, fast[i % 2], fast[1 - i % 2], {Engine::Fast, 0}));
        ASSERT_TRUE(PixelBytes(fast[1 - i % 2]) == PixelBytes(plain[1 - i % 2])) << "iterate " << i + 1;
    }
}

// Decoding from black: the plain engine's iterates, each reported once and in order,
// with the last one returned; none for zero iterations (black itself); and a model
// that cannot be decoded refused with the plain iteration's reason.
TEST(FastDecode, FromBlackGivesThePlainIterates)
{
    CIFSM model;
    CDib target;
    test::MakeImage(target, [](int x, int y) { return (x * 5 + y * y) / 7 & 0xFF; });
    ASSERT_TRUE(FindTransform(model, target, Options(true, true, Engine::Fast, 0)).ok);
    CDib plain[2];
    MakeBlankImage(plain[0], 0);
    MakeBlankImage(plain[1], 0);
    std::vector<std::vector<BYTE>> expected;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(model.Decode(plain[i % 2], plain[1 - i % 2]));
        expected.push_back(PixelBytes(plain[1 - i % 2]));
    }
    std::vector<int> seen;
    const auto last = DecodeFromBlack(model, 6, [&](int iteration, const CDib& image) {
        seen.push_back(iteration);
        EXPECT_TRUE(PixelBytes(image) == expected[iteration - 1]) << "iterate " << iteration;
    });
    ASSERT_TRUE(last);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(PixelBytes(*last) == expected.back());

    const auto none = DecodeFromBlack(model, 0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(PixelBytes(*none) == std::vector<BYTE>(256 * 256, 0));

    CIFSM outside;
    outside.m_mappings[5]->m_nDomainX = 8;
    CDib black;
    CDib dst;
    MakeBlankImage(black, 0);
    MakeBlankImage(dst, 0);
    std::string plainReason;
    ASSERT_FALSE(outside.Decode(black, dst, &plainReason));
    std::string reason;
    int calls = 0;
    EXPECT_FALSE(DecodeFromBlack(outside, 3, [&](int, const CDib&) { ++calls; }, {}, &reason));
    EXPECT_EQ(reason, plainReason);
    EXPECT_EQ(calls, 0);
}

// Refused exactly when CIFSM::Decode refuses, with its reason, the destination untouched.
TEST(FastDecode, RefusesWhatThePlainIterationRefuses)
{
    CIFSM model;
    CDib good;
    test::MakeRandomImage(good, 19);
    CDib empty;
    CDib small;
    small.Describe(128, 128, 8);
    small.AllocateBits();
    CIFSM outside;
    outside.m_mappings[5]->m_nDomainX = 8;
    struct Case {
        const char* name;
        const CIFSM& model;
        const CDib& src;
    };
    for (const Case& c : {Case{"no source image", model, empty}, Case{"128 x 128 source", model, small},
                          Case{"parent block outside the grid", outside, good}}) {
        SCOPED_TRACE(c.name);
        CDib dst;
        test::MakeRandomImage(dst, 20);
        const std::vector<BYTE> before = PixelBytes(dst);
        std::string plainReason;
        std::string fastReason;
        EXPECT_FALSE(c.model.Decode(c.src, dst, &plainReason));
        EXPECT_FALSE(DecodeIteration(c.model, c.src, dst, {Engine::Fast, 2}, &fastReason));
        EXPECT_EQ(fastReason, plainReason);
        EXPECT_TRUE(PixelBytes(dst) == before);
    }
    std::string reason;
    EXPECT_FALSE(DecodeIteration(model, good, good, {}, &reason));
    EXPECT_FALSE(reason.empty());
}

}  // namespace
