// How an image window shows its image: a whole zoom factor (each image pixel a square
// of zoom x zoom view pixels, never blended), optional lines of the child and parent
// grids, and the outlines of an inspected child block and the parent block feeding it.
#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <optional>
#include <vector>

class CIFSM;
class QPainter;

inline constexpr int kMinZoom = 1;
inline constexpr int kMaxZoom = 4;
// The side of the image the grids lie over and of an image window at zoom 1.
inline constexpr int kImageSide = 256;

struct ImageLook {
    int zoom = kMinZoom;
    bool childGrid = false;
    bool parentGrid = false;
    // Where the window's client area stood at 1x while it is zoomed.
    std::optional<QPoint> placeAt1x;
};

// The view pixels that image pixels `pixels` cover at `zoom`.
QRect ZoomedRect(const QRect& pixels, int zoom);
// The image pixel under view point `point` at `zoom`.
QPoint ImagePixelAt(const QPoint& point, int zoom);
// Where the lines of a grid of `blockSide`-pixel blocks over the image lie, in view
// pixels at `zoom`: each line is one view pixel wide and covers the first column (or
// row) of every block but the first, so the image's own edge carries none.
std::vector<int> GridLines(int blockSide, int zoom, int imageSide = kImageSide);

// The child block (its entry index) that holds image pixel `pixel`, or -1 outside the
// image.
int ChildBlockAt(const CIFSM& model, const QPoint& pixel);
// The image pixels of child block k, and of the parent block that feeds it (empty
// when its entry names no block inside the parent grid).
QRect ChildBlockRect(const CIFSM& model, int k);
QRect ParentBlockRect(const CIFSM& model, int k);

// An inspected child block and its parent block, in image pixels.
struct BlockHighlight {
    QRect child;
    QRect parent;
};

inline const QColor kChildGridColour{255, 214, 0, 150};
inline const QColor kParentGridColour{0, 190, 255, 220};
inline const QColor kChildHighlightColour{255, 40, 40};
inline const QColor kParentHighlightColour{40, 230, 80};

// Draws the grids of `look` (from the geometry of `model`) and the outlines of
// `highlight` over an image painted at look.zoom from the view's top-left corner.
void DrawImageLook(QPainter& painter, const ImageLook& look, const CIFSM& model,
                   const std::optional<BlockHighlight>& highlight);
