// The "IFS Attractor" window: loading a starter, drawing the shown iterate, Apply Transform.
#include "app/BitmapView.h"

#include <QFileInfo>

#include "app/ImageFile.h"
#include "app/ImageInspector.h"
#include "app/KorvaneDoc.h"
#include "app/Resource.h"
#include "app/framework/AfxDlg.h"
#include "coding/DecodeIteration.h"
#include "image/BmpWrite.h"
#include "platform/MessageBox.h"

CBitmapView::CBitmapView()
{
    // Both buffers exist from the start, so ShowIterates and OnDraw can use either without a null
    // check; m_bLoaded, not the buffers, tells whether there is an image to draw.
    m_images[0] = std::make_unique<CDib>(256, 256, 8);
    m_images[1] = std::make_unique<CDib>(256, 256, 8);
    m_bLoaded = 0;
    m_nCurrent = 0;
    setMouseTracking(true);  // the Block Inspector follows the pointer
}

CBitmapView::~CBitmapView()
{
    m_images[1]->Release();
    m_images[0]->Release();
}

void CBitmapView::OnInitialUpdate()
{
    CView::OnInitialUpdate();
    m_pDoc = static_cast<CKorvaneDoc*>(GetDocument());
    CDib& second = *m_images[1];
    void* bits = nullptr;
    // CreateDIBSection allocates the pixel memory and hands its address back through `bits`, so
    // m_pBits has to be taken from there before the pixels are used.
    second.m_hBitmap = CreateDIBSection(nullptr, second.m_pInfo, DIB_RGB_COLORS, &bits, nullptr, 0);
    second.m_pBits = static_cast<BYTE*>(bits);
    second.MakeGrayRamp();
    if (!m_pDoc)
        return;
    const CWorkbench& bench = m_pDoc->Workbench();
    // The lambda keeps a reference to the document's workbench and to this view, so the
    // subscription held in m_following must not outlive either.
    m_following = m_pDoc->Workbench().Observe([this, &bench](CWorkbench::Change change) {
        if (change == CWorkbench::Change::attractor)
            ShowIterates(bench);
    });
    // Shows the attractor as it stands now, without waiting for the workbench to announce a
    // change.
    ShowIterates(bench);
}

void CBitmapView::ShowIterates(const CWorkbench& bench)
{
    for (int i = 0; i < 2; ++i)
        CopyImage(bench.Iterate(i), *m_images[static_cast<std::size_t>(i)]);
    m_nCurrent = bench.Current();
    m_bLoaded = bench.AttractorLoaded() ? 1 : 0;
    m_nIterations = bench.Iterations();
    InvalidateRect(nullptr, TRUE);
}

void CBitmapView::OnDraw(CDC* dc)
{
    if (m_bLoaded) {
        CDib& image = *m_images[m_nCurrent];
        image.RealizeInto(*dc, FALSE);
        const CSize size = image.Size();
        image.Paint(*dc, 0, 0, size.cx * m_look.zoom, size.cy * m_look.zoom);
        if (m_pInspection)
            m_pInspection->DrawOver(*dc, m_look);
    } else {
        // The array's size counts the closing zero byte, which is not part of the text, hence the
        // minus one.
        const char text[] = "Click to load starter image.";
        dc->TextOut(10, 10, text, sizeof text - 1);
    }
}

void CBitmapView::OnLButtonDown(UINT flags, CPoint point)
{
    if (flags & (MK_CONTROL | MK_SHIFT)) {
        if (m_pInspection)
            m_pInspection->Pin(this, point);
        return;
    }
    if (m_pDoc && m_pDoc->CommandLocked(ID_IMAGE_LOAD_STARTER))
        return;  // a click loads as the command does: not while work writes the iterates
    // The file is read into a local image first, so a cancelled dialog or a failed read leaves the
    // shown iterate and the workbench as they were.
    CDib loaded;
    if (!ChooseAndLoadImage(loaded, "Open Starter Image"))
        return;
    // The view's own buffers are not touched here: they follow through the observer set in
    // OnInitialUpdate, which calls ShowIterates.
    if (m_pDoc)
        m_pDoc->Workbench().LoadStarter(loaded);
    Default();
    if (m_pDoc)
        m_pDoc->UpdateAllViews(this, kHintStarterLoaded);
    if (AfxGetApp())
        AfxGetApp()->UpdateCommandUI();  // Copy and Save Attractor as BMP now have an image
}

void CBitmapView::OnMouseMove(UINT, CPoint point)
{
    if (m_pInspection)
        m_pInspection->PointerMoved(this, point);
}

void CBitmapView::OnMouseLeave()
{
    if (m_pInspection)
        m_pInspection->PointerLeft(this);
}

// The workbench does the iteration and the new iterate comes back through ShowIterates. Both
// refusals return before UpdateAllViews, so the other views hear only of an iteration that was
// done.
bool CBitmapView::ApplyTransform()
{
    m_pDoc = static_cast<CKorvaneDoc*>(GetDocument());
    CWorkbench& bench = m_pDoc->Workbench();
    std::string reason;
    switch (bench.ApplyOnce(*m_pDoc->m_pIFSM, &reason)) {
    case CWorkbench::Applied::noStarter:
        AfxMessageBox("Apply Transform needs a starter image: " + reason + "." + LoadHint(bench.Shown(), "IFS Attractor"),
                      MB_OK | MB_ICONEXCLAMATION);
        return false;
    case CWorkbench::Applied::failed:
        AfxMessageBox("Apply Transform failed: " + reason + ".", MB_OK | MB_ICONEXCLAMATION);
        return false;
    case CWorkbench::Applied::done:
        break;
    }
    m_pDoc->UpdateAllViews(this, kHintIterated);
    return true;
}

BOOL CBitmapFrameWnd::OnCreateClient(CCreateContext* context)
{
    auto* view = static_cast<CBitmapView*>(CreateView(context, AFX_IDW_PANE_FIRST));
    if (!view)
        return FALSE;
    m_pView = view;
    SetActiveView(view, TRUE);
    ActivateFrame(-1);
    view->OnInitialUpdate();
    // The view has been made above; with the class still set, the base class would create a second
    // one from the same context.
    context->m_pNewViewClass = nullptr;
    return CFrameWnd::OnCreateClient(context);
}

void CBitmapFrameWnd::OnClose()
{
    DestroyWindow();
}
