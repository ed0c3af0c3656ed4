#include "app/KorvaneView.h"

#include <QStyle>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/BitmapView.h"
#include "app/ImageView.h"
#include "app/KorvaneDoc.h"
#include "app/Resource.h"
#include "app/TransformDlg.h"
#include "coding/Quality.h"
#include "coding/Search.h"
#include "platform/MessageBox.h"

BEGIN_MESSAGE_MAP(CKorvaneView, CView)
    ON_COMMAND(ID_VIEW_SHOW_ATTRACTOR, OnShowAttractor)
    ON_UPDATE_COMMAND_UI(ID_VIEW_SHOW_ATTRACTOR, OnUpdateShowAttractor)
    ON_COMMAND(ID_VIEW_SHOW_IMAGE, OnShowImage)
    ON_UPDATE_COMMAND_UI(ID_VIEW_SHOW_IMAGE, OnUpdateShowImage)
    ON_COMMAND(ID_IMAGE_HORIZ_FLIP, OnHorizFlip)
    ON_COMMAND(ID_IMAGE_AVERAGE, OnAverage)
    ON_COMMAND(ID_IMAGE_SAVE, OnSaveImage)
    ON_UPDATE_COMMAND_UI(ID_IMAGE_HORIZ_FLIP, OnUpdateImageCommand)
    ON_UPDATE_COMMAND_UI(ID_IMAGE_AVERAGE, OnUpdateImageCommand)
    ON_UPDATE_COMMAND_UI(ID_IMAGE_SAVE, OnUpdateImageCommand)
    ON_COMMAND(ID_FRACTAL_APPLY_TRANSFORM, OnApplyTransform)
    ON_UPDATE_COMMAND_UI(ID_FRACTAL_APPLY_TRANSFORM, OnUpdateFractalCommand)
    ON_COMMAND(ID_FRACTAL_FIND_TRANSFORM, OnFindTransform)
    ON_UPDATE_COMMAND_UI(ID_FRACTAL_FIND_TRANSFORM, OnUpdateFractalCommand)
    ON_COMMAND(ID_FRACTAL_FIND_REFINED, OnFindRefinedTransform)
    ON_UPDATE_COMMAND_UI(ID_FRACTAL_FIND_REFINED, OnUpdateFractalCommand)
    ON_COMMAND(ID_FRACTAL_DEFINE_BLOCKS, OnDefineBlocks)
    ON_UPDATE_COMMAND_UI(ID_FRACTAL_DEFINE_BLOCKS, OnUpdateFractalCommand)
    ON_COMMAND(ID_EDIT_UNDO, OnEditUndo)
    ON_UPDATE_COMMAND_UI(ID_EDIT_UNDO, OnUpdateEditUndo)
    ON_UPDATE_COMMAND_UI(ID_FILE_NEW, OnUpdateFileCommand)
    ON_UPDATE_COMMAND_UI(ID_FILE_SAVE, OnUpdateFileCommand)
    ON_UPDATE_COMMAND_UI(ID_FILE_SAVE_AS, OnUpdateFileCommand)
    ON_UPDATE_COMMAND_UI(ID_FILE_OPEN, OnUpdateFileCommand)
    ON_UPDATE_COMMAND_UI_RANGE(ID_FILE_MRU_FILE1, ID_FILE_MRU_FILE4, OnUpdateFileCommand)
END_MESSAGE_MAP()

namespace {

// The client rectangles of the two image windows, in screen coordinates.
constexpr RECT kAttractorRect{366, 30, 622, 286};
constexpr RECT kImageRect{100, 30, 356, 286};

// Marks the document busy while it lives; a command that stops for want of memory
// leaves the document idle again.
class BusyScope {
public:
    explicit BusyScope(CKorvaneDoc* doc) : m_doc(doc) { m_doc->m_bBusy = 1; }
    ~BusyScope() { m_doc->m_bBusy = 0; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    CKorvaneDoc* m_doc;
};

}  // namespace

CKorvaneView::CKorvaneView() = default;

CKorvaneView::~CKorvaneView()
{
    // The image frames outlive nothing of ours: stop them calling back.
    if (m_pAttractorFrame)
        m_pAttractorFrame->m_onDestroy = nullptr;
    if (m_pImageFrame)
        m_pImageFrame->m_onDestroy = nullptr;
}

CKorvaneDoc* CKorvaneView::GetDocument() const
{
    return static_cast<CKorvaneDoc*>(CView::GetDocument());
}

void CKorvaneView::ForgetFrame(CFrameWnd* frame)
{
    // A window closed by its toggle, by the window manager or with the document.
    if (frame == m_pAttractorFrame) {
        m_pAttractorFrame = nullptr;
        m_nAttractorState = 0;
    }
    if (frame == m_pImageFrame) {
        m_pImageFrame = nullptr;
        m_nImageState = 0;
    }
    InvalidateRect(nullptr, TRUE);
    if (AfxGetApp())
        AfxGetApp()->UpdateCommandUI();
}

void CKorvaneView::OnInitialUpdate()
{
    CView::OnInitialUpdate();
    if (m_nImageState == 1)
        m_nImageState = 2;
    if (m_nAttractorState == 1)
        m_nAttractorState = 2;
    OnShowAttractor();
    OnShowImage();
    InvalidateRect(nullptr, TRUE);
}

void CKorvaneView::OnDraw(CDC* dc)
{
    CKorvaneDoc* doc = GetDocument();
    if (!doc)
        return;
    if (!doc->m_bBusy) {
        char text[64];
        std::snprintf(text, sizeof text, "Total Error = %i", TruncToInt32(doc->m_fTotalError));
        dc->TextOut(10, 10, text, static_cast<int>(std::strlen(text)));
        // After Apply Transform: the iteration count and, with a target, the PSNR.
        CBitmapView* attractor = m_pAttractorFrame ? m_pAttractorFrame->m_pView : nullptr;
        if (attractor && attractor->m_nIterations > 0) {
            std::string line = "Iteration " + std::to_string(attractor->m_nIterations);
            CImageView* target = m_pImageFrame ? m_pImageFrame->m_pView : nullptr;
            const CDib& shown = *attractor->m_images[attractor->m_nCurrent];
            if (target && target->m_dib.IsCodingImage() && shown.IsCodingImage()) {
                const double psnr = Psnr(shown, target->m_dib);
                char value[48];
                if (std::isinf(psnr))
                    std::snprintf(value, sizeof value, ", PSNR inf dB");
                else
                    std::snprintf(value, sizeof value, ", PSNR %.2f dB", psnr);
                line += value;
            }
            dc->TextOut(10, 30, line.c_str(), static_cast<int>(line.size()));
        }
        return;
    }
    const RECT outline{7, 7, 113, 43};
    dc->FrameRect(outline, RGB(0, 0, 0));
    dc->FillSolidRect(10, 10, doc->m_nProgress, 30, RGB(0, 0, 250));
}

void CKorvaneView::OnShowAttractor()
{
    switch (m_nAttractorState) {
    case 0: {
        m_pAttractorFrame = new CBitmapFrameWnd;
        CCreateContext context;
        context.m_pNewViewClass = [] { return new CBitmapView; };
        context.m_pCurrentDoc = GetDocument();
        m_pAttractorFrame->m_onDestroy = [this](CFrameWnd* frame) { ForgetFrame(frame); };
        m_pAttractorFrame->Create("IFS Attractor", WS_BORDER, kAttractorRect, &context);
        m_pAttractorFrame->ShowWindow(1);
        m_pAttractorFrame->UpdateWindow();
        m_nAttractorState = 1;
        m_pAttractorFrame->m_pView = static_cast<CBitmapView*>(m_pAttractorFrame->GetActiveView());
        if (m_pAttractorFrame->m_pView)
            m_pAttractorFrame->m_pView->m_pMainView = this;
        break;
    }
    case 2:
        m_nAttractorState = 1;
        break;
    default:
        m_pAttractorFrame->DestroyWindow();  // ForgetFrame sets the state to 0
        m_nAttractorState = 0;
        break;
    }
    if (AfxGetApp())
        AfxGetApp()->UpdateCommandUI();
}

void CKorvaneView::OnShowImage()
{
    switch (m_nImageState) {
    case 0: {
        m_pImageFrame = new CImageFrameWnd;
        CCreateContext context;
        context.m_pCurrentDoc = GetDocument();
        m_pImageFrame->m_onDestroy = [this](CFrameWnd* frame) { ForgetFrame(frame); };
        m_pImageFrame->Create("Target Image", WS_BORDER, kImageRect, &context);
        m_pImageFrame->ShowWindow(1);
        m_pImageFrame->UpdateWindow();
        m_nImageState = 1;
        m_pImageFrame->m_pView = static_cast<CImageView*>(m_pImageFrame->GetActiveView());
        break;
    }
    case 2:
        m_nImageState = 1;
        break;
    default:
        m_pImageFrame->DestroyWindow();
        m_nImageState = 0;
        break;
    }
    if (AfxGetApp())
        AfxGetApp()->UpdateCommandUI();
}

void CKorvaneView::OnHorizFlip()
{
    if (m_pImageFrame && m_pImageFrame->m_pView)
        m_pImageFrame->m_pView->FlipHorizontal();
}

void CKorvaneView::OnAverage()
{
    if (m_pImageFrame && m_pImageFrame->m_pView)
        m_pImageFrame->m_pView->Average();
}

void CKorvaneView::OnSaveImage()
{
    if (m_pImageFrame && m_pImageFrame->m_pView)
        m_pImageFrame->m_pView->SaveAsText();
}

void CKorvaneView::OnApplyTransform()
{
    CKorvaneDoc* doc = GetDocument();
    if (!m_pAttractorFrame || !m_pAttractorFrame->m_pView)
        return;
    {
        const BusyScope busy(doc);
        m_pAttractorFrame->m_pView->ApplyTransform();
    }
    // The second line of the main view follows the iterate.
    InvalidateRect(nullptr, TRUE);
}

void CKorvaneView::OnFindTransform()
{
    RunSearch(false);
}

void CKorvaneView::OnFindRefinedTransform()
{
    RunSearch(true);
}

void CKorvaneView::RunSearch(bool refined)
{
    CKorvaneDoc* doc = GetDocument();
    if (!m_pAttractorFrame || !m_pAttractorFrame->m_pView)
        return;
    CKorvaneDoc::State before = doc->CurrentState();
    bool found = false;
    {
        const BusyScope busy(doc);
        if (AfxGetApp())
            AfxGetApp()->UpdateCommandUI();
        doc->ClearStopRequest();
        const std::optional<float> total = m_pAttractorFrame->m_pView->FindTransform(refined);
        if (total)
            doc->m_fTotalError = *total;
        found = total.has_value();
    }
    if (doc->StopRequested()) {
        // A stopped search leaves the transform it started from.
        doc->ClearStopRequest();
        if (!doc->RestoreState(before))
            NoteReplaced(std::move(before), false);  // out of memory: what was written stays, marked
    } else {
        // A search replaces the transform; one stopped for want of memory may have
        // written part of it, one refused has written nothing.
        NoteReplaced(std::move(before), found);
    }
    InvalidateRect(nullptr, TRUE);
    if (AfxGetApp())
        AfxGetApp()->UpdateCommandUI();
}

void CKorvaneView::OnDefineBlocks()
{
    CKorvaneDoc* doc = GetDocument();
    CIFSM* model = doc->m_pIFSM;
    auto dialog = std::make_unique<CTransformDlg>(nullptr);
    dialog->m_nChildLevel = model->m_nChildLevel;
    dialog->m_nParentLevel = model->m_nParentLevel;
    dialog->m_bFindBestParent = doc->m_bFindBestParent;
    dialog->m_bFindBestOrientation = doc->m_bFindBestOrientation;
    CKorvaneDoc::State before = doc->CurrentState();
    bool rebuilt = false;
    dialog->DoModal();
    doc->m_bFindBestParent = dialog->m_bFindBestParent;
    doc->m_bFindBestOrientation = dialog->m_bFindBestOrientation;
    if (dialog->m_nChildLevel > 8) {
        AfxMessageBox("Define Blocks: the child grid can have at most 256 blocks per side; " +
                          std::to_string(1 << dialog->m_nChildLevel) +
                          " were chosen. The grid and the transform are kept.",
                      MB_OK | MB_ICONEXCLAMATION);
    } else {
        model->m_nParentLevel = dialog->m_nParentLevel;
        model->m_nChildLevel = dialog->m_nChildLevel;
        std::string reason;
        rebuilt = model->RebuildGrid(&reason);
        if (!rebuilt)
            AfxMessageBox("Define Blocks: " + reason + ".", MB_OK | MB_ICONEXCLAMATION);
    }
    // OK and Cancel alike build the grid anew, which replaces the transform.
    NoteReplaced(std::move(before), rebuilt);
    RedrawWindow();
}

void CKorvaneView::NoteReplaced(CKorvaneDoc::State before, bool replaced)
{
    CKorvaneDoc* doc = GetDocument();
    const CKorvaneDoc::State after = doc->CurrentState();
    const bool transformChanged = replaced || after.model != before.model;
    if (!transformChanged && after == before)
        return;
    doc->RememberForUndo(std::move(before));
    if (transformChanged)
        doc->SetModifiedFlag();
}

void CKorvaneView::OnEditUndo()
{
    CKorvaneDoc* doc = GetDocument();
    doc->Undo();
    InvalidateRect(nullptr, TRUE);
}

void CKorvaneView::OnUpdateEditUndo(CCmdUI* ui)
{
    CKorvaneDoc* doc = GetDocument();
    ui->Enable(doc && !doc->m_bBusy && doc->CanUndo());
}

void CKorvaneView::OnUpdateShowAttractor(CCmdUI* ui)
{
    // The toggle stays available, except while a search uses the window.
    if (GetDocument() && GetDocument()->m_bBusy)
        ui->Enable(FALSE);
}

void CKorvaneView::OnUpdateShowImage(CCmdUI* ui)
{
    ui->Enable(!(GetDocument() && GetDocument()->m_bBusy));
}

void CKorvaneView::OnUpdateImageCommand(CCmdUI* ui)
{
    const bool busy = GetDocument() && GetDocument()->m_bBusy;
    ui->Enable(!busy && m_pImageFrame != nullptr);
}

void CKorvaneView::OnUpdateFractalCommand(CCmdUI* ui)
{
    CKorvaneDoc* doc = GetDocument();
    bool enable = doc && !doc->m_bBusy;
    if (ui->m_nID == ID_FRACTAL_APPLY_TRANSFORM)
        enable = enable && m_pAttractorFrame != nullptr;
    if (ui->m_nID == ID_FRACTAL_FIND_TRANSFORM || ui->m_nID == ID_FRACTAL_FIND_REFINED)
        enable = enable && m_pAttractorFrame != nullptr && m_pImageFrame != nullptr;
    ui->Enable(enable);
}

// New, Open and the recent files would replace the model; Save and Save As would read
// it while the search writes it.
void CKorvaneView::OnUpdateFileCommand(CCmdUI* ui)
{
    const bool busy = GetDocument() && GetDocument()->m_bBusy;
    if (ui->m_nID >= ID_FILE_MRU_FILE1 && ui->m_nID <= ID_FILE_MRU_FILE4) {
        const std::size_t k = ui->m_nID - ID_FILE_MRU_FILE1;
        ui->Enable(!busy && AfxGetApp() && k < AfxGetApp()->RecentFiles().size());
        return;
    }
    ui->Enable(!busy);
}
