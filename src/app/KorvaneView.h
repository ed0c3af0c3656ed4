// The main view: the total error of the last search, the iteration line and the
// figures of the transform, or the progress bar while a search runs; it opens and closes the two image windows and carries the View, Image and
// Fractal commands to them.
#pragma once

#include <string>
#include <vector>

#include "app/framework/AfxWin.h"

class CBitmapFrameWnd;
class CImageFrameWnd;
class CKorvaneDoc;

// The figures that let a user judge the transform: the block sizes, the document's
// bytes, bits per pixel and compression ratio against the 8-bit image, and after a
// search the PSNR of one collage step against the target.
std::vector<std::string> FigureLines(CKorvaneDoc& doc);

class CKorvaneView : public CView {
public:
    CKorvaneView();
    ~CKorvaneView() override;

    CKorvaneDoc* GetDocument() const;

    void OnInitialUpdate() override;
    void OnDraw(CDC* dc) override;
    BOOL OnPreparePrinting(CPrintInfo* info) override { return DoPreparePrinting(info); }

    void OnShowAttractor();
    void OnShowImage();
    void OnHorizFlip();
    void OnAverage();
    void OnSaveImage();
    void OnApplyTransform();
    void OnFindTransform();
    void OnFindRefinedTransform();
    void OnDefineBlocks();
    void OnCancelWork();
    void OnLoadTarget();
    void OnLoadStarter();

    void OnUpdateShowAttractor(CCmdUI* ui);
    void OnUpdateShowImage(CCmdUI* ui);
    void OnUpdateImageCommand(CCmdUI* ui);
    void OnUpdateFractalCommand(CCmdUI* ui);
    void OnUpdateFileCommand(CCmdUI* ui);
    void OnUpdateCancelWork(CCmdUI* ui);
    void OnUpdateLoadImage(CCmdUI* ui);

    int m_nAttractorState = 0;
    int m_nImageState = 0;
    CBitmapFrameWnd* m_pAttractorFrame = nullptr;
    CImageFrameWnd* m_pImageFrame = nullptr;

    DECLARE_MESSAGE_MAP()

private:
    void ForgetFrame(CFrameWnd* frame);
    void RunSearch(bool refined);
};
