// The document: its model, its options and the work in progress on them.
#include "app/KorvaneDoc.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>
#include <new>
#include <stdexcept>

#include "app/Resource.h"
#include "coding/DecodeIteration.h"
#include "coding/Quality.h"
#include "coding/RefinedSearch.h"
#include "image/BmpWrite.h"
#include "image/Dib.h"
#include "model/DocumentBytes.h"
#include "platform/Exception.h"
#include "platform/File.h"
#include "platform/MessageBox.h"

namespace {

// Thrown from the progress report of a search that was asked to stop; the search
// unwinds, its threads stop, and the worker catches it.
struct Cancelled {};

}  // namespace

std::string FormatSearching(int percent)
{
    return "Searching\u2026 " + std::to_string(percent) + " %";
}

CKorvaneDoc::CKorvaneDoc() : m_pIFSM(new CIFSM) {}

CKorvaneDoc::~CKorvaneDoc()
{
    delete m_pIFSM;
}

void CKorvaneDoc::Serialize(CArchive& ar)
{
    m_pIFSM->Serialize(ar);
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
    State before = CurrentState();
    if (!CDocument::OnOpenDocument(path))
        return FALSE;
    RememberForUndo(std::move(before));
    UpdateAllViews(nullptr, kHintTransformReplaced);
    return TRUE;
}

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

void CKorvaneDoc::BeginWork()
{
    m_bBusy = 1;
    m_nProgress = 0;
    m_cancel = false;
    BusyChanged();
}

void CKorvaneDoc::SetProgress(int percent)
{
    m_nProgress = percent;
    if (IsBusy() && AfxGetApp() && AfxGetApp()->m_pMainWnd)
        AfxGetApp()->m_pMainWnd->SetMessageText(FormatSearching(percent));
    for (CView* view : Views())
        view->InvalidateRect(nullptr, FALSE);
}

void CKorvaneDoc::EndWork()
{
    m_bBusy = 0;
    BusyChanged();
}

void CKorvaneDoc::CancelWork()
{
    if (IsBusy())
        m_cancel = true;
}

void CKorvaneDoc::BusyChanged()
{
    if (CWinApp* app = AfxGetApp()) {
        if (app->m_pMainWnd && !IsBusy())
            app->m_pMainWnd->SetMessageText(LoadString(AFX_IDS_IDLEMESSAGE));
        app->UpdateCommandUI();
    }
    UpdateAllViews(nullptr, kHintBusyChanged);
}

SearchResult CKorvaneDoc::RunSearch(const CDib& target, bool refined)
{
    CIFSM* model = m_pIFSM;
    const std::vector<BYTE> before = DocumentBytes(*model);
    const SearchOptions options{m_bFindBestParent != 0, m_bFindBestOrientation != 0};
    const auto started = std::chrono::steady_clock::now();
    BeginWork();
    SetProgress(0);
    // Reported from the search's threads, one call at a time: new percentages go to
    // this thread's queue, and a request to stop ends the search there.
    SearchProgress progress = [this, last = -1](int, int, int percent) mutable {
        if (m_cancel)
            throw Cancelled{};
        if (percent == last)
            return;
        last = percent;
        QMetaObject::invokeMethod(qApp, [this, percent] { SetProgress(percent); }, Qt::QueuedConnection);
    };
    QFutureWatcher<SearchResult> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<SearchResult>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run([model, &target, options, progress, refined] {
        SearchResult failed;
        try {
            if (refined)
                return FindRefinedTransform(*model, target, RefinedOptions{}, progress);
            return ::FindTransform(*model, target, options, progress);
        } catch (const Cancelled&) {
            return failed;
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        } catch (const CMemoryException&) {
        }
        // A search stopped on the way may already have written some of the entries.
        failed.reason = "not enough memory";
        return failed;
    }));
    if (!watcher.isFinished())
        loop.exec();
    QCoreApplication::sendPostedEvents();  // the last progress values
    SearchResult result = watcher.result();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    if (m_cancel) {
        // Stopped, or asked to stop as it ended: the transform it started from stays.
        // Without the memory to put it back the transform differs from the saved one.
        if (!RestoreState({before, m_bFindBestParent, m_bFindBestOrientation, m_fTotalError}))
            SetModifiedFlag();
        result = SearchResult{};
    } else if (result.ok) {
        m_fTotalError = result.totalError;
        CDib collage;
        MakeBlankImage(collage, 0);
        if (DecodeIteration(*model, target, collage))
            m_collagePsnr = Psnr(collage, target);
        else
            m_collagePsnr.reset();
        try {
            m_runs.push_back(DescribeRun(*model, target, options.findBestParent, options.findBestOrientation,
                                         refined, result.totalError, took.count()));
        } catch (const std::bad_alloc&) {
            // Without the memory for its figures the run is not listed; the search stands.
        }
    }
    EndWork();
    if (!m_cancel)
        UpdateAllViews(nullptr, result.ok ? kHintSearched : kHintTransformReplaced);
    return result;
}

CKorvaneDoc::State CKorvaneDoc::CurrentState()
{
    return {DocumentBytes(*m_pIFSM), m_bFindBestParent, m_bFindBestOrientation, m_fTotalError};
}

bool CKorvaneDoc::RestoreState(const State& state)
{
    try {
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
    if (m_undo.size() >= kUndoDepth)
        m_undo.erase(m_undo.begin());
    m_undo.push_back(std::move(before));
}

void CKorvaneDoc::Undo()
{
    if (m_undo.empty())
        return;
    const State now = CurrentState();
    if (!RestoreState(m_undo.back()))
        throw CMemoryException();
    const bool transformChanged = m_undo.back().model != now.model;
    m_undo.pop_back();
    if (transformChanged) {
        TransformReplaced();
        SetModifiedFlag();
    }
}
