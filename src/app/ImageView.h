// The "Target Image" window: one image buffer, loaded by a click, and the three
// target image operations.
#pragma once

#include "app/ImageLook.h"
#include "app/framework/AfxWin.h"
#include "image/Dib.h"

class CImageInspector;
class CKorvaneDoc;

class CImageView : public CView {
public:
    CImageView();
    ~CImageView() override;

    void OnInitialUpdate() override { CView::OnInitialUpdate(); }
    void OnDraw(CDC* dc) override;
    // A plain click loads the target image; with Ctrl or Shift it pins the child
    // block under the pointer in the Block Inspector instead.
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnMouseLeave() override;

    // Each reports a refusal (no image, or not 256 x 256 at 8 bits) in a message box
    // and then changes nothing.
    void FlipHorizontal();
    void Average();
    void SaveAsText();

    CKorvaneDoc* Document() const;

    CDib m_dib;
    BOOL m_bLoaded = 0;
    ImageLook m_look;
    CImageInspector* m_pInspection = nullptr;  // set by the main view
};

class CImageFrameWnd : public CFrameWnd {
public:
    BOOL OnCreateClient(CCreateContext* context) override;
    void OnClose() override;

    CImageView* m_pView = nullptr;
};
