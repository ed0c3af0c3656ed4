// Reading BMP files: file header, then the info block up to bfOffBits, then the
// pixel bytes, in one pass without seeking. Whatever the file's layout (rows top-down,
// RLE8 or RLE4 compression), the buffer ends up in the one layout the rest of the
// program knows: uncompressed rows, bottom-up, a positive height.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "image/Dib.h"

namespace {

// Largest info block accepted: the header, a colour table and any gap before the pixels.
constexpr std::uint32_t kMaxInfoBytes = 64u << 20;

constexpr DWORD kRle8 = 1;
constexpr DWORD kRle4 = 2;

// Why the pixel data cannot be read, for every compression but none, RLE8 and RLE4.
std::string CompressionProblem(DWORD compression)
{
    const char* name = nullptr;
    switch (compression) {
    case 3: name = "BI_BITFIELDS (colour masks)"; break;
    case 4: name = "JPEG"; break;
    case 5: name = "PNG"; break;
    case 6: name = "BI_ALPHABITFIELDS (colour masks)"; break;
    case 11: name = "CMYK"; break;
    case 12: name = "CMYK RLE8"; break;
    case 13: name = "CMYK RLE4"; break;
    default: break;
    }
    if (name)
        return std::string("the pixel data is stored as ") + name + ", which is not supported";
    return "the pixel data uses an unknown compression (" + std::to_string(compression) + ")";
}

// Bytes in one stored row: whole 32-bit words. The caller has checked that the width
// is positive, so this is below 2^47.
std::int64_t RowBytes(const BITMAPINFOHEADER& info)
{
    const std::int64_t rowBits = std::int64_t(info.biWidth) * info.biBitCount;
    return 4 * (rowBits / 32 + (rowBits % 32 != 0 ? 1 : 0));
}

[[noreturn]] void CutShort(std::uint64_t missing)
{
    throw CFormatException("the file ends " + std::to_string(missing) + " byte" + (missing == 1 ? "" : "s") +
                           " before the end of its pixel data");
}

// Heap bytes that the loader owns until it hands them over: all zero, or left as they
// are for bytes that are read into at once.
struct HeapBytes {
    enum Fill { zero, unfilled };
    explicit HeapBytes(std::size_t n, Fill fill = zero)
        : p(static_cast<BYTE*>(fill == zero ? std::calloc(n ? n : 1, 1) : std::malloc(n ? n : 1)))
    {
        if (!p)
            throw CMemoryException();
    }
    HeapBytes(const HeapBytes&) = delete;
    HeapBytes& operator=(const HeapBytes&) = delete;
    ~HeapBytes() { std::free(p); }
    BYTE* Release() { return std::exchange(p, nullptr); }
    BYTE* p;
};

// The published run-length formats, read strictly. Pairs of bytes: a count above zero
// repeats the next byte (RLE8) or alternates its two nibbles, high first (RLE4); a zero
// count is an escape: 0 ends the row, 1 ends the bitmap, 2 moves right and up by the
// next two bytes, 3 and more start an absolute run of that many pixels, padded to a
// 16-bit boundary. Rows run bottom-up. `out` holds `rows` zeroed rows of `stride`
// bytes at 8 or 4 bits per pixel; pixels that the data skips stay 0. Returns false when
// the data ends before the end mark while the image is still incomplete.
bool DecodeRle(const BYTE* in, std::size_t size, int bitCount, std::int64_t width, std::int64_t rows,
               std::int64_t stride, BYTE* out)
{
    std::size_t at = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;
    auto room = [&](std::int64_t n) {
        if (y >= rows || x + n > width)
            throw CFormatException("the compressed pixel data runs outside the image");
    };
    auto put = [&](unsigned index) {  // at 4 bits
        BYTE* row = out + y * stride;
        if (x % 2 == 0)
            row[x / 2] = static_cast<BYTE>((row[x / 2] & 0x0F) | (index & 0x0F) << 4);
        else
            row[x / 2] = static_cast<BYTE>((row[x / 2] & 0xF0) | (index & 0x0F));
        ++x;
    };
    for (;;) {
        if (size - at < 2)
            return y >= rows;  // every row ended: only the end mark is missing
        const unsigned count = in[at];
        const unsigned value = in[at + 1];
        at += 2;
        if (count > 0) {
            room(count);
            if (bitCount == 8) {
                std::memset(out + y * stride + x, static_cast<int>(value), count);
                x += count;
            } else {
                for (unsigned i = 0; i < count; ++i)
                    put(i % 2 == 0 ? value >> 4 : value & 0x0F);
            }
            continue;
        }
        switch (value) {
        case 0:
            x = 0;
            ++y;
            break;
        case 1: return true;
        case 2:
            if (size - at < 2)
                return false;
            x += in[at];
            y += in[at + 1];
            at += 2;
            if (x > width || y > rows)
                throw CFormatException("the compressed pixel data moves outside the image");
            break;
        default: {
            const std::size_t bytes = bitCount == 8 ? value : (value + 1) / 2;
            if (size - at < bytes)
                return false;
            room(value);
            if (bitCount == 8) {
                std::memcpy(out + y * stride + x, in + at, value);
                x += value;
            } else {
                for (unsigned i = 0; i < value; ++i)
                    put(i % 2 == 0 ? in[at + i / 2] >> 4 : in[at + i / 2] & 0x0F);
            }
            at += bytes + bytes % 2;
            if (at > size)
                at = size;
            break;
        }
        }
    }
}

}  // namespace

void CDib::ReadBmp(CFile& file)
{
    BITMAPFILEHEADER header{};
    if (file.Read(&header, sizeof header) < sizeof header)
        throw CFormatException("not a BMP file (shorter than a file header)");
    if (header.bfType != kBmpSignature)
        throw CFormatException("not a BMP file");

    // The info block is everything between the file header and the pixels; it must
    // at least hold the 40-byte header and lie inside the file.
    const std::uint64_t length = file.GetLength();
    if (header.bfOffBits > length)
        throw CFormatException("the pixel offset lies beyond the end of the file");
    if (header.bfOffBits < sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER))
        throw CFormatException("the bitmap header does not fit before the pixel offset");
    std::uint32_t infoBytes = header.bfOffBits - sizeof(BITMAPFILEHEADER);
    if (infoBytes > kMaxInfoBytes)
        throw CFormatException("the bitmap header is too large");
    // What the file holds from the pixel offset on.
    const std::uint64_t available = length - header.bfOffBits;

    auto* info = static_cast<BITMAPINFOHEADER*>(std::calloc(1, infoBytes));
    if (!info)
        throw CMemoryException();
    m_nInfoAlloc = 1;
    m_nBitsAlloc = 1;
    m_pInfo = info;
    m_nInfoBytes = infoBytes;
    if (file.Read(m_pInfo, infoBytes) < infoBytes)
        throw CFormatException("the pixel offset lies beyond the end of the file");

    // The header version first: the fields below mean something only in a 40-byte one.
    CheckHeaderSize();
    const DWORD compression = info->biCompression;
    if (compression != BI_RGB && compression != kRle8 && compression != kRle4)
        throw CFormatException(CompressionProblem(compression));
    const bool rle = compression != BI_RGB;
    if (rle && info->biBitCount != (compression == kRle8 ? 8 : 4))
        throw CFormatException(std::string(compression == kRle8 ? "RLE8" : "RLE4") + " compression needs " +
                               (compression == kRle8 ? "8" : "4") + " bits per pixel, not " +
                               std::to_string(info->biBitCount));
    // A negative height means the rows are stored top-down; they are turned over below.
    const bool topDown = info->biHeight < 0;
    if (topDown) {
        if (rle)
            throw CFormatException("a compressed BMP cannot store its rows top-down");
        if (info->biHeight == INT32_MIN)
            throw CFormatException("the image is too large");
        info->biHeight = -info->biHeight;
    }
    // For RLE, biSizeImage gives the compressed size; the rows are sized afresh.
    const std::uint32_t compressedBytes = info->biSizeImage;
    if (rle)
        info->biSizeImage = 0;

    DeriveLayout();
    SetColorCount(m_pInfo->biBitCount);

    std::uint64_t colorBytes = 4ull * (m_pInfo->biClrUsed != 0 ? m_pInfo->biClrUsed
                                                               : static_cast<std::uint32_t>(m_nColors));
    if (sizeof(BITMAPINFOHEADER) + colorBytes > infoBytes)
        throw CFormatException("the colour table does not fit before the pixel offset");
    if (m_pInfo->biWidth <= 0 || m_pInfo->biHeight <= 0)
        throw CFormatException("the width or height is not positive");
    if (m_nImageBytes > kMaxPixelBytes)
        throw CFormatException("the pixel data is larger than 64 MiB");

    const std::int64_t rowBytes = RowBytes(*m_pInfo);
    const std::int64_t rows = m_pInfo->biHeight;

    if (rle) {
        if (compressedBytes > kMaxPixelBytes)
            throw CFormatException("the pixel data is larger than 64 MiB");
        // Without a stated size the compressed data runs to the end of the file.
        const std::uint64_t stated = compressedBytes != 0 ? compressedBytes : std::min<std::uint64_t>(available, kMaxPixelBytes);
        const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(stated, available));
        HeapBytes data(have);
        const UINT got = file.Read(data.p, static_cast<UINT>(have));
        HeapBytes bits(m_nImageBytes);
        if (!DecodeRle(data.p, got, m_pInfo->biBitCount, m_pInfo->biWidth, rows, rowBytes, bits.p)) {
            if (got < stated)
                CutShort(stated - got);
            throw CFormatException("the compressed pixel data ends before the end of the image");
        }
        m_pInfo->biCompression = BI_RGB;
        m_pInfo->biSizeImage = m_nImageBytes;
        PaletteFromTable();
        m_pBits = bits.Release();
        return;
    }

    // The pixel bytes the rows need; a larger biSizeImage announces bytes that are no
    // pixels, and a smaller one leaves rows short (the coder then refuses the image).
    const bool rowsFit = rowBytes <= static_cast<std::int64_t>(m_nImageBytes) / rows;
    const std::uint64_t needed = rowsFit ? static_cast<std::uint64_t>(rowBytes * rows) : m_nImageBytes;
    if (available < needed)
        CutShort(needed - available);
    if (topDown && !rowsFit)
        throw CFormatException("the pixel data of a top-down BMP does not hold all of its rows");

    // Bytes announced beyond the end of the file read as zero: cleared beforehand
    // where there are such bytes (pages the system clears as it maps them).
    HeapBytes bits(m_nImageBytes, available >= m_nImageBytes ? HeapBytes::unfilled : HeapBytes::zero);
    const UINT got = file.Read(bits.p, m_nImageBytes);
    if (got < needed)
        CutShort(needed - got);
    if (got < m_nImageBytes && available >= m_nImageBytes)
        std::memset(bits.p + got, 0, m_nImageBytes - got);  // the file shrank meanwhile
    if (topDown && rowBytes > 0) {
        for (std::int64_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom)
            std::swap_ranges(bits.p + top * rowBytes, bits.p + (top + 1) * rowBytes, bits.p + bottom * rowBytes);
    }
    PaletteFromTable();
    m_pBits = bits.Release();
}

bool CDib::TryLoadBmp(CFile& file, std::string* reason)
{
    Release();
    try {
        ReadBmp(file);
        return true;
    } catch (const CException& e) {
        Release();
        if (reason)
            *reason = e.GetErrorMessage();
        return false;
    }
}
