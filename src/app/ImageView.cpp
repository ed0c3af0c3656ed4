// The "Target Image" window: loading, drawing, flipping, averaging and the text export.
#include "app/ImageView.h"

#include <QFileInfo>

#include "app/ImageFile.h"
#include "app/ImageInspector.h"
#include "app/KorvaneDoc.h"
#include "app/Resource.h"
#include "app/framework/AfxDlg.h"
#include "image/TargetOps.h"
#include "platform/MessageBox.h"

CImageView::CImageView()
{
    // Without tracking, Qt reports moves only while a button is held down.
    setMouseTracking(true);  // the Block Inspector follows the pointer
}

CImageView::~CImageView() = default;

CKorvaneDoc* CImageView::Document() const
{
    // The cast is unchecked: the view has to belong to a CKorvaneDoc, or to no document, which
    // gives null.
    return static_cast<CKorvaneDoc*>(GetDocument());
}

void CImageView::OnInitialUpdate()
{
    CView::OnInitialUpdate();
    CKorvaneDoc* doc = Document();
    if (!doc)
        return;
    const CWorkbench& bench = doc->Workbench();
    // The callback refers to this view and to the workbench without owning them, so both have to
    // be alive whenever it runs; m_following holds the subscription.
    m_following = doc->Workbench().Observe([this, &bench](CWorkbench::Change change) {
        if (change == CWorkbench::Change::target)
            ShowTarget(bench);
    });
    // Needed for a target that was set before this view began to follow the workbench.
    ShowTarget(bench);
}

void CImageView::ShowTarget(const CWorkbench& bench)
{
    CopyImage(bench.Target(), m_dib);
    m_bLoaded = bench.TargetLoaded() ? 1 : 0;
    InvalidateRect(nullptr, TRUE);
}

void CImageView::OnDraw(CDC* dc)
{
    if (m_bLoaded) {
        const CSize size = m_dib.Size();
        // The overlay goes on after the image, which would otherwise cover it; at zoom 2 a 256 x
        // 256 image fills 512 x 512 view pixels.
        m_dib.Paint(*dc, 0, 0, size.cx * m_look.zoom, size.cy * m_look.zoom);
        if (m_pInspection)
            m_pInspection->DrawOver(*dc, m_look);
    } else {
        const char text[] = "Click to load target image.";
        dc->TextOut(10, 10, text, sizeof text - 1);
    }
}

void CImageView::OnLButtonDown(UINT flags, CPoint point)
{
    // Tested ahead of the lock, so a locked load command does not hold up pinning, and a click
    // with a modifier never loads, even when no inspection is set.
    if (flags & (MK_CONTROL | MK_SHIFT)) {
        if (m_pInspection)
            m_pInspection->Pin(this, point);
        return;
    }
    if (Document() && Document()->CommandLocked(ID_IMAGE_LOAD_TARGET))
        return;  // a click loads as the command does: not while work uses the target
    CDib loaded;
    if (!ChooseAndLoadImage(loaded, "Open Target Image"))
        return;
    // The view's own m_dib is not touched here: SetTarget hands the image to the workbench, whose
    // target change brings it back through ShowTarget.
    if (Document())
        Document()->Workbench().SetTarget(loaded);
    Default();
    if (AfxGetApp())
        AfxGetApp()->UpdateCommandUI();  // what follows the target image (Copy, the panels)
    if (Document())
        Document()->UpdateAllViews(this, kHintTargetChanged);
}

void CImageView::OnMouseMove(UINT, CPoint point)
{
    if (m_pInspection)
        m_pInspection->PointerMoved(this, point);
}

void CImageView::OnMouseLeave()
{
    if (m_pInspection)
        m_pInspection->PointerLeft(this);
}

void CImageView::FlipHorizontal()
{
    if (!Document())
        return;
    CWorkbench& bench = Document()->Workbench();
    std::string reason;
    // The leading :: picks the free function that works on a CDib, not this method. It is given
    // `reason` to fill, which the message reads only after a refusal.
    if (!bench.ChangeTarget([&reason](CDib& target) { return ::FlipHorizontal(target, &reason); })) {
        AfxMessageBox("Horiz. Flip needs a target image: " + reason + "." + LoadHint(bench.Target(), "Target Image"),
                      MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    if (Document())
        Document()->UpdateAllViews(this, kHintTargetChanged);
}

void CImageView::Average()
{
    if (!Document())
        return;
    CWorkbench& bench = Document()->Workbench();
    std::string reason;
    if (!bench.ChangeTarget([&reason](CDib& target) { return ::Average(target, &reason); })) {
        AfxMessageBox("Average needs a target image: " + reason + "." + LoadHint(bench.Target(), "Target Image"),
                      MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    if (Document())
        Document()->UpdateAllViews(this, kHintTargetChanged);
}

void CImageView::SaveAsText()
{
    if (!Document())
        return;
    const CDib& target = Document()->Workbench().Target();
    // Checked before the dialog opens, so nobody picks a file name for an image that cannot be
    // written.
    if (!target.IsCodingImage()) {
        AfxMessageBox("Save needs a target image: " + target.CodingImageProblem() + "." +
                          LoadHint(target, "Target Image"),
                      MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    CFileDialog dialog(FALSE, "txt", "*.txt", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, "");
    dialog.m_strTitle = "Save Image as Text";
    dialog.m_strFolderKey = "images";
    if (dialog.DoModal() != IDOK)
        return;
    const std::string path = dialog.GetPathName();
    std::string reason;
    if (!::SaveAsText(target, path, &reason))
        AfxMessageBox("Cannot save " + AfxFileName(path) + ": " + reason + ".", MB_OK | MB_ICONEXCLAMATION);
}

BOOL CImageFrameWnd::OnCreateClient(CCreateContext* context)
{
    context->m_pNewViewClass = [] { return new CImageView; };
    auto* view = static_cast<CImageView*>(CreateView(context, AFX_IDW_PANE_FIRST));
    if (!view)
        return FALSE;
    m_pView = view;
    SetActiveView(view, TRUE);
    // Called by hand once the view is created and active; this is the call that makes it follow
    // the workbench and copy the first target.
    view->OnInitialUpdate();
    ActivateFrame(-1);
    view->InvalidateRect(nullptr, TRUE);
    // Cleared so that the base class gets a context that names no view class; the one view already
    // exists.
    context->m_pNewViewClass = nullptr;
    return CFrameWnd::OnCreateClient(context);
}

void CImageFrameWnd::OnClose()
{
    DestroyWindow();
}
