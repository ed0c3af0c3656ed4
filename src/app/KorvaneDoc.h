// The document: owner of the block-code model, the two search options and the work
// that runs on it (a search on a worker thread, or an Apply Transform), with its
// progress and whether it was asked to stop.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "app/framework/AfxWin.h"
#include "coding/Search.h"
#include "model/IFSM.h"

class CDib;

// The status bar's text while a search runs: "Searching… 45 %".
std::string FormatSearching(int percent);

class CKorvaneDoc : public CDocument {
public:
    CKorvaneDoc();
    ~CKorvaneDoc() override;

    void Serialize(CArchive& ar) override;
    BOOL OnNewDocument() override;
    void OnCloseDocument() override { CDocument::OnCloseDocument(); }
    // No window closes while work runs.
    BOOL CanCloseFrame(CFrameWnd* frame) override;

    // The running work. Every change between idle and busy is the one moment the
    // commands are refreshed; the views repaint with it and with each new percentage.
    bool IsBusy() const { return m_bBusy != 0; }
    void BeginWork();
    void SetProgress(int percent);
    void EndWork();

    // Runs Find Transform (or the refined search) on `target` on a worker thread while
    // the windows stay alive. Cancelled, it leaves the transform as it was before and
    // returns a result that is not ok, with an empty reason.
    SearchResult RunSearch(const CDib& target, bool refined);
    // Asks the running search to stop.
    void CancelWork();

    // Forgets the collage PSNR: the transform no longer is the one searched for.
    void TransformReplaced() { m_collagePsnr.reset(); }

    CIFSM* m_pIFSM;
    BOOL m_bFindBestParent = 0;
    BOOL m_bFindBestOrientation = 0;
    BOOL m_bBusy = 0;      // written only through BeginWork and EndWork
    int m_nProgress = 0;   // written only through BeginWork and SetProgress
    float m_fTotalError = 0.0f;
    // After a search: the PSNR of one collage step (the transform applied once to the
    // target) against the target.
    std::optional<double> m_collagePsnr;

private:
    void BusyChanged();

    std::atomic<bool> m_cancel{false};
};
