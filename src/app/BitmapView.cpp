// The "IFS Attractor" window: loading a starter, drawing the shown iterate, Apply Transform.
#include "app/BitmapView.h"

#include <QFileInfo>

#include "app/ImageFile.h"
#include "app/ImageInspector.h"
#include "app/KorvaneDoc.h"
#include "app/framework/AfxDlg.h"
#include "coding/DecodeIteration.h"
#include "image/BmpWrite.h"
#include "platform/MessageBox.h"

CBitmapView::CBitmapView()
{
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
    second.m_hBitmap = CreateDIBSection(nullptr, second.m_pInfo, DIB_RGB_COLORS, &bits, nullptr, 0);
    second.m_pBits = static_cast<BYTE*>(bits);
    second.MakeGrayRamp();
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
    if (m_pDoc && m_pDoc->IsBusy())
        return;  // the running work ends by writing (or keeping) this window's images
    if (!ChooseAndLoadImage(*m_images[m_nCurrent], "Open Starter Image"))
        return;
    m_bLoaded = 1;
    m_nIterations = 0;
    InvalidateRect(nullptr, TRUE);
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

bool CBitmapView::ApplyTransform()
{
    m_pDoc = static_cast<CKorvaneDoc*>(GetDocument());
    const int c = m_nCurrent;
    const int other = (c + 1) % 2;
    CDib& source = *m_images[c];
    CDib& target = *m_images[other];
    if (!m_bLoaded) {
        // No starter yet: iterate from a black image.
        if (!source.IsCodingImage()) {
            source.AllocateBits();
            source.MakeGrayRamp();
        }
    } else if (!source.IsCodingImage()) {
        AfxMessageBox("Apply Transform needs a starter image: " + source.CodingImageProblem() + "." +
                          LoadHint(source, "IFS Attractor"),
                      MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    if (!target.IsCodingImage())
        MakeBlankImage(target, 0);
    std::string reason;
    if (!DecodeIteration(*m_pDoc->m_pIFSM, source, target, DecodeOptions{}, &reason)) {
        AfxMessageBox("Apply Transform failed: " + reason + ".", MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    m_nCurrent = other;
    m_bLoaded = 1;
    ++m_nIterations;
    InvalidateRect(nullptr, TRUE);
    m_pDoc->UpdateAllViews(this, kHintIterated);
    return true;
}

void CBitmapView::ShowIterates(const CDib& previous, const CDib& last, int done)
{
    m_nCurrent = (m_nCurrent + done) % 2;
    const std::pair<CDib*, const CDib*> copies[] = {{m_images[m_nCurrent].get(), &last},
                                                    {m_images[(m_nCurrent + 1) % 2].get(), &previous}};
    for (const auto& [buffer, image] : copies) {
        if (!buffer->IsCodingImage())
            MakeBlankImage(*buffer, 0);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                buffer->PutPixel(x, y, static_cast<int>(image->PixelAt(x, y)));
    }
    m_bLoaded = 1;
    m_nIterations += done;
    InvalidateRect(nullptr, TRUE);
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
    context->m_pNewViewClass = nullptr;
    return CFrameWnd::OnCreateClient(context);
}

void CBitmapFrameWnd::OnClose()
{
    DestroyWindow();
}
