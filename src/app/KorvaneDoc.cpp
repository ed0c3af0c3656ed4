#include "app/KorvaneDoc.h"

#include <new>

#include "platform/Exception.h"
#include "platform/File.h"
#include "platform/MessageBox.h"

CKorvaneDoc::CKorvaneDoc() : m_pIFSM(new CIFSM) {}

CKorvaneDoc::~CKorvaneDoc()
{
    delete m_pIFSM;
}

void CKorvaneDoc::Serialize(CArchive& ar)
{
    m_pIFSM->Serialize(ar);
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
    return TRUE;
}

BOOL CKorvaneDoc::CanCloseFrame(CFrameWnd* frame)
{
    if (!m_bBusy)
        return CDocument::CanCloseFrame(frame);
    if (AfxMessageBox("A search is running. Stop it and quit Korvane?", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return FALSE;
    RequestStop();
    return TRUE;
}

CKorvaneDoc::State CKorvaneDoc::CurrentState()
{
    CMemFile file;
    {
        CArchive ar(&file, CArchive::store);
        m_pIFSM->Serialize(ar);
        ar.Close();
    }
    return {file.Data(), m_bFindBestParent, m_bFindBestOrientation, m_fTotalError};
}

bool CKorvaneDoc::RestoreState(const State& state)
{
    try {
        CMemFile file(state.model);
        CArchive ar(&file, CArchive::load);
        m_pIFSM->Serialize(ar);  // leaves the model as it was when it fails
    } catch (const CException&) {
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
    if (transformChanged)
        SetModifiedFlag();
}
