// The program's icon and toolbar pictures, from the bundled XPM files.
#include "app/Icons.h"

#include <QPainter>
#include <QPixmap>

#include "app/framework/AfxCmd.h"
#include "app/resources/korvane16.xpm"
#include "app/resources/korvane32.xpm"

// Holds both sizes, so that QIcon can choose the one closer to what is asked for.
QIcon MainIcon()
{
    QIcon icon;
    icon.addPixmap(QPixmap(korvane32_xpm));
    icon.addPixmap(QPixmap(korvane16_xpm));
    return icon;
}

namespace {

// A sheet of paper with a black edge. The outline adds one pixel to the width and height: x = 3, w
// = 9 covers columns 3 to 12.
void Page(QPainter& p, int x, int y, int w, int h)
{
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawRect(x, y, w, h);
}

}  // namespace

// Draws on a transparent ground; an id without a case gives a blank icon.
QIcon ToolbarIcon(UINT id)
{
    QPixmap pixmap(16, 15);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    switch (id) {
    case ID_FILE_NEW:
        Page(p, 3, 1, 9, 12);
        // Cuts across the top right corner, column 12 being the sheet's right edge.
        p.drawLine(9, 1, 12, 4);
        break;
    case ID_FILE_OPEN:
        p.setPen(Qt::black);
        p.setBrush(QColor(230, 200, 80));
        p.drawRect(1, 4, 12, 8);
        p.drawRect(1, 2, 5, 2);
        break;
    case ID_FILE_SAVE:
        p.setPen(Qt::black);
        p.setBrush(QColor(40, 60, 160));
        p.drawRect(1, 1, 13, 12);
        p.setBrush(Qt::white);
        p.drawRect(4, 1, 7, 4);
        p.drawRect(3, 8, 9, 5);
        break;
    case ID_EDIT_CUT:
        p.setPen(Qt::black);
        p.drawLine(4, 1, 10, 9);
        p.drawLine(10, 1, 4, 9);
        p.drawEllipse(2, 9, 4, 4);
        p.drawEllipse(9, 9, 4, 4);
        break;
    case ID_EDIT_COPY:
        Page(p, 1, 1, 8, 9);
        // Drawn second, so the front sheet hides part of the one behind.
        Page(p, 6, 4, 8, 9);
        break;
    case ID_EDIT_PASTE:
        p.setPen(Qt::black);
        p.setBrush(QColor(160, 110, 50));
        p.drawRect(2, 2, 10, 12);
        Page(p, 6, 5, 8, 9);
        break;
    case ID_FILE_PRINT:
        p.setPen(Qt::black);
        p.setBrush(QColor(200, 200, 200));
        p.drawRect(1, 6, 14, 6);
        // Both sheets come after the body and cover its edges where they overlap.
        Page(p, 4, 1, 8, 5);
        Page(p, 4, 10, 8, 4);
        break;
    // The braces keep the QFont local, as a jump to default may not pass its initialisation.
    case ID_APP_ABOUT: {
        p.setPen(QColor(0, 0, 160));
        QFont font = p.font();
        font.setBold(true);
        // Sized in pixels to fit the 15-pixel height whatever the screen's resolution.
        font.setPixelSize(13);
        p.setFont(font);
        p.drawText(QRect(0, 0, 16, 15), Qt::AlignCenter, "?");
        break;
    }
    default:
        break;
    }
    return QIcon(pixmap);
}
