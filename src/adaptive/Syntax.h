// The symbols of the payload and their binarisation, written once for the three uses:
// coding (range encoder), decoding (range decoder) and pricing (costs from counts, for
// the rate-distortion decisions).
//
// The padded image is a raster of largest blocks; each is a quadtree coded depth
// first, children in the order top-left, top-right, bottom-left, bottom-right. A node
// above the smallest size starts with its split flag. A leaf codes:
//   the zero-scale flag (absent, and 1, when its size has no domain block);
//   its mean index, less the prediction from the leaves to its left and above;
//   with a scale: the sign and magnitude of the scale index, the isometry (with 8
//   isometries) and the domain block's lattice column and row, each less the lattice
//   position nearest the domain block centred on the leaf.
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
    int step[kMaxLevels] = {};     // domain lattice step in pixels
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
};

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

private:
    // `rowsHeld` rows of cells from the top of the image, 0 until stored.
    void Start(const Geometry& g, int rowsHeld, int meanStep);
};

// Context numbers.
namespace ctx {
inline constexpr int kSigned = 40;  // contexts of one signed value
inline constexpr int kSplit = 0;                                   // level * 3 + neighbours
inline constexpr int kZero = kSplit + kMaxLevels * 3;              // level * 3 + neighbours
inline constexpr int kMean = kZero + kMaxLevels * 3;               // (level * 2 + zero) * kSigned
inline constexpr int kScaleSign = kMean + kMaxLevels * 2 * kSigned;  // level
inline constexpr int kScaleSize = kScaleSign + kMaxLevels;           // level * 16 + bin
inline constexpr int kIso = kScaleSize + kMaxLevels * 16;            // tree node 1..7
inline constexpr int kDomain = kIso + 8;                             // (level * 2 + axis) * kSigned
inline constexpr int kCount = kDomain + kMaxLevels * 2 * kSigned;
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
    if (!SignedValue(io, ctx::kMean + (leaf.level * 2 + zero) * ctx::kSigned, residual))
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
std::vector<std::uint8_t> WritePayload(const Geometry& g, const Parameters& p, const std::vector<Leaf>& leaves,
                                       BitCosts* counts = nullptr, Maps* finalMaps = nullptr);
// The leaves back; false when the payload is damaged.
bool ReadPayload(const Geometry& g, const Parameters& p, const std::uint8_t* data, std::size_t size,
                 std::vector<Leaf>& leaves);

}  // namespace adaptive
