// CDocument: the data behind the views, with its path, title, saving and closing.
#include "app/framework/AfxWin.h"

#include <QFileInfo>
#include <algorithm>

#include "app/framework/AfxDlg.h"
#include "platform/ArchiveFile.h"
#include "platform/MessageBox.h"

// Carries a document through new, open, save and close, along with its path, title, modified flag
// and a list of views it does not own. Saving runs from DoSave through OnSaveDocument to
// SetPathName, and SaveModified puts a question before that chain. Title and modified flag are
// copied to the template's frame window once that exists.
BEGIN_MESSAGE_MAP(CDocument, CCmdTarget)
    ON_COMMAND(ID_FILE_SAVE, OnFileSave)
    ON_COMMAND(ID_FILE_SAVE_AS, OnFileSaveAs)
END_MESSAGE_MAP()

CDocument::CDocument() = default;

// A view still listed may outlive the document, so its back pointer is cleared rather than left
// dangling.
CDocument::~CDocument()
{
    for (CView* view : m_viewList)
        view->m_pDocument = nullptr;
}

BOOL CDocument::OnNewDocument()
{
    DeleteContents();
    // Without a path, the next OnFileSave has to ask for a name.
    m_strPathName.clear();
    SetTitle("Untitled");
    SetModifiedFlag(FALSE);
    return TRUE;
}

// Path and title are left to the caller, which sets them after success.
BOOL CDocument::OnOpenDocument(const std::string& path)
{
    std::string reason;
    if (!LoadFromFile(path, [this](CArchive& ar) { Serialize(ar); }, &reason)) {
        AfxMessageBox("Cannot open " + AfxFileName(path) + ": " + reason + ".", MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    SetModifiedFlag(FALSE);
    return TRUE;
}

BOOL CDocument::OnSaveDocument(const std::string& path)
{
    std::string reason;
    if (!SaveToFile(path, [this](CArchive& ar) { Serialize(ar); }, &reason)) {
        AfxMessageBox("Cannot save " + AfxFileName(path) + ": " + reason + ".", MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    // Reached only after a successful write, so a failed save leaves the document marked modified.
    SetModifiedFlag(FALSE);
    return TRUE;
}

void CDocument::OnCloseDocument()
{
    // Closing the document destroys every frame that shows one of its views.
    std::vector<CView*> views = m_viewList;
    for (CView* view : views) {
        // Destroying one frame can take further views off the list, so each view from the copy is
        // looked up before it is touched.
        if (std::find(m_viewList.begin(), m_viewList.end(), view) == m_viewList.end())
            continue;
        CFrameWnd* frame = view->m_pFrame;
        // The template's own frame stays; CloseAllDocuments destroys it after this call.
        if (m_pDocTemplate && frame == m_pDocTemplate->Frame())
            continue;
        // Detaching the view first means DestroyWindow no longer finds this document through it.
        RemoveView(view);
        if (frame)
            frame->DestroyWindow();
    }
    DeleteContents();
}

// Adding a view twice leaves a single entry, so it is updated once per change.
void CDocument::AddView(CView* view)
{
    if (std::find(m_viewList.begin(), m_viewList.end(), view) == m_viewList.end())
        m_viewList.push_back(view);
    view->m_pDocument = this;
}

void CDocument::RemoveView(CView* view)
{
    m_viewList.erase(std::remove(m_viewList.begin(), m_viewList.end(), view), m_viewList.end());
    // A view that has since been added to another document keeps that newer pointer.
    if (view->m_pDocument == this)
        view->m_pDocument = nullptr;
}

void CDocument::UpdateAllViews(CView* sender, int hint)
{
    // A view may close windows in answer: go through a copy of the list.
    const std::vector<CView*> views = m_viewList;
    for (CView* view : views)
        if (view != sender && std::find(m_viewList.begin(), m_viewList.end(), view) != m_viewList.end())
            view->OnUpdate(sender, hint);
}

void CDocument::SetTitle(const std::string& title)
{
    m_strTitle = title;
    if (m_pDocTemplate && m_pDocTemplate->Frame() && m_pDocTemplate->Frame()->Widget()) {
        const std::string app = AfxGetApp() ? AfxGetApp()->m_pszAppName : std::string("Korvane");
        // Qt shows "[*]" as "*" while the window is marked modified, and as nothing otherwise.
        QWidget* window = m_pDocTemplate->Frame()->Widget();
        window->setWindowTitle(QString::fromStdString(title + "[*] - " + app));
        window->setWindowModified(m_bModified != FALSE);
    }
}

void CDocument::SetModifiedFlag(BOOL modified)
{
    m_bModified = modified;
    if (m_pDocTemplate && m_pDocTemplate->Frame() && m_pDocTemplate->Frame()->Widget())
        m_pDocTemplate->Frame()->Widget()->setWindowModified(modified != FALSE);
}

BOOL CDocument::SaveModified()
{
    if (!IsModified())
        return TRUE;
    const std::string name = m_strPathName.empty() ? m_strTitle : AfxFileName(m_strPathName);
    switch (AfxMessageBox("Save changes to " + name + "?", MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDYES:
        // An untitled document passes an empty path, so DoSave opens the Save As dialog;
        // cancelling there returns FALSE and stops the close as well.
        return DoSave(m_strPathName);
    case IDNO:
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL CDocument::CanCloseFrame(CFrameWnd*)
{
    return SaveModified();
}

void CDocument::SetPathName(const std::string& path, BOOL addToRecent)
{
    const QFileInfo info(QString::fromStdString(path));
    // The stored path is absolute, so it stays valid if the working directory changes. From /work,
    // "docs/a.txt" is stored as "/work/docs/a.txt" and titled "a.txt".
    m_strPathName = info.absoluteFilePath().toStdString();
    SetTitle(info.fileName().toStdString());
    if (addToRecent && AfxGetApp())
        AfxGetApp()->AddToRecentFileList(m_strPathName);
}

BOOL CDocument::DoSave(const std::string& path, BOOL replace)
{
    std::string target = path;
    if (target.empty()) {
        CFileDialog dialog(FALSE, m_pDocTemplate ? m_pDocTemplate->m_strDefExt : "",
                           m_strPathName.empty() ? m_strTitle : m_strPathName, OFN_OVERWRITEPROMPT,
                           m_pDocTemplate ? m_pDocTemplate->m_strFilter : "");
        CDocTemplate::StyleDialog(m_pDocTemplate, dialog, false);
        if (dialog.DoModal() != IDOK)
            return FALSE;
        target = dialog.GetPathName();
    }
    if (!OnSaveDocument(target))
        return FALSE;
    // With `replace` FALSE the file is written but the document keeps its present path and title.
    if (replace)
        SetPathName(target);
    return TRUE;
}

void CDocument::OnFileSave()
{
    DoSave(m_strPathName);
}

void CDocument::OnFileSaveAs()
{
    // The empty path forces the dialog even for a document that has a path, which then serves as
    // the suggested name.
    DoSave("");
}
