// The symbols of the payload and their binarisation, written once for the three uses:
// coding (range encoder), decoding (range decoder) and pricing (costs from counts, for
// the rate-distortion decisions).
//
// The padded image is a raster of largest blocks; each is a quadtree coded depth
// first, children in the order top-left, top-right, bottom-left, bottom-right. A node
// above the smallest size starts with its split flag. A leaf codes:
//   the zero-scale flag (absent, and 1, when its size has no domain block);
//   its mean index, less the prediction from the leaves to its left and above (with the
//   residual layer in contexts by how much those differ);
//   with a scale: the sign and magnitude of the scale index, the isometry (with 8
//   isometries) and the domain block's lattice column and row, each less the lattice
//   position nearest the domain block centred on the leaf;
//   with the residual layer (version 6), in a leaf of 4 pixels a side or more, for each
//   of its 4 x 4 blocks in raster order a flag, and when set that block's transform
//   coefficients (ResidualBlock below).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "adaptive/Format.h"
#include "adaptive/RangeCoder.h"

namespace adaptive {

// Block sizes and domain lattices of a padded image.
struct Geometry {
    int width = 0;   // padded
    int height = 0;  // padded
    int topLog2 = 5;
    int minLog2 = 2;
    int levels = 4;
    int step[kMaxLevels] = {};      // domain lattice step in pixels
    int domainsX[kMaxLevels] = {};  // lattice columns (0: no domain block fits)
    int domainsY[kMaxLevels] = {};
    int cellsX = 0;  // smallest blocks across
    int cellsY = 0;

    static Geometry Of(const Parameters& p);
    int Side(int level) const { return 1 << (topLog2 - level); }
    bool HasDomains(int level) const { return domainsX[level] > 0 && domainsY[level] > 0; }
    // The lattice index nearest the domain block centred on a leaf at `pos` (x or y).
    static int Centre(int pos, int side, int step, int count)
    {
        const int start = pos - side / 2;
        const int c = start <= 0 ? 0 : (start + step / 2) / step;
        return std::min(c, count - 1);
    }
};

struct Leaf {
    int x = 0;
    int y = 0;
    int level = 0;
    int scale = 0;  // scale index k: scale k / S
    int mean = 0;   // mean index: gray level mean x q
    int iso = 0;    // isometry 0..7
    int dx = 0;     // domain lattice column and row
    int dy = 0;
    // Where the leaf's residual starts in its image's coefficients: 16 for each of its
    // 4 x 4 blocks in raster order (all 0 where a block has none); -1 when it has none.
    int residual = -1;
};

// The residual layer's transform coefficients of an image's leaves (Leaf::residual).
using Coefficients = std::vector<std::int16_t>;

// What the leaves coded so far say about their neighbours, per smallest block: of the
// whole image, or of a window of rows that moves down a row of largest blocks at a time.
// A leaf looks only at the cells to its left and above it, so the window holds a row of
// largest blocks and the one row of cells above it.
struct Maps {
    std::vector<std::uint8_t> level;
    std::vector<std::uint8_t> zero;
    std::vector<std::int16_t> mean;
    int cellsX = 0;
    int rows = 0;      // rows of cells held
    int firstRow = 0;  // the image's row of cells held first
    int defaultMean = 0;

    // Every cell of the image, 0 until stored.
    void Reset(const Geometry& g, int meanStep);
    // The window at the top of the image, 0 until stored.
    void ResetWindow(const Geometry& g, int meanStep);
    // Moves the window to the row of largest blocks starting at pixel row `y`: the
    // cells above it keep their last row, those of the row start at 0, as in a whole
    // image's map.
    void MoveWindow(const Geometry& g, int y);
    std::size_t At(int cx, int cy) const { return static_cast<std::size_t>(cy - firstRow) * cellsX + cx; }
    void Store(const Geometry& g, const Leaf& leaf);
    // Mean index predicted for a block at (x, y) of `side` pixels.
    int PredictMean(int x, int y, int side, int minLog2) const;
    // How much the means of the cells the prediction reads differ: 0 when by at most
    // one index, 1 by at most four, else 2 (and 0 with none).
    int MeanActivity(int x, int y, int side, int minLog2) const;

private:
    // `rowsHeld` rows of cells from the top of the image, 0 until stored.
    void Start(const Geometry& g, int rowsHeld, int meanStep);
};

// Context numbers.
namespace ctx {
inline constexpr int kSigned = 40;                                        // contexts of one signed value
inline constexpr int kSplit = 0;                                          // level * 3 + neighbours
inline constexpr int kZero = kSplit + kMaxLevels * 3;                     // level * 3 + neighbours
inline constexpr int kMean = kZero + kMaxLevels * 3;                      // (level * 2 + zero) * kSigned
inline constexpr int kScaleSign = kMean + kMaxLevels * 2 * kSigned;       // level
inline constexpr int kScaleSize = kScaleSign + kMaxLevels;                // level * 16 + bin
inline constexpr int kIso = kScaleSize + kMaxLevels * 16;                 // tree node 1..7
inline constexpr int kDomain = kIso + 8;                                  // (level * 2 + axis) * kSigned
inline constexpr int kResidualFlag = kDomain + kMaxLevels * 2 * kSigned;  // level * 2 + zero
inline constexpr int kResidualBlock = kResidualFlag + kMaxLevels * 2;     // level * 2 + zero
inline constexpr int kResidualLast = kResidualBlock + kMaxLevels * 2;     // zero * 16 + tree node 1..15
inline constexpr int kResidualSignificant = kResidualLast + 32;           // zero * 16 + scan position
inline constexpr int kResidualSize = kResidualSignificant + 32;           // frequency class * kSigned
inline constexpr int kMeanActive = kResidualSize + 3 * kSigned;  // ((level * 2 + zero) * 3 + activity) * kSigned
inline constexpr int kCount = kMeanActive + kMaxLevels * 2 * 3 * kSigned;
}  // namespace ctx

// The largest mean index of a mean step: 255 rounded to the step.
inline int MaxMeanIndex(int meanStep) { return (255 + meanStep / 2) / meanStep; }

// The largest exponent of a signed value's Elias-gamma code (values below 2^24).
inline constexpr int kMaxExponent = 23;

// Codes or decodes a signed value at contexts [base, base + kSigned): a zero flag, a
// sign, the exponent e of the magnitude in unary, its top mantissa bit in a context of
// e and the rest at even odds. Returns false when a decoded exponent is too large.
template <class Io>
bool SignedValue(Io& io, int base, int& v)
{
    const int nonzero = io.Bit(base, v != 0);
    if (!nonzero) {
        v = 0;
        return true;
    }
    const int negative = io.Bit(base + 1, v < 0);
    const unsigned m = static_cast<unsigned>(v < 0 ? -static_cast<long>(v) : v);
    int e = 0;
    if constexpr (Io::kWrites)
        while ((m >> (e + 1)) != 0)
            ++e;
    int coded = 0;
    while (true) {
        const int more = io.Bit(base + 2 + std::min(coded, 17), coded < e);
        if (!more)
            break;
        if (++coded > kMaxExponent)
            return false;
    }
    e = coded;
    unsigned value = 1;
    for (int b = e - 1; b >= 0; --b) {
        const int bit = b == e - 1 ? io.Bit(base + 20 + std::min(e, 19), (m >> b) & 1) : io.Bypass((m >> b) & 1);
        value = value << 1 | static_cast<unsigned>(bit);
    }
    v = negative ? -static_cast<int>(value) : static_cast<int>(value);
    return true;
}

// The split flag of a node; the neighbours are the leaves left of and above it.
template <class Io>
int SplitFlag(Io& io, const Maps& maps, int level, int x, int y, int minLog2, int split)
{
    const int cx = x >> minLog2;
    const int cy = y >> minLog2;
    int n = 0;
    if (cx > 0 && maps.level[maps.At(cx - 1, cy)] > level)
        ++n;
    if (cy > 0 && maps.level[maps.At(cx, cy - 1)] > level)
        ++n;
    return io.Bit(ctx::kSplit + level * 3 + n, split);
}

// The parts of a leaf's symbols, in their order; the encoder prices them one by one.
// The zero-scale flag and the mean (leaf.scale == 0 says which is coded); false when the
// decoded mean does not fit the quantiser. `zero` is set to the flag.
template <class Io>
bool LeafHead(Io& io, const Maps& maps, const Geometry& g, const Parameters& p, Leaf& leaf, int& zero)
{
    const int side = g.Side(leaf.level);
    const int cx = leaf.x >> g.minLog2;
    const int cy = leaf.y >> g.minLog2;
    zero = 1;
    if (g.HasDomains(leaf.level)) {
        int n = 0;
        if (cx > 0 && maps.zero[maps.At(cx - 1, cy)])
            ++n;
        if (cy > 0 && maps.zero[maps.At(cx, cy - 1)])
            ++n;
        zero = io.Bit(ctx::kZero + leaf.level * 3 + n, leaf.scale == 0);
    }
    const int predicted = maps.PredictMean(leaf.x, leaf.y, side, g.minLog2);
    int residual = leaf.mean - predicted;
    // With the residual layer the mean's contexts are apart by the neighbours' activity.
    const int kind = leaf.level * 2 + zero;
    const int base =
        p.residualStep > 0
            ? ctx::kMeanActive + (kind * 3 + maps.MeanActivity(leaf.x, leaf.y, side, g.minLog2)) * ctx::kSigned
            : ctx::kMean + kind * ctx::kSigned;
    if (!SignedValue(io, base, residual))
        return false;
    leaf.mean = predicted + residual;
    return leaf.mean >= 0 && leaf.mean <= MaxMeanIndex(p.meanStep);
}

// The scale index of a leaf with a scale (sign, then magnitude in unary).
template <class Io>
void LeafScale(Io& io, const Parameters& p, int level, int& scale)
{
    const int negative = io.Bit(ctx::kScaleSign + level, scale < 0);
    const int size = scale < 0 ? -scale : scale;
    int m = 1;
    while (m < p.scaleMax && io.Bit(ctx::kScaleSize + level * 16 + std::min(m - 1, 15), size > m))
        ++m;
    scale = negative ? -m : m;
}

// The isometry (three bits of a binary tree), when the file has eight.
template <class Io>
void LeafIso(Io& io, const Parameters& p, int& iso)
{
    if (p.isometries != 8) {
        iso = 0;
        return;
    }
    int node = 1;
    for (int b = 2; b >= 0; --b)
        node = node * 2 + io.Bit(ctx::kIso + node, (iso >> b) & 1);
    iso = node - 8;
}

// The domain block's lattice column and row, less the centred one's; false when they
// fall outside the lattice.
template <class Io>
bool LeafDomain(Io& io, const Geometry& g, Leaf& leaf)
{
    const int side = g.Side(leaf.level);
    const int step = g.step[leaf.level];
    const int centreX = Geometry::Centre(leaf.x, side, step, g.domainsX[leaf.level]);
    const int centreY = Geometry::Centre(leaf.y, side, step, g.domainsY[leaf.level]);
    int ox = leaf.dx - centreX;
    int oy = leaf.dy - centreY;
    if (!SignedValue(io, ctx::kDomain + (leaf.level * 2) * ctx::kSigned, ox) ||
        !SignedValue(io, ctx::kDomain + (leaf.level * 2 + 1) * ctx::kSigned, oy))
        return false;
    leaf.dx = centreX + ox;
    leaf.dy = centreY + oy;
    return leaf.dx >= 0 && leaf.dx < g.domainsX[leaf.level] && leaf.dy >= 0 && leaf.dy < g.domainsY[leaf.level];
}

// The symbols of one leaf (position and level set). False when a decoded value does
// not fit the image or the quantisers.
template <class Io>
bool LeafSymbols(Io& io, const Maps& maps, const Geometry& g, const Parameters& p, Leaf& leaf)
{
    int zero = 1;
    if (!LeafHead(io, maps, g, p, leaf, zero))
        return false;
    if (zero) {
        leaf.scale = 0;
        return true;
    }
    LeafScale(io, p, leaf.level, leaf.scale);
    LeafIso(io, p, leaf.iso);
    return LeafDomain(io, g, leaf);
}

// The residual layer: 4 x 4 blocks of coefficients of a separable integer transform
// (kResidualBasis, about 64 times the orthonormal DCT-II), index v * 4 + u for the
// horizontal frequency u and the vertical v; coefficient c stands for c r / 4 gray levels
// (r the residual step) and |c| r is at most kMaxResidual.
inline constexpr int kResidualSide = 4;
inline constexpr int kMaxResidual = 16384;
inline constexpr int kResidualBasis[4][4] = {
    {32, 32, 32, 32}, {42, 17, -17, -42}, {32, -32, -32, 32}, {17, -42, 42, -17}};
inline constexpr int kResidualScan[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

// The coefficients of one coded 4 x 4 block, at least one of them not 0 (`set`: 1 for a
// leaf that is its mean alone, else 0): the scan position of the last one not 0 (four
// bits of a binary tree), a flag for each position before it, and for each one not 0
// its sign (at even odds) and its magnitude less 1 as a signed value by frequency.
// False when a decoded coefficient is outside the limits.
template <class Io>
bool ResidualBlock(Io& io, int set, int step, std::int16_t (&c)[16])
{
    int last = 0;
    if constexpr (Io::kWrites)
        for (int i = 15; i >= 0; --i)
            if (c[kResidualScan[i]] != 0) {
                last = i;
                break;
            }
    int node = 1;
    for (int b = 3; b >= 0; --b)
        node = node * 2 + io.Bit(ctx::kResidualLast + set * 16 + node, (last >> b) & 1);
    last = node - 16;
    for (int i = 0; i < 16; ++i) {
        std::int16_t& v = c[kResidualScan[i]];
        if (i > last || (i < last && !io.Bit(ctx::kResidualSignificant + set * 16 + i, v != 0))) {
            v = 0;
            continue;
        }
        const int negative = io.Bypass(v < 0);
        int size = (v < 0 ? -v : v) - 1;
        const int frequency = i == 0 ? 0 : i < 6 ? 1 : 2;
        if (!SignedValue(io, ctx::kResidualSize + frequency * ctx::kSigned, size) || size < 0 ||
            (size + 1) * step > kMaxResidual)
            return false;
        v = static_cast<std::int16_t>(negative ? -(size + 1) : size + 1);
    }
    return true;
}

// The residual of a leaf (in a file with the residual layer, of 4 pixels a side or
// more): a flag for the leaf; when set and the leaf has more than one 4 x 4 block, a
// flag for each block; the coefficients of each coded block. Reading appends the leaf's
// coefficients to `coefficients` when it has a residual.
template <class Io, class Store>
bool LeafResidual(Io& io, const Geometry& g, const Parameters& p, Leaf& leaf, Store& coefficients)
{
    const int n = g.Side(leaf.level) / kResidualSide;
    if (p.residualStep <= 0 || n == 0)
        return true;
    const int set = leaf.scale == 0 ? 1 : 0;
    const int kind = leaf.level * 2 + set;
    if (!io.Bit(ctx::kResidualFlag + kind, leaf.residual >= 0))
        return true;
    const std::size_t start = coefficients.size();
    for (int b = 0; b < n * n; ++b) {
        std::int16_t c[16] = {};
        int coded = 1;
        if constexpr (Io::kWrites) {
            coded = 0;
            for (int i = 0; i < 16; ++i) {
                c[i] = coefficients[static_cast<std::size_t>(leaf.residual) + b * 16 + i];
                coded |= c[i] != 0;
            }
        }
        if (n > 1 && !io.Bit(ctx::kResidualBlock + kind, coded))
            continue;
        if (!ResidualBlock(io, set, p.residualStep, c))
            return false;
        if constexpr (!Io::kWrites) {
            if (leaf.residual < 0) {
                leaf.residual = static_cast<int>(start);
                coefficients.resize(start + static_cast<std::size_t>(n) * n * 16, 0);
            }
            std::copy(std::begin(c), std::end(c), coefficients.begin() + static_cast<std::ptrdiff_t>(start + b * 16));
        }
    }
    return true;
}

// The three back ends.
class BitWriter {
public:
    static constexpr bool kWrites = true;
    BitWriter() : m_models(ctx::kCount), counts(ctx::kCount) {}
    int Bit(int context, int bit)
    {
        m_coder.Encode(bit, m_models[static_cast<std::size_t>(context)]);
        counts.Count(static_cast<std::size_t>(context), bit);
        return bit;
    }
    int Bypass(int bit)
    {
        m_coder.Encode(bit, 32768u);
        return bit;
    }
    std::vector<std::uint8_t> Finish() { return m_coder.Finish(); }

private:
    RangeEncoder m_coder;
    std::vector<BitModel> m_models;

public:
    BitCosts counts;
};

class BitReader {
public:
    static constexpr bool kWrites = false;
    BitReader(const std::uint8_t* data, std::size_t size) : m_coder(data, size), m_models(ctx::kCount) {}
    int Bit(int context, int) { return m_coder.Decode(m_models[static_cast<std::size_t>(context)]); }
    int Bypass(int) { return m_coder.Decode(32768u); }
    std::size_t Overrun() const { return m_coder.Overrun(); }

private:
    RangeDecoder m_coder;
    std::vector<BitModel> m_models;
};

class BitPricer {
public:
    static constexpr bool kWrites = true;
    explicit BitPricer(const BitCosts& costs) : m_costs(costs) {}
    int Bit(int context, int bit)
    {
        bits += m_costs.Cost(static_cast<std::size_t>(context), bit);
        return bit;
    }
    int Bypass(int bit)
    {
        bits += 1;
        return bit;
    }
    double bits = 0;

private:
    const BitCosts& m_costs;
};

// The payload of a whole image from its leaves in coding order (see the top comment).
// `coefficients` are the leaves' residuals (none when null).
std::vector<std::uint8_t> WritePayload(const Geometry& g, const Parameters& p, const std::vector<Leaf>& leaves,
                                       BitCosts* counts = nullptr, Maps* finalMaps = nullptr,
                                       const Coefficients* coefficients = nullptr);
// The leaves (and their residuals) back; false when the payload is damaged.
bool ReadPayload(const Geometry& g, const Parameters& p, const std::uint8_t* data, std::size_t size,
                 std::vector<Leaf>& leaves, Coefficients* coefficients = nullptr);

}  // namespace adaptive
