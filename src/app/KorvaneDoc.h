// The document: owner of the workbench (the block-code model, the runs, the target and
// the iterates), the two search options, and the work on them: jobs (a search, Apply N,
// an import) that run on copies and commit when they end, or an Apply Transform on the
// GUI thread; with their progress.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/Job.h"
#include "app/SearchRun.h"
#include "app/Workbench.h"
#include "app/framework/AfxWin.h"
#include "coding/Search.h"
#include "model/IFSM.h"

class CBusyScope;
class CDib;

// What changed, as CDocument::UpdateAllViews tells the views.
enum DocumentHint : int {
    kHintIterated = 1,       // the attractor window applied one decoding iteration, or Apply N's
    kHintStarterLoaded,      // the attractor window has a new starter image
    kHintTargetChanged,      // the target image was loaded, imported, flipped or averaged
    kHintTransformReplaced,  // Define Blocks, Undo, Open or a failed search changed the transform
    kHintSearched,           // a search finished and wrote the transform: a new entry in Runs()
    kHintBusyChanged,        // work started or ended
};

// The status bar's text while a search runs: "Searching… 45 %".
std::string FormatSearching(int percent);
// The status bar's text while Apply N or Apply Until Converged runs: "Applying… 45 %".
std::string FormatApplying(int percent);

class CKorvaneDoc : public CDocument {
public:
    CKorvaneDoc();
    ~CKorvaneDoc() override;

    void Serialize(CArchive& ar) override;
    BOOL OnNewDocument() override;
    BOOL OnOpenDocument(const std::string& path) override;
    void OnCloseDocument() override { CDocument::OnCloseDocument(); }
    // No image window closes while work runs. The main window asks first: while a
    // search runs whether to stop it and quit (the window then closes once the
    // search has stopped), otherwise whether to save changes.
    BOOL CanCloseFrame(CFrameWnd* frame) override;
    // The main window was asked to close and the search to stop: it closes once the
    // search has ended.
    bool CloseWhenIdle() const override { return m_bCloseWhenIdle; }
    // While work runs: every command that would change or read what the work uses (the
    // transform, the images, the document file), and the two image windows' toggles.
    bool CommandLocked(UINT id) const override;

    // The running work. Every change between idle and busy is the one moment the
    // commands are refreshed; the views repaint with it and with each new percentage.
    bool IsBusy() const { return m_bBusy != 0; }
    // A job started by StartJob has not ended yet.
    bool JobRunning() const { return m_jobs.Running(); }

    // Starts `job` (Job.h) unless the document is busy: then false, and nothing runs.
    // The document is busy from here until the job has committed (or not); its `ended`
    // then runs with the document idle. No event loop is entered: this returns at once.
    bool StartJob(JobOrder job);
    // Find Transform (or the refined search) on a copy of the workbench's target (a coding
    // image) and of the model, as
    // a job. Its result replaces the transform, the total error and the collage PSNR,
    // and adds an entry to Runs(); stopped, or failed, it leaves all of that as it was.
    // `then` gets the result once the document is idle: not ok with an empty reason
    // when the search was stopped. False, and nothing runs, while the document is busy
    // or without a coding target.
    bool StartSearch(bool refined, std::function<void(const SearchResult&)> then);
    // Asks the running job to stop.
    void CancelWork();

    // The model, the runs, the target image and the attractor's buffers.
    CWorkbench& Workbench() { return m_workbench; }
    const CWorkbench& Workbench() const { return m_workbench; }

    // Every search that finished since the program started, oldest first.
    const std::vector<SearchRun>& Runs() const { return m_workbench.Runs(); }

    // Forgets the collage PSNR: the transform no longer is the one searched for.
    void TransformReplaced() { m_collagePsnr.reset(); }

    // What Edit > Undo brings back: the transform with its levels, the two options
    // and the total error shown with them.
    struct State {
        std::vector<BYTE> model;  // the document file's bytes
        BOOL findBestParent = 0;
        BOOL findBestOrientation = 0;
        float totalError = 0.0f;
        bool operator==(const State&) const = default;
    };
    State CurrentState();
    // Puts `state` back; false (nothing changed) when memory runs out.
    bool RestoreState(const State& state);
    // Remembers `before`, the state a command has just replaced, for Undo.
    void RememberForUndo(State before);
    bool CanUndo() const { return !m_undo.empty(); }
    // Restores the state the last remembered command replaced; marks the document
    // modified when that changes the transform.
    void Undo();

    CIFSM* m_pIFSM = nullptr;  // the workbench's model
    BOOL m_bFindBestParent = 0;
    BOOL m_bFindBestOrientation = 0;
    BOOL m_bBusy = 0;     // written only by a CBusyScope
    int m_nProgress = 0;  // written only by a CBusyScope and SetProgress
    float m_fTotalError = 0.0f;
    // After a search: the PSNR of one collage step (the transform applied once to the
    // target) against the target.
    std::optional<double> m_collagePsnr;

private:
    friend class CBusyScope;
    void BeginWork();
    void SetProgress(int percent);
    void EndWork();
    void BusyChanged();
    void JobEnded();

    std::function<std::string(int)> m_progressText;
    std::unique_ptr<CBusyScope> m_pJobBusy;  // while a job of m_jobs runs
    JobRunner m_jobs;
    bool m_bCloseWhenIdle = false;
    bool m_bEnding = false;  // in the destructor
    // Oldest first; the oldest are dropped beyond this many.
    static constexpr std::size_t kUndoDepth = 16;
    std::vector<State> m_undo;
    CWorkbench m_workbench;
};

// The document is busy while one lives: from its making (progress 0, m_bBusy 1) to its
// end (m_bBusy 0); both moments refresh the commands and the views. Apply Transform
// holds one on the stack; a job holds one from its start to its end.
class CBusyScope {
public:
    explicit CBusyScope(CKorvaneDoc& doc, std::function<std::string(int)> progressText = {});
    ~CBusyScope();
    CBusyScope(const CBusyScope&) = delete;
    CBusyScope& operator=(const CBusyScope&) = delete;

private:
    CKorvaneDoc& m_doc;
};
