// CDib's buffer: describing, allocating and releasing it, and checking it is a coding image.
#include "image/Dib.h"

#include <cstdlib>
#include <cstring>
#include <utility>

// A CDib keeps two separate memory blocks, the header with its colour table and the pixels, and a
// flag for each records whether it must free it. Describe empties the buffer, allocates the first
// block and lets DeriveLayout work out the pixel size and the table's address. AllocateBits relies
// on that size, so it has to come second. Release, which the destructor also runs, undoes both.
// IsCodingImage tests for the one shape the coder accepts, and CodingImageProblem puts a failed
// test into words.
IMPLEMENT_SERIAL(CDib, CObject, 0)

CDib::CDib() = default;

CDib::CDib(int width, int height, int bitCount)
{
    Describe(width, height, bitCount);
}

void CDib::Describe(int width, int height, int bitCount)
{
    Release();
    // Release has just cleared m_pInfo, so the count follows from the bit depth alone; a depth the
    // switch does not list keeps the 0 that Release left.
    SetColorCount(static_cast<unsigned>(bitCount));
    // Header and table share one block: 40 + 4 * 256 = 1064 bytes at 8 bits, just 40 at 24 bits.
    std::size_t infoBytes = sizeof(BITMAPINFOHEADER) + sizeof(RGBQUAD) * static_cast<std::size_t>(m_nColors);
    m_pInfo = static_cast<BITMAPINFOHEADER*>(std::calloc(1, infoBytes));
    if (!m_pInfo)
        throw CMemoryException();
    m_nInfoAlloc = 1;
    m_nInfoBytes = static_cast<std::uint32_t>(infoBytes);
    m_pInfo->biSize = sizeof(BITMAPINFOHEADER);
    m_pInfo->biWidth = width;
    m_pInfo->biHeight = height;
    m_pInfo->biPlanes = 1;
    m_pInfo->biBitCount = static_cast<WORD>(bitCount);
    m_pInfo->biCompression = BI_RGB;
    // Zero makes DeriveLayout compute the size from the width, height and depth.
    m_pInfo->biSizeImage = 0;
    m_pInfo->biXPelsPerMeter = 0;
    m_pInfo->biYPelsPerMeter = 0;
    m_pInfo->biClrUsed = static_cast<DWORD>(m_nColors);
    m_pInfo->biClrImportant = static_cast<DWORD>(m_nColors);
    DeriveLayout();
    std::memset(m_pColorTable, 0, sizeof(RGBQUAD) * static_cast<std::size_t>(m_nColors));
}

CDib::~CDib()
{
    Release();
}

CSize CDib::Size() const
{
    if (!m_pInfo)
        return {0, 0};
    return {m_pInfo->biWidth, m_pInfo->biHeight};
}

void CDib::SetColorCount(unsigned bitCount)
{
    // A nonzero biClrUsed wins over the depth: an 8-bit header that names 16 colours gives 16, not
    // 256.
    if (m_pInfo && m_pInfo->biClrUsed != 0) {
        m_nColors = static_cast<std::int32_t>(m_pInfo->biClrUsed);
        return;
    }
    switch (bitCount) {
    case 1: m_nColors = 2; break;
    case 4: m_nColors = 16; break;
    case 8: m_nColors = 256; break;
    case 16:
    case 24:
    case 32: m_nColors = 0; break;
    default: break;
    }
}

void CDib::CheckHeaderSize() const
{
    if (m_pInfo->biSize != sizeof(BITMAPINFOHEADER))
        throw CFormatException("unsupported bitmap header (size " + std::to_string(m_pInfo->biSize) +
                               ", only 40 is supported)");
}

void CDib::DeriveLayout()
{
    CheckHeaderSize();
    // A nonzero size in the header is taken as it stands, without comparing it with the
    // dimensions, so code that walks the rows has to check that they fit.
    std::int64_t bytes = m_pInfo->biSizeImage;
    if (bytes == 0) {
        // Rows are padded to whole 32-bit words. A row holds fewer than 2^47 bits, but
        // row bytes times rows can pass 2^63, so the size is compared with 2^32 before
        // it is multiplied out; a caller refuses sizes it cannot hold.
        const std::int64_t rowBits = std::int64_t(m_pInfo->biWidth) * m_pInfo->biBitCount;
        // Five pixels of 8 bits are 40 bits, one whole word and a remainder, so the row takes 8
        // bytes.
        const std::int64_t rowBytes = 4 * (rowBits / 32 + (rowBits % 32 != 0 ? 1 : 0));
        const std::int64_t rows = m_pInfo->biHeight;
        if (rowBytes < 0 || rows < 0)
            throw CFormatException("the width or height is not positive");
        // Keeps the product within the 32 bits of m_nImageBytes: rows of 65536 bytes pass with
        // 65535 rows and are refused with 65536.
        if (rows != 0 && rowBytes > 0xFFFFFFFFll / rows)
            throw CFormatException("the image is too large");
        bytes = rowBytes * rows;
    }
    m_nImageBytes = static_cast<std::uint32_t>(bytes);
    m_pColorTable = reinterpret_cast<RGBQUAD*>(reinterpret_cast<BYTE*>(m_pInfo) + sizeof(BITMAPINFOHEADER));
}

// The ownership flags travel with their pointers, so each buffer's destructor frees exactly what
// it holds after the exchange.
void CDib::Swap(CDib& other) noexcept
{
    std::swap(m_pColorTable, other.m_pColorTable);
    std::swap(m_hBitmap, other.m_hBitmap);
    std::swap(m_pBits, other.m_pBits);
    std::swap(m_pInfo, other.m_pInfo);
    std::swap(m_nInfoAlloc, other.m_nInfoAlloc);
    std::swap(m_nBitsAlloc, other.m_nBitsAlloc);
    std::swap(m_nImageBytes, other.m_nImageBytes);
    std::swap(m_nColors, other.m_nColors);
    std::swap(m_hPalette, other.m_hPalette);
    std::swap(m_nInfoBytes, other.m_nInfoBytes);
}

void CDib::Release()
{
    if (m_nInfoAlloc == 1)
        std::free(m_pInfo);
    if (m_nBitsAlloc == 1)
        std::free(m_pBits);
    if (m_hPalette)
        DeleteObject(m_hPalette);
    if (m_hBitmap)
        DeleteObject(m_hBitmap);
    // With pointers and flags cleared, a second Release, such as the destructor's after an
    // explicit call, finds nothing to free.
    m_pColorTable = nullptr;
    m_hBitmap = nullptr;
    m_pBits = nullptr;
    m_pInfo = nullptr;
    m_nInfoAlloc = 0;
    m_nBitsAlloc = 0;
    m_nImageBytes = 0;
    m_nColors = 0;
    m_hPalette = nullptr;
    m_nInfoBytes = 0;
}

void CDib::AllocateBits()
{
    if (m_nBitsAlloc == 1)
        std::free(m_pBits);
    // Cleared before the new allocation, so that a throw below does not leave a freed pointer
    // marked as owned.
    m_pBits = nullptr;
    m_nBitsAlloc = 0;
    // calloc may return null for zero bytes, which would look like a failure, so an empty image
    // still asks for one byte.
    void* bits = std::calloc(m_nImageBytes ? m_nImageBytes : 1, 1);
    if (!bits)
        throw CMemoryException();
    m_pBits = static_cast<BYTE*>(bits);
    m_nBitsAlloc = 1;
}

bool CDib::IsCodingImage() const
{
    // A 256-pixel row at 8 bits is already a multiple of 4 bytes, so the rows have no padding and
    // 65536 bytes hold them all.
    return m_pInfo && m_pBits && m_pInfo->biWidth == 256 && m_pInfo->biHeight == 256 &&
           m_pInfo->biBitCount == 8 && m_nImageBytes >= 256u * 256u;
}

std::string CDib::CodingImageProblem() const
{
    if (IsCodingImage())
        return {};
    if (!m_pInfo || !m_pBits)
        return "no image is loaded";
    std::string what = "the image is " + std::to_string(m_pInfo->biWidth) + " x " +
                       std::to_string(m_pInfo->biHeight) + " pixels at " +
                       std::to_string(m_pInfo->biBitCount) + " bits per pixel";
    // With the dimensions and depth right, only the byte count can have failed the test, so the
    // message names that instead.
    if (m_pInfo->biWidth == 256 && m_pInfo->biHeight == 256 && m_pInfo->biBitCount == 8)
        what = "the image holds only " + std::to_string(m_nImageBytes) + " pixel bytes";
    return what + "; a 256 x 256 image of 8 bits per pixel is needed";
}

void MakeBlankImage(CDib& image, int gray)
{
    image.Release();
    image.Describe(256, 256, 8);
    image.AllocateBits();
    image.MakeGrayRamp();
    // The level wraps to a byte, 256 becoming 0 and -1 becoming 255; level 0 needs no fill because
    // AllocateBits returns zeroed pixels.
    if (gray != 0)
        std::memset(image.m_pBits, gray & 0xFF, image.m_nImageBytes);
}
