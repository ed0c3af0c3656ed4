/*
 * Shows the child block under the pointer, and the parent block that feeds it, in a panel and as
 * outlines on both image windows. The pointer methods and Pin record the pixel and the pinned
 * state; Refresh derives m_nBlock and m_highlight from them, fills the visible panels and repaints
 * the images if the outlines changed. The image views then call DrawOver, which reads m_highlight.
 * While the document is busy Refresh leaves the model alone, so the last outlines stay. Zoom and
 * grids live in each view's own ImageLook, and the commands act on the active image view.
 */
#include "app/Inspection.h"

#include <QPainter>
#include <algorithm>

#include "app/BitmapView.h"
#include "app/ImageView.h"
#include "app/InspectorPanel.h"
#include "app/KorvaneDoc.h"
#include "app/StatisticsPanel.h"
#include "app/framework/AfxScreen.h"
#include "app/framework/QtDC.h"
#include "coding/BlockInspect.h"

namespace {

// The panels open to the right of the attractor window, one above the other.
constexpr QPoint kInspectorPlace{632, 30};
constexpr QPoint kStatisticsPlace{632, 330};

const char kPointHint[] = "Point at a child block in either image window; Ctrl+click or Shift+click pins it.";
const char kNoIterate[] = "no iterate yet: load a starter image or apply the transform";

void Place(QWidget* panel, QPoint at)
{
    // Sized first, so that the fit to the screen works with the panel's real size.
    panel->adjustSize();
    panel->setGeometry(AfxFitOnScreen(QRect(at, panel->size())));
}

}  // namespace

CInspection::CInspection(ImageWindows windows) : m_windows(std::move(windows)) {}

CInspection::~CInspection()
{
    if (m_pInspector) {
        // Cleared first, so that hiding during the deletion cannot call Refresh on an object being
        // destroyed.
        m_pInspector->m_onHidden = nullptr;
        delete m_pInspector.data();
    }
    delete m_pStatistics.data();
}

InspectorPanel* CInspection::Inspector() const
{
    return m_pInspector;
}

StatisticsPanel* CInspection::Statistics() const
{
    return m_pStatistics;
}

ImageLook* CInspection::LookOf(CView* view)
{
    // A null view fails both casts and gives null, so callers pass on ActiveImageView without a
    // test.
    if (auto* target = dynamic_cast<CImageView*>(view))
        return &target->m_look;
    if (auto* attractor = dynamic_cast<CBitmapView*>(view))
        return &attractor->m_look;
    return nullptr;
}

CView* CInspection::ActiveImageView() const
{
    CFrameWnd* frame = m_windows.activeFrame();
    return frame ? frame->GetActiveView() : nullptr;
}

bool CInspection::CanZoom(int step) const
{
    const ImageLook* look = LookOf(ActiveImageView());
    if (!look)
        return false;
    const int zoom = look->zoom + step;
    return zoom >= kMinZoom && zoom <= kMaxZoom;
}

void CInspection::Zoom(int step)
{
    CView* view = ActiveImageView();
    if (const ImageLook* look = LookOf(view))
        SetZoom(view, std::clamp(look->zoom + step, kMinZoom, kMaxZoom));
}

void CInspection::SetZoom(CView* view, int zoom)
{
    ImageLook* look = LookOf(view);
    QWidget* window = view && view->m_pFrame ? view->m_pFrame->Widget() : nullptr;
    if (!look || !window || zoom == look->zoom || zoom < kMinZoom || zoom > kMaxZoom)
        return;
    // Recorded only on leaving 1x: a step from 2 to 3 keeps the place noted at 1, and the return
    // to 1 uses it up.
    if (look->zoom == kMinZoom)
        look->placeAt1x = window->geometry().topLeft();
    const int side = kImageSide * zoom;
    QRect place(window->geometry().topLeft(), QSize(side, side));
    if (zoom == kMinZoom && look->placeAt1x) {
        place.moveTopLeft(*look->placeAt1x);
        look->placeAt1x.reset();
    }
    look->zoom = zoom;
    // The fixed size goes first, since Qt would otherwise hold setGeometry to the old limits; at
    // zoom 3 the side is 768.
    window->setFixedSize(side, side);
    window->setGeometry(place);
    view->setGeometry(0, 0, side, side);
    if (window->isVisible())
        AfxKeepOnScreen(window);
    view->update();
}

void CInspection::ToggleGrid(bool parent)
{
    CView* view = ActiveImageView();
    ImageLook* look = LookOf(view);
    if (!look)
        return;
    bool& shown = parent ? look->parentGrid : look->childGrid;
    shown = !shown;
    view->update();
}

bool CInspection::GridShown(bool parent) const
{
    const ImageLook* look = LookOf(ActiveImageView());
    return look && (parent ? look->parentGrid : look->childGrid);
}

void CInspection::ShowInspector(bool show)
{
    if (show) {
        if (!m_pInspector) {
            m_pInspector = new InspectorPanel(m_windows.mainWindow());
            // Hiding the panel forgets the pin and the pixel; Refresh then finds no block and
            // removes the outlines.
            m_pInspector->m_onHidden = [this] {
                m_bPinned = false;
                m_pixel.reset();
                Refresh();
            };
            // Refresh skips a panel that is not visible yet, so this one is filled directly; Place
            // can then measure it with its content.
            RefreshInspector();
            Place(m_pInspector, kInspectorPlace);
        }
        m_pInspector->show();
        m_pInspector->raise();
        Refresh();
    } else if (m_pInspector) {
        m_pInspector->hide();  // its m_onHidden ends the inspection
    }
}

bool CInspection::InspectorShown() const
{
    return m_pInspector && m_pInspector->isVisible();
}

void CInspection::ShowStatistics(bool show)
{
    if (show) {
        if (!m_pStatistics) {
            m_pStatistics = new StatisticsPanel(m_windows.mainWindow());
            Place(m_pStatistics, kStatisticsPlace);
        }
        m_pStatistics->show();
        m_pStatistics->raise();
        Refresh();
    } else if (m_pStatistics) {
        m_pStatistics->hide();
    }
}

bool CInspection::StatisticsShown() const
{
    return m_pStatistics && m_pStatistics->isVisible();
}

void CInspection::PointAt(CView* view, CPoint point)
{
    const ImageLook* look = LookOf(view);
    m_pixel = ImagePixelAt({point.x, point.y}, look ? look->zoom : kMinZoom);
}

void CInspection::PointerMoved(CView* view, CPoint point)
{
    if (!InspectorShown() || m_bPinned)
        return;
    const int before = m_nBlock;
    PointAt(view, point);
    CKorvaneDoc* doc = m_windows.document();
    // The model is looked up only when the document is not busy. m_pixel has already moved on, so
    // a later Refresh starts from the new place.
    if (doc && !doc->IsBusy() && ChildBlockAt(*doc->m_pIFSM, *m_pixel) == before)
        return;  // the same block: nothing to redraw
    Refresh();
}

void CInspection::PointerLeft(CView*)
{
    if (m_bPinned || !m_pixel)
        return;
    m_pixel.reset();
    Refresh();
}

void CInspection::Pin(CView* view, CPoint point)
{
    CKorvaneDoc* doc = m_windows.document();
    if (!doc || doc->IsBusy())
        return;
    const int before = m_nBlock;
    PointAt(view, point);
    // Only a second click on the pinned block itself unpins; one on another block moves the pin.
    // `before` must be a real block, as two clicks outside the image would both give -1.
    if (m_bPinned && before >= 0 && ChildBlockAt(*doc->m_pIFSM, *m_pixel) == before) {
        m_bPinned = false;  // pinned twice: hovering takes over again
        Refresh();
        return;
    }
    m_bPinned = true;
    if (!InspectorShown())
        ShowInspector(true);
    else
        Refresh();
}

void CInspection::DrawOver(CDC& dc, const ImageLook& look) const
{
    // Needs a device context that has a QPainter; on another kind nothing is drawn.
    auto* surface = dynamic_cast<CQtDC*>(&dc);
    CKorvaneDoc* doc = m_windows.document();
    if (!surface || !doc)
        return;
    DrawImageLook(surface->Painter(), look, *doc->m_pIFSM, m_highlight);
}

void CInspection::RepaintImages() const
{
    if (CImageFrameWnd* target = m_windows.target(); target && target->m_pView)
        target->m_pView->update();
    if (CBitmapFrameWnd* attractor = m_windows.attractor(); attractor && attractor->m_pView)
        attractor->m_pView->update();
}

void CInspection::Refresh()
{
    CKorvaneDoc* doc = m_windows.document();
    if (!doc)
        return;
    if (doc->IsBusy()) {
        if (StatisticsShown())
            m_pStatistics->ShowBusy();
        return;
    }
    const CIFSM& model = *doc->m_pIFSM;
    const std::optional<BlockHighlight> before = m_highlight;
    m_nBlock = InspectorShown() && m_pixel ? ChildBlockAt(model, *m_pixel) : -1;
    m_highlight.reset();
    if (m_nBlock >= 0)
        m_highlight = BlockHighlight{ChildBlockRect(model, m_nBlock), ParentBlockRect(model, m_nBlock)};
    if (InspectorShown())
        RefreshInspector();
    if (StatisticsShown())
        m_pStatistics->Show(ComputeTransformStatistics(model));
    // Moving between two blocks with the same parent still counts, as the child differs. When both
    // sides are absent, nothing is dereferenced or repainted.
    const bool moved = before.has_value() != m_highlight.has_value() ||
                       (before && (before->child != m_highlight->child || before->parent != m_highlight->parent));
    if (moved)
        RepaintImages();
}

void CInspection::RefreshInspector()
{
    CKorvaneDoc* doc = m_windows.document();
    if (!m_pInspector || !doc)
        return;
    const CIFSM& model = *doc->m_pIFSM;
    // Worked out from m_pixel again rather than taken from m_nBlock, because ShowInspector calls
    // this before Refresh has set it.
    const int k = m_pixel ? ChildBlockAt(model, *m_pixel) : -1;
    if (k < 0) {
        m_pInspector->ShowNothing(kPointHint);
        return;
    }
    const CImageFrameWnd* targetFrame = m_windows.target();
    const CImageView* targetView = targetFrame ? targetFrame->m_pView : nullptr;
    const CDib* target = targetView && targetView->m_bLoaded ? &targetView->m_dib : nullptr;
    // Without a usable target the entry itself can still be described, as that needs only the
    // model.
    if (!target || !target->IsCodingImage()) {
        m_pInspector->ShowEntry(DescribeEntry(model, k), "needs a target image");
        return;
    }
    // Built and loaded anew for every report, work that the early return in PointerMoved spares
    // while the pointer stays in one block.
    BlockInspector inspector;
    std::string reason;
    if (!inspector.Load(model, *target, &reason)) {
        m_pInspector->ShowEntry(DescribeEntry(model, k), QString::fromStdString(reason));
        return;
    }
    const CBitmapFrameWnd* attractorFrame = m_windows.attractor();
    const CBitmapView* attractor = attractorFrame ? attractorFrame->m_pView : nullptr;
    const CDib* iterate = attractor && attractor->m_bLoaded ? attractor->m_images[attractor->m_nCurrent].get() : nullptr;
    // An iterate of the wrong kind counts as none: the report is still made, with kNoIterate to
    // explain the gap.
    if (iterate && !iterate->IsCodingImage())
        iterate = nullptr;
    m_pInspector->ShowReport(inspector.Inspect(k, iterate), kNoIterate);
}
