// The main view: its lines and figures, and the commands that run on the document.
#include "app/KorvaneView.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/AnalysisWindows.h"
#include "app/BitmapView.h"
#include "app/ImageFile.h"
#include "app/ImageView.h"
#include "app/KorvaneDoc.h"
#include "app/Resource.h"
#include "app/Settings.h"
#include "app/TransformDlg.h"
#include "coding/Quality.h"
#include "coding/Search.h"
#include "model/DocumentBytes.h"
#include "platform/File.h"
#include "app/framework/AfxDlg.h"
#include "app/framework/QtDC.h"
#include "image/BmpWrite.h"
#include "platform/MessageBox.h"
#include "platform/TextRecorderDC.h"

// Paints the main window's text, or a progress bar while the document is busy, and turns menu
// commands into calls on the document, the two image windows, the inspection panels and the
// analysis windows. The image frames are raw pointers: OnShowAttractor and OnShowImage set them
// and ForgetFrame clears them when a window goes, so handlers test them before use. RunSearch and
// OnDefineBlocks take a document state before they change anything and pass it to NoteReplaced,
// which decides about Undo and the modified flag. Printing reuses OnDraw through a recording
// device context, so the page carries the same text as the window.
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
    ON_COMMAND(ID_IMAGE_LOAD_TARGET, OnLoadTarget)
    ON_UPDATE_COMMAND_UI(ID_IMAGE_LOAD_TARGET, OnUpdateLoadImage)
    ON_COMMAND(ID_IMAGE_LOAD_STARTER, OnLoadStarter)
    ON_UPDATE_COMMAND_UI(ID_IMAGE_LOAD_STARTER, OnUpdateLoadImage)
    ON_COMMAND(ID_FRACTAL_CANCEL, OnCancelWork)
    ON_UPDATE_COMMAND_UI(ID_FRACTAL_CANCEL, OnUpdateCancelWork)
    ON_COMMAND(ID_EDIT_UNDO, OnEditUndo)
    ON_UPDATE_COMMAND_UI(ID_EDIT_UNDO, OnUpdateEditUndo)
    ON_UPDATE_COMMAND_UI(ID_FILE_NEW, OnUpdateFileCommand)
    ON_UPDATE_COMMAND_UI(ID_FILE_SAVE, OnUpdateFileCommand)
    ON_UPDATE_COMMAND_UI(ID_FILE_SAVE_AS, OnUpdateFileCommand)
    ON_UPDATE_COMMAND_UI(ID_FILE_OPEN, OnUpdateFileCommand)
    ON_UPDATE_COMMAND_UI_RANGE(ID_FILE_MRU_FILE1, ID_FILE_MRU_FILE4, OnUpdateFileCommand)
    ON_COMMAND(ID_EDIT_COPY, OnEditCopy)
    ON_UPDATE_COMMAND_UI(ID_EDIT_COPY, OnUpdateEditCopy)
    ON_COMMAND(ID_IMAGE_SAVE_TARGET_BMP, OnSaveTargetBmp)
    ON_UPDATE_COMMAND_UI(ID_IMAGE_SAVE_TARGET_BMP, OnUpdateSaveBmp)
    ON_COMMAND(ID_IMAGE_SAVE_ATTRACTOR_BMP, OnSaveAttractorBmp)
    ON_UPDATE_COMMAND_UI(ID_IMAGE_SAVE_ATTRACTOR_BMP, OnUpdateSaveBmp)
    ON_COMMAND(ID_VIEW_ZOOM_IN, OnZoomIn)
    ON_UPDATE_COMMAND_UI(ID_VIEW_ZOOM_IN, OnUpdateZoom)
    ON_COMMAND(ID_VIEW_ZOOM_OUT, OnZoomOut)
    ON_UPDATE_COMMAND_UI(ID_VIEW_ZOOM_OUT, OnUpdateZoom)
    ON_COMMAND(ID_VIEW_CHILD_GRID, OnChildGrid)
    ON_UPDATE_COMMAND_UI(ID_VIEW_CHILD_GRID, OnUpdateGrid)
    ON_COMMAND(ID_VIEW_PARENT_GRID, OnParentGrid)
    ON_UPDATE_COMMAND_UI(ID_VIEW_PARENT_GRID, OnUpdateGrid)
    ON_COMMAND(ID_VIEW_BLOCK_INSPECTOR, OnBlockInspector)
    ON_UPDATE_COMMAND_UI(ID_VIEW_BLOCK_INSPECTOR, OnUpdatePanel)
    ON_COMMAND(ID_VIEW_TRANSFORM_STATISTICS, OnTransformStatistics)
    ON_UPDATE_COMMAND_UI(ID_VIEW_TRANSFORM_STATISTICS, OnUpdatePanel)
END_MESSAGE_MAP()

namespace {

// The client rectangles of the two image windows, in screen coordinates.
constexpr RECT kAttractorRect{366, 30, 622, 286};
// Both rectangles are 256 by 256 (622 - 366 and 356 - 100 across, 286 - 30 down), and 10 pixels
// lie between the two windows.
constexpr RECT kImageRect{100, 30, 356, 286};

// Two identical images have an infinite PSNR. That case gets its own text because printf may spell
// infinity as either "inf" or "infinity".
std::string PsnrText(double psnr)
{
    if (std::isinf(psnr))
        return "inf dB";
    char value[48];
    std::snprintf(value, sizeof value, "%.2f dB", psnr);
    return value;
}

// Rounds to two decimals: 0.5 becomes "0.50". snprintf cuts a number too long for the buffer
// instead of writing past it.
std::string Fixed2(double v)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// A window minimised by the user comes back instead of being closed by its toggle.
bool RestoreIfMinimised(CFrameWnd* frame)
{
    // A null frame, or one without a widget, counts as not minimised, so the caller goes on to its
    // own open or close step.
    QWidget* widget = frame ? frame->Widget() : nullptr;
    if (!widget || !widget->isMinimized())
        return false;
    widget->showNormal();
    widget->raise();
    widget->activateWindow();
    return true;
}

// The image an image window shows, or null when it shows none.
const CDib* TargetImage(const CImageFrameWnd* frame)
{
    // The pointer leads into the view's own m_dib, so it is good only while that window lives. An
    // image that is loaded but is not a coding image gives null as well.
    const CImageView* view = frame ? frame->m_pView : nullptr;
    return view && view->m_bLoaded && view->m_dib.IsCodingImage() ? &view->m_dib : nullptr;
}

// Follows m_nCurrent, so the result changes when the view switches images; an empty slot gives
// null. As with TargetImage, the image still belongs to the view.
const CDib* AttractorImage(const CBitmapFrameWnd* frame)
{
    const CBitmapView* view = frame ? frame->m_pView : nullptr;
    if (!view || !view->m_bLoaded)
        return nullptr;
    const CDib* shown = view->m_images[view->m_nCurrent].get();
    return shown && shown->IsCodingImage() ? shown : nullptr;
}

}  // namespace

// The ratio counts one byte per pixel for the raw image. A 256 x 256 image has 65536 pixels; if
// its document takes 4096 bytes, that is 4096 * 8 / 65536 = 0.50 bpp and 65536 / 4096 = 16.00 : 1.
std::vector<std::string> FigureLines(CKorvaneDoc& doc)
{
    CIFSM& model = *doc.m_pIFSM;
    // The size is that of the whole result of DocumentBytes, and OnDraw asks for it on each
    // repaint outside a search, so a costlier DocumentBytes makes painting slower.
    const std::size_t length = DocumentBytes(model).size();
    const double bytes = static_cast<double>(length);
    // The cast applies to the first factor, so the product is formed in double and cannot overflow
    // an integer.
    const double pixels = static_cast<double>(model.m_nImageWidth) * model.m_nImageHeight;
    std::string grid = "Blocks " + std::to_string(model.m_nChildBlockW) + " x " + std::to_string(model.m_nChildBlockH) +
                       " px, parents " + std::to_string(model.m_nParentBlockW) + " x " +
                       std::to_string(model.m_nParentBlockH) + " px";
    std::string size = std::to_string(length) + " bytes, " + Fixed2(bytes * 8 / pixels) + " bpp, " +
                       Fixed2(pixels / bytes) + " : 1";
    if (doc.m_collagePsnr)
        size += ", collage PSNR " + PsnrText(*doc.m_collagePsnr);
    return {grid, size};
}

// Hands out callbacks, not values, because the frames come and go while the receivers keep this
// struct; each call reads the pointers as they are then. openAttractor and openTarget run the same
// toggles as the menu, so on a window already open in state 1 they close it.
ImageWindows CKorvaneView::Windows()
{
    ImageWindows windows;
    windows.document = [this] { return GetDocument(); };
    windows.attractor = [this] { return m_pAttractorFrame; };
    windows.target = [this] { return m_pImageFrame; };
    windows.activeFrame = [this] { return ActiveImageFrame(); };
    windows.openAttractor = [this] { OnShowAttractor(); };
    windows.openTarget = [this] { OnShowImage(); };
    windows.mainWindow = [this] { return window(); };
    return windows;
}

CKorvaneView::CKorvaneView()
    : m_pAnalysis(std::make_unique<CAnalysisWindows>(Windows())),
      m_pInspection(std::make_unique<CInspection>(Windows()))
{
    m_pCommandHelper = m_pAnalysis.get();
}

CKorvaneView::~CKorvaneView()
{
    // The callback set in OnInitialUpdate captures this view and uses m_pInspection, so it has to
    // be removed before either is gone.
    if (m_pFrame)
        m_pFrame->m_onCommandsUpdated = nullptr;
    // The image frames outlive nothing of ours: stop them calling back.
    if (m_pAttractorFrame)
        m_pAttractorFrame->m_onDestroy = nullptr;
    if (m_pImageFrame)
        m_pImageFrame->m_onDestroy = nullptr;
}

// The cast is not checked at run time: this view must only be attached to a CKorvaneDoc. A null
// document stays null, which several callers test for.
CKorvaneDoc* CKorvaneView::GetDocument() const
{
    return static_cast<CKorvaneDoc*>(CView::GetDocument());
}

// Installed as m_onDestroy on both image frames, so it is the one place where their pointers and
// states are reset. The frame is on its way out here and is only compared, not used.
void CKorvaneView::ForgetFrame(CFrameWnd* frame)
{
    // A window closed by its toggle, by the window manager or with the document.
    if (frame == m_pLastActiveImage)
        m_pLastActiveImage = nullptr;
    // The workbench's images go with their window: a reopened one starts empty.
    CKorvaneDoc* doc = GetDocument();
    if (frame == m_pAttractorFrame) {
        m_pAttractorFrame = nullptr;
        // State 0 makes the next OnShowAttractor create a new window.
        m_nAttractorState = 0;
        if (doc)
            doc->Workbench().ForgetAttractor();
        m_pAnalysis->AttractorClosed();
    }
    if (frame == m_pImageFrame) {
        m_pImageFrame = nullptr;
        m_nImageState = 0;
        if (doc)
            doc->Workbench().ForgetTarget();
    }
    // The iteration line depends on which image windows are open, so the text has to be painted
    // again.
    InvalidateRect(nullptr, TRUE);
}

void CKorvaneView::OnInitialUpdate()
{
    // The view can be initialised again while its image windows are open. On the first run both
    // states are 0 and the two calls below create the windows.
    CView::OnInitialUpdate();
    if (m_pFrame)
        m_pFrame->m_onCommandsUpdated = [this] { m_pInspection->Refresh(); };
    // OnShowImage is a toggle and would close a window in state 1. Raising the state to 2 first
    // makes the call only put it back to 1, so an open window stays open; the attractor is treated
    // the same way.
    if (m_nImageState == 1)
        m_nImageState = 2;
    if (m_nAttractorState == 1)
        m_nAttractorState = 2;
    OnShowAttractor();
    OnShowImage();
    if (m_pFrame)
        m_pAnalysis->AcceptDrops(m_pFrame->Widget(), false);
    InvalidateRect(nullptr, TRUE);
}

void CKorvaneView::OnUpdate(CView* sender, int hint)
{
    InvalidateRect(nullptr, TRUE);
    m_pAnalysis->OnUpdate(sender, hint);
}

void CKorvaneView::OnDraw(CDC* dc)
{
    // PageContents also calls this with a recorder, so everything shown has to go through dc and
    // nothing may depend on a real window.
    CKorvaneDoc* doc = GetDocument();
    if (!doc)
        return;
    if (!doc->IsBusy()) {
        auto line = [dc](int y, const std::string& text) { dc->TextOut(10, y, text.c_str(), static_cast<int>(text.size())); };
        line(10, FormatTotalError(doc->m_fTotalError));
        // After Apply Transform: the iteration count and, with a target, the PSNR.
        const CWorkbench& bench = doc->Workbench();
        if (m_pAttractorFrame && bench.Iterations() > 0) {
            std::string text = "Iteration " + std::to_string(bench.Iterations());
            const CDib& shown = bench.Shown();
            // The PSNR needs two usable images: the target window must be open and both workbench
            // images must be coding images. Otherwise the line shows the iteration count alone.
            if (m_pImageFrame && bench.Target().IsCodingImage() && shown.IsCodingImage())
                text += ", PSNR " + PsnrText(Psnr(shown, bench.Target()));
            line(30, text);
        }
        const std::vector<std::string> figures = FigureLines(*doc);
        // Places the figures below the lines at 10 and 30, 20 pixels apart: the two entries of
        // FigureLines land at y 50 and 70.
        for (std::size_t i = 0; i < figures.size(); ++i)
            line(50 + 20 * static_cast<int>(i), figures[i]);
        return;
    }
    // m_nProgress is used directly as the bar's width in pixels. The bar starts at x 10, so a
    // value of 100 ends at 110, which leaves the same 3 pixels to the outline's 113 as on the left
    // (7 to 10).
    const RECT outline{7, 7, 113, 43};
    dc->FrameRect(outline, RGB(0, 0, 0));
    dc->FillSolidRect(10, 10, doc->m_nProgress, 30, RGB(0, 0, 250));
}

// A toggle driven by m_nAttractorState: 0 means no window and creates one, 1 means open and
// destroys it, 2 means open and to be kept, and goes back to 1. A minimised window is restored
// first and its state left alone.
void CKorvaneView::OnShowAttractor()
{
    if (RestoreIfMinimised(m_pAttractorFrame))
        return;
    switch (m_nAttractorState) {
    case 0: {
        m_pAttractorFrame = new CBitmapFrameWnd;
        CCreateContext context;
        context.m_pNewViewClass = [] { return new CBitmapView; };
        context.m_pCurrentDoc = GetDocument();
        // Set before Create, so that a frame destroyed at any later point still reports to
        // ForgetFrame.
        m_pAttractorFrame->m_onDestroy = [this](CFrameWnd* frame) { ForgetFrame(frame); };
        m_pAttractorFrame->Create("IFS Attractor", WS_BORDER, kAttractorRect, &context);
        m_pAttractorFrame->ShowWindow(1);
        m_pAttractorFrame->UpdateWindow();
        m_nAttractorState = 1;
        // The view exists only once Create has run with the context above, so it is fetched here.
        // The cast relies on m_pNewViewClass making a CBitmapView.
        m_pAttractorFrame->m_pView = static_cast<CBitmapView*>(m_pAttractorFrame->GetActiveView());
        if (m_pAttractorFrame->m_pView) {
            m_pAttractorFrame->m_pView->m_pMainView = this;
            m_pAttractorFrame->m_pView->m_pInspection = m_pInspection.get();
        }
        // Lets eventFilter see when this window is activated, which is how ActiveImageFrame learns
        // which image window was used last.
        if (m_pAttractorFrame->Widget())
            m_pAttractorFrame->Widget()->installEventFilter(this);
        m_pAnalysis->AcceptDrops(m_pAttractorFrame->Widget(), true);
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
}

// Works through the same three states as OnShowAttractor. The context names no view class here,
// and the view gets no pointer back to this one.
void CKorvaneView::OnShowImage()
{
    if (RestoreIfMinimised(m_pImageFrame))
        return;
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
        if (m_pImageFrame->m_pView)
            m_pImageFrame->m_pView->m_pInspection = m_pInspection.get();
        if (m_pImageFrame->Widget())
            m_pImageFrame->Widget()->installEventFilter(this);
        m_pAnalysis->AcceptDrops(m_pImageFrame->Widget(), false);
        break;
    }
    case 2:
        m_nImageState = 1;
        break;
    default:
        // Destroying the window leads to ForgetFrame, which nulls m_pImageFrame, so the pointer
        // must not be used after this call.
        m_pImageFrame->DestroyWindow();
        m_nImageState = 0;
        break;
    }
}

void CKorvaneView::OnHorizFlip()
{
    // OnUpdateImageCommand looks only at the frame, so the view is tested here and in the two
    // handlers below.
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
    const CBusyScope busy(*doc);  // one iteration: on this thread, the document busy meanwhile
    m_pAttractorFrame->m_pView->ApplyTransform();
}

void CKorvaneView::OnFindTransform()
{
    RunSearch(false);
}

void CKorvaneView::OnFindRefinedTransform()
{
    RunSearch(true);
}

// Checks the windows and the target image, then starts the search with a callback that deals with
// the result. Only the callback touches Undo, the iteration count and the modified flag; a check
// that fails leaves the document as it was.
void CKorvaneView::RunSearch(bool refined)
{
    const std::string command = refined ? "Find Refined Transform" : "Find Transform";
    CBitmapView* attractor = m_pAttractorFrame ? m_pAttractorFrame->m_pView : nullptr;
    if (!attractor)
        return;
    CImageView* target = m_pImageFrame ? m_pImageFrame->m_pView : nullptr;
    if (!target) {
        AfxMessageBox(command + " needs the Target Image window. Choose View > Show Image to open it.",
                      MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    CKorvaneDoc* doc = GetDocument();
    // The image comes from the document's workbench, not from the window's view; the open window
    // is required separately above.
    const CDib& image = doc->Workbench().Target();
    if (!image.IsCodingImage()) {
        AfxMessageBox(command + " needs a target image: " + image.CodingImageProblem() + "." +
                          LoadHint(image, "Target Image"),
                      MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // Has to be taken before StartSearch, because a successful search replaces the transform that
    // Undo must bring back.
    CKorvaneDoc::State before = doc->CurrentState();
    // The state moves into the callback and out again into NoteReplaced, which is why the lambda
    // is mutable and good for one result only.
    doc->StartSearch(refined, [this, command, before = std::move(before)](const SearchResult& result) mutable {
        // A failure without a reason means the user cancelled, so it ends without a message; a
        // failure with a reason is reported below.
        const bool cancelled = !result.ok && result.reason.empty();
        if (cancelled)
            return;  // the transform, and so the iterate's count, stay as they were
        GetDocument()->Workbench().ResetIterations();
        // A search replaces the transform; one refused, or stopped for want of memory,
        // has changed nothing.
        NoteReplaced(std::move(before), result.ok);
        if (!result.ok)
            AfxMessageBox(command + " failed: " + result.reason + ".", MB_OK | MB_ICONEXCLAMATION);
    });
}

// The load commands open the window when it is closed, then act as a click into it.
void CKorvaneView::OnLoadTarget()
{
    // OnShowImage would close a window that is already open, so it is called only when there is
    // none.
    if (!m_pImageFrame)
        OnShowImage();
    if (m_pImageFrame && m_pImageFrame->m_pView)
        m_pImageFrame->m_pView->OnLButtonDown(0, CPoint{});
}

void CKorvaneView::OnLoadStarter()
{
    if (!m_pAttractorFrame)
        OnShowAttractor();
    if (m_pAttractorFrame && m_pAttractorFrame->m_pView)
        m_pAttractorFrame->m_pView->OnLButtonDown(0, CPoint{});
}

void CKorvaneView::OnUpdateLoadImage(CCmdUI* ui)
{
    ui->Enable(GetDocument() != nullptr);
}

void CKorvaneView::OnCancelWork()
{
    // OnUpdateCancelWork enables the command only while there is a busy document, so the document
    // is not tested for null here.
    GetDocument()->CancelWork();
}

// Fills the dialog from the model and the document, then applies whatever its fields hold
// afterwards; the result of DoModal is not looked at. The two search options are stored even when
// the chosen grid is refused.
void CKorvaneView::OnDefineBlocks()
{
    CKorvaneDoc* doc = GetDocument();
    CIFSM* model = doc->m_pIFSM;
    auto dialog = std::make_unique<CTransformDlg>(nullptr);
    dialog->m_nChildLevel = model->m_nChildLevel;
    dialog->m_nParentLevel = model->m_nParentLevel;
    dialog->m_bFindBestParent = doc->m_bFindBestParent;
    dialog->m_bFindBestOrientation = doc->m_bFindBestOrientation;
    // Taken before the options and levels are written back, so that NoteReplaced compares against
    // the values from before the dialog.
    CKorvaneDoc::State before = doc->CurrentState();
    bool rebuilt = false;
    dialog->DoModal();
    doc->m_bFindBestParent = dialog->m_bFindBestParent;
    doc->m_bFindBestOrientation = dialog->m_bFindBestOrientation;
    // The child grid has 1 << level blocks per side: level 8 gives 256 and passes, level 9 gives
    // 512 and is refused before the model is touched.
    if (dialog->m_nChildLevel > 8) {
        AfxMessageBox("Define Blocks: the child grid can have at most 256 blocks per side; " +
                          std::to_string(1 << dialog->m_nChildLevel) +
                          " were chosen. The grid and the transform are kept.",
                      MB_OK | MB_ICONEXCLAMATION);
    } else {
        // RebuildGrid receives no levels as arguments, so the new ones must be in the model before
        // it is called.
        model->m_nParentLevel = dialog->m_nParentLevel;
        model->m_nChildLevel = dialog->m_nChildLevel;
        std::string reason;
        rebuilt = model->RebuildGrid(&reason);
        if (!rebuilt)
            AfxMessageBox("Define Blocks: " + reason + ".", MB_OK | MB_ICONEXCLAMATION);
        else
            doc->TransformReplaced();
    }
    // Runs after a refused grid too, since the search options may have changed all the same.
    SaveSearchSettings(*doc);
    // OK and Cancel alike build the grid anew, which replaces the transform.
    NoteReplaced(std::move(before), rebuilt);
    // With no sender named, the update goes to this view as well, and its OnUpdate passes the hint
    // on to the analysis windows.
    doc->UpdateAllViews(nullptr, kHintTransformReplaced);
    RedrawWindow();
}

void CKorvaneView::OnUpdateCancelWork(CCmdUI* ui)
{
    ui->Enable(GetDocument() && GetDocument()->IsBusy());
}

void CKorvaneView::NoteReplaced(CKorvaneDoc::State before, bool replaced)
{
    CKorvaneDoc* doc = GetDocument();
    const CKorvaneDoc::State after = doc->CurrentState();
    // A transform that was surely replaced counts as changed even if the two models compare equal.
    // If the models are equal and nothing was replaced, a difference elsewhere in the state can be
    // undone but does not mark the document modified.
    const bool transformChanged = replaced || after.model != before.model;
    if (!transformChanged && after == before)
        return;
    // This moves before away, so every comparison with it has to come earlier.
    doc->RememberForUndo(std::move(before));
    if (transformChanged)
        doc->SetModifiedFlag();
}

void CKorvaneView::OnEditUndo()
{
    CKorvaneDoc* doc = GetDocument();
    doc->Undo();
    doc->UpdateAllViews(nullptr, kHintTransformReplaced);
    // Undo changes what CanUndo and other update handlers answer, so menu and toolbar states are
    // worked out again at once.
    if (AfxGetApp())
        AfxGetApp()->UpdateCommandUI();
}

void CKorvaneView::OnUpdateEditUndo(CCmdUI* ui)
{
    CKorvaneDoc* doc = GetDocument();
    ui->Enable(doc && doc->CanUndo());
}

void CKorvaneView::OnUpdateShowAttractor(CCmdUI* ui)
{
    ui->SetCheck(m_pAttractorFrame != nullptr);
    // The toggle stays available, except while work uses the window (CommandLocked).
}

void CKorvaneView::OnUpdateShowImage(CCmdUI* ui)
{
    ui->SetCheck(m_pImageFrame != nullptr);
}

// Shared by Flip, Average and Save. It asks only whether the target window is open, not whether an
// image is loaded.
void CKorvaneView::OnUpdateImageCommand(CCmdUI* ui)
{
    ui->Enable(m_pImageFrame != nullptr);
}

void CKorvaneView::OnUpdateFractalCommand(CCmdUI* ui)
{
    // Begins with what all four commands need and adds conditions by ID: Apply needs the attractor
    // window, both searches need both windows, and Define Blocks needs only the document.
    bool enable = GetDocument() != nullptr;
    if (ui->m_nID == ID_FRACTAL_APPLY_TRANSFORM)
        enable = enable && m_pAttractorFrame != nullptr;
    if (ui->m_nID == ID_FRACTAL_FIND_TRANSFORM || ui->m_nID == ID_FRACTAL_FIND_REFINED)
        enable = enable && m_pAttractorFrame != nullptr && m_pImageFrame != nullptr;
    ui->Enable(enable);
}

// New, Open and the recent files would replace the model while work runs, Save and Save
// As would save the transform it is about to replace: all are off then (CommandLocked).
void CKorvaneView::OnUpdateFileCommand(CCmdUI* ui)
{
    if (ui->m_nID >= ID_FILE_MRU_FILE1 && ui->m_nID <= ID_FILE_MRU_FILE4) {
        // The four IDs are consecutive, so the difference is the index in the recent list: the
        // third ID gives k = 2 and is enabled once three files are listed.
        const std::size_t k = ui->m_nID - ID_FILE_MRU_FILE1;
        ui->Enable(AfxGetApp() && k < AfxGetApp()->RecentFiles().size());
        return;
    }
    ui->Enable(TRUE);
}

bool CKorvaneView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::WindowActivate) {
        if (m_pAttractorFrame && watched == m_pAttractorFrame->Widget())
            m_pLastActiveImage = m_pAttractorFrame;
        else if (m_pImageFrame && watched == m_pImageFrame->Widget())
            m_pLastActiveImage = m_pImageFrame;
    }
    // The filter only takes note of the activation; the event goes on to the base class, so the
    // window still handles it.
    return CView::eventFilter(watched, event);
}

CFrameWnd* CKorvaneView::ActiveImageFrame() const
{
    // The menu and the toolbar are in the main window, so the image window that was
    // active last is the one meant.
    return m_pLastActiveImage ? m_pLastActiveImage : m_pImageFrame;
}

CView* CKorvaneView::CopySource() const
{
    CFrameWnd* frame = ActiveImageFrame();
    if (frame && frame == m_pImageFrame)
        return TargetImage(m_pImageFrame) ? m_pImageFrame->m_pView : nullptr;
    if (frame && frame == m_pAttractorFrame)
        return AttractorImage(m_pAttractorFrame) ? m_pAttractorFrame->m_pView : nullptr;
    return nullptr;
}

void CKorvaneView::OnEditCopy()
{
    if (m_pAnalysis->CopyFromActive())
        return;  // the Runs window's table
    CView* source = CopySource();
    if (!source)
        return;
    // The window's own picture: the image through its colour table.
    QApplication::clipboard()->setImage(source->Grab());
}

void CKorvaneView::OnUpdateEditCopy(CCmdUI* ui)
{
    // Has to accept the same two sources that OnEditCopy tries, or the command would be greyed out
    // while it could copy.
    ui->Enable(CopySource() != nullptr || m_pAnalysis->CanCopy());
}

void CKorvaneView::OnSaveTargetBmp()
{
    SaveBmp(TargetImage(m_pImageFrame), "Save Target as BMP", "Save Target Image as BMP", "target.bmp");
}

void CKorvaneView::OnSaveAttractorBmp()
{
    SaveBmp(AttractorImage(m_pAttractorFrame), "Save Attractor as BMP", "Save Attractor as BMP", "attractor.bmp");
}

// Shared by both BMP commands: command names the action in the message, title heads the dialog and
// name is the suggested file name. The image belongs to a window's view and is read after the
// modal dialog, so that window has to stay open until the file is written.
void CKorvaneView::SaveBmp(const CDib* image, const std::string& command, const std::string& title, const char* name)
{
    if (!image) {
        AfxMessageBox(command + ": the window shows no image yet; click into it to load one.",
                      MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // FALSE makes this a save dialog, and OFN_OVERWRITEPROMPT makes it ask before an existing file
    // is replaced.
    CFileDialog dialog(FALSE, "bmp", name, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, kImageFilter);
    dialog.m_strTitle = title;
    dialog.m_strFolderKey = "images";
    if (dialog.DoModal() != IDOK)
        return;
    const std::string path = dialog.GetPathName();
    std::string reason;
    if (!SaveGrayBmp(*image, path, &reason))
        AfxMessageBox("Cannot save " + AfxFileName(path) + ": " + reason + ".", MB_OK | MB_ICONEXCLAMATION);
}

void CKorvaneView::OnUpdateSaveBmp(CCmdUI* ui)
{
    const CDib* image = ui->m_nID == ID_IMAGE_SAVE_TARGET_BMP ? TargetImage(m_pImageFrame)
                                                                : AttractorImage(m_pAttractorFrame);
    ui->Enable(image != nullptr);
}

// Gathers everything for one printed page. The two image pointers lead into the open windows'
// views and may be null, so the page should be drawn before those windows can close.
PrintPage CKorvaneView::PageContents()
{
    PrintPage page;
    CKorvaneDoc* doc = GetDocument();
    const std::string app = AfxGetApp() ? AfxGetApp()->m_pszAppName : std::string("Korvane");
    page.heading = doc ? doc->GetTitle() + " - " + app : app;
    page.target = TargetImage(m_pImageFrame);
    page.attractor = AttractorImage(m_pAttractorFrame);
    if (doc) {
        page.details.push_back(GridDescription(doc->m_pIFSM->m_nParentLevel, doc->m_pIFSM->m_nChildLevel));
        page.details.push_back(OptionsDescription(doc->m_bFindBestParent != 0, doc->m_bFindBestOrientation != 0));
    }
    // Running OnDraw into the recorder collects the window's text without repeating its rules
    // here. While the document is busy OnDraw writes no text, only the progress bar.
    CTextRecorderDC recorder;
    OnDraw(&recorder);
    page.lines = recorder.Lines();
    return page;
}

void CKorvaneView::OnPrint(CDC* dc, CPrintInfo* info)
{
    // The page layout needs the QPainter behind a CQtDC and a non-empty rectangle; any other call
    // is left to the base class.
    auto* qtDc = dynamic_cast<CQtDC*>(dc);
    if (!qtDc || !info || info->m_rectDraw.isEmpty()) {
        CView::OnPrint(dc, info);
        return;
    }
    DrawPrintPage(qtDc->Painter(), info->m_rectDraw, PageContents());
}

void CKorvaneView::OnZoomIn()
{
    m_pInspection->Zoom(+1);
}

void CKorvaneView::OnZoomOut()
{
    m_pInspection->Zoom(-1);
}

void CKorvaneView::OnUpdateZoom(CCmdUI* ui)
{
    // The direction matches the command, +1 for in and -1 for out, so each item can be greyed out
    // on its own at its end of the range.
    ui->Enable(m_pInspection->CanZoom(ui->m_nID == ID_VIEW_ZOOM_IN ? +1 : -1));
}

void CKorvaneView::OnChildGrid()
{
    // The argument selects the grid: false for the child grid, true for the parent grid.
    // OnUpdateGrid asks GridShown with the same meaning.
    m_pInspection->ToggleGrid(false);
}

void CKorvaneView::OnParentGrid()
{
    m_pInspection->ToggleGrid(true);
}

void CKorvaneView::OnUpdateGrid(CCmdUI* ui)
{
    // Without an active image view the item is disabled, but its check mark is still set from the
    // grid's state.
    ui->Enable(m_pInspection->ActiveImageView() != nullptr);
    ui->SetCheck(m_pInspection->GridShown(ui->m_nID == ID_VIEW_PARENT_GRID));
}

void CKorvaneView::OnBlockInspector()
{
    m_pInspection->ShowInspector(!m_pInspection->InspectorShown());
}

void CKorvaneView::OnTransformStatistics()
{
    m_pInspection->ShowStatistics(!m_pInspection->StatisticsShown());
}

void CKorvaneView::OnUpdatePanel(CCmdUI* ui)
{
    // Handles two commands only: any ID other than the Block Inspector's is taken to be the
    // statistics panel, so a third panel needs its own case.
    ui->SetCheck(ui->m_nID == ID_VIEW_BLOCK_INSPECTOR ? m_pInspection->InspectorShown()
                                                      : m_pInspection->StatisticsShown());
}
