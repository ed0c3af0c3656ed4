// The inner loops of the fast engine. Each comes in a portable scalar version and a
// vector version for processors with AVX2 and FMA; processors with AVX-512 get 16-lane
// versions of the cross means, the bounds and the refined search's kernels on top. The best set this processor can
// run is chosen at the first call. The versions give the same bits: every lane keeps
// the order of operations of its own candidate, and a fused multiply-add is used only
// where its product is exact, so that it rounds once, as the separate add does.
#pragma once

#include <cstddef>
#include <cstdint>

enum class KernelSet { Scalar, Avx2, Avx512 };

// Cross means X of a run of parent blocks against one child block under a few codes.
//
// The cell sums are stored in blocks of `block` parent blocks: cell i of parent p at
// (p / block) * block * cells + i * block + p % block, with cells = side * side. A run
// of parent blocks that the kernels sum together is one stretch of memory, whatever
// the number of parent blocks (a stride of a power of two between cells, as a plain
// cell-major layout has, maps every cell of a run to the same few cache sets).
struct CrossJob {
    const float* cells = nullptr;
    int block = 0;  // CrossBlock(codes), or any multiple of it
    int side = 0;   // n: cells per side of a parent block, pixels per side of the child block
    // The child pixel that meets cell (u, v) (cell i = u * n + v, the accumulation
    // order) under code c: child[c][u * childStep[c] + v].
    const float* child[4] = {};
    int childStep[4] = {};
    int codes = 1;  // 1 to 4
    int first = 0;  // first parent block, a multiple of 8
    int count = 0;  // parent blocks, a multiple of 8
    // Shrink area above 256: a pixel times a cell sum can exceed 2^24 and is then
    // formed in double precision.
    bool wide = false;
    float scale = 1;                  // 1 / (parent block width x height), a power of two
    float* means = nullptr;           // out: code c, parent first + j at c * count + j
    float* meansByParent = nullptr;   // out with four codes: at j * 4 + c
};

// The parent blocks per block of the cell layout for a number of codes: the width of
// the widest vector kernel's widest run (eight accumulators of 16 lanes), so that a run
// never leaves its block.
inline constexpr int CrossBlock(int codes)
{
    return codes >= 3 ? 32 : codes == 2 ? 64 : 128;
}

// Where the cells of parent block p start in that layout (cell i is i * block further).
template <typename Float>
Float* CellsOfParent(Float* cells, int block, int side, int p)
{
    return cells + static_cast<long>(p / block) * block * side * side + p % block;
}

// The candidates of a run of parent blocks against one child block.
struct FitsJob {
    const float* means = nullptr;  // X of code c, parent j at c * stride + j
    int stride = 0;
    const float* meansByParent = nullptr;  // with four codes: X at j * 4 + c
    int codes = 1;
    int count = 0;  // parent blocks, a multiple of 4 (of 8 for the bounds)
    // Parent block j at j: mean, root mean square, mean square Q and variance V (each a
    // single-precision value held as a double) and derived values (see Arithmetic.h).
    const double* pm = nullptr;
    const double* pr = nullptr;
    const double* q = nullptr;
    const double* v = nullptr;
    const double* inverseVLow = nullptr;   // 1 / V x (1 - 2^-40)
    const double* inverseVHigh = nullptr;  // 1 / V x (1 + 2^-40)
    const double* inverseVUp = nullptr;    // 1 / V x (1 + 2^-21)
    const double* squareSum = nullptr;     // Q + 3 Pm^2
    // Terms of the single-precision lower bound (Arithmetic.h): Pm, rho, spread and
    // kappa, and `fixed`, the bound of a parent block that has none (+infinity where
    // V = 0, -infinity where V < 2^-20) or not a number where the bound is formed.
    const float* boundPm = nullptr;
    const float* boundRho = nullptr;
    const float* boundSpread = nullptr;
    const float* boundKappa = nullptr;
    const float* boundFixed = nullptr;
    float cm = 0;  // child mean
    float cr = 0;  // child root mean square
};

// The acceptance scan of one child block (CoderKernels::scan's arguments): its
// candidates, their bounds (or null), candidates [begin, end), the best error so far
// (updated), and where the accepted candidates go and how many there were.
struct ScanJob {
    const FitsJob* fits = nullptr;
    const float* lower = nullptr;
    int begin = 0;
    int end = 0;
    float best = 0;
    int* acceptedIndex = nullptr;
    float* acceptedError = nullptr;
    int accepted = 0;  // out
};

// The continuous least-squares fit of one child block (the refined search): for each
// candidate j of a run, cov = the single-precision running sum over child pixels i of
// byPixel[i * stride + j] x aim[i], each product and sum rounded; then, in double
// precision, the contrast s = cov x inverseSpread[j] limited to [-limit, limit] and
// the error term s (s spread[j] - 2 cov).
struct ScoreJob {
    const float* byPixel = nullptr;
    long stride = 0;
    const float* aim = nullptr;  // the aim less its mean, per child pixel
    int cells = 0;
    int count = 0;  // candidates
    const double* spread = nullptr;
    const double* inverseSpread = nullptr;
    double limit = 0;
    double* contrast = nullptr;  // out, per candidate
    double* error = nullptr;     // out, per candidate
};

struct CoderKernels {
    KernelSet set;
    void (*cross)(const CrossJob& job);
    // The errors of every candidate, as the plain search forms them, or +infinity
    // where a candidate can never be accepted (V is 0 or the error is not a number):
    // code c with parent j at out[j * codes + c].
    void (*fits)(const FitsJob& job, float* out);
    // A lower bound of the errors of each parent block (all its codes) instead, at
    // out[j] (count a multiple of 8): a parent block whose bound is not below the best
    // error so far gives no accepted candidate, so its errors need not be formed.
    // -infinity where no bound is known, +infinity where V = 0.
    void (*bounds)(const FitsJob& job, float* out);
    // The acceptance scan over candidates [begin, end) (candidate i: parent i / codes,
    // code i % codes) in order: each error below `best` is accepted and becomes the
    // best. Errors are formed only for parent blocks (one at a time with four codes,
    // four at a time with one) where `lower` (the bounds of the parent blocks, or null:
    // everywhere) allows an acceptance. Writes
    // each accepted candidate and its error in order and returns how many there were.
    int (*scan)(const FitsJob& job, const float* lower, int begin, int end, float& best, int* acceptedIndex,
                float* acceptedError);
    // The scans of two child blocks, jobs[0] and jobs[1], advanced side by side so that
    // the wait for one's best error overlaps the other's work: each with the outcome its
    // own scan gives.
    void (*scanPair)(ScanJob* jobs);
    // Single-precision running sums of v x v over every block of a grid, column offset
    // outer and row offset inner, each addition rounded: block (x, y) at x * blocks + y.
    // columns: the image's 256 columns of 256 bytes each, top to bottom.
    void (*squareChainSums)(const std::uint8_t* columns, int side, int blocks, float* sums);
    // CGLMap::Apply of `count` values with the given contrast and brightness.
    void (*applyMap)(const float* values, int count, std::int32_t contrast, std::int16_t brightness,
                     std::uint8_t* out);
    // One child block of a decoding iteration (CIFSM::MapRange).
    void (*mapBlock)(const struct BlockMapJob& job);
    // The refined search's continuous fits of one child block to every candidate.
    void (*score)(const ScoreJob& job);
    // F[i] = floor((c * d[i]) * 0.001) in double precision, the product formed as
    // CGLMap::Apply forms it, for `cells` values; returns the sum of F.
    int (*floorParts)(const float* d, int cells, int c, int* F);
    // The squared error of the levels clamp(b + F[i], 0, 255) against r: eight running
    // sums, value i in sum i % 8, added at the end as ((0 + 1) + (2 + 3)) + ((4 + 5) +
    // (6 + 7)).
    double (*levelError)(const int* F, const double* r, int cells, int b);
    // levelError for the brightnesses b - 1, b and b + 1 at once, into out[0..2], each
    // with the same bits as its own levelError.
    void (*levelErrorsAround)(const int* F, const double* r, int cells, int b, double* out);
    // score for up to kScoreAims aims over the same candidates in one pass: jobs[0 ..
    // aims) alike but for aim, contrast and error, each with the bits its own score
    // gives.
    void (*scoreAims)(const ScoreJob* jobs, int aims);
    // The indices of the `keep` least of error[0, count) by (error, index), 0 < keep <
    // count, in increasing order into index[0, keep): every error below the keep-th
    // least and the first of those equal to it. Not a number nowhere; 0 and -0 are
    // equal.
    void (*leastErrors)(const double* error, int count, int keep, int* index);
    // The exact fits of candidates to one aim (BrightnessJob).
    void (*bestBrightness)(const struct BrightnessJob& job);
    // `rows` stretches of `count` bytes, `stride` bytes apart, as single-precision values
    // one stretch after another at `to` (a child block's pixels).
    void (*bytesToFloats)(const std::uint8_t* from, int stride, int rows, int count, float* to);
    // The 256 x 256 bytes at `from` (rows of 256 bytes) transposed into `to`, another
    // 256 x 256 bytes: row r of one is column r of the other.
    void (*transpose)(const std::uint8_t* from, std::uint8_t* to);
    // Integer sums over every side x side block (side a power of two, 1 .. 256) of the
    // 256 x 256 bytes at `pixels` (rows of 256 bytes, the top one first): block (bx, by)
    // at sums[by * (256 / side) + bx], and the sums of the squared pixels at the same
    // places of `squares` unless it is null.
    void (*blockSums)(const std::uint8_t* pixels, int side, std::uint32_t* sums, std::uint32_t* squares);
};

// The exact fit of each candidate k < count (cells d[k]) at contrast c[k] to the aim r
// (sum sumR): F = floorParts(d[k]) into F + k * cells, the starting brightness from
// the mean of r - F and the walk of BrightnessWalk.h, each error that of levelError;
// the brightness into b[k] and its error into error[k].
struct BrightnessJob {
    const double* r = nullptr;
    int cells = 0;
    double sumR = 0;
    int count = 0;
    const float* const* d = nullptr;
    const int* c = nullptr;
    int* F = nullptr;  // count * cells values
    double* error = nullptr;
    int* b = nullptr;
};

// The most aims scoreAims takes at once.
inline constexpr int kScoreAims = 4;

// One child block of a decoding iteration: the cells of a parent block gray-mapped and
// written where the orientation code puts them.
struct BlockMapJob {
    const float* table = nullptr;  // shrunk table, cell (X, Y) at Y * tableCols + X
    int tableCols = 0;
    int n = 0;                     // child block side, at most 256
    int domainX = 0;               // parent block
    int domainY = 0;
    std::int32_t contrast = 0;
    std::int16_t brightness = 0;
    int orientation = 0;           // any code
    std::uint8_t* out = nullptr;   // the child block's top-left pixel
    std::ptrdiff_t stride = 256;   // from a row of `out` to the one below it (negative for rows stored bottom-up)
};

// The kernels in use.
const CoderKernels& Kernels();
bool Avx2Supported();
bool Avx512Supported();

// The vector instructions this processor and its system run: as the kernel sets are
// chosen by, and as read from the processor itself with CPUID (the same on a
// processor whose features the C library has not been told to hide).
struct VectorSupport {
    bool avx2 = false;    // AVX2 and FMA, with the system saving the 256-bit registers
    bool avx512 = false;  // and AVX-512 F, DQ and VL, with the 512-bit registers saved
};
VectorSupport UsedVectorSupport();
VectorSupport ProcessorVectorSupport();
// Makes `set` the one in use (tests and benchmarks); false, nothing changed, when this
// processor cannot run it.
bool UseKernels(KernelSet set);
// Back to the best set this processor runs.
void UseBestKernels();
