// The refined search: its eight codes, documents that the plain decoder reads, decoded
// images better than the default search's and stable, the error it reports, the same
// bytes for any number of threads, other geometries, refusals, and the choice of the
// candidates that a round scores exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "coding/dsp/Kernels.h"
#include "coding/Quality.h"
#include "coding/Search.h"
#include "coding/refined/BlockFit.h"
#include "coding/refined/RefinedSearch.h"
#include "image/BmpWrite.h"
#include "image/Dib.h"
#include "model/DocumentBytes.h"
#include "model/IFSM.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "support/TestSupport.h"

namespace {

void Build(CIFSM& model, int parentLevel, int childLevel)
{
    model.m_nParentLevel = parentLevel;
    model.m_nChildLevel = childLevel;
    ASSERT_TRUE(model.RebuildGrid());
}

// The decoded image after `iterations` iterations from black.
std::unique_ptr<CDib> DecodeFromBlack(const CIFSM& model, int iterations)
{
    auto current = std::make_unique<CDib>();
    auto next = std::make_unique<CDib>();
    MakeBlankImage(*current);
    MakeBlankImage(*next);
    for (int i = 0; i < iterations; ++i) {
        std::string reason;
        EXPECT_TRUE(model.Decode(*current, *next, &reason)) << reason;
        std::swap(current, next);
    }
    return current;
}

// Every parent block inside the grid, every code one of the eight, every child block
// where the build put it.
void ExpectValidEntries(const CIFSM& model)
{
    const std::set<int> codes(std::begin(kRefinedCodes), std::end(kRefinedCodes));
    int wrong = 0;
    for (int k = 0; k < model.GetMappingCount(); ++k) {
        const CMapping& m = *model.m_mappings[k];
        const bool ok = m.m_nDomainX >= 0 && m.m_nDomainX < model.m_nParentCols && m.m_nDomainY >= 0 &&
                        m.m_nDomainY < model.m_nParentRows && codes.count(m.m_nOrientation) == 1 &&
                        m.m_nRangeX == k % model.m_nChildCols && m.m_nRangeY == k / model.m_nChildCols;
        if (!ok && ++wrong <= 5)
            ADD_FAILURE() << "entry " << k << ": domain (" << m.m_nDomainX << ", " << m.m_nDomainY << ") code "
                          << int(m.m_nOrientation) << " range (" << m.m_nRangeX << ", " << m.m_nRangeY << ")";
    }
    EXPECT_EQ(wrong, 0);
}

// The reported error is (child blocks) x (MSE of the image decoded after N iterations).
void ExpectTotalErrorOfDecodedImage(const CIFSM& model, const CDib& target, const SearchResult& result,
                                    int iterations)
{
    const double expected = model.GetMappingCount() * MeanSquaredError(*DecodeFromBlack(model, iterations), target);
    EXPECT_NEAR(result.totalError, expected, 1e-5 * expected + 1e-9);
}

int Waves(int x, int y)
{
    return static_cast<int>(128 + 70 * std::sin(x / 7.0) * std::cos(y / 11.0) + 0.2 * (x - y));
}

int Rings(int x, int y)
{
    const double r = std::hypot(x - 100.0, y - 140.0);
    return static_cast<int>(128 + 100 * std::cos(r / 5.0) * std::exp(-r / 300));
}

// Smooth and textured images that the default search codes only fairly, each with the
// grid both searches use.
struct Synthetic {
    const char* name;
    int (*pixel)(int x, int y);
    int parentLevel, childLevel;
};
const Synthetic kSynthetic[] = {
    {"waves, default grid", Waves, 3, 5},
    {"rings, levels 3 and 4", Rings, 3, 4},
};

// Both searches on each synthetic image, run once for the tests that look at them.
struct Searched {
    CDib target;
    CIFSM plain;
    CIFSM refined;
    SearchResult refinedResult;
};

const Searched& SearchedImage(std::size_t i)
{
    static std::unique_ptr<Searched> cache[std::size(kSynthetic)];
    if (!cache[i]) {
        const Synthetic& c = kSynthetic[i];
        auto s = std::make_unique<Searched>();
        test::MakeImage(s->target, c.pixel);
        Build(s->plain, c.parentLevel, c.childLevel);
        Build(s->refined, c.parentLevel, c.childLevel);
        EXPECT_TRUE(FindTransform(s->plain, s->target, {true, true}).ok);
        s->refinedResult = FindRefinedTransform(s->refined, s->target, {});
        EXPECT_TRUE(s->refinedResult.ok) << s->refinedResult.reason;
        cache[i] = std::move(s);
    }
    return *cache[i];
}

TEST(RefinedSearch, TheEightCodesAreTheEightDifferentIsometries)
{
    for (int n : {2, 8}) {
        std::set<std::vector<int>> arrangements;
        for (int code : kRefinedCodes) {
            std::vector<int> place;
            for (int v = 0; v < n; ++v)
                for (int u = 0; u < n; ++u) {
                    const CellPlace at = OrientCell(code, u, v, n);
                    place.push_back(at.row * n + at.column);
                }
            EXPECT_EQ(std::set<int>(place.begin(), place.end()).size(), place.size()) << "code " << code;
            arrangements.insert(place);
        }
        EXPECT_EQ(arrangements.size(), 8u) << "n = " << n;
    }
}

TEST(RefinedSearch, WritesValidEntriesThatDecodeBetterThanTheDefaultSearch)
{
    for (std::size_t i = 0; i < std::size(kSynthetic); ++i) {
        SCOPED_TRACE(kSynthetic[i].name);
        const Searched& s = SearchedImage(i);
        ExpectValidEntries(s.refined);
        const double plain = Psnr(*DecodeFromBlack(s.plain, 10), s.target);
        const double refined = Psnr(*DecodeFromBlack(s.refined, 10), s.target);
        EXPECT_GT(refined, plain + 1.0) << "default " << plain << " dB, refined " << refined << " dB";
    }
}

TEST(RefinedSearch, DecodedImageIsStableAndIsWhatTheTotalErrorMeasures)
{
    for (std::size_t i = 0; i < std::size(kSynthetic); ++i) {
        SCOPED_TRACE(kSynthetic[i].name);
        const Searched& s = SearchedImage(i);
        const double early = Psnr(*DecodeFromBlack(s.refined, 10), s.target);
        const double late = Psnr(*DecodeFromBlack(s.refined, 30), s.target);
        EXPECT_GE(late, early - 0.05) << "after 10: " << early << " dB, after 30: " << late << " dB";
        ExpectTotalErrorOfDecodedImage(s.refined, s.target, s.refinedResult, 10);
    }
}

TEST(RefinedSearch, SameDocumentForAnyNumberOfThreads)
{
    CDib target;
    test::MakeImage(target, Waves);
    std::vector<BYTE> first;
    float firstError = 0;
    for (int threads : {1, 3, 0}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        CIFSM model;
        RefinedOptions options;
        options.threads = threads;
        options.rounds = 3;
        const SearchResult result = FindRefinedTransform(model, target, options);
        ASSERT_TRUE(result.ok) << result.reason;
        const std::vector<BYTE> bytes = DocumentBytes(model);
        if (first.empty()) {
            first = bytes;
            firstError = result.totalError;
        }
        EXPECT_TRUE(bytes == first);
        EXPECT_EQ(result.totalError, firstError);
    }
    // The rounds changed the first fit, so the parallel trials and commits were compared too.
    CIFSM firstFit;
    RefinedOptions options;
    options.rounds = 0;
    ASSERT_TRUE(FindRefinedTransform(firstFit, target, options).ok);
    EXPECT_FALSE(DocumentBytes(firstFit) == first);
}

TEST(RefinedSearch, SearchesOtherGeometries)
{
    struct Case {
        int parentLevel, childLevel;
    };
    // One parent block; shrink factor 1; two-pixel and one-pixel child blocks.
    const Case cases[] = {{0, 2}, {2, 4}, {4, 4}, {2, 8}};
    CDib target;
    test::MakeImage(target, Rings);
    for (const Case& c : cases) {
        SCOPED_TRACE("levels " + std::to_string(c.parentLevel) + ", " + std::to_string(c.childLevel));
        CIFSM model;
        Build(model, c.parentLevel, c.childLevel);
        RefinedOptions options;
        options.rounds = 2;
        std::vector<int> steps;
        const SearchResult result = FindRefinedTransform(model, target, options, [&](int k, int n, int percent) {
            EXPECT_EQ(n, 3);
            EXPECT_EQ(percent, k * 100 / n);
            steps.push_back(k);
        });
        ASSERT_TRUE(result.ok) << result.reason;
        // From the first fit to the last step, in order, whether or not the rounds stop early.
        ASSERT_GE(steps.size(), 2u);
        EXPECT_EQ(steps.front(), 0);
        EXPECT_EQ(steps.back(), 2);
        EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()) &&
                    std::adjacent_find(steps.begin(), steps.end()) == steps.end());
        ExpectValidEntries(model);
        ExpectTotalErrorOfDecodedImage(model, target, result, options.iterations);
        if (c.childLevel == 8) {  // a one-pixel block is fitted exactly by its own level
            EXPECT_EQ(result.totalError, 0.0f);
        }
    }
}

// The vector kernels that score the fits give the portable kernels' document, in the
// default geometry, in one where a parent block has few cells and in one where it has
// many, with each vector set this processor runs.
TEST(RefinedSearch, SameDocumentWithEveryKernelSet)
{
    if (!UseKernels(KernelSet::Avx2))
        GTEST_SKIP() << "this processor has no vector kernels to compare";
    UseBestKernels();
    struct Case {
        const char* name;
        int parentLevel, childLevel;
        std::function<void(CDib&)> image;
    };
    const Case cases[] = {{"waves 3/5", 3, 5, [](CDib& d) { test::MakeImage(d, Waves); }},
                          {"random 2/5", 2, 5, [](CDib& d) { test::MakeRandomImage(d, 41); }},
                          {"waves 1/3, 1024 cells", 1, 3, [](CDib& d) { test::MakeImage(d, Waves); }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDib target;
        c.image(target);
        const KernelSet sets[] = {KernelSet::Scalar, KernelSet::Avx2, KernelSet::Avx512};
        std::vector<BYTE> bytes[3];
        float error[3] = {};
        for (int set = 0; set < 3; ++set) {
            if (!UseKernels(sets[set])) {
                bytes[set] = bytes[0];  // this processor cannot run the set
                error[set] = error[0];
                continue;
            }
            CIFSM model;
            model.m_nParentLevel = c.parentLevel;
            model.m_nChildLevel = c.childLevel;
            ASSERT_TRUE(model.RebuildGrid());
            RefinedOptions options;
            options.threads = 2;
            options.rounds = 3;
            const SearchResult result = FindRefinedTransform(model, target, options);
            UseBestKernels();
            ASSERT_TRUE(result.ok) << result.reason;
            bytes[set] = DocumentBytes(model);
            error[set] = result.totalError;
        }
        for (int set = 1; set < 3; ++set) {
            EXPECT_TRUE(bytes[0] == bytes[set]) << "kernel set " << set;
            EXPECT_EQ(error[0], error[set]) << "kernel set " << set;
        }
    }
}

TEST(RefinedSearch, RefusesWhatItCannotSearchAndLeavesTheModelAlone)
{
    struct Case {
        const char* name;
        int parentLevel, childLevel;
        std::function<void(CDib&)> make;
    };
    auto coding = [](CDib& d) { test::MakeImage(d, Waves); };
    const Case cases[] = {
        {"empty buffer", 3, 5, [](CDib&) {}},
        {"described without pixels", 3, 5, [](CDib& d) { d.Describe(256, 256, 8); }},
        {"128 x 128", 3, 5, [](CDib& d) { d.Describe(128, 128, 8); d.AllocateBits(); }},
        {"24 bits per pixel", 3, 5, [](CDib& d) { d.Describe(256, 256, 24); d.AllocateBits(); }},
        {"64 x 64 parent blocks", 6, 7, coding},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CIFSM model;
        Build(model, c.parentLevel, c.childLevel);
        const std::vector<BYTE> before = DocumentBytes(model);
        CDib image;
        c.make(image);
        int calls = 0;
        const SearchResult result = FindRefinedTransform(model, image, {}, [&](int, int, int) { ++calls; });
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.reason.empty());
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(DocumentBytes(model) == before);
    }
}

}  // namespace

// The selection of the candidates scored exactly: the quick one against the heap, on
// errors where the groups it deals them into bound it loosely (sorted, runs of equal
// values), tightly (random) or not at all (all equal, so ties decide everything).
TEST(RefinedSearch, LeastErrorsChoosesAsTheHeapDoes)
{
    struct Case {
        const char* name;
        std::function<double(int j, std::mt19937& gen)> value;
    };
    const Case cases[] = {
        {"random", [](int, std::mt19937& gen) { return static_cast<double>(gen() % 100000) - 50000.5; }},
        {"few values", [](int, std::mt19937& gen) { return static_cast<double>(gen() % 5); }},
        {"all equal", [](int, std::mt19937&) { return 0.0; }},
        {"zeros of both signs", [](int, std::mt19937& gen) { return gen() % 2 ? 0.0 : -0.0; }},
        {"ascending", [](int j, std::mt19937&) { return j * 0.25; }},
        {"descending", [](int j, std::mt19937&) { return -j * 0.25; }},
        {"runs of eight", [](int j, std::mt19937&) { return static_cast<double>((j / 8) % 13); }},
    };
    for (const Case& c : cases)
        for (const int count : {512, 8192, 33, 7})
            for (const int keep : {32, 1, count - 1, count, count + 5}) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(keep) + " of " + std::to_string(count));
                std::mt19937 gen(static_cast<std::uint32_t>(count * 31 + keep));
                std::vector<double> error(count);
                for (int j = 0; j < count; ++j)
                    error[j] = c.value(j, gen);
                std::vector<std::pair<double, int>> quick, heap;
                refined::LeastErrors(error.data(), count, keep, quick);
                refined::LeastErrorsPlain(error.data(), count, keep, heap);
                ASSERT_EQ(quick, heap);
            }
}
