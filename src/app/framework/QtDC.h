// The drawing surface over a QPainter: a window's paint event, a printer page, or an
// offscreen image.
#pragma once

#include <QImage>
#include <QPainter>

#include "platform/Dc.h"

class CQtDC : public CDC {
public:
    explicit CQtDC(QPainter& painter) : m_painter(painter) {}

    BOOL TextOut(int x, int y, const char* text, int length) override;
    void FillSolidRect(int x, int y, int width, int height, COLORREF color) override;
    void FrameRect(const RECT& rect, COLORREF brushColor) override;
    HPALETTE SelectPalette(HPALETTE palette, BOOL forceBackground) override;
    UINT RealizePalette() override;
    int SetStretchBltMode(int mode) override;
    int StretchDIBits(int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                      int srcHeight, const void* bits, std::size_t bitsSize, const BITMAPINFOHEADER* info,
                      std::size_t infoSize, UINT usage, DWORD rop) override;

    QPainter& Painter() { return m_painter; }
    HPALETTE SelectedPalette() const { return m_hPalette; }
    int StretchMode() const { return m_nStretchMode; }

private:
    QPainter& m_painter;
    HPALETTE m_hPalette = nullptr;
    int m_nStretchMode = 1;
};

// The image a DIB describes, rows top-down, through its colour table; a null image
// when the header is unusable or the bits do not cover it. Reads stay within
// `bitsSize` and `infoSize`. Handles 1, 4, 8, 24 and 32 bits per pixel, uncompressed.
QImage DibToImage(const BITMAPINFOHEADER* info, std::size_t infoSize, const void* bits, std::size_t bitsSize);
