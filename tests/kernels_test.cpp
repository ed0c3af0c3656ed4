// The vector kernels against the portable ones, bit for bit, on small jobs: seeded
// random values, flat ones, the extreme levels and a checkerboard. Each test runs for
// every vector kernel set and is skipped, saying so, where this processor lacks it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "coding/dsp/Kernels.h"

namespace {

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
    const double steps = std::floor(top / unit);
    switch (f) {
    case Fill::Random: return unit * static_cast<double>(gen() % (static_cast<std::uint32_t>(steps) + 1));
    case Fill::Flat: return unit * std::floor(steps / 3);
    case Fill::Extreme: return (gen() % 2) ? top : 0;
    default: return (i + i / 7) % 2 ? top : unit;
    }
}

bool SameBits(float a, float b)
{
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

bool SameBits(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

class VectorKernels : public ::testing::TestWithParam<KernelSet> {
protected:
    void SetUp() override
    {
        if (!UseKernels(GetParam()))
            GTEST_SKIP() << "this processor cannot run this kernel set";
        vector = &Kernels();
        UseKernels(KernelSet::Scalar);
        scalar = &Kernels();
        UseBestKernels();
    }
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
    struct Shape {
        int side, parents, first, count;
        bool wide;
    };
    const Shape shapes[] = {{8, 64, 0, 64, false}, {3, 200, 0, 200, false}, {2, 136, 128, 8, false},
                            {5, 96, 8, 80, false},  {4, 40, 0, 40, true},     {1, 24, 0, 24, false}};
    for (const Fill fill : kFills)
        for (const Shape& shape : shapes)
            for (int codes = 1; codes <= 4; ++codes) {
                SCOPED_TRACE(std::string(FillName(fill)) + ", side " + std::to_string(shape.side) + ", parents " +
                             std::to_string(shape.parents) + ", first " + std::to_string(shape.first) + ", codes " +
                             std::to_string(codes) + (shape.wide ? ", wide" : ""));
                std::mt19937 gen(static_cast<std::uint32_t>(shape.side * 100 + codes));
                const int n = shape.side;
                const int cellCount = n * n;
                const int block = CrossBlock(codes);
                const int blocks = (shape.parents + block - 1) / block;
                const double topCell = shape.wide ? 1024 * 255 : 256 * 255;
                std::vector<float> plain(static_cast<std::size_t>(cellCount) * shape.parents);
                std::vector<float> cells(static_cast<std::size_t>(blocks) * block * cellCount, 0.0f);
                for (int p = 0; p < shape.parents; ++p)
                    for (int i = 0; i < cellCount; ++i) {
                        const float v = static_cast<float>(Value(fill, p * cellCount + i, topCell, gen));
                        plain[static_cast<std::size_t>(i) * shape.parents + p] = v;
                        CellsOfParent(cells.data(), block, n, p)[i * block] = v;
                    }
                // Child rows of 2n values; odd codes read them from the last row up.
                std::vector<float> pixels(static_cast<std::size_t>(4) * n * 2 * n);
                for (std::size_t i = 0; i < pixels.size(); ++i)
                    pixels[i] = static_cast<float>(Value(fill, static_cast<int>(i), 255, gen));
                CrossJob job;
                job.cells = cells.data();
                job.block = block;
                job.side = n;
                for (int c = 0; c < codes; ++c) {
                    const float* rows = pixels.data() + static_cast<std::size_t>(c) * n * 2 * n;
                    job.child[c] = c % 2 ? rows + (n - 1) * 2 * n : rows;
                    job.childStep[c] = c % 2 ? -2 * n : 2 * n;
                }
                job.codes = codes;
                job.first = shape.first;
                job.count = shape.count;
                job.wide = shape.wide;
                job.scale = 1.0f / 64;
                std::vector<float> means(static_cast<std::size_t>(codes) * job.count);
                std::vector<float> byParent(means.size());
                std::vector<float> expectMeans(means.size());
                std::vector<float> expectByParent(means.size());
                job.means = expectMeans.data();
                job.meansByParent = codes == 4 ? expectByParent.data() : nullptr;
                scalar->cross(job);
                job.means = means.data();
                job.meansByParent = codes == 4 ? byParent.data() : nullptr;
                vector->cross(job);
                for (int c = 0; c < codes; ++c)
                    for (int j = 0; j < job.count; ++j) {
                        float sum = 0;
                        for (int u = 0; u < n; ++u)
                            for (int v = 0; v < n; ++v) {
                                const double product = static_cast<double>(job.child[c][u * job.childStep[c] + v]) *
                                                       plain[static_cast<std::size_t>(u * n + v) * shape.parents + job.first + j];
                                sum = static_cast<float>(sum + product);
                            }
                        const std::size_t at = static_cast<std::size_t>(c) * job.count + j;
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
                    for (int i = 0; i < cells; ++i)
                        aim[i] = static_cast<float>(Value(fill, i, 255, gen, 1.0 / 64) - 127.3);
                    std::vector<double> spread(count), inverse(count);
                    for (int j = 0; j < count; ++j) {
                        spread[j] = j % 5 == 0 ? 0 : Value(fill, j, 1e6, gen, 0.125);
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

// The exact levels of a fit: floor parts and their sum for contrasts of both signs up
// to the largest, and the level error for brightnesses that clamp at both ends, for
// lengths with and without a remainder past the last group.
TEST_P(VectorKernels, FloorPartsAndLevelErrorsMatchThePortableKernels)
{
    for (const Fill fill : kFills)
        for (const int cells : {64, 19, 8, 3, 1}) {
            SCOPED_TRACE(std::string(FillName(fill)) + ", " + std::to_string(cells) + " cells");
            std::mt19937 gen(static_cast<std::uint32_t>(cells));
            std::vector<float> d(cells);
            std::vector<double> r(cells);
            for (int i = 0; i < cells; ++i) {
                d[i] = static_cast<float>(Value(fill, i, 255, gen, 1.0 / 16));
                r[i] = Value(fill, i + 1, 255, gen, 1.0 / 1024) - 0.3;
            }
            for (const int c : {0, 1, -1, 999, -1000, 1234567 % 1000000, -1000000, 1000000}) {
                std::vector<int> F(cells), expectF(cells);
                const int sum = vector->floorParts(d.data(), cells, c, F.data());
                ASSERT_EQ(sum, scalar->floorParts(d.data(), cells, c, expectF.data())) << "contrast " << c;
                ASSERT_EQ(F, expectF) << "contrast " << c;
                for (const int b : {-300, -1, 0, 17, 128, 255, 400}) {
                    const double e = vector->levelError(F.data(), r.data(), cells, b);
                    ASSERT_TRUE(SameBits(e, scalar->levelError(F.data(), r.data(), cells, b)))
                        << "contrast " << c << ", brightness " << b;
                }
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Sets, VectorKernels, ::testing::Values(KernelSet::Avx2),
                         [](const ::testing::TestParamInfo<KernelSet>& info) {
                             return info.param == KernelSet::Avx2 ? std::string("Avx2") : std::string("Other");
                         });

}  // namespace
