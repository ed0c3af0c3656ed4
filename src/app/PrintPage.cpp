// Laying out the printed page of the main view.
#include "app/PrintPage.h"

#include <algorithm>

// Lays out and paints a printed page with a heading, two framed pictures side by side and lines of
// text below. DrawPrintPage gets all its rectangles from LayOutPrintPage, which scales them to the
// page width, and turns each image into a picture with DibPicture; the two description functions
// only build strings. On a page 5000 wide the gap is 200 and each image has room for 2400, rounded
// down to 9 * 256 = 2304, with a left margin of 96. Below 256 the room is used as it is, since
// rounding would give 0.
PrintLayout LayOutPrintPage(const QRect& page)
{
    PrintLayout layout;
    // A sheet is about 500 points across; everything is measured in those.
    const double pt = page.width() / 500.0;
    layout.lineHeight = std::max(1, int(16 * pt));
    layout.heading = QRect(page.left(), page.top(), page.width(), int(28 * pt));
    const int gap = int(20 * pt);
    const int room = std::max(1, (page.width() - gap) / 2);
    const int side = room >= 256 ? room / 256 * 256 : room;
    const int left = page.left() + (page.width() - 2 * side - gap) / 2;
    const int top = layout.heading.bottom() + 1 + int(8 * pt);
    layout.target = QRect(left, top, side, side);
    layout.attractor = QRect(left + side + gap, top, side, side);
    const int textTop = top + side + 2 * layout.lineHeight;
    layout.text = QRect(page.left(), textTop, page.width(), std::max(0, page.bottom() - textTop));
    return layout;
}

// Reads a fixed 256 by 256 pixels, so the caller must check IsCodingImage first, as DrawPrintPage
// does.
QImage DibPicture(const CDib& image)
{
    QImage out(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const RGBQUAD& c = image.m_pColorTable[image.PixelAt(x, y)];
            out.setPixel(x, y, qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue));
        }
    return out;
}

std::string GridDescription(int parentLevel, int childLevel)
{
    // A level halves the block side each time: level 3 gives 1 << 3 = 8 blocks across of 256 >> 3
    // = 32 pixels. Above level 8 the pixel size would become 0.
    auto blocks = [](int level) {
        const std::string n = std::to_string(1 << level);
        const std::string px = std::to_string(256 >> level);
        return n + " \u00d7 " + n + " blocks of " + px + " \u00d7 " + px + " pixels";
    };
    return "Parent grid " + blocks(parentLevel) + ", child grid " + blocks(childLevel);
}

std::string OptionsDescription(bool bestParent, bool bestOrientation)
{
    std::string options;
    if (bestParent)
        options = "find best parent block";
    if (bestOrientation)
        options += std::string(options.empty() ? "" : ", ") + "find best orientation";
    return "Search options: " + (options.empty() ? std::string("none") : options);
}

void DrawPrintPage(QPainter& painter, const QRect& page, const PrintPage& contents)
{
    const PrintLayout layout = LayOutPrintPage(page);
    painter.save();
    painter.setPen(Qt::black);
    QFont font = painter.font();
    // Text takes five eighths of the line height, so 160 gives 100. The minimum of 1 matters on
    // tiny pages, because Qt rejects a pixel size of 0.
    font.setPixelSize(std::max(1, layout.lineHeight * 5 / 8));
    QFont heading = font;
    heading.setBold(true);
    heading.setPixelSize(std::max(1, layout.lineHeight));
    painter.setFont(heading);
    painter.drawText(layout.heading, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(contents.heading));

    painter.setFont(font);
    const struct {
        const CDib* image;
        QRect place;
        const char* caption;
    } pictures[] = {{contents.target, layout.target, "Target Image"},
                    {contents.attractor, layout.attractor, "IFS Attractor"}};
    for (const auto& p : pictures) {
        if (p.image && p.image->IsCodingImage())
            painter.drawImage(p.place, DibPicture(*p.image));
        else
            painter.drawText(p.place, Qt::AlignCenter, "(no image)");
        // An outline's right and bottom edges fall one pixel beyond the rectangle's own, so only
        // the left and top need moving.
        painter.drawRect(p.place.adjusted(-1, -1, 0, 0));  // just outside the picture
        const QRect caption(p.place.left(), p.place.bottom() + 1, p.place.width(), layout.lineHeight);
        painter.drawText(caption, Qt::AlignHCenter | Qt::AlignVCenter, p.caption);
    }

    // The lambda draws at y and moves it down one line, so the order of the calls is the order on
    // the page.
    int y = layout.text.top();
    auto line = [&](const std::string& text) {
        painter.drawText(QRect(layout.text.left(), y, layout.text.width(), layout.lineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(text));
        y += layout.lineHeight;
    };
    for (const std::string& text : contents.details)
        line(text);
    y += layout.lineHeight / 2;
    for (const std::string& text : contents.lines)
        line(text);
    painter.restore();
}
