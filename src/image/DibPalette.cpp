// CDib's colours: the palette from the colour table, the gray ramp, realizing and painting.
#include <cstdlib>

#include "image/Dib.h"

namespace {

// A LOGPALETTE record with room for `count` entries, or null.
LOGPALETTE* NewPaletteRecord(int count)
{
    // The record is a 4-byte head followed by 4 bytes for each entry, so 256 colours take 1028
    // bytes. With no colours the sum of 4 is below the structure's own size, which already
    // includes one entry, and that size is used instead.
    std::size_t bytes = 4 + 4 * static_cast<std::size_t>(count > 0 ? count : 0);
    auto* record = static_cast<LOGPALETTE*>(std::calloc(1, bytes < sizeof(LOGPALETTE) ? sizeof(LOGPALETTE) : bytes));
    if (!record)
        throw CMemoryException();
    record->palVersion = 0x300;
    record->palNumEntries = static_cast<WORD>(count);
    return record;
}

// Replaces the palette of `dib` by one made of its colour table's entries.
void PaletteOfTable(CDib& dib)
{
    // The handle is cleared as soon as the old palette is deleted, because NewPaletteRecord can
    // throw and the image would otherwise keep a dead handle.
    if (dib.m_hPalette) {
        DeleteObject(dib.m_hPalette);
        dib.m_hPalette = nullptr;
    }
    LOGPALETTE* record = NewPaletteRecord(dib.m_nColors);
    PALETTEENTRY* entries = record->palPalEntry;
    for (int i = 0; i < dib.m_nColors; ++i) {
        // The channels are copied by name because RGBQUAD stores blue first and PALETTEENTRY red
        // first.
        entries[i].peRed = dib.m_pColorTable[i].rgbRed;
        entries[i].peGreen = dib.m_pColorTable[i].rgbGreen;
        entries[i].peBlue = dib.m_pColorTable[i].rgbBlue;
        entries[i].peFlags = 0;
    }
    dib.m_hPalette = CreatePalette(record);
    std::free(record);
}

}  // namespace

BOOL CDib::PaletteFromTable()
{
    if (m_nColors == 0)
        return FALSE;
    PaletteOfTable(*this);
    return TRUE;
}

// Entry i becomes gray i, so a pixel's value is also its brightness. The pixels themselves are not
// touched.
BOOL CDib::MakeGrayRamp()
{
    for (int i = 0; i < m_nColors; ++i) {
        auto level = static_cast<BYTE>(i);
        m_pColorTable[i].rgbRed = level;
        m_pColorTable[i].rgbGreen = level;
        m_pColorTable[i].rgbBlue = level;
    }
    PaletteOfTable(*this);
    return TRUE;
}

UINT CDib::RealizeInto(CDC& dc, BOOL background)
{
    if (!m_hPalette)
        return 0;
    // RealizePalette works on the palette currently selected in `dc`, so the selection has to come
    // first.
    dc.SelectPalette(m_hPalette, background);
    return dc.RealizePalette();
}

BOOL CDib::Paint(CDC& dc, int x, int y, int width, int height)
{
    if (!m_pInfo)
        return FALSE;
    if (m_hPalette)
        dc.SelectPalette(m_hPalette, TRUE);
    dc.SetStretchBltMode(COLORONCOLOR);
    // The source rectangle is the whole image. DIB_RGB_COLORS says that the table after the header
    // holds colours, not palette indices.
    dc.StretchDIBits(x, y, width, height, 0, 0, m_pInfo->biWidth, m_pInfo->biHeight, m_pBits,
                     m_pBits ? m_nImageBytes : 0, m_pInfo, m_nInfoBytes, DIB_RGB_COLORS, SRCCOPY);
    return TRUE;
}
