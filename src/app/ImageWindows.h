// What the main view lends the helpers it owns (the inspection, the analysis windows):
// the document and the two image windows, without their knowing the main view.
#pragma once

#include <functional>

class CBitmapFrameWnd;
class CFrameWnd;
class CImageFrameWnd;
class CKorvaneDoc;
class QWidget;

struct ImageWindows {
    std::function<CKorvaneDoc*()> document;
    std::function<CBitmapFrameWnd*()> attractor;  // null while the window is closed
    std::function<CImageFrameWnd*()> target;      // null while the window is closed
    // The image window that was active last, else the target window; null when that
    // one is closed.
    std::function<CFrameWnd*()> activeFrame;
    // Open the window when it is closed.
    std::function<void()> openAttractor;
    std::function<void()> openTarget;
    // The main view's top-level window, the parent of panels.
    std::function<QWidget*()> mainWindow;
};
