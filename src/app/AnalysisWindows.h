// The windows that look inside the transform, beside the specified ones: the error
// map, the convergence plot and the table of runs; the commands that show them, the
// repeated Apply commands, and bringing any picture in (File > Import Image..., or a
// file dropped onto a window). Owned by the main view; every window is hidden until
// its View command shows it.
#pragma once

#include <QObject>
#include <memory>
#include <string>
#include <vector>

#include "app/ConvergenceWnd.h"
#include "app/ImageWindows.h"
#include "app/framework/AfxWin.h"
#include "coding/DecodeIteration.h"  // kConvergeLimit: where Apply Until Converged stops

class CBitmapView;
class CDib;
class CErrorMapWnd;
class CKorvaneDoc;
class CRunsWnd;
class CWorkbench;
class QImage;
class QWidget;

class CAnalysisWindows : public QObject, public CCmdTarget {
public:
    explicit CAnalysisWindows(ImageWindows windows);
    ~CAnalysisWindows() override;

    // From the main view: what changed in the document (a DocumentHint), and which
    // view said so.
    void OnUpdate(CView* sender, int hint);
    // The attractor window closed: its iterates are gone.
    void AttractorClosed();
    // Files dropped onto `window` are imported: into the attractor window as its
    // starter image when `starter`, otherwise as the target image.
    void AcceptDrops(QWidget* window, bool starter);

    // Brings in the picture at `path` (the dialog with the preview first) as the target
    // image or, when `starter`, as the attractor's starter image. The picture is read
    // as a job; this returns whether it started (not while busy). A file refused is
    // said in a message box once read, and then nothing changes, as on Cancel.
    bool ImportFile(const std::string& path, bool starter);

    // Edit > Copy: the runs as CSV while the Runs window is the active one.
    bool CopyFromActive();
    bool CanCopy() const;

    // Makes the windows show the current state now instead of when the program is next idle.
    void RefreshNow();

    // Commands (message map below).
    void OnViewErrorMap();
    void OnViewConvergence();
    void OnViewRuns();
    void OnUpdateViewErrorMap(CCmdUI* ui);
    void OnUpdateViewConvergence(CCmdUI* ui);
    void OnUpdateViewRuns(CCmdUI* ui);
    void OnApplyTen();
    void OnApplyUntilConverged();
    void OnUpdateApply(CCmdUI* ui);
    void OnImportImage();
    void OnUpdateImportImage(CCmdUI* ui);

    // The windows, made on first use.
    CErrorMapWnd* ErrorMap();
    CConvergenceWnd* Convergence();
    CRunsWnd* Runs();
    const std::vector<ConvergencePoint>& Points() const { return m_points; }

    DECLARE_MESSAGE_MAP()

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CKorvaneDoc* Document() const;
    CBitmapView* AttractorView() const;
    const CDib* TargetImage() const;
    // `count` iterations as a job, stopping early when `untilUnchanged` and one changes
    // no pixel.
    void ApplyRepeatedly(int count, bool untilUnchanged);
    // The dialog for the read `picture`, then the new target or starter; false when
    // nothing changed.
    bool ShowImport(const std::string& path, bool starter, const QImage& picture);
    void IterationApplied(const CWorkbench& bench);
    void Toggle(QWidget* window);
    void Place(QWidget* window, int x, int y, int width, int height);
    // Marks the windows for a refresh once the program is idle (never while work runs).
    void Stale();
    void RefreshWhenIdle();

    ImageWindows m_windows;
    std::unique_ptr<CErrorMapWnd> m_pErrorMap;
    std::unique_ptr<CConvergenceWnd> m_pConvergence;
    std::unique_ptr<CRunsWnd> m_pRuns;
    std::vector<ConvergencePoint> m_points;
    int m_nLastIteration = 0;  // of the attractor's count, to tell when it starts again
    bool m_bRefreshPending = false;
    bool m_bRunsActive = false;  // the Runs window was activated after the image windows
};
