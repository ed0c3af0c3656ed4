// What an image view hands on to the inspection: the pointer's moves, clicks that pin
// a block, and the drawing over its image.
#pragma once

#include "app/ImageLook.h"
#include "app/framework/AfxWin.h"

class CImageInspector {
public:
    // Pointer events of an image view, in its own pixels.
    virtual void PointerMoved(CView* view, CPoint point) = 0;
    virtual void PointerLeft(CView* view) = 0;
    // Pins the child block under `point`, or unpins it when it is the one pinned.
    virtual void Pin(CView* view, CPoint point) = 0;
    // Draws the look of an image view over its image.
    virtual void DrawOver(CDC& dc, const ImageLook& look) const = 0;

protected:
    ~CImageInspector() = default;
};
