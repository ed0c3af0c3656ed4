// Looking inside the transform from the image windows: the zoom and the grids of each
// window, the inspected child block (pointed at while the Block Inspector is open, or
// pinned by Ctrl+click or Shift+click) outlined with its parent block in both windows,
// and the Block Inspector and Transform Statistics panels. The main view owns it.
#pragma once

#include <QPoint>
#include <QPointer>
#include <optional>

#include "app/ImageInspector.h"
#include "app/ImageLook.h"
#include "app/ImageWindows.h"
#include "app/framework/AfxWin.h"

class InspectorPanel;
class StatisticsPanel;

class CInspection final : public CImageInspector {
public:
    explicit CInspection(ImageWindows windows);
    ~CInspection();
    CInspection(const CInspection&) = delete;
    CInspection& operator=(const CInspection&) = delete;

    // The look of an image view (null for any other view).
    static ImageLook* LookOf(CView* view);
    // The image view the zoom and grid commands act on: that of the image window
    // that was active last, else the target's; null when that window is closed.
    CView* ActiveImageView() const;

    // Zoom by `step` whole factors within 1x to 4x; the window's client area is the
    // image's 256 x 256 pixels times the factor, and back at 1x the window returns to
    // where it was before it grew.
    bool CanZoom(int step) const;
    void Zoom(int step);
    static void SetZoom(CView* view, int zoom);
    void ToggleGrid(bool parent);
    bool GridShown(bool parent) const;

    // The panels are made when first shown; hiding the inspector ends the inspection.
    void ShowInspector(bool show);
    bool InspectorShown() const;
    void ShowStatistics(bool show);
    bool StatisticsShown() const;
    InspectorPanel* Inspector() const;
    StatisticsPanel* Statistics() const;

    // Pointer events of an image view, in its own pixels.
    void PointerMoved(CView* view, CPoint point) override;
    void PointerLeft(CView* view) override;
    // Pins the child block under `point` (opening the inspector), or unpins it when it
    // is the one pinned already.
    void Pin(CView* view, CPoint point) override;
    bool Pinned() const { return m_bPinned; }
    // The inspected child block's entry index, or -1.
    int InspectedBlock() const { return m_nBlock; }

    // Draws the look of an image view over its image (nothing on a surface that is
    // not a window's or an image's).
    void DrawOver(CDC& dc, const ImageLook& look) const override;
    // Follows the transform and the images: the inspected block, its outlines and the
    // panels. Skipped while work runs, whose end replaces the transform.
    void Refresh();

private:
    void PointAt(CView* view, CPoint point);
    void RepaintImages() const;
    void RefreshInspector();

    ImageWindows m_windows;
    std::optional<QPoint> m_pixel;  // the image pixel pointed at or pinned
    bool m_bPinned = false;
    int m_nBlock = -1;
    std::optional<BlockHighlight> m_highlight;
    QPointer<InspectorPanel> m_pInspector;
    QPointer<StatisticsPanel> m_pStatistics;
};
