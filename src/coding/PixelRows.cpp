// A coding image as rows of bytes, its transposition and its integer block sums (both
// through the kernel table).
#include "coding/PixelRows.h"

#include <cstring>

#include "coding/dsp/Kernels.h"
#include "image/Dib.h"

namespace {

constexpr std::size_t kSlack = 32;

}  // namespace

PixelRows::PixelRows() = default;

PixelRows::PixelRows(const CDib& image)
{
    Load(image);
}

void PixelRows::Allocate()
{
    // Storage is allocated once, so repeated loads or transposes reuse the same buffer and
    // pointers from data() stay valid.
    if (m_bytes)
        return;
    m_bytes.reset(new std::uint8_t[256 * 256 + kSlack]);
    // new[] leaves the bytes uninitialised, so the slack is cleared here while the pixels wait for
    // Load or TransposeFrom.
    std::memset(m_bytes.get() + 256 * 256, 0, kSlack);
}

void PixelRows::Load(const CDib& image)
{
    Allocate();
    // Rows are stored bottom-up.
    for (int y = 0; y < 256; ++y)
        std::memcpy(m_bytes.get() + y * 256, image.m_pBits + (255 - y) * 256, 256);
}

void PixelRows::TransposeFrom(const PixelRows& other)
{
    Allocate();
    // The source must already hold pixels, since a default-constructed PixelRows has a null
    // buffer.
    Kernels().transpose(other.m_bytes.get(), m_bytes.get());
}

PixelRows PixelRows::Transposed() const
{
    PixelRows t;
    t.TransposeFrom(*this);
    return t;
}

void PixelRows::CopyTo(CDib& image) const
{
    // Undoes the row flip of Load: row 0, the top one, goes to byte offset 255 * 256 = 65280.
    for (int y = 0; y < 256; ++y)
        std::memcpy(image.m_pBits + (255 - y) * 256, m_bytes.get() + y * 256, 256);
}

void BlockSums(const PixelRows& pixels, int side, std::vector<std::uint32_t>& sums,
               std::vector<std::uint32_t>* squares)
{
    // The side must divide 256 for the blocks to cover the image: side 8 gives 32 per side, 1024
    // sums.
    const int blocks = 256 / side;
    sums.resize(static_cast<std::size_t>(blocks) * blocks);
    if (squares)
        squares->resize(sums.size());
    Kernels().blockSums(pixels.data(), side, sums.data(), squares ? squares->data() : nullptr);
}
