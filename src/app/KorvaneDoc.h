// The document: owner of the block-code model, the two search options and the state
// of a running Apply Transform or Find Transform.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "app/framework/AfxWin.h"
#include "model/IFSM.h"

class CKorvaneDoc : public CDocument {
public:
    CKorvaneDoc();
    ~CKorvaneDoc() override;

    void Serialize(CArchive& ar) override;
    BOOL OnNewDocument() override;
    BOOL OnOpenDocument(const std::string& path) override;
    void OnCloseDocument() override { CDocument::OnCloseDocument(); }
    // While a search runs, asks whether to stop it and quit; on Yes asks the search
    // to stop. Otherwise asks whether to save changes.
    BOOL CanCloseFrame(CFrameWnd* frame) override;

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

    // Asks a running search to stop; it then leaves the transform it found before.
    void RequestStop() { m_bStopRequested = true; }
    bool StopRequested() const { return m_bStopRequested; }
    void ClearStopRequest() { m_bStopRequested = false; }

    CIFSM* m_pIFSM;
    BOOL m_bFindBestParent = 0;
    BOOL m_bFindBestOrientation = 0;
    BOOL m_bBusy = 0;
    int m_nProgress = 0;
    float m_fTotalError = 0.0f;

private:
    // Oldest first; the oldest are dropped beyond this many.
    static constexpr std::size_t kUndoDepth = 16;
    std::vector<State> m_undo;
    std::atomic<bool> m_bStopRequested{false};
};
