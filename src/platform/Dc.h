// A drawing surface: the operations that image buffers and views draw with. The
// desktop implements it over a QPainter; the core only calls it.
#pragma once

#include <cstddef>

#include "platform/Gdi.h"
#include "platform/Types.h"

using COLORREF = DWORD;
constexpr COLORREF RGB(int r, int g, int b)
{
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

struct RECT {
    LONG left, top, right, bottom;
};

inline constexpr int COLORONCOLOR = 3;
inline constexpr DWORD SRCCOPY = 0x00CC0020;

class CDC {
public:
    virtual ~CDC() = default;

    // Text with its top-left corner at (x, y), in the current font and colours.
    virtual BOOL TextOut(int x, int y, const char* text, int length) = 0;
    virtual void FillSolidRect(int x, int y, int width, int height, COLORREF color) = 0;
    // A one-pixel outline just inside `rect` (right and bottom exclusive).
    virtual void FrameRect(const RECT& rect, COLORREF brushColor) = 0;
    // Returns the previously selected palette.
    virtual HPALETTE SelectPalette(HPALETTE palette, BOOL forceBackground) = 0;
    // Maps the selected palette; returns how many entries were mapped.
    virtual UINT RealizePalette() = 0;
    virtual int SetStretchBltMode(int mode) = 0;
    // Draws the source rectangle of a DIB into the destination rectangle through the
    // info block's colour table, scaling without blending. `bitsSize` and `infoSize`
    // bound what may be read; returns the number of scan lines drawn (0 on failure).
    virtual int StretchDIBits(int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                              int srcWidth, int srcHeight, const void* bits, std::size_t bitsSize,
                              const BITMAPINFOHEADER* info, std::size_t infoSize, UINT usage, DWORD rop) = 0;
};
