// CDocTemplate: makes the document, frame and view for a file and opens it.
#include "app/framework/AfxWin.h"

#include "app/framework/AfxDlg.h"

// Keeps one document and its frame: the first OpenDocumentFile builds both, and later calls load
// into the same pair. An empty path starts a new document, another path is loaded, and success
// ends with the view's initial update and a command refresh. CloseAllDocuments takes the pair down
// again, also from the destructor.
CDocTemplate::CDocTemplate(UINT resourceId, std::function<CDocument*()> makeDocument,
                           std::function<CFrameWnd*()> makeFrame, std::function<CView*()> makeView)
    : m_nIDResource(resourceId), m_makeDocument(std::move(makeDocument)), m_makeFrame(std::move(makeFrame)),
      m_makeView(std::move(makeView))
{
}

CDocTemplate::~CDocTemplate()
{
    CloseAllDocuments();
}

void CDocTemplate::CloseAllDocuments()
{
    if (m_pOnlyDoc)
        m_pOnlyDoc->OnCloseDocument();
    // OnCloseDocument passes over this frame, so it is destroyed here. The member is cleared first
    // because DestroyWindow deletes the frame, and the document goes last because DestroyWindow
    // still removes the view from it.
    if (m_pFrame) {
        CFrameWnd* frame = m_pFrame;
        m_pFrame = nullptr;
        frame->DestroyWindow();
    }
    m_pOnlyDoc.reset();
}

CDocument* CDocTemplate::OpenDocumentFile(const std::string& path)
{
    bool created = false;
    if (!m_pOnlyDoc) {
        m_pOnlyDoc.reset(m_makeDocument());
        m_pOnlyDoc->m_pDocTemplate = this;
        CCreateContext context;
        context.m_pNewViewClass = m_makeView;
        context.m_pCurrentDoc = m_pOnlyDoc.get();
        m_pFrame = m_makeFrame();
        RECT none{0, 0, 0, 0};
        // Create makes the view through the context, which also adds it to the document.
        if (!m_pFrame->Create("", WS_OVERLAPPEDWINDOW, none, &context)) {
            CFrameWnd* frame = m_pFrame;
            m_pFrame = nullptr;
            frame->DestroyWindow();
            m_pOnlyDoc.reset();
            return nullptr;
        }
        if (AfxGetApp() && !AfxGetApp()->m_pMainWnd)
            AfxGetApp()->m_pMainWnd = m_pFrame;
        created = true;
    }
    CDocument* doc = m_pOnlyDoc.get();
    if (path.empty()) {
        if (!doc->OnNewDocument())
            return nullptr;
    } else {
        if (!doc->OnOpenDocument(path)) {
            // Only a pair built by this call is taken down; a reused document keeps its window
            // after a failed load.
            if (created) {
                CloseAllDocuments();
                if (AfxGetApp())
                    AfxGetApp()->m_pMainWnd = nullptr;
            }
            return nullptr;
        }
        doc->SetPathName(path);
    }
    // Every new or opened document passes through the views' initial update again.
    if (m_pFrame && m_pFrame->GetActiveView())
        m_pFrame->GetActiveView()->OnInitialUpdate();
    if (AfxGetApp())
        AfxGetApp()->UpdateCommandUI();
    return doc;
}

void CDocTemplate::StyleDialog(const CDocTemplate* docTemplate, CFileDialog& dialog, bool open)
{
    dialog.m_strFolderKey = "documents";
    if (docTemplate)
        dialog.m_strTitle = open ? docTemplate->m_strOpenTitle : docTemplate->m_strSaveAsTitle;
}
