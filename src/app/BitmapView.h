// The "IFS Attractor" window: two image buffers used as a double buffer. The shown
// buffer is decoded into the other, which then becomes the shown one; a click loads a
// starter image into the shown buffer. The buffers, the shown index and the counts
// show the workbench's attractor: the view copies them whenever the workbench
// announces a change, and Apply Transform and the loads act on the workbench.
#pragma once

#include <array>
#include <memory>
#include <optional>

#include "app/ImageLook.h"
#include "app/Workbench.h"
#include "app/framework/AfxWin.h"
#include "image/Dib.h"

class CImageInspector;
class CKorvaneDoc;
class CKorvaneView;

class CBitmapView : public CView {
public:
    CBitmapView();
    ~CBitmapView() override;

    void OnInitialUpdate() override;
    void OnDraw(CDC* dc) override;
    // A plain click loads a starter image; with Ctrl or Shift it pins the child block
    // under the pointer in the Block Inspector instead.
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnMouseLeave() override;
    void OnLButtonUp(UINT, CPoint) override { Default(); }

    // One decoding iteration from the shown buffer into the other, then the swap.
    // Before any starter image it starts from black; a starter that is not 256 x 256
    // at 8 bits is refused with a message box. Returns whether it ran.
    bool ApplyTransform();

    CKorvaneDoc* m_pDoc = nullptr;
    std::array<std::unique_ptr<CDib>, 2> m_images;
    int m_nCurrent = 0;
    CKorvaneView* m_pMainView = nullptr;
    BOOL m_bLoaded = 0;
    // Iterations since the last starter load or search (the main view resets it).
    int m_nIterations = 0;
    ImageLook m_look;
    CImageInspector* m_pInspection = nullptr;  // set by the main view

private:
    // Copies the workbench's buffers, shown index, load flag and count, and repaints.
    void ShowIterates(const CWorkbench& bench);
    CWorkbench::Subscription m_following;
};

class CBitmapFrameWnd : public CFrameWnd {
public:
    BOOL OnCreateClient(CCreateContext* context) override;
    void OnClose() override;

    CBitmapView* m_pView = nullptr;
};
