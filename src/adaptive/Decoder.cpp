// Decoding a .kfc file: the header checked, the payload read to leaves, the leaves
// iterated to pixels at the asked scale, deblocked and filtered as the file says, the
// padding cut off. A colour file decodes here as its Y' plane, its chroma planes checked.
//
// Nothing of the image's size is allocated before the file has shown it holds the image:
// first the whole header (the picture and the image at the asked scale within the limits
// of platform/Limits.h), then the payload read to leaves, the containers growing only as
// it yields them (Syntax.cpp), and only once it has decoded to whole blocks the planes.
// Those take some 4 bytes a pixel of the padded image at the scale, the leaves at most 9
// bytes a pixel at scale 1 (one of 36 bytes for every 2 x 2 block), the residual layer's
// coefficients at most 2 and their pixels 4 (every 4 x 4 block coded), well within
// limits::MemoryBudget().
#include <algorithm>
#include <string>

#include "adaptive/Codec.h"
#include "adaptive/Colour.h"
#include "adaptive/Format.h"
#include "adaptive/Reconstruct.h"
#include "platform/Failure.h"
#include "platform/Limits.h"

namespace adaptive {

namespace {

// The image of a `width` x `height` picture at `scale` within the limits.
bool ScaledFits(int width, int height, int scale, std::string* reason)
{
    if (scale == 1)
        return true;
    const std::string what = "the image at scale " + std::to_string(scale);
    return limits::PictureFits(std::int64_t{width} * scale, std::int64_t{height} * scale, reason, what.c_str());
}

// The header and the leaves of a file to be decoded at `scale`.
bool ReadLeaves(const std::vector<std::uint8_t>& file, int scale, Parameters& p, std::vector<Leaf>& leaves,
                std::string* reason, Coefficients* coefficients = nullptr)
{
    const std::uint8_t* payload = nullptr;
    std::size_t size = 0;
    if (!ReadHeader(file, p, payload, size, reason) || !ScaledFits(p.width, p.height, scale, reason))
        return false;
    if (!ReadPayload(Geometry::Of(p), p, payload, size, leaves, coefficients))
        return Fail(reason, "the payload is damaged (it does not decode to whole blocks)");
    return true;
}

const char* const kPlaneNames[3] = {"the Y' plane", "the Cb plane", "the Cr plane"};

}  // namespace

bool ReadColourPlanes(const std::vector<std::uint8_t>& file, int scale, std::vector<std::uint8_t> (&planes)[3],
                      std::string* reason)
{
    // The split checks the headers of all three planes; the picture at the scale, then
    // each plane's payload.
    if (!SplitColourFile(file, planes, reason))
        return false;
    const std::uint8_t* y = planes[0].data();
    if (!ScaledFits(y[5] | y[6] << 8, y[7] | y[8] << 8, scale, reason))
        return false;
    for (int c = 0; c < 3; ++c) {
        Parameters p;
        std::vector<Leaf> leaves;
        std::string why;
        if (!ReadLeaves(planes[c], scale, p, leaves, &why))
            return Fail(reason, std::string(kPlaneNames[c]) + ": " + why);
    }
    return true;
}

bool Decode(const std::vector<std::uint8_t>& file, int scale, picture::GrayImage& image, std::string* reason)
{
    if (scale < 1 || scale > 8)
        return Fail(reason, "the scale " + std::to_string(scale) + " is outside 1..8");
    if (IsColourFile(file)) {
        std::vector<std::uint8_t> planes[3];
        return ReadColourPlanes(file, scale, planes, reason) && Decode(planes[0], scale, image, reason);
    }
    Parameters p;
    std::vector<Leaf> leaves;
    Coefficients coefficients;
    if (!ReadLeaves(file, scale, p, leaves, reason, &coefficients))
        return false;
    // The payload holds the image: now its planes.
    const Geometry g = Geometry::Of(p);
    std::vector<std::int16_t> fixed;
    Reconstruct(g, p, leaves, scale, fixed, 0, &coefficients);
    Deblock(g, leaves, scale, p.deblock, fixed);
    LoopFilter(g, p.filter, scale, fixed);
    picture::GrayImage out;
    out.width = p.width * scale;
    out.height = p.height * scale;
    ToBytes(fixed, g.width * scale, out.width, out.height, out.pixels);
    image = std::move(out);
    return true;
}

bool DecodePartition(const std::vector<std::uint8_t>& file, std::vector<Block>& blocks, int& width, int& height,
                     std::string* reason)
{
    if (IsColourFile(file)) {
        std::vector<std::uint8_t> planes[3];
        return ReadColourPlanes(file, 1, planes, reason) &&
               DecodePartition(planes[0], blocks, width, height, reason);
    }
    Parameters p;
    std::vector<Leaf> leaves;
    if (!ReadLeaves(file, 1, p, leaves, reason))
        return false;
    const Geometry g = Geometry::Of(p);
    std::vector<Block> out;
    out.reserve(leaves.size());
    for (const Leaf& leaf : leaves) {
        if (leaf.x >= p.width || leaf.y >= p.height)
            continue;  // wholly in the padding
        const int side = g.Side(leaf.level);
        Block b;
        b.x = leaf.x;
        b.y = leaf.y;
        b.width = std::min(side, p.width - leaf.x);
        b.height = std::min(side, p.height - leaf.y);
        b.flat = leaf.scale == 0 && leaf.residual < 0;
        out.push_back(b);
    }
    blocks = std::move(out);
    width = p.width;
    height = p.height;
    return true;
}

}  // namespace adaptive
