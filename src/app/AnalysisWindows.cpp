/*
 * Runs the error map, convergence and runs windows, the repeated Apply Transform commands, and
 * picture import by command or drop. The windows are made on first use; document updates reach
 * OnUpdate, which keeps the PSNR points and marks the windows stale, and one refresh follows from
 * the event loop unless work is running. Repeated applies and file reading are document jobs: the
 * work fills a result of its own from copies, the commit it returns hands that result over, and
 * the ended callback reports it or opens the import dialog. Views are looked up again at each
 * stage, since they may have closed meanwhile.
 */
#include "app/AnalysisWindows.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <new>

#include "app/BitmapView.h"
#include "app/ErrorMapWnd.h"
#include "app/ImageFile.h"
#include "app/ImageView.h"
#include "app/ImportDlg.h"
#include "app/KorvaneDoc.h"
#include "app/Resource.h"
#include "app/RunsWnd.h"
#include "app/framework/AfxScreen.h"
#include "coding/DecodeIteration.h"
#include "coding/Quality.h"
#include "coding/QualityText.h"
#include "image/BmpWrite.h"
#include "image/Dib.h"
#include "model/DocumentBytes.h"
#include "platform/MessageBox.h"

BEGIN_MESSAGE_MAP(CAnalysisWindows, CCmdTarget)
    ON_COMMAND(ID_VIEW_ERROR_MAP, OnViewErrorMap)
    ON_UPDATE_COMMAND_UI(ID_VIEW_ERROR_MAP, OnUpdateViewErrorMap)
    ON_COMMAND(ID_VIEW_CONVERGENCE, OnViewConvergence)
    ON_UPDATE_COMMAND_UI(ID_VIEW_CONVERGENCE, OnUpdateViewConvergence)
    ON_COMMAND(ID_VIEW_RUNS, OnViewRuns)
    ON_UPDATE_COMMAND_UI(ID_VIEW_RUNS, OnUpdateViewRuns)
    ON_COMMAND(ID_FRACTAL_APPLY_TEN, OnApplyTen)
    ON_UPDATE_COMMAND_UI(ID_FRACTAL_APPLY_TEN, OnUpdateApply)
    ON_COMMAND(ID_FRACTAL_APPLY_UNTIL_CONVERGED, OnApplyUntilConverged)
    ON_UPDATE_COMMAND_UI(ID_FRACTAL_APPLY_UNTIL_CONVERGED, OnUpdateApply)
    ON_COMMAND(ID_FILE_IMPORT_IMAGE, OnImportImage)
    ON_UPDATE_COMMAND_UI(ID_FILE_IMPORT_IMAGE, OnUpdateImportImage)
END_MESSAGE_MAP()

namespace {

// The window property AcceptDrops sets and the drop handler reads: true makes a dropped picture
// the starter, false the target.
constexpr const char* kStarterProperty = "korvaneDropsStarter";

// The pixels in which two coding images differ.
int ChangedPixels(const CDib& a, const CDib& b)
{
    // The bounds are fixed, so both images must be 256 x 256 coding images.
    int changed = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            changed += a.PixelAt(x, y) != b.PixelAt(x, y);
    return changed;
}

// The first local file a drag carries, or an empty string.
QString DraggedFile(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            return url.toLocalFile();
    return {};
}

// Also given to the windows as m_onHidden, so that the menu's check marks follow when a window is
// hidden.
void RefreshCommands()
{
    if (CWinApp* app = AfxGetApp())
        app->UpdateCommandUI();
}

void SayInStatusBar(const std::string& text)
{
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd)
        app->m_pMainWnd->SetMessageText(text);
}

}  // namespace

CAnalysisWindows::CAnalysisWindows(ImageWindows windows) : m_windows(std::move(windows)) {}

CAnalysisWindows::~CAnalysisWindows() = default;

CKorvaneDoc* CAnalysisWindows::Document() const
{
    return m_windows.document();
}

// Asked for anew at each use, never kept, because the frame can close at any time; null then.
CBitmapView* CAnalysisWindows::AttractorView() const
{
    CBitmapFrameWnd* frame = m_windows.attractor();
    return frame ? frame->m_pView : nullptr;
}

// Null as well when the target's window is closed, even if the workbench has a picture: then no
// PSNR is measured and the error map gets no target.
const CDib* CAnalysisWindows::TargetImage() const
{
    const CKorvaneDoc* doc = Document();
    return doc && m_windows.target() ? doc->Workbench().CodingTarget() : nullptr;
}

void CAnalysisWindows::Place(QWidget* window, int x, int y, int width, int height)
{
    window->setGeometry(AfxFitOnScreen(QRect(x, y, width, height)));
}

CErrorMapWnd* CAnalysisWindows::ErrorMap()
{
    if (!m_pErrorMap) {
        m_pErrorMap = std::make_unique<CErrorMapWnd>();
        // A callback instead of stored pointers: each call reads the model, target and iterate
        // afresh, so a replaced picture is not held on to. The iterate stays unset unless the
        // attractor is open, loaded and of coding size.
        m_pErrorMap->m_inputs = [this] {
            ErrorMapInputs in;
            CKorvaneDoc* doc = Document();
            in.model = doc ? doc->m_pIFSM : nullptr;
            in.target = TargetImage();
            const CWorkbench* bench = doc ? &doc->Workbench() : nullptr;
            if (bench && AttractorView() && bench->AttractorLoaded() && bench->Shown().IsCodingImage())
                in.iterate = &bench->Shown();
            return in;
        };
        m_pErrorMap->m_onHidden = RefreshCommands;
        Place(m_pErrorMap.get(), 632, 30, 340, 380);
        AcceptDrops(m_pErrorMap.get(), false);
    }
    return m_pErrorMap.get();
}

CConvergenceWnd* CAnalysisWindows::Convergence()
{
    if (!m_pConvergence) {
        m_pConvergence = std::make_unique<CConvergenceWnd>();
        m_pConvergence->m_onHidden = RefreshCommands;
        // Points are gathered whether or not this window exists, so a window opened late starts
        // with the curve so far.
        m_pConvergence->SetPoints(m_points);
        Place(m_pConvergence.get(), 632, 440, 520, 340);
        AcceptDrops(m_pConvergence.get(), false);
    }
    return m_pConvergence.get();
}

CRunsWnd* CAnalysisWindows::Runs()
{
    if (!m_pRuns) {
        m_pRuns = std::make_unique<CRunsWnd>();
        m_pRuns->m_onHidden = RefreshCommands;
        if (CKorvaneDoc* doc = Document())
            m_pRuns->SetRuns(doc->Runs());
        Place(m_pRuns.get(), 95, 530, 900, 220);
        AcceptDrops(m_pRuns.get(), false);
    }
    return m_pRuns.get();
}

void CAnalysisWindows::OnUpdate(CView* sender, int hint)
{
    switch (hint) {
    case kHintIterated:
        // Only the attractor view's own update counts as a single iteration. A repeated apply
        // sends the same hint with a null sender, having added its points itself; taking it here
        // too would add its last iterate twice.
        if (CBitmapView* attractor = AttractorView(); attractor && sender == attractor && Document())
            IterationApplied(Document()->Workbench());
        break;
    case kHintStarterLoaded:
    case kHintSearched:
        // The attractor's count starts again.
        m_points.clear();
        m_nLastIteration = 0;
        break;
    // The attractor's count goes on, so m_nLastIteration stays: after iteration 7 the next point
    // is 8 and begins the new curve.
    case kHintTargetChanged:
        // The points so far were measured against another image.
        m_points.clear();
        break;
    default: break;
    }
    Stale();
}

void CAnalysisWindows::AttractorClosed()
{
    m_points.clear();
    m_nLastIteration = 0;
    Stale();
}

void CAnalysisWindows::IterationApplied(const CWorkbench& bench)
{
    const int n = bench.Iterations();
    // The points stay only while the count goes up by one. After iteration 4, a 5 is appended,
    // while a 1 or a 9 clears the list first.
    if (n != m_nLastIteration + 1)
        m_points.clear();
    m_nLastIteration = n;
    const CDib& shown = bench.Shown();
    if (const CDib* target = TargetImage(); target && shown.IsCodingImage())
        m_points.push_back({n, Psnr(shown, *target)});
}

// Several changes in one pass of the event loop give one refresh. With this object as the timer's
// context, the call is dropped if the object is destroyed first.
void CAnalysisWindows::Stale()
{
    if (m_bRefreshPending)
        return;
    m_bRefreshPending = true;
    QTimer::singleShot(0, this, [this] { RefreshWhenIdle(); });
}

void CAnalysisWindows::RefreshWhenIdle()
{
    // Cleared before the busy test: left set, it would make Stale return at once from then on, and
    // the windows would not refresh after the work.
    m_bRefreshPending = false;
    // While work runs the windows keep what they showed: what they show is about to be
    // replaced. The end of the work marks them stale again.
    if (Document() && Document()->IsBusy())
        return;
    try {
        RefreshNow();
    } catch (const std::bad_alloc&) {
        // Out of memory: the windows keep what they showed until the next change.
    }
}

void CAnalysisWindows::RefreshNow()
{
    // Tested here as well because Toggle calls this directly, even during work. The error map then
    // keeps its picture; the other two only take over lists already formed.
    const bool busy = Document() && Document()->IsBusy();
    if (m_pErrorMap && m_pErrorMap->isVisible() && !busy)
        m_pErrorMap->Refresh();
    if (m_pConvergence)
        m_pConvergence->SetPoints(m_points);
    if (m_pRuns && Document())
        m_pRuns->SetRuns(Document()->Runs());
}

void CAnalysisWindows::Toggle(QWidget* window)
{
    if (window->isVisible()) {
        window->hide();
    } else {
        if (window == m_pRuns.get())
            m_bRunsActive = true;  // Copy takes the table until another window is activated
        window->show();
        window->raise();
        window->activateWindow();
        AfxKeepOnScreen(window);
        // After show, since RefreshNow passes over an error map that is not visible.
        RefreshNow();
    }
}

void CAnalysisWindows::OnViewErrorMap()
{
    Toggle(ErrorMap());
}

void CAnalysisWindows::OnViewConvergence()
{
    Toggle(Convergence());
}

void CAnalysisWindows::OnViewRuns()
{
    Toggle(Runs());
}

void CAnalysisWindows::OnUpdateViewErrorMap(CCmdUI* ui)
{
    // Tests the pointer and does not call ErrorMap(), which would create the window just to update
    // a menu item.
    ui->SetCheck(m_pErrorMap && m_pErrorMap->isVisible());
}

void CAnalysisWindows::OnUpdateViewConvergence(CCmdUI* ui)
{
    ui->SetCheck(m_pConvergence && m_pConvergence->isVisible());
}

void CAnalysisWindows::OnUpdateViewRuns(CCmdUI* ui)
{
    ui->SetCheck(m_pRuns && m_pRuns->isVisible());
}

void CAnalysisWindows::OnApplyTen()
{
    ApplyRepeatedly(10, false);
}

void CAnalysisWindows::OnApplyUntilConverged()
{
    ApplyRepeatedly(kConvergeLimit, true);
}

// Applies the transform up to `count` times as one job, stopping early on convergence when
// `untilUnchanged` is set. The model travels as document bytes and the images as copies, so the
// iterations do not touch the document; only the commit does.
void CAnalysisWindows::ApplyRepeatedly(int count, bool untilUnchanged)
{
    CBitmapView* attractor = AttractorView();
    CKorvaneDoc* doc = Document();
    if (!attractor || !doc)
        return;  // while work runs the command is locked, and StartJob would refuse
    // The iterate the job starts from: the shown one, or black before any starter.
    const CWorkbench& bench = doc->Workbench();
    const CDib& shown = bench.Shown();
    std::shared_ptr<const CDib> start;
    // Three cases: nothing loaded and nothing of coding size shown starts from black; a loaded
    // image of the wrong form is refused with its reason; otherwise the shown image is copied.
    if (!bench.AttractorLoaded() && !shown.IsCodingImage()) {
        auto black = std::make_unique<CDib>();
        MakeBlankImage(*black, 0);
        start = std::move(black);
    } else if (!shown.IsCodingImage()) {
        AfxMessageBox("Apply Transform needs a starter image: " + shown.CodingImageProblem() + "." +
                          LoadHint(shown, "IFS Attractor"),
                      MB_OK | MB_ICONEXCLAMATION);
        return;
    } else {
        start = CopyCodingImage(shown);
    }
    const CDib* target = TargetImage();
    std::shared_ptr<const CDib> targetCopy = target ? CopyCodingImage(*target) : nullptr;
    auto modelBytes = std::make_shared<const std::vector<BYTE>>(DocumentBytes(*doc->m_pIFSM));

    // What the job leaves for its end: the iterations done, the last iterate and the one
    // before it, each iterate's PSNR, and a refusal.
    struct Outcome {
        int done = 0;
        // Stays -1 when no iteration was done, as there is then no pair of iterates to compare.
        int changed = -1;
        std::unique_ptr<CDib> last;
        std::unique_ptr<CDib> previous;
        std::vector<double> psnr;
        std::string reason;
    };
    auto outcome = std::make_shared<Outcome>();
    JobOrder job;
    job.command = untilUnchanged ? ID_FRACTAL_APPLY_UNTIL_CONVERGED : ID_FRACTAL_APPLY_TEN;
    job.progressText = FormatApplying;
    job.work = [this, outcome, modelBytes, start, targetCopy, count, untilUnchanged](JobControl& control) -> JobCommit {
        CIFSM model;
        if (!LoadDocumentBytes(model, *modelBytes))
            throw std::bad_alloc();  // bytes the model itself formed: only memory fails
        // The work fills its own outcome, and the commit moves it into the shared one, so a
        // stopped job leaves the shared one as it was.
        auto found = std::make_shared<Outcome>();
        std::unique_ptr<CDib> image = CopyCodingImage(*start);
        found->last = CopyCodingImage(*start);
        const IterateCallback each = [&](int iteration, const CDib& iterate) {
            control.ThrowIfStopped();
            // The last iterate becomes the previous one before the new copy replaces it. After the
            // first iteration `previous` is the start image, so even a single iteration can be
            // compared.
            std::swap(found->previous, found->last);
            found->last = CopyCodingImage(iterate);
            found->done = iteration;
            if (targetCopy)
                found->psnr.push_back(Psnr(iterate, *targetCopy));
            // A share of the limit: iteration 3 of 10 reports 30. A run that converges early ends
            // below 100.
            control.Progress(iteration * 100 / count);
        };
        if (untilUnchanged)
            DecodeUntilConverged(model, image, count, each, DecodeOptions{}, &found->reason);
        else
            DecodeIterations(model, image, count, each, DecodeOptions{}, &found->reason);
        // Without an iteration `previous` is still null and must not be dereferenced.
        if (found->done > 0)
            found->changed = ChangedPixels(*found->last, *found->previous);
        // While the document is still busy, as each Apply Transform shows its iterate.
        return [this, outcome, found] {
            *outcome = std::move(*found);
            CBitmapView* attractor = AttractorView();
            CKorvaneDoc* doc = Document();
            if (!attractor || !doc || outcome->done == 0)
                return;
            CWorkbench& bench = doc->Workbench();
            // Read before CommitIterates, because the count is read again after it. From a count
            // of 5, ten iterations give points 6 to 15.
            const int first = bench.Iterations() + 1;
            bench.CommitIterates(*outcome->previous, *outcome->last, outcome->done);
            if (first != m_nLastIteration + 1)
                m_points.clear();
            // Without a target the list is empty and no points are added.
            for (std::size_t i = 0; i < outcome->psnr.size(); ++i)
                m_points.push_back({first + static_cast<int>(i), outcome->psnr[i]});
            m_nLastIteration = bench.Iterations();
            doc->UpdateAllViews(nullptr, kHintIterated);
        };
    };
    job.ended = [this, outcome, untilUnchanged](bool committed) {
        if (!committed)
            return;  // stopped: the iterates stay as they were
        CBitmapView* attractor = AttractorView();
        CKorvaneDoc* doc = Document();
        if (!attractor || !doc)
            return;
        // A refusal is reported even when some iterations were done and committed before it.
        if (!outcome->reason.empty())
            AfxMessageBox("Apply Transform failed: " + outcome->reason + ".", MB_OK | MB_ICONEXCLAMATION);
        if (!untilUnchanged || outcome->done == 0)
            return;
        // The attractor's whole count, while outcome->done counts this job's iterations only; the
        // two differ when the job began from an earlier iterate.
        const int last = doc->Workbench().Iterations();
        const int changed = outcome->changed;
        if (changed == 0)
            SayInStatusBar("Converged: iteration " + std::to_string(last) + " changed no pixel");
        else
            SayInStatusBar("Stopped after " + std::to_string(outcome->done) + " iterations: iteration " +
                           std::to_string(last) + " still changed " + std::to_string(changed) +
                           (changed == 1 ? " pixel" : " pixels"));
    };
    doc->StartJob(std::move(job));
}

void CAnalysisWindows::OnUpdateApply(CCmdUI* ui)
{
    ui->Enable(Document() && m_windows.attractor() != nullptr);
}

void CAnalysisWindows::OnImportImage()
{
    CFileDialog dialog(TRUE, "", "", OFN_HIDEREADONLY, kPictureFilter);
    dialog.m_strTitle = "Import Image";
    dialog.m_strFolderKey = "images";
    if (dialog.DoModal() != IDOK)
        return;
    // The command imports a target; a starter comes in by a drop on a window registered for
    // starters.
    ImportFile(dialog.GetPathName(), false);
}

void CAnalysisWindows::OnUpdateImportImage(CCmdUI* ui)
{
    ui->Enable(Document() != nullptr);
}

// The result is what StartJob returns, so it does not say that a picture was taken in: that is
// settled later, in ShowImport.
bool CAnalysisWindows::ImportFile(const std::string& path, bool starter)
{
    CKorvaneDoc* doc = Document();
    // A drop is an Import too: while work runs (it reads the target and writes the
    // iterates) it is refused like the command.
    if (!doc || doc->CommandLocked(ID_FILE_IMPORT_IMAGE))
        return false;
    // A large picture takes a while to read: that is a job, and the dialog follows it.
    struct Read {
        bool ok = false;
        QImage picture;
        std::string reason;
    };
    auto read = std::make_shared<Read>();
    JobOrder job;
    job.command = ID_FILE_IMPORT_IMAGE;
    job.work = [path, read](JobControl&) -> JobCommit {
        auto found = std::make_shared<Read>();
        QImage& picture = found->picture;
        std::string& reason = found->reason;
        found->ok = ReadImportPicture(path, picture, &reason);
        return [read, found] { *read = std::move(*found); };
    };
    // A file that could not be read still commits, with `ok` false, and so gets its message here;
    // a stopped job says nothing.
    job.ended = [this, path, starter, read](bool committed) {
        if (!committed)
            return;  // stopped: nothing changes
        const std::string& reason = read->reason;
        if (!read->ok) {
            AfxMessageBox("Read error\n\n" + AfxFileName(path) + ": " + reason + ".", MB_OK | MB_ICONEXCLAMATION);
            return;
        }
        ShowImport(path, starter, read->picture);
    };
    return doc->StartJob(std::move(job));
}

// Nothing is changed until the dialog is accepted. Only then is a missing window opened, and its
// view looked up afterwards, before the workbench takes the image.
bool CAnalysisWindows::ShowImport(const std::string& path, bool starter, const QImage& picture)
{
    CKorvaneDoc* doc = Document();
    if (!doc)
        return false;
    CImportDlg dialog(starter ? "Import Starter Image" : "Import Image", QString::fromStdString(AfxFileName(path)),
                      picture);
    if (dialog.DoModal() != IDOK)
        return false;
    CDib image;
    MakeCodingImage(dialog.Result(), image);
    if (starter) {
        if (!m_windows.attractor())
            m_windows.openAttractor();
        CBitmapView* attractor = AttractorView();
        if (!attractor)
            return false;
        doc->Workbench().LoadStarter(image);
        doc->UpdateAllViews(attractor, kHintStarterLoaded);
    } else {
        if (!m_windows.target())
            m_windows.openTarget();
        CImageFrameWnd* frame = m_windows.target();
        CImageView* target = frame ? frame->m_pView : nullptr;
        if (!target)
            return false;
        doc->Workbench().SetTarget(image);
        doc->UpdateAllViews(target, kHintTargetChanged);
    }
    RefreshCommands();
    return true;
}

// The event filter serves more than drops: it also sees the window's activation, from which
// m_bRunsActive is kept. A window not registered here does not take Copy away from the runs table.
void CAnalysisWindows::AcceptDrops(QWidget* window, bool starter)
{
    if (!window)
        return;
    window->setAcceptDrops(true);
    window->setProperty(kStarterProperty, starter);
    window->installEventFilter(this);
}

bool CAnalysisWindows::eventFilter(QObject* watched, QEvent* event)
{
    auto* window = qobject_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::WindowActivate:
        // Activating the runs table gives it Copy, and another filtered window takes it away. The
        // main window changes nothing, since reaching its menu to choose Copy activates it.
        if (window == m_pRuns.get())
            m_bRunsActive = true;
        else if (!AfxGetApp() || !AfxGetApp()->m_pMainWnd || window != AfxGetApp()->m_pMainWnd->Widget())
            m_bRunsActive = false;
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        const bool locked = Document() && Document()->CommandLocked(ID_FILE_IMPORT_IMAGE);
        if (!locked && !DraggedFile(drag->mimeData()).isEmpty())
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QString file = DraggedFile(drop->mimeData());
        if (file.isEmpty())
            return true;
        drop->acceptProposedAction();
        // The flag and the path are taken now and captured by value, as the drop's data does not
        // outlive the event.
        const bool starter = window && window->property(kStarterProperty).toBool();
        // After the drop has ended: the dialog must not hold up the program it came from.
        QMetaObject::invokeMethod(
            this,
            [this, path = file.toStdString(), starter] {
                // ImportFile tests the command lock itself, which matters here because work may
                // have begun between the drop and this queued call.
                AfxRunCommandHandler(ID_FILE_IMPORT_IMAGE, [&] { ImportFile(path, starter); });
            },
            Qt::QueuedConnection);
        return true;
    }
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

bool CAnalysisWindows::CanCopy() const
{
    // Visibility is tested too, because hiding the table does not clear m_bRunsActive.
    return m_pRuns && m_pRuns->isVisible() && m_bRunsActive;
}

// False tells the caller that the table did not take the Copy.
bool CAnalysisWindows::CopyFromActive()
{
    if (!CanCopy())
        return false;
    m_pRuns->CopyCsv();
    return true;
}
