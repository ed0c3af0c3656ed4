// The main view: the total error of the last search, or the progress bar while one
// runs; it opens and closes the two image windows and carries the View, Image and
// Fractal commands to them.
#pragma once

#include "app/KorvaneDoc.h"
#include "app/framework/AfxWin.h"

class CBitmapFrameWnd;
class CImageFrameWnd;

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
    void OnEditUndo();
    void OnUpdateEditUndo(CCmdUI* ui);

    void OnUpdateShowAttractor(CCmdUI* ui);
    void OnUpdateShowImage(CCmdUI* ui);
    void OnUpdateImageCommand(CCmdUI* ui);
    void OnUpdateFractalCommand(CCmdUI* ui);
    void OnUpdateFileCommand(CCmdUI* ui);

    int m_nAttractorState = 0;
    int m_nImageState = 0;
    CBitmapFrameWnd* m_pAttractorFrame = nullptr;
    CImageFrameWnd* m_pImageFrame = nullptr;

    DECLARE_MESSAGE_MAP()

private:
    void ForgetFrame(CFrameWnd* frame);
    void RunSearch(bool refined);
    // After a command that may have replaced the transform (`replaced` when it surely
    // did): remembers `before` for Undo when anything changed, and marks the document
    // modified when the transform changed.
    void NoteReplaced(CKorvaneDoc::State before, bool replaced);
};
