// The main view: the total error of the last search, the iteration line and the
// figures of the transform, or the progress bar while a search runs; it opens and closes the two image windows and carries the View, Image and
// Fractal commands to them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/Inspection.h"
#include "app/KorvaneDoc.h"
#include "app/PrintPage.h"
#include "app/framework/AfxWin.h"

class CAnalysisWindows;
class CBitmapFrameWnd;
class CImageFrameWnd;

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
    // Repaints, and passes the change on to the analysis windows.
    void OnUpdate(CView* sender, int hint) override;
    BOOL OnPreparePrinting(CPrintInfo* info) override { return DoPreparePrinting(info); }
    // The printed page: both images, the grid, the options and the view's lines.
    void OnPrint(CDC* dc, CPrintInfo* info) override;
    PrintPage PageContents();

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
    void OnEditUndo();
    void OnUpdateEditUndo(CCmdUI* ui);

    void OnUpdateShowAttractor(CCmdUI* ui);
    void OnUpdateShowImage(CCmdUI* ui);
    void OnUpdateImageCommand(CCmdUI* ui);
    void OnUpdateFractalCommand(CCmdUI* ui);
    void OnUpdateFileCommand(CCmdUI* ui);
    void OnUpdateCancelWork(CCmdUI* ui);
    void OnUpdateLoadImage(CCmdUI* ui);

    // Edit > Copy: the image of the active image window (the one last activated, or
    // the target when neither was) goes to the clipboard.
    void OnEditCopy();
    void OnUpdateEditCopy(CCmdUI* ui);
    // The view whose image Copy takes, or null when that window shows no image.
    CView* CopySource() const;
    // The image window that was active last, else the target window; null when that
    // one is closed. Copy, the zoom and the grids act on it.
    CFrameWnd* ActiveImageFrame() const;

    // View > Zoom In, Zoom Out, Child Grid, Parent Grid, Block Inspector and
    // Transform Statistics.
    void OnZoomIn();
    void OnZoomOut();
    void OnChildGrid();
    void OnParentGrid();
    void OnBlockInspector();
    void OnTransformStatistics();
    void OnUpdateZoom(CCmdUI* ui);
    void OnUpdateGrid(CCmdUI* ui);
    void OnUpdatePanel(CCmdUI* ui);
    CInspection& Inspection() { return *m_pInspection; }
    // Image > Save Target as BMP and Save Attractor as BMP.
    void OnSaveTargetBmp();
    void OnSaveAttractorBmp();
    void OnUpdateSaveBmp(CCmdUI* ui);

    int m_nAttractorState = 0;
    int m_nImageState = 0;
    CBitmapFrameWnd* m_pAttractorFrame = nullptr;
    CImageFrameWnd* m_pImageFrame = nullptr;
    // The error map, convergence and runs windows, Import Image and the repeated Apply
    // commands; commands reach it after this view's own.
    std::unique_ptr<CAnalysisWindows> m_pAnalysis;

    DECLARE_MESSAGE_MAP()

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ImageWindows Windows();
    void ForgetFrame(CFrameWnd* frame);
    void SaveBmp(const CDib* image, const std::string& command, const std::string& title, const char* name);
    CFrameWnd* m_pLastActiveImage = nullptr;
    std::unique_ptr<CInspection> m_pInspection;
    void RunSearch(bool refined);
    // After a command that may have replaced the transform (`replaced` when it surely
    // did): remembers `before` for Undo when anything changed, and marks the document
    // modified when the transform changed.
    void NoteReplaced(CKorvaneDoc::State before, bool replaced);
};
