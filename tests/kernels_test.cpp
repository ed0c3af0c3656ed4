// The vector kernels against the portable ones, bit for bit, on small jobs: seeded
// random values, flat ones, the extreme levels and a checkerboard; one test for each
// kernel of the table. Each test runs for every vector kernel set and is skipped,
// saying so, where this processor lacks it. The gray-level map and the block
// placement of both sets are checked against the model's rules as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "coding/dsp/Arithmetic.h"
#include "coding/dsp/DecodeKernels.h"
#include "coding/dsp/KernelSets.h"
#include "coding/dsp/Kernels.h"
#include "coding/dsp/PixelRules.h"

namespace {

// The four value patterns that the tests feed to both kernel sets. Value turns a pattern and an
// index into a number, and FillName puts the pattern into the failure trace. A new pattern needs a
// case in both functions, because their default branches treat whatever they do not list as
// Checker.
enum class Fill { Random, Flat, Extreme, Checker };
const Fill kFills[] = {Fill::Random, Fill::Flat, Fill::Extreme, Fill::Checker};

const char* FillName(Fill f)
{
    switch (f) {
    case Fill::Random: return "random";
    case Fill::Flat: return "flat";
    case Fill::Extreme: return "extreme";
    default: return "checker";
    }
}

// Value i of a job in 0 .. top, in steps of `unit`.
double Value(Fill f, int i, double top, std::mt19937& gen, double unit = 1)
{
    // The number of whole steps in the range. With top 255 and unit 1/16 there are 4080, so Random
    // gives 0, 1/16 and so on up to 255 inclusive, and Flat gives floor(4080 / 3) / 16 = 85. The
    // count plus one must fit 32 bits, which the largest use here does: 1e6 in steps of 0.125 is
    // 8000000.
    const double steps = std::floor(top / unit);
    switch (f) {
    case Fill::Random: return unit * static_cast<double>(gen() % (static_cast<std::uint32_t>(steps) + 1));
    case Fill::Flat: return unit * std::floor(steps / 3);
    // Random and Extreme each take one number from gen per call, while Flat and Checker take none.
    // Adding or reordering calls therefore shifts all later values of a seeded job for the first
    // two patterns only.
    case Fill::Extreme: return (gen() % 2) ? top : 0;
    // The term i / 7 shifts the alternation by one after every seven values, so indices 6 and 7
    // both give the low value and the pattern does not line up with groups of eight. The low value
    // is one unit, not 0.
    default: return (i + i / 7) % 2 ? top : unit;
    }
}

bool SameBits(float a, float b)
{
    // Compares representations instead of using ==, which would call 0.0 and -0.0 equal and a NaN
    // different from itself. Here the two zeros differ, and two NaNs match when their bits do.
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

bool SameBits(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The kernel sets are chosen by the features the C library read at start-up, where it
// tells them; they must be the ones the processor itself reports.
TEST(KernelChoice, FeaturesInUseAreTheProcessors)
{
    if (std::getenv("GLIBC_TUNABLES"))
        GTEST_SKIP() << "GLIBC_TUNABLES may hide features from the C library";
    // One value is what the kernel choice goes by, the other is what the processor itself reports.
    // They are compared feature by feature, so a failure says which of the two features was lost
    // or wrongly assumed.
    const VectorSupport used = UsedVectorSupport();
    const VectorSupport read = ProcessorVectorSupport();
    EXPECT_EQ(used.avx2, read.avx2);
    EXPECT_EQ(used.avx512, read.avx512);
    // Support takes two things: the processor feature and a kernel table that is not null. A null
    // table makes the expected answer false even on a processor that has AVX2.
    EXPECT_EQ(Avx2Supported(), read.avx2 && Avx2Kernels() != nullptr);
    // The AVX-512 set also depends on the AVX2 set being usable, so a processor reporting avx512
    // without usable AVX2 kernels must be answered with false.
    EXPECT_EQ(Avx512Supported(), read.avx512 && Avx2Supported() && Avx512Kernels() != nullptr);
}

// Gives each test two kernel tables, the set named by the parameter and the portable one, so a
// test can call both on the same job without touching the process-wide choice again.
class VectorKernels : public ::testing::TestWithParam<KernelSet> {
protected:
    void SetUp() override
    {
        // The skip leaves SetUp with both pointers still null. GoogleTest then does not run the
        // test body, so nothing reads them, but it does still call TearDown.
        if (!UseKernels(GetParam()))
            GTEST_SKIP() << "this processor cannot run this kernel set";
        // Kernels() answers for the set chosen last, so each address is taken straight after its
        // own UseKernels call. Both are used after the choice has moved on, which relies on each
        // set having a table of its own that stays in place.
        vector = &Kernels();
        UseKernels(KernelSet::Scalar);
        scalar = &Kernels();
        UseBestKernels();
    }
    // The choice is shared by the whole process, so it is put back after each test, including a
    // skipped one, and the next test does not inherit a set picked here.
    void TearDown() override { UseBestKernels(); }

    const CoderKernels* vector = nullptr;
    const CoderKernels* scalar = nullptr;
};

// Cross means in the blocked cell layout, for every number of codes, narrow and wide
// cell sums, runs that start at a block or in the middle of one, and child rows read
// forwards and backwards. The portable kernel is also checked against the running sum
// written out directly from a cell-major copy of the same cells.
TEST_P(VectorKernels, CrossMeansMatchThePortableKernel)
{
    // A job's geometry: blocks of side x side cells, the number of parents stored, and the run of
    // count parents from first on that is actually computed. The flag wide goes with larger cell
    // sums and must match the values filled in below.
    struct Shape {
        int side, parents, first, count;
        bool wide;
    };
    // The runs cover the whole store, its tail (parents 128 to 135 of 136) and a stretch with
    // parents left over on both sides (8 to 87 of 96). Only the shape with 40 parents is wide.
    const Shape shapes[] = {{8, 64, 0, 64, false}, {3, 200, 0, 200, false}, {2, 136, 128, 8, false},
                            {5, 96, 8, 80, false}, {4, 136, 8, 120, false},  {4, 40, 0, 40, true},     {1, 24, 0, 24, false}};
    for (const Fill fill : kFills)
        for (const Shape& shape : shapes)
            for (int codes = 1; codes <= 4; ++codes) {
                SCOPED_TRACE(std::string(FillName(fill)) + ", side " + std::to_string(shape.side) + ", parents " +
                             std::to_string(shape.parents) + ", first " + std::to_string(shape.first) + ", codes " +
                             std::to_string(codes) + (shape.wide ? ", wide" : ""));
                // The seed depends on the shape and the number of codes alone, so a failing
                // combination gives the same data when it is run by itself.
                std::mt19937 gen(static_cast<std::uint32_t>(shape.side * 100 + codes));
                const int n = shape.side;
                const int cellCount = n * n;
                const int block = CrossBlock(codes);
                // Rounds up, so the last block may be partly unused. If a block held 64 parents,
                // 200 of them would take (200 + 63) / 64 = 4 blocks, and the 56 spare places would
                // keep the 0 they were created with.
                const int blocks = (shape.parents + block - 1) / block;
                // A narrow cell is at most 65280, and times a pixel of 255 that is 16646400, below
                // 2^24 and so exact in single precision. A wide cell reaches 261120 and its
                // product 66585600, which single precision cannot always hold exactly. Raising the
                // narrow limit would break that distinction.
                const double topCell = shape.wide ? 1024 * 255 : 256 * 255;
                std::vector<float> plain(static_cast<std::size_t>(cellCount) * shape.parents);
                std::vector<float> cells(static_cast<std::size_t>(blocks) * block * cellCount, 0.0f);
                for (int p = 0; p < shape.parents; ++p)
                    for (int i = 0; i < cellCount; ++i) {
                        const float v = static_cast<float>(Value(fill, p * cellCount + i, topCell, gen));
                        // The same value goes into two layouts. The plain copy keeps all parents
                        // of one cell together, while in the blocked one the successive cells of a
                        // parent lie block places apart. The reference sum reads only the plain
                        // copy, so an error in the blocked layout cannot hide in both.
                        plain[static_cast<std::size_t>(i) * shape.parents + p] = v;
                        CellsOfParent(cells.data(), block, n, p)[i * block] = v;
                    }
                // Child rows of 2n values; odd codes read them from the last row up.
                std::vector<float> pixels(static_cast<std::size_t>(4) * n * 2 * n);
                // Each row has 2n values, but the reference sum uses only the first n. The others
                // are filled too, so a kernel that steps by n instead of childStep reads wrong
                // numbers and fails.
                for (std::size_t i = 0; i < pixels.size(); ++i)
                    pixels[i] = static_cast<float>(Value(fill, static_cast<int>(i), 255, gen));
                CrossJob job;
                job.cells = cells.data();
                job.block = block;
                job.side = n;
                for (int c = 0; c < codes; ++c) {
                    const float* rows = pixels.data() + static_cast<std::size_t>(c) * n * 2 * n;
                    // For side 3 a code has 18 values in rows of 6. Code 1 starts at offset 18 +
                    // 12 = 30 and steps by -6 through 24 to 18, so its last row is read first.
                    job.child[c] = c % 2 ? rows + (n - 1) * 2 * n : rows;
                    job.childStep[c] = c % 2 ? -2 * n : 2 * n;
                }
                job.codes = codes;
                job.first = shape.first;
                job.count = shape.count;
                job.wide = shape.wide;
                // A power of two, so multiplying the finished sum by it only changes the exponent.
                // The reference applies it once at the end, as sum * job.scale.
                job.scale = 1.0f / 64;
                std::vector<float> means(static_cast<std::size_t>(codes) * job.count);
                std::vector<float> byParent(means.size());
                std::vector<float> expectMeans(means.size());
                std::vector<float> expectByParent(means.size());
                job.means = expectMeans.data();
                // The second layout, with the codes of one parent side by side, is asked for only
                // with four codes. For fewer the pointer is null and the kernels have to leave
                // that output out.
                job.meansByParent = codes == 4 ? expectByParent.data() : nullptr;
                scalar->cross(job);
                // Only the output pointers change between the two calls, so both kernels see the
                // same inputs and neither overwrites the other's results.
                job.means = means.data();
                job.meansByParent = codes == 4 ? byParent.data() : nullptr;
                vector->cross(job);
                for (int c = 0; c < codes; ++c)
                    for (int j = 0; j < job.count; ++j) {
                        float sum = 0;
                        for (int u = 0; u < n; ++u)
                            for (int v = 0; v < n; ++v) {
                                // The product is formed in double and the sum is rounded back to
                                // float after every cell. That rounding makes the result depend on
                                // the order of the cells, so the rows must be taken first to last
                                // and each from left to right.
                                const double product = static_cast<double>(job.child[c][u * job.childStep[c] + v]) *
                                                       plain[static_cast<std::size_t>(u * n + v) * shape.parents + job.first + j];
                                sum = static_cast<float>(sum + product);
                            }
                        const std::size_t at = static_cast<std::size_t>(c) * job.count + j;
                        // The portable result is checked against the written-out sum first, and
                        // the vector result against the portable one next. The message therefore
                        // tells whether the reference kernel or the vector kernel has drifted.
                        ASSERT_TRUE(SameBits(sum * job.scale, expectMeans[at])) << "portable, code " << c << ", parent " << j;
                        ASSERT_TRUE(SameBits(means[at], expectMeans[at])) << "code " << c << ", parent " << j;
                        if (codes == 4) {
                            ASSERT_TRUE(SameBits(byParent[j * 4 + c], expectByParent[j * 4 + c])) << "by parent " << j;
                        }
                    }
            }
}

// The refined search's continuous fits, with candidate counts that leave a partial
// run and a partial group of eight, flat candidates (no spread) and tight limits.
TEST_P(VectorKernels, ContinuousFitsMatchThePortableKernel)
{
    for (const Fill fill : kFills)
        for (const int count : {512, 72, 13})
            for (const int cells : {64, 16, 1})
                for (const double limit : {1000.0, 0.75}) {
                    SCOPED_TRACE(std::string(FillName(fill)) + ", " + std::to_string(count) + " candidates, " +
                                 std::to_string(cells) + " cells, limit " + std::to_string(limit));
                    std::mt19937 gen(static_cast<std::uint32_t>(count * 7 + cells));
                    std::vector<float> byPixel(static_cast<std::size_t>(count) * cells);
                    for (std::size_t i = 0; i < byPixel.size(); ++i)
                        byPixel[i] = static_cast<float>(Value(fill, static_cast<int>(i), 255, gen, 1.0 / 16));
                    std::vector<float> aim(cells);
                    // Taking off 127.3 gives aims of both signs, from -127.3 to 127.7, that are no
                    // longer multiples of 1/64, so rounding in the sums has something to act on.
                    for (int i = 0; i < cells; ++i)
                        aim[i] = static_cast<float>(Value(fill, i, 255, gen, 1.0 / 64) - 127.3);
                    std::vector<double> spread(count), inverse(count);
                    for (int j = 0; j < count; ++j) {
                        // The spreads are drawn on their own and not computed from byPixel. That
                        // is enough here, since both kernels get the same numbers and only their
                        // agreement is tested, not the quality of a fit. Every fifth one is 0 to
                        // stand for a flat candidate.
                        spread[j] = j % 5 == 0 ? 0 : Value(fill, j, 1e6, gen, 0.125);
                        // A flat candidate gets an inverse of 0 instead of a division by zero. Any
                        // other spread is a multiple of 0.125, far above the 1e-9 limit, so it
                        // gets its true reciprocal.
                        inverse[j] = spread[j] > 1e-9 ? 1.0 / spread[j] : 0.0;
                    }
                    std::vector<double> contrast(count), error(count), expectContrast(count), expectError(count);
                    ScoreJob job;
                    job.byPixel = byPixel.data();
                    job.stride = count;
                    job.aim = aim.data();
                    job.cells = cells;
                    job.count = count;
                    job.spread = spread.data();
                    job.inverseSpread = inverse.data();
                    job.limit = limit;
                    // The portable kernel fills the expected arrays first. Then the same job is
                    // pointed at the other pair, so stride, limit and inputs cannot differ between
                    // the two runs.
                    job.contrast = expectContrast.data();
                    job.error = expectError.data();
                    scalar->score(job);
                    job.contrast = contrast.data();
                    job.error = error.data();
                    vector->score(job);
                    for (int j = 0; j < count; ++j) {
                        ASSERT_TRUE(SameBits(contrast[j], expectContrast[j])) << "candidate " << j;
                        ASSERT_TRUE(SameBits(error[j], expectError[j])) << "candidate " << j;
                    }
                }
}

// The continuous fits against several aims in one pass give each aim the bits of its
// own portable fit, for every number of aims, with a partial run at the end.
TEST_P(VectorKernels, ContinuousFitsOfSeveralAimsMatchThePortableKernel)
{
    for (const Fill fill : kFills)
        for (const int count : {512, 72, 13})
            for (int aims = 1; aims <= kScoreAims; ++aims) {
                SCOPED_TRACE(std::string(FillName(fill)) + ", " + std::to_string(count) + " candidates, " +
                             std::to_string(aims) + " aims");
                const int cells = 64;
                std::mt19937 gen(static_cast<std::uint32_t>(count * 5 + aims));
                std::vector<float> byPixel(static_cast<std::size_t>(count) * cells);
                for (std::size_t i = 0; i < byPixel.size(); ++i)
                    byPixel[i] = static_cast<float>(Value(fill, static_cast<int>(i), 255, gen, 1.0 / 16));
                std::vector<double> spread(count), inverse(count);
                for (int j = 0; j < count; ++j) {
                    spread[j] = j % 5 == 0 ? 0 : Value(fill, j, 1e6, gen, 0.125);
                    inverse[j] = spread[j] > 1e-9 ? 1.0 / spread[j] : 0.0;
                }
                std::vector<std::vector<float>> aim(aims, std::vector<float>(cells));
                std::vector<std::vector<double>> contrast(aims, std::vector<double>(count)),
                    error(aims, std::vector<double>(count));
                // Sized for the largest number of aims a single pass takes. Only the first aims
                // entries are filled in, and that number is passed along, so the kernel must not
                // look at the rest.
                ScoreJob jobs[kScoreAims];
                for (int a = 0; a < aims; ++a) {
                    // Each aim starts its pattern one index later and lies a further 1 lower. The
                    // offset matters for Flat, where the shifted index alone would leave all the
                    // aims equal and a mix-up between them would go unseen.
                    for (int i = 0; i < cells; ++i)
                        aim[a][i] = static_cast<float>(Value(fill, i + a, 255, gen, 1.0 / 64) - 127.3 - a);
                    ScoreJob& job = jobs[a];
                    job.byPixel = byPixel.data();
                    job.stride = count;
                    job.aim = aim[a].data();
                    job.cells = cells;
                    job.count = count;
                    job.spread = spread.data();
                    job.inverseSpread = inverse.data();
                    // Neighbouring aims get different limits, so a kernel that applied the first
                    // job's limit to the whole pass would not match the separate portable fits.
                    job.limit = a % 2 ? 0.75 : 1000.0;
                    job.contrast = contrast[a].data();
                    job.error = error[a].data();
                }
                vector->scoreAims(jobs, aims);
                for (int a = 0; a < aims; ++a) {
                    std::vector<double> expectContrast(count), expectError(count);
                    // Works on a copy with its own output arrays, because the entry in jobs still
                    // points at the vector results that are about to be compared.
                    ScoreJob job = jobs[a];
                    job.contrast = expectContrast.data();
                    job.error = expectError.data();
                    scalar->score(job);
                    for (int j = 0; j < count; ++j) {
                        ASSERT_TRUE(SameBits(contrast[a][j], expectContrast[j])) << "aim " << a << ", candidate " << j;
                        ASSERT_TRUE(SameBits(error[a][j], expectError[j])) << "aim " << a << ", candidate " << j;
                    }
                }
            }
}

// The choice of the candidates scored exactly: the same indices as the portable
// choice for errors that bound it loosely (sorted, runs of equal values), tightly
// (random) or not at all (all equal, ties everywhere), with 0 and -0 mixed, for counts
// that leave a partial group of eight and a partial row of groups.
TEST_P(VectorKernels, LeastErrorsMatchThePortableKernel)
{
    // A named rule for the error of candidate j. Rules that need no randomness ignore gen, and
    // plain function pointers suffice because none of the lambdas captures anything.
    struct Case {
        const char* name;
        double (*value)(int j, std::mt19937& gen);
    };
    // The runs of eight give (j / 8) % 13 - 6, so candidates 0 to 7 are all -6, 8 to 15 all -5,
    // and the values repeat after 104. The two zeros compare equal although their bits differ, so
    // a choice made on the bit patterns would order them differently.
    const Case cases[] = {
        {"random", [](int, std::mt19937& gen) { return static_cast<double>(gen() % 100000) - 50000.5; }},
        {"few values", [](int, std::mt19937& gen) { return static_cast<double>(gen() % 5); }},
        {"zeros of both signs", [](int, std::mt19937& gen) { return gen() % 2 ? 0.0 : -0.0; }},
        {"ascending", [](int j, std::mt19937&) { return j * 0.25; }},
        {"descending", [](int j, std::mt19937&) { return -j * 0.25; }},
        {"runs of eight", [](int j, std::mt19937&) { return static_cast<double>((j / 8) % 13) - 6; }},
    };
    for (const Case& c : cases)
        for (const int count : {512, 8192, 333, 9})
            for (const int keep : {32, 1, 7, count - 1}) {
                // This drops 32 of 9, the one pair in these lists where keep reaches count. The
                // entry count - 1 is the other extreme, where a single candidate is left out.
                if (keep >= count)
                    continue;  // the caller takes every candidate itself
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(keep) + " of " + std::to_string(count));
                std::mt19937 gen(static_cast<std::uint32_t>(count * 31 + keep));
                std::vector<double> error(count);
                for (int j = 0; j < count; ++j)
                    error[j] = c.value(j, gen);
                std::vector<int> index(keep), expect(keep);
                vector->leastErrors(error.data(), count, keep, index.data());
                scalar->leastErrors(error.data(), count, keep, expect.data());
                // Compares the vectors element by element, so both kernels must also write the
                // chosen indices in the same order. The same set in another order fails.
                ASSERT_EQ(index, expect);
            }
}

// The exact levels of a fit: floor parts and their sum for contrasts of both signs up
// to the largest, the level error for brightnesses that clamp at both ends (alone
// and with its two neighbours in one pass) and the whole brightness search, for
// lengths with and without a remainder past the last group, up to and past the
// cells that the AVX-512 search keeps in registers.
TEST_P(VectorKernels, FloorPartsAndLevelErrorsMatchThePortableKernels)
{
    for (const Fill fill : kFills)
        for (const int cells : {64, 19, 8, 3, 1, 100}) {
            SCOPED_TRACE(std::string(FillName(fill)) + ", " + std::to_string(cells) + " cells");
            std::mt19937 gen(static_cast<std::uint32_t>(cells));
            std::vector<float> d(cells);
            std::vector<double> r(cells);
            // r takes its pattern one index later than d, so under Checker their high and low
            // values mostly fall on different cells. The 0.3 taken off keeps r away from whole
            // levels.
            for (int i = 0; i < cells; ++i) {
                d[i] = static_cast<float>(Value(fill, i, 255, gen, 1.0 / 16));
                r[i] = Value(fill, i + 1, 255, gen, 1.0 / 1024) - 0.3;
            }
            for (const int c : {0, 1, -1, 999, -1000, 1234567 % 1000000, -1000000, 1000000}) {
                std::vector<int> F(cells), expectF(cells);
                // The kernel gives two results, the floor parts in F and their sum as the return
                // value. Both are compared, since a wrong remainder loop could spoil one without
                // the other.
                const int sum = vector->floorParts(d.data(), cells, c, F.data());
                ASSERT_EQ(sum, scalar->floorParts(d.data(), cells, c, expectF.data())) << "contrast " << c;
                ASSERT_EQ(F, expectF) << "contrast " << c;
                // The whole brightness search, from aims whose sum puts the start
                // inside the range, past either end and at the limits of the 16-bit range.
                double sumR = 0;
                for (const double v : r)
                    sumR += v;
                // Candidates in one call: this contrast, its neighbour and its negative
                // on the same cells, past the passes' group of eight.
                const int contrasts[] = {c, c + 1, -c, c, c - 7, c / 2, c, c + 3, -c, c};
                const int count = static_cast<int>(std::size(contrasts));
                // Every candidate points at the same cells, so their results differ through the
                // contrast alone.
                const std::vector<const float*> cellsOf(count, d.data());
                for (const double shift : {0.0, 0.5, -200.0, 300.0, -1e9, 1e9}) {
                    std::vector<int> G(count * cells), expectG(count * cells), b(count), expectB(count);
                    std::vector<double> e(count), expectE(count);
                    BrightnessJob job;
                    job.r = r.data();
                    job.cells = cells;
                    // Only the sum is moved, not r itself, so that the search starts somewhere
                    // else while the errors are still measured against the same aims. With 64
                    // cells a shift of 300 adds 19200 to the sum, which is 300 for each cell.
                    job.sumR = sumR + shift * cells;
                    job.count = count;
                    job.d = cellsOf.data();
                    job.c = contrasts;
                    job.F = G.data();
                    job.error = e.data();
                    job.b = b.data();
                    vector->bestBrightness(job);
                    job.F = expectG.data();
                    job.error = expectE.data();
                    job.b = expectB.data();
                    scalar->bestBrightness(job);
                    for (int k = 0; k < count; ++k)
                        ASSERT_TRUE(SameBits(e[k], expectE[k])) << "contrast " << contrasts[k] << ", shift " << shift;
                    ASSERT_EQ(b, expectB) << "shift " << shift;
                    ASSERT_EQ(G, expectG) << "shift " << shift;
                    // Candidate 0 has contrast c, and its floor parts fill the first cells entries
                    // of the output. They must equal what floorParts gave for c alone, which ties
                    // the search to the single kernel.
                    ASSERT_TRUE(std::equal(expectF.begin(), expectF.end(), expectG.begin()));
                }
                for (const int b : {-300, -1, 0, 17, 128, 255, 400}) {
                    const double e = vector->levelError(F.data(), r.data(), cells, b);
                    ASSERT_TRUE(SameBits(e, scalar->levelError(F.data(), r.data(), cells, b)))
                        << "contrast " << c << ", brightness " << b;
                    // Holds the errors for b - 1, b and b + 1 in that order, each compared with a
                    // separate portable call. The loop variable d below is this offset and hides
                    // the cell values of the same name.
                    double around[3];
                    vector->levelErrorsAround(F.data(), r.data(), cells, b, around);
                    for (int d = -1; d <= 1; ++d)
                        ASSERT_TRUE(SameBits(around[d + 1], scalar->levelError(F.data(), r.data(), cells, b + d)))
                            << "contrast " << c << ", brightness " << b << " + " << d;
                }
            }
        }
}

// Parent blocks and child statistics for the fits kernels: mean Pm, root mean square
// Pr >= Pm (flat blocks, with V = 0, every fifth one; tiny variances every seventh),
// and cross means X around Cm Pm, with the FitsJob terms formed as the search forms
// them.
struct FitsFixture {
    int codes = 1;
    int count = 0;
    std::vector<double> pm, pr, q, v;
    std::vector<double> inverseVLow, inverseVHigh, inverseVUp, squareSum;
    std::vector<float> boundPm, boundRho, boundSpread, boundKappa, boundFixed;
    std::vector<float> means, meansByParent;
    float cm = 0;
    float cr = 0;

    FitsFixture(Fill fill, int codesIn, int countIn, std::uint32_t seed) : codes(codesIn), count(countIn)
    {
        std::mt19937 gen(seed);
        // Sizes every per-parent array before the loop writes by index. The double arrays and the
        // float arrays need separate lists because one braced list of pointers can hold only one
        // type.
        for (auto* a : {&pm, &pr, &q, &v, &inverseVLow, &inverseVHigh, &inverseVUp, &squareSum})
            a->resize(count);
        for (auto* a : {&boundPm, &boundRho, &boundSpread, &boundKappa, &boundFixed})
            a->resize(count);
        cm = static_cast<float>(Value(fill, 1, 255, gen, 1.0 / 64));
        // Adding a value that is not negative before the square root keeps cr at or above cm. For
        // Flat, cm is 85 and the addition is 1333, so cr = sqrt(7225 + 1333), about 92.5.
        cr = static_cast<float>(std::sqrt(static_cast<double>(cm) * cm + Value(fill, 2, 4000, gen, 0.5)));
        for (int j = 0; j < count; ++j) {
            const float Pm = static_cast<float>(Value(fill, j, 255, gen, 1.0 / 64));
            // The test for five comes first, so block 35 is flat and not tiny. The 2^-24 survives
            // the rounding to float only beside a small Pm: with Pm = 0, Pr becomes 2^-12, while
            // with Pm = 85 the root rounds back to 85.
            const double spread = j % 5 == 0 ? 0 : j % 7 == 0 ? 0x1p-24 : Value(fill, j + 3, 6000, gen, 0.25);
            const float Pr = static_cast<float>(std::sqrt(static_cast<double>(Pm) * Pm + spread));
            const auto [Q, V] = ParentSpreadOf(Pm, Pr);
            pm[j] = Pm, pr[j] = Pr, q[j] = Q, v[j] = V;
            // The derived terms come from the shared helper and are not worked out again here, so
            // a change of the formulas there reaches these tests as well.
            const ParentTerms t = ParentTermsOf(pm[j], pr[j], q[j], v[j]);
            inverseVLow[j] = t.inverseVLow, inverseVHigh[j] = t.inverseVHigh, inverseVUp[j] = t.inverseVUp;
            squareSum[j] = t.squareSum;
            boundPm[j] = t.boundPm, boundRho[j] = t.boundRho, boundSpread[j] = t.boundSpread;
            boundKappa[j] = t.boundKappa, boundFixed[j] = t.boundFixed;
        }
        means.resize(static_cast<std::size_t>(codes) * count);
        meansByParent.resize(means.size());
        for (int c = 0; c < codes; ++c)
            for (int j = 0; j < count; ++j) {
                const double around = static_cast<double>(cm) * pm[j];
                // Places X within 300 of cm * pm and cuts it off at 0. For Flat the drawn value is
                // 200, so with both means at 85 the result is 7225 + 200 - 300 = 7125.
                const double X = std::max(0.0, around + Value(fill, c * count + j, 600, gen, 1.0 / 256) - 300);
                // The same rounded value is stored twice: by code at c * count + j, and by parent
                // at j * codes + c. If the two layouts disagreed, kernels reading different ones
                // would differ for no fault of their own.
                means[static_cast<std::size_t>(c) * count + j] = static_cast<float>(X);
                meansByParent[static_cast<std::size_t>(j) * codes + c] = static_cast<float>(X);
            }
    }

    // The job only borrows the arrays. The fixture has to outlive it, and its vectors must not be
    // resized while it is in use.
    FitsJob Job() const
    {
        FitsJob job;
        job.means = means.data();
        job.stride = count;
        // The by-parent layout is filled for every number of codes but offered only for four, the
        // same rule the cross means test follows for its output.
        job.meansByParent = codes == 4 ? meansByParent.data() : nullptr;
        job.codes = codes;
        job.count = count;
        job.pm = pm.data(), job.pr = pr.data(), job.q = q.data(), job.v = v.data();
        job.inverseVLow = inverseVLow.data(), job.inverseVHigh = inverseVHigh.data();
        job.inverseVUp = inverseVUp.data(), job.squareSum = squareSum.data();
        job.boundPm = boundPm.data(), job.boundRho = boundRho.data(), job.boundSpread = boundSpread.data();
        job.boundKappa = boundKappa.data(), job.boundFixed = boundFixed.data();
        job.cm = cm;
        job.cr = cr;
        return job;
    }
};

// The numbers of codes tried by the fits, bounds and scan tests. Three is not among them, unlike
// in the cross means test, which runs every number from 1 to 4.
const int kCodeCounts[] = {1, 2, 4};

// The errors of every candidate.
TEST_P(VectorKernels, FitErrorsMatchThePortableKernel)
{
    for (const Fill fill : kFills)
        for (const int codes : kCodeCounts)
            for (const int count : {256, 40, 8}) {
                SCOPED_TRACE(std::string(FillName(fill)) + ", codes " + std::to_string(codes) + ", " +
                             std::to_string(count) + " parents");
                const FitsFixture f(fill, codes, count, static_cast<std::uint32_t>(codes * 1000 + count));
                const FitsJob job = f.Job();
                std::vector<float> got(static_cast<std::size_t>(codes) * count), expect(got.size());
                scalar->fits(job, expect.data());
                vector->fits(job, got.data());
                for (std::size_t i = 0; i < got.size(); ++i)
                    ASSERT_TRUE(SameBits(got[i], expect[i])) << "candidate " << i;
            }
}

// The sets form the bounds with different precision, so they need not agree; each must
// be a lower bound of every error of its parent block, +infinity where V = 0 and
// -infinity where V is too small for a bound.
TEST_P(VectorKernels, BoundsBoundTheErrorsOfEveryParentBlock)
{
    for (const Fill fill : kFills)
        for (const int codes : kCodeCounts)
            for (const int count : {256, 40, 8}) {
                SCOPED_TRACE(std::string(FillName(fill)) + ", codes " + std::to_string(codes) + ", " +
                             std::to_string(count) + " parents");
                const FitsFixture f(fill, codes, count, static_cast<std::uint32_t>(codes * 77 + count));
                const FitsJob job = f.Job();
                std::vector<float> errors(static_cast<std::size_t>(codes) * count);
                // The portable errors are the yardstick for both sets. They lie by parent, at j *
                // codes + c, so the codes of one block are neighbours.
                scalar->fits(job, errors.data());
                // The portable bounds are tested too, because bounds are not compared between the
                // sets and would otherwise go unchecked.
                for (const CoderKernels* set : {scalar, vector}) {
                    std::vector<float> lower(count);
                    set->bounds(job, lower.data());
                    for (int j = 0; j < count; ++j) {
                        // Goes by the V that was actually computed, not by the block's number,
                        // because rounding decides which blocks end up flat. The comparison is
                        // exact: only a V of precisely 0 calls for +infinity, and a merely small
                        // one belongs to the next case.
                        if (f.v[j] == 0) {
                            ASSERT_EQ(lower[j], std::numeric_limits<float>::infinity()) << "parent " << j;
                            continue;
                        }
                        if (f.v[j] < kBoundSmallestV) {
                            ASSERT_EQ(lower[j], -std::numeric_limits<float>::infinity()) << "parent " << j;
                            continue;
                        }
                        // One bound stands for all codes of its block, so it must not exceed the
                        // smallest of their errors. A bound that came out too high could make a
                        // bounded scan pass over a candidate that the plain scan accepts.
                        for (int c = 0; c < codes; ++c)
                            ASSERT_LE(lower[j], errors[static_cast<std::size_t>(j) * codes + c])
                                << (set == scalar ? "portable" : "vector") << ", parent " << j << ", code " << c;
                    }
                }
            }
}

// The acceptance scan, with and without bounds and over partial ranges, accepts what
// the portable scan without bounds accepts, in the same order.
TEST_P(VectorKernels, ScanAcceptsWhatThePortableScanAccepts)
{
    // A half-open range counted in candidates, not in parent blocks: candidate j * codes + c is
    // code c of block j.
    struct Range {
        int begin, end;
    };
    for (const Fill fill : kFills)
        for (const int codes : kCodeCounts) {
            const int count = 64;
            SCOPED_TRACE(std::string(FillName(fill)) + ", codes " + std::to_string(codes));
            const FitsFixture f(fill, codes, count, static_cast<std::uint32_t>(codes * 5 + 1));
            const FitsJob job = f.Job();
            std::vector<float> lower(count);
            vector->bounds(job, lower.data());
            const int all = codes * count;
            // With four codes these are 0 to 256, 13 to 254 and 36 to 40. The second begins at
            // code 1 of block 3 and stops two codes short of the end, so both ends cut through a
            // block. The third is block 9 alone.
            for (const Range range : {Range{0, all}, Range{codes * 3 + 1, all - 2}, Range{codes * 9, codes * 10}})
                for (const float start : {9999999.0f, 10.0f}) {
                    std::vector<int> index(all), expectIndex(all);
                    std::vector<float> error(all), expectError(all);
                    // The scan takes the starting best through this variable and leaves the final
                    // one in it. It is therefore set anew for each start, and the vector runs
                    // below use a separate copy.
                    float expectBest = start;
                    const int expected = scalar->scan(job, nullptr, range.begin, range.end, expectBest,
                                                      expectIndex.data(), expectError.data());
                    const float* const withAndWithout[] = {nullptr, lower.data()};
                    for (const float* bounds : withAndWithout) {
                        float best = start;
                        const int got = vector->scan(job, bounds, range.begin, range.end, best, index.data(), error.data());
                        ASSERT_EQ(got, expected) << "range " << range.begin << " .. " << range.end
                                                 << (bounds ? ", with bounds" : "");
                        ASSERT_TRUE(SameBits(best, expectBest));
                        // Only the entries of this scan's acceptances are compared. The arrays are
                        // reused from run to run, so what lies behind them may come from an
                        // earlier scan.
                        for (int a = 0; a < got; ++a) {
                            ASSERT_EQ(index[a], expectIndex[a]) << "acceptance " << a;
                            ASSERT_TRUE(SameBits(error[a], expectError[a])) << "acceptance " << a;
                        }
                    }
                }
        }
}

// Two scans side by side each accept what the portable scan of their own accepts,
// whichever of the two ends first, with the same or different numbers of codes.
TEST_P(VectorKernels, ScanPairAcceptsWhatEachScanAccepts)
{
    // One half of a pair. The range counts parent blocks here, so the same numbers work for any
    // number of codes, and it is multiplied by codes where the jobs are built.
    struct Side {
        Fill fill;
        int codes;
        int begin, end;  // in parent blocks
        float start;
        bool bounds;
    };
    const int count = 64;
    // The pairs let the second scan end first, then the first one, which has the single block 9.
    // After that come unequal numbers of codes, and last two ranges that both start past block 0
    // with bounds on one side only.
    const Side sides[][2] = {
        {{Fill::Random, 4, 0, count, 9999999.0f, true}, {Fill::Checker, 4, 0, count, 9999999.0f, true}},
        {{Fill::Extreme, 4, 0, count, 9999999.0f, true}, {Fill::Random, 4, 3, 9, 9999999.0f, false}},
        {{Fill::Random, 4, 9, 10, 10.0f, true}, {Fill::Extreme, 4, 0, count, 10.0f, true}},
        {{Fill::Random, 4, 0, count, 9999999.0f, true}, {Fill::Random, 1, 0, count, 9999999.0f, true}},
        {{Fill::Random, 4, 2, count, 9999999.0f, true}, {Fill::Extreme, 4, 3, 40, 9999999.0f, false}},
    };
    for (const auto& pair : sides)
        for (const CoderKernels* set : {scalar, vector}) {
            // Different seeds keep the two sides apart even where both are Random, so results
            // delivered to the wrong side show up.
            const FitsFixture f0(pair[0].fill, pair[0].codes, count, 71);
            const FitsFixture f1(pair[1].fill, pair[1].codes, count, 72);
            const FitsJob fits[2] = {f0.Job(), f1.Job()};
            std::vector<float> lower[2];
            std::vector<int> index[2], expectIndex[2];
            std::vector<float> error[2], expectError[2];
            ScanJob jobs[2];
            float expectBest[2];
            int expected[2];
            for (int i = 0; i < 2; ++i) {
                const Side& side = pair[i];
                const int all = side.codes * count;
                lower[i].resize(count);
                set->bounds(fits[i], lower[i].data());
                index[i].assign(all, -1), expectIndex[i].assign(all, -1);
                error[i].assign(all, 0), expectError[i].assign(all, 0);
                expectBest[i] = side.start;
                // The expected result comes from the portable single scan without bounds for both
                // sets, so the portable scanPair is tested against something other than itself.
                expected[i] = scalar->scan(fits[i], nullptr, side.begin * side.codes, side.end * side.codes,
                                           expectBest[i], expectIndex[i].data(), expectError[i].data());
                jobs[i].fits = &fits[i];
                jobs[i].lower = side.bounds ? lower[i].data() : nullptr;
                jobs[i].begin = side.begin * side.codes;
                jobs[i].end = side.end * side.codes;
                // Serves as input and output: the starting best goes in, and scanPair leaves the
                // final one here, next to the number accepted.
                jobs[i].best = side.start;
                jobs[i].acceptedIndex = index[i].data();
                jobs[i].acceptedError = error[i].data();
            }
            // Both jobs go in together and their results are read back afterwards from jobs and
            // from the arrays they point to, so those arrays must not move between setup and this
            // call.
            set->scanPair(jobs);
            for (int i = 0; i < 2; ++i) {
                SCOPED_TRACE(std::string(set == scalar ? "portable" : "vector") + ", scan " + std::to_string(i) +
                             ", codes " + std::to_string(pair[i].codes));
                ASSERT_EQ(jobs[i].accepted, expected[i]);
                ASSERT_TRUE(SameBits(jobs[i].best, expectBest[i]));
                for (int a = 0; a < expected[i]; ++a) {
                    ASSERT_EQ(index[i][a], expectIndex[i][a]) << "acceptance " << a;
                    ASSERT_TRUE(SameBits(error[i][a], expectError[i][a])) << "acceptance " << a;
                }
            }
        }
}

// Sums of squares over blocks larger than 16 x 16 pixels.
TEST_P(VectorKernels, SquareChainSumsMatchThePortableKernel)
{
    for (const Fill fill : kFills)
        for (const int side : {32, 64, 128, 256}) {
            SCOPED_TRACE(std::string(FillName(fill)) + ", side " + std::to_string(side));
            std::mt19937 gen(static_cast<std::uint32_t>(side));
            // The 16 extra bytes stay 0 and belong to no block. They keep a wide load that starts
            // near the last pixel inside the buffer.
            std::vector<std::uint8_t> columns(256 * 256 + 16);
            for (int i = 0; i < 256 * 256; ++i)
                columns[i] = static_cast<std::uint8_t>(Value(fill, i, 255, gen));
            const int blocks = 256 / side;
            // One sum per block, so side 32 gives 8 x 8 = 64. A block of 32 x 32 pixels at 255
            // sums to 66585600, beyond the 2^24 up to which a float holds every integer, so the
            // order of the additions can show in the bits. A 16 x 16 block reaches only 16646400.
            std::vector<float> got(static_cast<std::size_t>(blocks) * blocks), expect(got.size());
            scalar->squareChainSums(columns.data(), side, blocks, expect.data());
            vector->squareChainSums(columns.data(), side, blocks, got.data());
            for (std::size_t b = 0; b < got.size(); ++b)
                ASSERT_TRUE(SameBits(got[b], expect[b])) << "block " << b;
        }
}

// The transposition of a whole image: the portable kernel against the definition, the
// vector one against the portable one, and nothing written beyond the image.
TEST_P(VectorKernels, TranspositionsMatchThePortableKernel)
{
    std::mt19937 gen(11);
    std::vector<std::uint8_t> from(256 * 256);
    for (const Fill fill : kFills) {
        SCOPED_TRACE(FillName(fill));
        for (std::size_t i = 0; i < from.size(); ++i)
            from[i] = static_cast<std::uint8_t>(Value(fill, static_cast<int>(i), 255, gen));
        // Both outputs begin as 0xA5 with 32 bytes past the image. Comparing the whole vectors at
        // the end covers the vector kernel's tail as well, so only the portable one needs a check
        // of its own.
        std::vector<std::uint8_t> expect(256 * 256 + 32, 0xA5), got(expect.size(), 0xA5);
        scalar->transpose(from.data(), expect.data());
        vector->transpose(from.data(), got.data());
        for (int r = 0; r < 256; ++r)
            for (int c = 0; c < 256; ++c)
                ASSERT_EQ(expect[static_cast<std::size_t>(c) * 256 + r], from[static_cast<std::size_t>(r) * 256 + c])
                    << "row " << r << ", column " << c;
        ASSERT_TRUE(std::all_of(expect.begin() + 256 * 256, expect.end(), [](std::uint8_t b) { return b == 0xA5; }));
        ASSERT_EQ(got, expect);
    }
}

// The integer sums over the blocks of every side, with and without the squares: the
// portable kernel against the sums written out, the vector one against the portable
// one, and nothing written beyond the blocks.
TEST_P(VectorKernels, BlockSumsMatchThePortableKernel)
{
    std::mt19937 gen(13);
    std::vector<std::uint8_t> pixels(256 * 256);
    for (const Fill fill : kFills) {
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>(Value(fill, static_cast<int>(i), 255, gen));
        // Every power of two from single pixels up to the whole image, so the number of blocks
        // falls from 65536 to 1.
        for (int side = 1; side <= 256; side *= 2) {
            SCOPED_TRACE(std::string(FillName(fill)) + ", side " + std::to_string(side));
            const int blocks = 256 / side;
            const std::size_t count = static_cast<std::size_t>(blocks) * blocks;
            // One element more than there are blocks, preset to 7. It must still be 7 afterwards,
            // and since whole vectors are compared later, the vector kernel's extra element is
            // covered too.
            std::vector<std::uint32_t> sums(count + 1, 7), squares(count + 1, 7);
            scalar->blockSums(pixels.data(), side, sums.data(), squares.data());
            for (int by = 0; by < blocks; ++by)
                for (int bx = 0; bx < blocks; ++bx) {
                    // 32 bits are enough even for one block of 256 x 256: 65536 pixels of 255
                    // squared sum to 4261478400, just under 2^32 = 4294967296.
                    std::uint32_t sum = 0, square = 0;
                    for (int y = by * side; y < (by + 1) * side; ++y)
                        for (int x = bx * side; x < (bx + 1) * side; ++x) {
                            const std::uint32_t v = pixels[static_cast<std::size_t>(y) * 256 + x];
                            sum += v;
                            square += v * v;
                        }
                    ASSERT_EQ(sums[static_cast<std::size_t>(by) * blocks + bx], sum) << bx << ", " << by;
                    ASSERT_EQ(squares[static_cast<std::size_t>(by) * blocks + bx], square) << bx << ", " << by;
                }
            ASSERT_EQ(sums.back(), 7u);
            ASSERT_EQ(squares.back(), 7u);
            std::vector<std::uint32_t> got(sums.size(), 7), gotSquares(sums.size(), 7), alone(sums.size(), 7);
            vector->blockSums(pixels.data(), side, got.data(), gotSquares.data());
            // A null pointer for the squares asks for the plain sums only. These must not change,
            // even if a kernel takes a different path for that case.
            vector->blockSums(pixels.data(), side, alone.data(), nullptr);
            ASSERT_EQ(got, sums);
            ASSERT_EQ(gotSquares, squares);
            ASSERT_EQ(alone, sums);
        }
    }
}

// Includes the largest 32-bit value, and the brightnesses below reach both ends of 16 bits. An
// intermediate result that is too narrow in a kernel would then part from GrayLevel.
const std::int32_t kContrasts[] = {0, 500, -1000, 999, 123456, 1000000, -1000000, 2147483647};
const std::int16_t kBrightnesses[] = {-32768, -5, 0, 100, 32767};

// The gray-level map of a run of cell values: GrayLevel for each, in both sets, with
// lengths that leave a remainder past the vector width.
TEST_P(VectorKernels, GrayLevelsFollowTheModelsMap)
{
    for (const Fill fill : kFills)
        for (const int count : {0, 1, 3, 4, 9, 33}) {
            SCOPED_TRACE(std::string(FillName(fill)) + ", " + std::to_string(count) + " values");
            std::mt19937 gen(static_cast<std::uint32_t>(count));
            std::vector<float> values(count);
            // With a count of 0 nothing is filled in and data() may be null, so the kernels must
            // neither read nor write. The sentinel at out[0] checks the writing.
            for (int i = 0; i < count; ++i)
                values[i] = static_cast<float>(Value(fill, i, 255, gen, 1.0 / 16));
            for (const std::int32_t c : kContrasts)
                for (const std::int16_t b : kBrightnesses)
                    for (const CoderKernels* set : {scalar, vector}) {
                        std::vector<std::uint8_t> out(count + 1, 0xA5);
                        set->applyMap(values.data(), count, c, b, out.data());
                        for (int i = 0; i < count; ++i)
                            ASSERT_EQ(out[i], GrayLevel(c, b, values[i]))
                                << (set == scalar ? "portable" : "vector") << ", contrast " << c << ", brightness "
                                << b << ", value " << i;
                        ASSERT_EQ(out[count], 0xA5) << "written past the end";
                    }
        }
}

// One child block of a decoding iteration under every code (the eight isometries and
// codes with other digits), for block sides with and without the vector tiles: each
// cell's GrayLevel where OrientCell puts it, and nothing written outside the block.
TEST_P(VectorKernels, BlocksAreMappedAndPlacedByTheModelsRules)
{
    // Beyond the eight plain codes come others from -128 to 200. For each of them the kernel has
    // to place cells exactly where OrientCell does, so it may not assume that a code lies in 0 to
    // 7.
    const int codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 100, 101, 103, 104, 107, -1, -128, 50, 99, 127, 200};
    for (const Fill fill : kFills)
        for (const int n : {1, 2, 4, 8, 16, 24, 64}) {
            SCOPED_TRACE(std::string(FillName(fill)) + ", side " + std::to_string(n));
            std::mt19937 gen(static_cast<std::uint32_t>(n + 3));
            // The table holds 3 x 3 blocks and the job takes column 2, row 1. Because the two
            // differ, a kernel that swaps them reads another block. For side 8 the table is 24
            // wide and the first cell is at 8 * 24 + 16 = 208.
            const int parents = 3;
            const int cols = parents * n;
            std::vector<float> table(static_cast<std::size_t>(cols) * cols);
            for (std::size_t i = 0; i < table.size(); ++i)
                table[i] = static_cast<float>(Value(fill, static_cast<int>(i), 255, gen, 1.0 / 16));
            for (const int code : codes)
                for (const std::int32_t c : {500, -1000, 1000000})
                    for (const std::int16_t b : {std::int16_t{-5}, std::int16_t{100}})
                        for (const std::ptrdiff_t stride : {std::ptrdiff_t{256}, std::ptrdiff_t{-256}}) {
                            // The block at column 4 of rows of 256 bytes, rows 2 .. n + 1 of the
                            // buffer (top down, or bottom up: its top row last), the rest a sentinel.
                            std::vector<std::uint8_t> expect(static_cast<std::size_t>(256) * (n + 4), 0x5A);
                            // For side 8 the top row starts at 2 * 256 + 4 = 516 going down, or at
                            // 9 * 256 + 4 = 2308 going up, where row 7 then lands on 516. Either
                            // way the block covers the same bytes, with two rows left free above
                            // and below.
                            const std::ptrdiff_t top = stride > 0 ? 2 * 256 + 4 : (n + 1) * 256 + 4;
                            std::uint8_t* origin = expect.data() + top;
                            for (int v = 0; v < n; ++v)
                                for (int u = 0; u < n; ++u) {
                                    const CellPlace at = OrientCell(code, u, v, n);
                                    origin[at.row * stride + at.column] =
                                        GrayLevel(c, b, table[static_cast<std::size_t>(1 * n + v) * cols + 2 * n + u]);
                                }
                            for (const CoderKernels* set : {scalar, vector}) {
                                std::vector<std::uint8_t> got(expect.size(), 0x5A);
                                BlockMapJob job;
                                job.table = table.data();
                                job.tableCols = cols;
                                job.n = n;
                                job.domainX = 2;
                                job.domainY = 1;
                                job.contrast = c;
                                job.brightness = b;
                                job.orientation = code;
                                job.out = got.data() + top;
                                job.stride = stride;
                                set->mapBlock(job);
                                // The whole buffer is compared, so a byte written beside, above or
                                // below the block fails just as a wrong cell does.
                                ASSERT_EQ(got, expect)
                                    << (set == scalar ? "portable" : "vector") << ", code " << code << ", contrast "
                                    << c << ", brightness " << b << ", stride " << stride;
                            }
                        }
        }
}

// The shrunk table of a decoding iteration for every shrink and for grids narrower
// than the image, from rows stored top down and bottom up: each cell the mean of its
// pixels as the plain decoder forms it (a running single-precision sum, divided).
TEST_P(VectorKernels, ShrunkTablesMatchTheCellMeans)
{
    // This kernel is fetched by set through its own function and not from the table that SetUp
    // stored. SetUp is still needed, since it skips the test where the set cannot run.
    const ShrinkTableKernel vectorTable = ShrinkTableFor(GetParam());
    std::mt19937 gen(7);
    std::vector<std::uint8_t> pixels(256 * 256);
    for (const Fill fill : kFills) {
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>(Value(fill, static_cast<int>(i), 255, gen, 1.0));
        for (int shrink = 1; shrink <= 256; shrink *= 2)
            for (const int lessCols : {0, 1})
                for (const std::ptrdiff_t stride : {std::ptrdiff_t{256}, std::ptrdiff_t{-256}}) {
                    SCOPED_TRACE(std::string(FillName(fill)) + ", shrink " + std::to_string(shrink) + ", stride " +
                                 std::to_string(stride));
                    ShrinkJob job;
                    // For rows stored bottom up, the top row is the last one in memory, 255 * 256
                    // bytes in, and the negative stride walks back from there to the start of the
                    // buffer.
                    job.top = stride > 0 ? pixels.data() : pixels.data() + 255 * 256;
                    job.stride = stride;
                    job.shrink = shrink;
                    // The narrower grids drop one column and two rows but never go below one. At
                    // shrink 128 the full grid is 2 x 2, and the reduced one is 1 x 1 because 2 -
                    // 2 is lifted to 1.
                    job.cols = std::max(256 / shrink - lessCols, 1);
                    job.rows = std::max(256 / shrink - 2 * lessCols, 1);
                    std::vector<float> expect(static_cast<std::size_t>(job.cols) * job.rows);
                    for (int Y = 0; Y < job.rows; ++Y)
                        for (int X = 0; X < job.cols; ++X) {
                            // The running sum stays exact at every shrink: even 65536 pixels of
                            // 255 add up to 16711680, still below 2^24. A kernel may therefore add
                            // the pixels in another order and reach the same sum.
                            float sum = 0;
                            for (int j = 0; j < shrink; ++j)
                                for (int i = 0; i < shrink; ++i)
                                    sum = static_cast<float>(
                                        sum + static_cast<double>(job.top[(Y * shrink + j) * stride + X * shrink + i]));
                            expect[static_cast<std::size_t>(Y) * job.cols + X] =
                                static_cast<float>(static_cast<double>(sum) / shrink / shrink);
                        }
                    for (const ShrinkTableKernel kernel : {&ShrinkTableScalar, vectorTable}) {
                        // The extra element is -1, which no mean of pixel values can be. It is
                        // checked first and then removed, because the expected table has no
                        // counterpart for it.
                        std::vector<float> got(expect.size() + 1, -1.0f);  // and one beyond
                        job.table = got.data();
                        kernel(job);
                        ASSERT_EQ(got.back(), -1.0f) << "written beyond the table";
                        got.pop_back();
                        ASSERT_EQ(got, expect) << (kernel == &ShrinkTableScalar ? "portable" : "vector");
                    }
                }
    }
}

// The portable set is not listed, since it would only be compared with itself. GoogleTest needs
// test names that are unique and made of letters, digits or underscores, so a further set needs
// its own branch here: two sets falling through to Other would clash.
INSTANTIATE_TEST_SUITE_P(Sets, VectorKernels, ::testing::Values(KernelSet::Avx2, KernelSet::Avx512),
                         [](const ::testing::TestParamInfo<KernelSet>& info) {
                             return info.param == KernelSet::Avx2     ? std::string("Avx2")
                                    : info.param == KernelSet::Avx512 ? std::string("Avx512")
                                                                      : std::string("Other");
                         });

}  // namespace
