// The printed page of the main view: a heading, the target and the attractor side by
// side, the grid, the search options and the lines the main view draws.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>
#include <string>
#include <vector>

#include "image/Dib.h"

struct PrintPage {
    std::string heading;               // the document's title
    const CDib* target = nullptr;      // null when the window is closed or empty
    const CDib* attractor = nullptr;
    std::vector<std::string> details;  // the grid and the options
    std::vector<std::string> lines;    // the main view's lines, top to bottom
};

// Where the parts of the page go on a page of `page` (device pixels): each image takes
// a whole multiple of 256 pixels across when there is room, so every image pixel
// becomes the same number of printer pixels.
struct PrintLayout {
    QRect heading;
    QRect target;
    QRect attractor;
    QRect text;  // the details and the lines below the images
    int lineHeight = 0;
};
PrintLayout LayOutPrintPage(const QRect& page);

// Draws `contents` onto `painter`, whose device is `page` large.
void DrawPrintPage(QPainter& painter, const QRect& page, const PrintPage& contents);

// The grid of a model with these levels in words, with the block sizes in pixels:
// "Parent grid 8 × 8 blocks of 32 × 32 pixels, child grid 32 × 32 blocks of 8 × 8 pixels".
std::string GridDescription(int parentLevel, int childLevel);
// "Search options: find best parent block, find best orientation" (or "none").
std::string OptionsDescription(bool bestParent, bool bestOrientation);

// A coding image's picture through its colour table.
QImage DibPicture(const CDib& image);
