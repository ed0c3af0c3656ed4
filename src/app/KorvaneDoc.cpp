// The document: its model, its options and the work in progress on them.
#include "app/KorvaneDoc.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <iterator>
#include <new>
#include <optional>
#include <stdexcept>

#include "app/Resource.h"
#include "coding/DecodeIteration.h"
#include "coding/Quality.h"
#include "coding/refined/RefinedSearch.h"
#include "image/BmpWrite.h"
#include "image/Dib.h"
#include "model/DocumentBytes.h"
#include "platform/Exception.h"
#include "platform/File.h"
#include "platform/MessageBox.h"

std::string FormatSearching(int percent)
{
    return "Searching\u2026 " + std::to_string(percent) + " %";
}

std::string FormatApplying(int percent)
{
    return "Applying\u2026 " + std::to_string(percent) + " %";
}

// Ties the document's busy state to the runner's callbacks. `started` makes the scope before the
// work is launched, and `settled` drops it after the commit but before the job's `ended`, so the
// commit still runs with the commands locked and `ended` finds the document idle.
CKorvaneDoc::CKorvaneDoc()
{
    m_pIFSM = &m_workbench.Model();
    m_jobs.started = [this](const JobOrder& job) {
        m_pJobBusy = std::make_unique<CBusyScope>(*this, job.progressText);
        SetProgress(0);
    };
    m_jobs.progressed = [this](int percent) { SetProgress(percent); };
    m_jobs.settled = [this] { m_pJobBusy.reset(); };
}

CKorvaneDoc::~CKorvaneDoc()
{
    // A running job commits nothing: it is asked to stop and left to end on its own.
    m_bEnding = true;  // the views and the windows are gone: no one to tell
    // Ends the scope while all members still live, since its destructor calls back into the
    // document; m_bEnding must be set by then, or EndWork would notify the views.
    m_pJobBusy.reset();
    m_jobs.RequestStop();
}

void CKorvaneDoc::Serialize(CArchive& ar)
{
    m_pIFSM->Serialize(ar);
    // The collage PSNR was measured for the transform just overwritten.
    if (ar.IsLoading())
        TransformReplaced();
}

BOOL CKorvaneDoc::OnNewDocument()
{
    // The model, the options and the total error stay as they are.
    return CDocument::OnNewDocument();
}

BOOL CKorvaneDoc::OnOpenDocument(const std::string& path)
{
    // Taken before the file overwrites the model, but remembered only after a successful open, so
    // a failed one adds no undo step.
    State before = CurrentState();
    if (!CDocument::OnOpenDocument(path))
        return FALSE;
    RememberForUndo(std::move(before));
    UpdateAllViews(nullptr, kHintTransformReplaced);
    return TRUE;
}

// Answering yes still returns FALSE: the main window stays until the work has ended, and JobEnded
// then closes it. The wish to close is cleared once a close request finds the document idle, so a
// close given up at the save question does not come back after a later job.
BOOL CKorvaneDoc::CanCloseFrame(CFrameWnd* frame)
{
    const bool mainFrame = AfxGetApp() && frame == AfxGetApp()->m_pMainWnd;
    if (!mainFrame)
        return !IsBusy();
    if (IsBusy()) {
        if (AfxMessageBox("A search is running. Stop it and quit Korvane?", MB_YESNO | MB_ICONQUESTION) == IDYES) {
            CancelWork();
            m_bCloseWhenIdle = true;
        }
        return FALSE;
    }
    m_bCloseWhenIdle = false;
    return CDocument::CanCloseFrame(frame);
}

// Locks by list: an id missing here stays available during work, so a new command that touches the
// transform, the images or the file has to be added.
bool CKorvaneDoc::CommandLocked(UINT id) const
{
    static constexpr UINT kLocked[] = {
        ID_FILE_NEW,
        ID_FILE_OPEN,
        ID_FILE_SAVE,
        ID_FILE_SAVE_AS,
        ID_FILE_MRU_FILE1,
        ID_FILE_MRU_FILE2,
        ID_FILE_MRU_FILE3,
        ID_FILE_MRU_FILE4,
        ID_FILE_IMPORT_IMAGE,
        ID_EDIT_UNDO,
        ID_VIEW_SHOW_ATTRACTOR,
        ID_VIEW_SHOW_IMAGE,
        ID_IMAGE_LOAD_TARGET,
        ID_IMAGE_LOAD_STARTER,
        ID_IMAGE_HORIZ_FLIP,
        ID_IMAGE_AVERAGE,
        ID_IMAGE_SAVE,
        ID_IMAGE_SAVE_TARGET_BMP,
        ID_IMAGE_SAVE_ATTRACTOR_BMP,
        ID_FRACTAL_APPLY_TRANSFORM,
        ID_FRACTAL_APPLY_TEN,
        ID_FRACTAL_APPLY_UNTIL_CONVERGED,
        ID_FRACTAL_FIND_TRANSFORM,
        ID_FRACTAL_FIND_REFINED,
        ID_FRACTAL_DEFINE_BLOCKS,
    };
    return IsBusy() && std::find(std::begin(kLocked), std::end(kLocked), id) != std::end(kLocked);
}

CBusyScope::CBusyScope(CKorvaneDoc& doc, std::function<std::string(int)> progressText) : m_doc(doc)
{
    // Stored before the busy state begins and cleared after it ends, so SetProgress has the text
    // throughout; a scope made without one leaves the status bar alone.
    m_doc.m_progressText = std::move(progressText);
    m_doc.BeginWork();
}

CBusyScope::~CBusyScope()
{
    m_doc.EndWork();
    m_doc.m_progressText = nullptr;
}

void CKorvaneDoc::BeginWork()
{
    // A flag, not a count: scopes must not overlap, because the end of either would make the
    // document idle.
    m_bBusy = 1;
    m_nProgress = 0;
    BusyChanged();
}

void CKorvaneDoc::SetProgress(int percent)
{
    m_nProgress = percent;
    if (IsBusy() && m_progressText && AfxGetApp() && AfxGetApp()->m_pMainWnd)
        AfxGetApp()->m_pMainWnd->SetMessageText(m_progressText(percent));
    for (CView* view : Views())
        view->InvalidateRect(nullptr, FALSE);
}

void CKorvaneDoc::EndWork()
{
    m_bBusy = 0;
    if (!m_bEnding)
        BusyChanged();
}

void CKorvaneDoc::CancelWork()
{
    m_jobs.RequestStop();
}

void CKorvaneDoc::BusyChanged()
{
    if (CWinApp* app = AfxGetApp()) {
        // Only the change to idle restores the idle message; while work runs, SetProgress writes
        // that text.
        if (app->m_pMainWnd && !IsBusy())
            app->m_pMainWnd->SetMessageText(LoadString(AFX_IDS_IDLEMESSAGE));
        app->UpdateCommandUI();
    }
    UpdateAllViews(nullptr, kHintBusyChanged);
}

bool CKorvaneDoc::StartJob(JobOrder order)
{
    // Both tests are needed: an Apply Transform is busy without a job, and during a commit the
    // runner has already let go of its job while the document is still busy.
    if (IsBusy() || m_jobs.Running())
        return false;
    std::function<void(bool)> ended = std::move(order.ended);
    // Wraps the caller's `ended` so that JobEnded follows even when it throws; otherwise a
    // postponed close would be lost. The exception is passed on to the command handler that called
    // it.
    order.ended = [this, ended = std::move(ended)](bool committed) {
        try {
            if (ended)
                ended(committed);
        } catch (...) {
            JobEnded();  // stopped for want of memory: the commands still follow
            throw;
        }
        JobEnded();
    };
    return m_jobs.Start(std::move(order));
}

void CKorvaneDoc::JobEnded()
{
    CWinApp* app = AfxGetApp();
    if (!app || !app->m_pMainWnd)
        return;
    app->UpdateCommandUI();
    // The main window was asked to close once the job had stopped: it tries again, after
    // this call, since closing it ends the document.
    if (m_bCloseWhenIdle)
        QTimer::singleShot(0, app->m_pMainWnd->Widget(), [] {
            // Looked up again, since the application's main window may have changed by the time
            // the timer fires.
            if (CWinApp* a = AfxGetApp(); a && a->m_pMainWnd)
                a->m_pMainWnd->Widget()->close();
        });
}

// Three steps share `result`: the work searches on its own model, the commit writes the outcome to
// the document, and `ended` reads it for the views and `then`. Both the commit and `ended` run on
// the GUI thread, so `result` needs no lock.
bool CKorvaneDoc::StartSearch(bool refined, std::function<void(const SearchResult&)> then)
{
    const CDib* target = m_workbench.CodingTarget();
    if (IsBusy() || !target)
        return false;
    // What the search works on: copies, taken now, of the transform and the target.
    auto modelBytes = std::make_shared<const std::vector<BYTE>>(DocumentBytes(*m_pIFSM));
    std::shared_ptr<const CDib> image = CopyCodingImage(*target);
    const SearchOptions options{m_bFindBestParent != 0, m_bFindBestOrientation != 0};
    auto result = std::make_shared<SearchResult>();
    // The run's time is the wait the user sees, from the command to the search's end.
    const auto started = std::chrono::steady_clock::now();
    JobOrder job;
    job.command = refined ? ID_FRACTAL_FIND_REFINED : ID_FRACTAL_FIND_TRANSFORM;
    job.progressText = FormatSearching;
    // The work itself must not use `this`; it is captured only to be handed on to the commit.
    job.work = [this, modelBytes, image, options, refined, result, started](JobControl& control) -> JobCommit {
        auto model = std::make_unique<CIFSM>();
        SearchResult found;
        SearchProgress progress = [&control](int, int, int percent) {
            // JobStopped matches none of the handlers below, so it leaves the work and the runner
            // commits nothing.
            control.ThrowIfStopped();  // unwinds the search, whose threads stop
            control.Progress(percent);
        };
        try {
            if (!LoadDocumentBytes(*model, *modelBytes, &found.reason))
                throw std::bad_alloc();  // bytes the model itself formed: only memory fails
            found = refined ? FindRefinedTransform(*model, *image, RefinedOptions{}, progress)
                            : ::FindTransform(*model, *image, options, progress);
        } catch (const std::bad_alloc&) {
            found = SearchResult{};
        } catch (const std::length_error&) {
            found = SearchResult{};
        } catch (const CMemoryException&) {
            found = SearchResult{};
        }
        // A failure must carry a reason, because an empty one means stopped in `ended`.
        if (!found.ok && found.reason.empty())
            found.reason = "not enough memory";
        // Measured before the collage and the run's figures, which therefore do not count as
        // search time.
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        // A failed search still commits, but only its result: the model, the total error and the
        // runs are not touched.
        if (!found.ok)
            return [result, found] { *result = found; };
        // The figures that go with the transform, found here off the GUI thread.
        std::optional<double> collagePsnr;
        CDib collage;
        MakeBlankImage(collage, 0);
        if (DecodeIteration(*model, *image, collage))
            collagePsnr = Psnr(collage, *image);
        std::optional<SearchRun> run;
        try {
            run = DescribeRun(*model, *image, options.findBestParent, options.findBestOrientation, refined,
                              found.totalError, took.count());
        } catch (const std::bad_alloc&) {
            // Without the memory for its figures the run is not listed; the search stands.
        }
        // The new transform travels as bytes: a commit is a std::function, which must be copyable,
        // so it cannot own the unique_ptr to the model.
        auto bytes = std::make_shared<const std::vector<BYTE>>(DocumentBytes(*model));
        return [this, result, found, collagePsnr, run, bytes] {
            bool loaded = false;
            try {
                // Loaded before anything else is written, so that when memory runs out the total
                // error, the PSNR and the runs still match the old transform.
                loaded = LoadDocumentBytes(*m_pIFSM, *bytes);
            } catch (const std::bad_alloc&) {
            }
            if (!loaded) {
                result->reason = "not enough memory";  // the transform stays as it was
                return;
            }
            *result = found;
            m_fTotalError = found.totalError;
            m_collagePsnr = collagePsnr;
            if (run)
                m_workbench.AddRun(*run);
        };
    };
    job.ended = [this, result, then = std::move(then)](bool committed) {
        if (!committed)
            *result = SearchResult{};  // stopped: not ok, no reason
        // Not ok with no reason is a stop, and the views hear nothing; not ok with "not enough
        // memory" sends kHintTransformReplaced, and ok sends kHintSearched.
        const bool stopped = !result->ok && result->reason.empty();
        if (!stopped)
            UpdateAllViews(nullptr, result->ok ? kHintSearched : kHintTransformReplaced);
        if (then)
            then(*result);
    };
    return StartJob(std::move(job));
}

CKorvaneDoc::State CKorvaneDoc::CurrentState()
{
    // The values follow the order in which State declares its members.
    return {DocumentBytes(*m_pIFSM), m_bFindBestParent, m_bFindBestOrientation, m_fTotalError};
}

bool CKorvaneDoc::RestoreState(const State& state)
{
    try {
        // The one step that can fail comes first, so the options and the total error change only
        // together with the model.
        if (!LoadDocumentBytes(*m_pIFSM, state.model))  // leaves the model as it was when it fails
            return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_bFindBestParent = state.findBestParent;
    m_bFindBestOrientation = state.findBestOrientation;
    m_fTotalError = state.totalError;
    return true;
}

void CKorvaneDoc::RememberForUndo(State before)
{
    // Makes room before adding, so the list never exceeds 16: the 17th remembered state pushes out
    // the first.
    if (m_undo.size() >= kUndoDepth)
        m_undo.erase(m_undo.begin());
    m_undo.push_back(std::move(before));
}

void CKorvaneDoc::Undo()
{
    if (m_undo.empty())
        return;
    // Kept only for the comparison below; it is not stored, so an undo cannot itself be undone.
    const State now = CurrentState();
    // The entry is removed only after it has been restored, so running out of memory leaves it for
    // another try.
    if (!RestoreState(m_undo.back()))
        throw CMemoryException();
    // Must be read before pop_back destroys the entry. When only the options or the total error
    // differ, the PSNR stays and the document is not marked modified.
    const bool transformChanged = m_undo.back().model != now.model;
    m_undo.pop_back();
    if (transformChanged) {
        TransformReplaced();
        SetModifiedFlag();
    }
}
