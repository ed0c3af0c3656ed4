/*
 * Converts between view points, image pixels and blocks of the transform, and paints grids and
 * block outlines over an image. Block rectangles are kept in image pixels and scaled by the zoom
 * only when drawn. A point goes through ImagePixelAt and ChildBlockAt to an entry index, from
 * which the two rectangle functions give the child block and its parent.
 */
#include "app/ImageLook.h"

#include <QPainter>

#include "model/IFSM.h"

QRect ZoomedRect(const QRect& pixels, int zoom)
{
    return {pixels.x() * zoom, pixels.y() * zoom, pixels.width() * zoom, pixels.height() * zoom};
}

namespace {

// Rounds down for negative a too, with b above zero: -1 / 2 gives -1, where plain division gives 0
// and would put a point left of the image into its first column.
int FloorDiv(int a, int b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace

QPoint ImagePixelAt(const QPoint& point, int zoom)
{
    return {FloorDiv(point.x(), zoom), FloorDiv(point.y(), zoom)};
}

std::vector<int> GridLines(int blockSide, int zoom, int imageSide)
{
    std::vector<int> lines;
    // A side of zero would never advance the loop below.
    if (blockSide <= 0)
        return lines;
    for (int edge = blockSide; edge < imageSide; edge += blockSide)
        lines.push_back(edge * zoom);
    return lines;
}

int ChildBlockAt(const CIFSM& model, const QPoint& pixel)
{
    if (pixel.x() < 0 || pixel.y() < 0 || pixel.x() >= model.m_nImageWidth || pixel.y() >= model.m_nImageHeight)
        return -1;
    const int column = pixel.x() / model.m_nChildBlockW;
    const int row = pixel.y() / model.m_nChildBlockH;
    // Entries are stored row by row: with 8 x 8 blocks in 32 columns, pixel (20, 9) is column 2,
    // row 1, entry 34.
    const int k = row * model.m_nChildCols + column;
    return k < model.GetMappingCount() ? k : -1;
}

// k must be a valid entry index, so a -1 from ChildBlockAt has to be sorted out before the call.
QRect ChildBlockRect(const CIFSM& model, int k)
{
    const CMapping& m = *model.m_mappings[static_cast<std::size_t>(k)];
    return {m.m_nRangeX * model.m_nChildBlockW, m.m_nRangeY * model.m_nChildBlockH, model.m_nChildBlockW,
            model.m_nChildBlockH};
}

QRect ParentBlockRect(const CIFSM& model, int k)
{
    const CMapping& m = *model.m_mappings[static_cast<std::size_t>(k)];
    if (!model.InParentGrid(m))
        return {};
    return {m.m_nDomainX * model.m_nParentBlockW, m.m_nDomainY * model.m_nParentBlockH, model.m_nParentBlockW,
            model.m_nParentBlockH};
}

namespace {

// One list of positions serves columns and rows alike, which takes the blocks as square.
void DrawGrid(QPainter& painter, int blockSide, int zoom, const QColor& colour)
{
    const int extent = kImageSide * zoom;
    for (int at : GridLines(blockSide, zoom)) {
        painter.fillRect(QRect(at, 0, 1, extent), colour);
        painter.fillRect(QRect(0, at, extent, 1), colour);
    }
}

// An outline just inside `rect`: two view pixels wide where the block leaves room.
void DrawOutline(QPainter& painter, const QRect& rect, const QColor& colour)
{
    // Skips the empty rectangle that ParentBlockRect gives for an entry outside the parent grid.
    if (rect.isEmpty())
        return;
    const int width = rect.width() >= 8 && rect.height() >= 8 ? 2 : 1;
    painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), width), colour);
    // QRect::bottom() is the last row inside: for top 10 and height 16 it is 25, so a strip two
    // pixels wide covers rows 24 and 25.
    painter.fillRect(QRect(rect.left(), rect.bottom() + 1 - width, rect.width(), width), colour);
    painter.fillRect(QRect(rect.left(), rect.top(), width, rect.height()), colour);
    painter.fillRect(QRect(rect.right() + 1 - width, rect.top(), width, rect.height()), colour);
}

}  // namespace

void DrawImageLook(QPainter& painter, const ImageLook& look, const CIFSM& model,
                   const std::optional<BlockHighlight>& highlight)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (look.childGrid)
        DrawGrid(painter, model.m_nChildBlockW, look.zoom, kChildGridColour);
    // Painted after the child grid, so the parent colour lies on top where lines coincide.
    if (look.parentGrid)
        DrawGrid(painter, model.m_nParentBlockW, look.zoom, kParentGridColour);
    if (highlight) {
        // The parent first: where the child block lies inside its own parent block,
        // its outline stays visible.
        DrawOutline(painter, ZoomedRect(highlight->parent, look.zoom), kParentHighlightColour);
        DrawOutline(painter, ZoomedRect(highlight->child, look.zoom), kChildHighlightColour);
    }
    painter.restore();
}
