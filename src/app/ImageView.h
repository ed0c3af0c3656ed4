// The "Target Image" window: one image buffer, loaded by a click, and the three
// target image operations. The buffer shows the workbench's target: the view copies
// it whenever the workbench announces a change, and the commands act on the workbench.
#pragma once

#include "app/ImageLook.h"
#include "app/Workbench.h"
#include "app/framework/AfxWin.h"
#include "image/Dib.h"

class CImageInspector;
class CKorvaneDoc;

class CImageView : public CView {
public:
    CImageView();
    ~CImageView() override;

    // Starts following the document's workbench.
    void OnInitialUpdate() override;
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

private:
    // Copies the workbench's target into m_dib and repaints.
    void ShowTarget(const CWorkbench& bench);
    CWorkbench::Subscription m_following;
};

class CImageFrameWnd : public CFrameWnd {
public:
    BOOL OnCreateClient(CCreateContext* context) override;
    void OnClose() override;

    CImageView* m_pView = nullptr;
};
