// CDib: the in-memory 8-bit device-independent image. The info block is a 40-byte
// BITMAPINFOHEADER followed at once by the colour table; pixel rows are stored
// bottom-up, and pixel access counts y from the top with biWidth bytes per row.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Dc.h"
#include "platform/File.h"
#include "platform/Gdi.h"
#include "platform/Object.h"
#include "platform/Types.h"

class CDib : public CObject {
    DECLARE_SERIAL(CDib)
public:
    CDib();
    // A blank image description without pixel storage: header filled, colour table
    // zeroed. Raises CMemoryException when the info block cannot be allocated.
    CDib(int width, int height, int bitCount);
    CDib(const CDib&) = delete;
    CDib& operator=(const CDib&) = delete;
    ~CDib() override;

    CSize Size() const;
    void SetColorCount(unsigned bitCount);
    // Raises CFormatException when biSize is not 40; sets m_nImageBytes and
    // m_pColorTable otherwise.
    void DeriveLayout();
    // The first check of DeriveLayout alone: biSize must be 40.
    void CheckHeaderSize() const;
    void Release();
    // Exchanges the whole contents (description, colours, pixels, handles) with `other`.
    void Swap(CDib& other) noexcept;

    unsigned PixelAt(int x, int y) const
    {
        return m_pBits[(m_pInfo->biHeight - y - 1) * m_pInfo->biWidth + x];
    }
    void PutPixel(int x, int y, int value)
    {
        m_pBits[(m_pInfo->biHeight - y - 1) * m_pInfo->biWidth + x] = static_cast<BYTE>(value);
    }

    // Reads a BMP from `file` (opened for reading, at its start): true when the image
    // was read, otherwise false with the buffer empty and, when `reason` is given, why
    // in words. It shows nothing: the caller reports the failure.
    bool TryLoadBmp(CFile& file, std::string* reason = nullptr);

    // Builds m_hPalette from the colour table; FALSE (nothing changed) without colours.
    BOOL PaletteFromTable();
    // Writes the identity gray ramp into the colour table and builds its palette.
    BOOL MakeGrayRamp();
    // Selects and realizes the palette in `dc`; 0 when the buffer has none.
    UINT RealizeInto(CDC& dc, BOOL background);
    // Draws the whole image into the rectangle; FALSE (nothing drawn) without an info block.
    BOOL Paint(CDC& dc, int x, int y, int width, int height);

    // What the sized constructor does, on an empty buffer.
    void Describe(int width, int height, int bitCount);

    // Gives a described buffer zeroed pixel storage of m_nImageBytes on the heap.
    // Raises CMemoryException when that fails.
    void AllocateBits();

    // True when the buffer is a 256 x 256 image of 8 bits per pixel that holds all
    // of its 65536 pixel bytes: the only images the coder works on.
    bool IsCodingImage() const;
    // Why the buffer is not such an image, in words ("no image is loaded", ...); empty
    // when it is one.
    std::string CodingImageProblem() const;

    RGBQUAD* m_pColorTable = nullptr;
    HBITMAP m_hBitmap = nullptr;
    BYTE* m_pBits = nullptr;
    BITMAPINFOHEADER* m_pInfo = nullptr;
    std::int32_t m_nInfoAlloc = 0;
    std::int32_t m_nBitsAlloc = 0;
    std::uint32_t m_nImageBytes = 0;
    std::int32_t m_nColors = 0;
    HPALETTE m_hPalette = nullptr;

    // Size of the allocated info block in bytes (40 + colour table + any gap).
    std::uint32_t m_nInfoBytes = 0;

private:
    void ReadBmp(CFile& file);
};

// The largest pixel block a BMP may bring in.
inline constexpr std::uint32_t kMaxPixelBytes = 64u << 20;

// Makes `image` a new 256 x 256 8-bit image with a gray ramp and all pixels `gray`,
// pixels on the heap.
void MakeBlankImage(CDib& image, int gray = 0);
