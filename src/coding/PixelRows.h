// A coding image as rows of bytes and integer sums over its blocks, shared by the
// fast search and the fast decoding iteration.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "coding/dsp/PixelRules.h"

class CDib;

// A coding image's pixels as 256 rows of 256 bytes, the top row first, followed by a
// few bytes of slack for kernels that read four bytes at a time.
// Working form of the coding image for the kernels, not a picture type: pictures enter as
// GrayPlane, the coding image as the CDib made from it (image/DibPlane.h).
class PixelRows {
public:
    explicit PixelRows(const CDib& image);
    PixelRows();  // no pixels until Load or TransposeFrom

    // The same in place, keeping the storage.
    void Load(const CDib& image);
    void TransposeFrom(const PixelRows& other);

    const std::uint8_t* data() const { return m_bytes.get(); }
    std::uint8_t* data() { return m_bytes.get(); }
    const std::uint8_t* row(int y) const { return m_bytes.get() + y * 256; }
    // The same pixels with rows and columns swapped: row x holds column x.
    PixelRows Transposed() const;
    // Writes the pixels into a coding image.
    void CopyTo(CDib& image) const;

private:
    // Storage for the pixels, left as it is (each pixel is written before it is read),
    // and the slack cleared.
    void Allocate();

    std::unique_ptr<std::uint8_t[]> m_bytes;
};

// Integer sums over every side x side block: block (bx, by) at by * (256 / side) + bx.
// `squares` (optional) receives the sums of the squared pixels. These sums are below
// 2^32, and below 2^24 (so exact in single precision) for the pixel sums of any block
// and for the squares of blocks of at most 256 pixels.
void BlockSums(const PixelRows& pixels, int side, std::vector<std::uint32_t>& sums,
               std::vector<std::uint32_t>* squares = nullptr);

