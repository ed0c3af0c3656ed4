// Reading BMP files: file header, then the info block up to bfOffBits, then the
// pixel bytes, in one pass without seeking.
#include <cstdlib>
#include <cstring>

#include "image/Dib.h"
#include "platform/MessageBox.h"

namespace {

// Largest info block accepted: the header, a colour table and any gap before the pixels.
constexpr std::uint32_t kMaxInfoBytes = 64u << 20;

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
    std::uint64_t length = file.GetLength();
    if (header.bfOffBits > length)
        throw CFormatException("the pixel offset lies beyond the end of the file");
    if (header.bfOffBits < sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER))
        throw CFormatException("the bitmap header does not fit before the pixel offset");
    std::uint32_t infoBytes = header.bfOffBits - sizeof(BITMAPFILEHEADER);
    if (infoBytes > kMaxInfoBytes)
        throw CFormatException("the bitmap header is too large");

    auto* info = static_cast<BITMAPINFOHEADER*>(std::calloc(1, infoBytes));
    if (!info)
        throw CMemoryException();
    m_nInfoAlloc = 1;
    m_nBitsAlloc = 1;
    m_pInfo = info;
    m_nInfoBytes = infoBytes;
    file.Read(m_pInfo, infoBytes);  // a short read leaves zeros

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

    PaletteFromTable();

    m_pBits = static_cast<BYTE*>(std::calloc(m_nImageBytes ? m_nImageBytes : 1, 1));
    if (!m_pBits)
        throw CMemoryException();
    file.Read(m_pBits, m_nImageBytes);  // a file cut short inside its pixels keeps zeros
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

BOOL CDib::LoadBmp(CFile& file, std::string* reason)
{
    if (TryLoadBmp(file, reason))
        return TRUE;
    AfxMessageBox("Read error", MB_OK);
    return FALSE;
}
