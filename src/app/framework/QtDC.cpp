// The drawing surface over a QPainter: text, pens, brushes and bitmaps.
#include "app/framework/QtDC.h"

#include <QString>
#include <vector>

namespace {

QColor ToQColor(COLORREF c)
{
    // COLORREF keeps red in its lowest byte, so 0x00FF8040 becomes red 0x40, green 0x80, blue
    // 0xFF; the top byte is ignored.
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// The converted copy has 4 bytes a pixel; it is held to the 64 MiB that a BMP's own
// pixels may take, so a small file announcing a huge image cannot make a paint
// allocate and convert hundreds of megabytes.
constexpr std::int64_t kMaxDrawnPixels = (64ll << 20) / 4;

}  // namespace

BOOL CQtDC::TextOut(int x, int y, const char* text, int length)
{
    const QString s = QString::fromUtf8(text, length);
    const QFontMetrics metrics = m_painter.fontMetrics();
    // The caller's y is the top of the text, while QPainter places text by its baseline. With y 10
    // and an ascent of 12 the baseline goes to 22.
    m_painter.drawText(QPoint(x, y + metrics.ascent()), s);
    return TRUE;
}

void CQtDC::FillSolidRect(int x, int y, int width, int height, COLORREF color)
{
    m_painter.fillRect(QRect(x, y, width, height), ToQColor(color));
}

void CQtDC::FrameRect(const RECT& rect, COLORREF brushColor)
{
    const QColor color = ToQColor(brushColor);
    const int w = rect.right - rect.left;
    const int h = rect.bottom - rect.top;
    // Each edge below has a fixed thickness of 1, so an empty or inverted rectangle has to be
    // turned away here.
    if (w <= 0 || h <= 0)
        return;
    m_painter.fillRect(QRect(rect.left, rect.top, w, 1), color);
    // The right and bottom of a RECT lie just outside it: for top 0 and bottom 10 the last row is
    // 9.
    m_painter.fillRect(QRect(rect.left, rect.bottom - 1, w, 1), color);
    m_painter.fillRect(QRect(rect.left, rect.top, 1, h), color);
    m_painter.fillRect(QRect(rect.right - 1, rect.top, 1, h), color);
}

HPALETTE CQtDC::SelectPalette(HPALETTE palette, BOOL)
{
    HPALETTE old = m_hPalette;
    m_hPalette = palette;
    return old;
}

UINT CQtDC::RealizePalette()
{
    // A true-colour surface needs no mapping; every entry is usable as it is.
    return m_hPalette ? static_cast<UINT>(m_hPalette->entries.size()) : 0;
}

int CQtDC::SetStretchBltMode(int mode)
{
    int old = m_nStretchMode;
    m_nStretchMode = mode;
    return old;
}

QImage DibToImage(const BITMAPINFOHEADER* info, std::size_t infoSize, const void* bits, std::size_t bitsSize)
{
    if (!info || !bits || infoSize < sizeof(BITMAPINFOHEADER) || info->biCompression != BI_RGB)
        return {};
    const std::int64_t width = info->biWidth;
    // A negative height marks rows stored top-down. It is widened before the sign change, because
    // negating the smallest 32-bit value would overflow.
    const std::int64_t height = info->biHeight < 0 ? -std::int64_t(info->biHeight) : info->biHeight;
    const int bitCount = info->biBitCount;
    // The pixel limit also bounds each side, so the casts of width and height to int further down
    // cannot lose anything.
    if (width <= 0 || height <= 0 || width * height > kMaxDrawnPixels)
        return {};
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)
        return {};
    // Rows are padded to whole 32-bit units: 5 pixels of 24 bits are 120 bits, which take 16
    // bytes, not 15.
    const std::int64_t stride = (width * bitCount + 31) / 32 * 4;
    // This one test covers every row, so the pixel loop reads `bits` without checks of its own.
    if (stride * height > static_cast<std::int64_t>(bitsSize))
        return {};

    std::vector<QRgb> table;
    if (bitCount <= 8) {
        const std::size_t available = (infoSize - sizeof(BITMAPINFOHEADER)) / 4;
        // A zero biClrUsed means a full table for the depth, such as 16 colours at 4 bits.
        std::size_t count = info->biClrUsed ? info->biClrUsed : (std::size_t(1) << bitCount);
        if (count > available)
            count = available;
        const auto* quads = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(info) + 40);
        // The table has an entry for every index the pixel bits can form, so a short colour table
        // leaves black entries rather than lookups past its end.
        table.assign(std::size_t(1) << bitCount, qRgb(0, 0, 0));
        for (std::size_t i = 0; i < count && i < table.size(); ++i)
            table[i] = qRgb(quads[i].rgbRed, quads[i].rgbGreen, quads[i].rgbBlue);
    }

    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
    if (image.isNull())
        return {};  // no memory for the copy
    const auto* src = static_cast<const BYTE*>(bits);
    const bool bottomUp = info->biHeight > 0;
    for (std::int64_t row = 0; row < height; ++row) {
        // In a 3-row bottom-up bitmap, output row 0 comes from stored row 2.
        const BYTE* line = src + stride * (bottomUp ? height - 1 - row : row);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(row)));
        for (std::int64_t x = 0; x < width; ++x) {
            switch (bitCount) {
            // The leftmost pixel is in the highest bit: x 10 reads byte 1 shifted right by 5.
            case 1: out[x] = table[(line[x / 8] >> (7 - x % 8)) & 1]; break;
            case 4: out[x] = table[(line[x / 2] >> (x % 2 ? 0 : 4)) & 0xF]; break;
            case 8: out[x] = table[line[x]]; break;
            // Stored pixels run blue, green, red, hence the descending offsets.
            case 24: out[x] = qRgb(line[3 * x + 2], line[3 * x + 1], line[3 * x]); break;
            default: out[x] = qRgb(line[4 * x + 2], line[4 * x + 1], line[4 * x]); break;
            }
        }
    }
    return image;
}

int CQtDC::StretchDIBits(int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                         int srcHeight, const void* bits, std::size_t bitsSize, const BITMAPINFOHEADER* info,
                         std::size_t infoSize, UINT, DWORD)
{
    const QImage image = DibToImage(info, infoSize, bits, bitsSize);
    if (image.isNull() || destWidth == 0 || destHeight == 0)
        return 0;
    // Eliminated rows and columns are dropped, never blended.
    m_painter.save();
    // The hint is set between save and restore, so the caller's painter gets its own setting back.
    m_painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    m_painter.drawImage(QRect(xDest, yDest, destWidth, destHeight), image, QRect(xSrc, ySrc, srcWidth, srcHeight));
    m_painter.restore();
    return srcHeight;
}
