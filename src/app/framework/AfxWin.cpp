/*
 * Implements the document, view and frame classes over Qt widgets, together with the application
 * object that ties them together. The application owns a document template, which builds its
 * single document, frame and view on first use and loads later files into the same document.
 * Commands enter at the frame and pass to the active view, then its document, then the
 * application, until one handles them. Documents and views hold plain pointers to each other, so
 * AddView, RemoveView and both destructors must keep the two sides in step. Closing depends on
 * order: views are detached and frames destroyed before the document is released.
 */
#include "app/framework/AfxWin.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSettings>
#include <algorithm>
#include <new>
#include <stdexcept>

#include "app/framework/AfxDlg.h"
#include "app/framework/QtDC.h"
#include "platform/ArchiveFile.h"
#include "platform/Exception.h"
#include "platform/MessageBox.h"

namespace {

CWinApp* g_app = nullptr;

// The top-level widget of an image frame: tells its frame when the user closes it.
class FrameWidget : public QWidget {
public:
    // The frame is not owned; it owns this widget and disposes of it in its own destructor.
    explicit FrameWidget(CFrameWnd* frame) : m_frame(frame) {}

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // Ignoring the event stops Qt from closing the window by itself, so OnClose alone decides
        // what happens next.
        event->ignore();
        if (m_frame)
            m_frame->OnClose();
    }

private:
    CFrameWnd* m_frame;
};


}  // namespace

CWinApp* AfxGetApp()
{
    return g_app;
}

void AfxRunCommandHandler(UINT id, const std::function<void()>& handler)
{
    try {
        handler();
        return;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    } catch (const CMemoryException&) {
    }
    CFrameWnd* frame = g_app ? g_app->m_pMainWnd : nullptr;
    const std::string name = frame ? frame->CommandName(id) : std::string();
    AfxMessageBox(name.empty() ? std::string("Not enough memory for the command.") : name + ": not enough memory.",
                  MB_OK | MB_ICONEXCLAMATION);
}

bool CCmdTarget::OnCmdMsg(UINT, CmdMode, CCmdUI*)
{
    return false;
}

// ---------------------------------------------------------------------------- CView

CView::CView()
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // Qt fills the widget with the white palette colour before each paint event, so OnDraw starts
    // on a clean background and need not erase.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
}

CView::~CView()
{
    // The document's list holds plain pointers; a view left in it would be used after its
    // destruction by UpdateAllViews.
    if (m_pDocument)
        m_pDocument->RemoveView(this);
}

void CView::DrawOn(QPainter& painter)
{
    painter.setPen(Qt::black);
    CQtDC dc(painter);
    OnDraw(&dc);
}

void CView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    DrawOn(painter);
}

QImage CView::Grab()
{
    QImage image(size(), QImage::Format_RGB32);
    // The widget's automatic background does not reach an image, and a new QImage has undefined
    // pixels, so the white is painted here. The font is set below for a similar reason: a painter
    // on an image does not start with the widget's font.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font());
    DrawOn(painter);
    return image;
}

void CView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonDown(0, {int(event->position().x()), int(event->position().y())});
}

void CView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        OnLButtonUp(0, {int(event->position().x()), int(event->position().y())});
}

void CView::InvalidateRect(const RECT* rect, BOOL)
{
    // The right and bottom edges of a RECT lie outside it, so their differences are the width and
    // height: left 10 and right 30 cover 20 pixels, 10 to 29. A null rect marks the whole view.
    if (rect)
        update(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top));
    else
        update();
}

void CView::RedrawWindow()
{
    // Paints before returning, whereas the update calls in InvalidateRect only queue a paint for
    // the event loop.
    repaint();
}

bool CView::OnCmdMsg(UINT id, CmdMode mode, CCmdUI* ui)
{
    // Print commands are answered here and do not reach the document. An update request returns
    // false, which lets the frame go on to the application, while a probe returns true without
    // running anything.
    if (id == ID_FILE_PRINT || id == ID_FILE_PRINT_DIRECT || id == ID_FILE_PRINT_PREVIEW) {
        if (mode == CmdMode::Update)
            return false;
        if (mode == CmdMode::Execute) {
            // These commands do not go through DispatchTable, so the out-of-memory guard has to be
            // applied here.
            AfxRunCommandHandler(id, [&] {
                if (id == ID_FILE_PRINT_PREVIEW)
                    OnFilePrintPreview();
                else
                    OnFilePrint();
            });
        }
        return true;
    }
    return m_pDocument && m_pDocument->OnCmdMsg(id, mode, ui);
}

BOOL CView::DoPreparePrinting(CPrintInfo* info)
{
    QPrinter* printer = AfxGetApp() ? AfxGetApp()->Printer() : nullptr;
    if (!printer)
        return FALSE;
    // The printer is the application's shared object, so choices accepted in the dialog stay for
    // later print jobs. It is filled in before the dialog runs, so callers must heed the returned
    // value and not just the pointer.
    info->m_pPrinter = printer;
    if (info->m_bPreview || info->m_bDirect)
        return TRUE;
    QPrintDialog dialog(printer, window());
    return dialog.exec() == QDialog::Accepted;
}

void CView::PrintTo(QPrinter& printer, bool preview)
{
    CPrintInfo info;
    info.m_pPrinter = &printer;
    info.m_bPreview = preview;
    QPainter painter;
    // Leaving here keeps OnBeginPrinting and OnEndPrinting paired: neither runs when the printer
    // cannot be started.
    if (!painter.begin(&printer))
        return;
    painter.setFont(font());
    painter.setPen(Qt::black);
    CQtDC dc(painter);
    OnBeginPrinting(&dc, &info);
    // One drawing pass with no new page in between, so whatever the view draws goes on a single
    // page.
    OnDraw(&dc);
    OnEndPrinting(&dc, &info);
    painter.end();
}

void CView::OnFilePrint()
{
    CPrintInfo info;
    if (!OnPreparePrinting(&info) || !info.m_pPrinter)
        return;
    PrintTo(*info.m_pPrinter);
}

void CView::OnFilePrintPreview()
{
    CPrintInfo info;
    info.m_bPreview = true;
    if (!OnPreparePrinting(&info) || !info.m_pPrinter)
        return;
    QPrintPreviewDialog dialog(info.m_pPrinter, window());
    // The preview asks for its pages again whenever it needs to lay them out anew, for instance
    // after a change of orientation. Each request runs a complete PrintTo with its own painter and
    // print info.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [this](QPrinter* printer) { PrintTo(*printer, true); });
    dialog.exec();
}

// ----------------------------------------------------------------------- CFrameWnd

CFrameWnd::CFrameWnd() = default;

CFrameWnd::~CFrameWnd()
{
    if (m_pWidget) {
        m_pWidget->hide();
        // Deletion waits for the event loop, so a handler of this widget that is still on the call
        // stack can return first. Child views go with the widget.
        m_pWidget->deleteLater();
    }
}

QWidget* CFrameWnd::MakeWidget()
{
    auto* widget = new FrameWidget(this);
    // The frame deletes the widget itself; letting Qt delete it on close would leave m_pWidget
    // dangling.
    widget->setAttribute(Qt::WA_DeleteOnClose, false);
    return widget;
}

BOOL CFrameWnd::Create(const std::string& title, DWORD style, const RECT& rect, CCreateContext* context)
{
    // From here on cs holds the position and size that count, not rect. A refusal by
    // PreCreateWindow comes before any widget exists; after a later failure the widget remains for
    // the frame's destructor to remove.
    CREATESTRUCT cs{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, style};
    if (!PreCreateWindow(cs))
        return FALSE;
    m_pWidget = MakeWidget();
    m_pWidget->setWindowTitle(QString::fromStdString(title));
    auto* mainWindow = qobject_cast<QMainWindow*>(m_pWidget);
    if (mainWindow) {
        mainWindow->move(cs.x, cs.y);
        mainWindow->resize(cs.cx, cs.cy);
        // Kept for the first ShowWindow, since the width of the borders and caption is not known
        // until the window has been shown.
        m_frameRect = QRect(cs.x, cs.y, cs.cx, cs.cy);
    } else {
        // A caption and a border, no system menu and no window buttons; the rectangle
        // is the client area.
        m_pWidget->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        m_pWidget->setGeometry(cs.x, cs.y, cs.cx, cs.cy);
        m_pWidget->setFixedSize(cs.cx, cs.cy);
    }
    if (OnCreate(cs) == -1)
        return FALSE;
    if (!OnCreateClient(context))
        return FALSE;
    // The view is placed only now because OnCreate and OnCreateClient are the steps that may set
    // it. A main window lays out its central widget itself; a plain one needs the view sized to
    // its client area by hand.
    if (m_pActiveView) {
        if (mainWindow) {
            mainWindow->setCentralWidget(m_pActiveView);
        } else {
            m_pActiveView->setParent(m_pWidget);
            m_pActiveView->setGeometry(0, 0, cs.cx, cs.cy);
            m_pActiveView->show();
        }
    }
    return TRUE;
}

BOOL CFrameWnd::OnCreateClient(CCreateContext* context)
{
    if (context && context->m_pNewViewClass) {
        CView* view = CreateView(context);
        if (!view)
            return FALSE;
        // An active view that is already set is kept, so the new one takes the role only when
        // there is none.
        if (!m_pActiveView)
            SetActiveView(view);
    }
    return TRUE;
}

CView* CFrameWnd::CreateView(CCreateContext* context, UINT)
{
    if (!context || !context->m_pNewViewClass)
        return nullptr;
    CView* view = context->m_pNewViewClass();
    if (!view)
        return nullptr;
    // The parent widget takes ownership of the view, while the frame and the document only point
    // to it. AddView also sets the view's pointer back to the document.
    view->setParent(m_pWidget);
    view->m_pFrame = this;
    if (context->m_pCurrentDoc)
        context->m_pCurrentDoc->AddView(view);
    return view;
}

void CFrameWnd::SetActiveView(CView* view, BOOL)
{
    m_pActiveView = view;
}

void CFrameWnd::ActivateFrame(int)
{
    if (m_pWidget) {
        m_pWidget->show();
        m_pWidget->raise();
    }
}

void CFrameWnd::ShowWindow(int show)
{
    if (!m_pWidget)
        return;
    if (!show) {
        m_pWidget->hide();
        return;
    }
    m_pWidget->show();
    if (m_frameRect) {
        // The rectangle is the whole window's: take the frame off the client area.
        const QRect frame = m_pWidget->frameGeometry();
        const QRect client = m_pWidget->geometry();
        // A frame of 816 by 639 around a client area of 800 by 600 gives extras of 16 and 39. A
        // wanted window of 800 by 600 then gets a client area of 784 by 561.
        const int extraW = frame.width() - client.width();
        const int extraH = frame.height() - client.height();
        m_pWidget->resize(m_frameRect->width() - extraW, m_frameRect->height() - extraH);
        m_pWidget->move(m_frameRect->topLeft());
        // Applied once; showing the window again must not undo a size or place the user has chosen
        // since.
        m_frameRect.reset();
    }
}

void CFrameWnd::UpdateWindow()
{
    if (m_pWidget)
        m_pWidget->update();
}

void CFrameWnd::DestroyWindow()
{
    // The callback below can lead back here, and a second pass would delete the frame twice.
    if (m_bDestroying)
        return;
    m_bDestroying = true;
    if (m_onDestroy)
        m_onDestroy(this);
    // The widget and its views are deleted later, possibly after the document is gone, so the
    // active view is detached now.
    if (m_pActiveView && m_pActiveView->m_pDocument)
        m_pActiveView->m_pDocument->RemoveView(m_pActiveView);
    m_pActiveView = nullptr;
    // The frame must have been created with new, and neither this method nor its caller may touch
    // it afterwards.
    delete this;
}

bool CFrameWnd::OnCmdMsg(UINT id, CmdMode mode, CCmdUI* ui)
{
    if (m_pActiveView && m_pActiveView->OnCmdMsg(id, mode, ui))
        return true;
    return AfxGetApp() && AfxGetApp()->OnCmdMsg(id, mode, ui);
}

// ----------------------------------------------------------------------- CDocument

BEGIN_MESSAGE_MAP(CDocument, CCmdTarget)
    ON_COMMAND(ID_FILE_SAVE, OnFileSave)
    ON_COMMAND(ID_FILE_SAVE_AS, OnFileSaveAs)
END_MESSAGE_MAP()

CDocument::CDocument() = default;

CDocument::~CDocument()
{
    // Views can outlive the document because their widgets are deleted later; a null pointer keeps
    // their destructors from calling into it.
    for (CView* view : m_viewList)
        view->m_pDocument = nullptr;
}

BOOL CDocument::OnNewDocument()
{
    DeleteContents();
    m_strPathName.clear();
    SetTitle("Untitled");
    SetModifiedFlag(FALSE);
    return TRUE;
}

BOOL CDocument::OnOpenDocument(const std::string& path)
{
    std::string reason;
    // Path and title are left alone here; OpenDocumentFile sets them through SetPathName once this
    // has succeeded.
    if (!LoadFromFile(path, [this](CArchive& ar) { Serialize(ar); }, &reason)) {
        AfxMessageBox("Cannot open " + AfxFileName(path) + ": " + reason + ".", MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    // Cleared after loading, so changes made by Serialize itself do not count as the user's.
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
    SetModifiedFlag(FALSE);
    return TRUE;
}

void CDocument::OnCloseDocument()
{
    // Closing the document destroys every frame that shows one of its views.
    std::vector<CView*> views = m_viewList;
    // Works on a copy, as RemoveView and DestroyWindow both alter m_viewList. The copied pointer
    // is looked up in the live list before it is used, because destroying one frame may already
    // have removed another view.
    for (CView* view : views) {
        if (std::find(m_viewList.begin(), m_viewList.end(), view) == m_viewList.end())
            continue;
        CFrameWnd* frame = view->m_pFrame;
        // The template's own frame is left to CloseAllDocuments, which destroys it after this
        // call.
        if (m_pDocTemplate && frame == m_pDocTemplate->Frame())
            continue;
        RemoveView(view);
        if (frame)
            frame->DestroyWindow();
    }
    DeleteContents();
}

void CDocument::AddView(CView* view)
{
    if (std::find(m_viewList.begin(), m_viewList.end(), view) == m_viewList.end())
        m_viewList.push_back(view);
    view->m_pDocument = this;
}

void CDocument::RemoveView(CView* view)
{
    m_viewList.erase(std::remove(m_viewList.begin(), m_viewList.end(), view), m_viewList.end());
    // A view that has since been added to another document keeps its new pointer.
    if (view->m_pDocument == this)
        view->m_pDocument = nullptr;
}

void CDocument::UpdateAllViews(CView* sender)
{
    for (CView* view : m_viewList)
        if (view != sender)
            view->update();
}

void CDocument::SetTitle(const std::string& title)
{
    m_strTitle = title;
    if (m_pDocTemplate && m_pDocTemplate->Frame() && m_pDocTemplate->Frame()->Widget()) {
        const std::string app = AfxGetApp() ? AfxGetApp()->m_pszAppName : std::string("Korvane");
        // Qt shows "[*]" as "*" while the window is marked modified, and as nothing otherwise.
        QWidget* window = m_pDocTemplate->Frame()->Widget();
        // The marker must be in the title before setWindowModified can show anything;
        // SetModifiedFlag then only toggles it and need not rebuild the title.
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

// TRUE means the caller may go on and drop the contents: nothing was changed, the changes were
// saved, or the user gave them up. Cancelling, or a save that fails or is itself cancelled, gives
// FALSE.
BOOL CDocument::SaveModified()
{
    if (!IsModified())
        return TRUE;
    const std::string name = m_strPathName.empty() ? m_strTitle : AfxFileName(m_strPathName);
    switch (AfxMessageBox("Save changes to " + name + "?", MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDYES:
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
    // Stored as an absolute path, so a later change of the working directory does not redirect the
    // next save.
    m_strPathName = info.absoluteFilePath().toStdString();
    SetTitle(info.fileName().toStdString());
    if (addToRecent && AfxGetApp())
        AfxGetApp()->AddToRecentFileList(m_strPathName);
}

BOOL CDocument::DoSave(const std::string& path, BOOL replace)
{
    std::string target = path;
    // A document that has never been saved has no path, so plain Save also ends up asking for a
    // name.
    if (target.empty()) {
        CFileDialog dialog(FALSE, "", m_strPathName.empty() ? m_strTitle : m_strPathName, OFN_OVERWRITEPROMPT, "");
        if (dialog.DoModal() != IDOK)
            return FALSE;
        target = dialog.GetPathName();
    }
    // Saving comes before SetPathName, so a failed save leaves the document under its former name.
    if (!OnSaveDocument(target))
        return FALSE;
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
    DoSave("");
}

// -------------------------------------------------------------------- CDocTemplate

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
    // The document closes its other frames first, then the main frame goes, and the document is
    // released last because views may still point to it until then.
    if (m_pOnlyDoc)
        m_pOnlyDoc->OnCloseDocument();
    if (m_pFrame) {
        CFrameWnd* frame = m_pFrame;
        // Cleared before the call, so a nested CloseAllDocuments cannot destroy the same frame
        // again.
        m_pFrame = nullptr;
        frame->DestroyWindow();
    }
    m_pOnlyDoc.reset();
}

CDocument* CDocTemplate::OpenDocumentFile(const std::string& path)
{
    bool created = false;
    // Document, frame and view are built once; later calls reuse them and only replace the
    // contents.
    if (!m_pOnlyDoc) {
        m_pOnlyDoc.reset(m_makeDocument());
        m_pOnlyDoc->m_pDocTemplate = this;
        CCreateContext context;
        context.m_pNewViewClass = m_makeView;
        context.m_pCurrentDoc = m_pOnlyDoc.get();
        m_pFrame = m_makeFrame();
        RECT none{0, 0, 0, 0};
        if (!m_pFrame->Create("", WS_OVERLAPPEDWINDOW, none, &context)) {
            CFrameWnd* frame = m_pFrame;
            m_pFrame = nullptr;
            // The frame goes before the document, so the view is detached while the document still
            // exists.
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
            // A first open that fails takes down what this call built, and the main window pointer
            // is cleared so it does not dangle. A later failure keeps the existing frame and
            // document.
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

// ------------------------------------------------------------------------- CWinApp

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
    ON_COMMAND(ID_APP_EXIT, OnAppExit)
    ON_COMMAND_RANGE(ID_FILE_MRU_FILE1, ID_FILE_MRU_FILE4, OnOpenRecentFile)
    ON_UPDATE_COMMAND_UI_RANGE(ID_FILE_MRU_FILE1, ID_FILE_MRU_FILE4, OnUpdateRecentFileMenu)
END_MESSAGE_MAP()

CWinApp::CWinApp(const char* appName) : m_pszAppName(appName ? appName : "")
{
    g_app = this;
}

CWinApp::~CWinApp()
{
    // Closing documents and frames still calls AfxGetApp, so the template is released while g_app
    // is set and the other members are alive.
    m_pDocTemplate.reset();
    if (g_app == this)
        g_app = nullptr;
}

void CWinApp::SetRegistryKey(const std::string& key)
{
    m_pszRegistryKey = key;
}

// Needs the registry key and application name set beforehand, as they select the settings. Missing
// entries are skipped and the rest move up: with only File1 and File3 stored, they become
// positions 0 and 1.
void CWinApp::LoadStdProfileSettings(int maxRecent)
{
    m_nMaxRecent = maxRecent;
    m_recentFiles.clear();
    QSettings settings(QString::fromStdString(m_pszRegistryKey), QString::fromStdString(m_pszAppName));
    settings.beginGroup("Recent File List");
    for (int i = 1; i <= m_nMaxRecent; ++i) {
        const QString path = settings.value(QString("File%1").arg(i)).toString();
        if (!path.isEmpty())
            m_recentFiles.push_back(path.toStdString());
    }
    settings.endGroup();
}

void CWinApp::SaveRecentFiles() const
{
    QSettings settings(QString::fromStdString(m_pszRegistryKey), QString::fromStdString(m_pszAppName));
    settings.beginGroup("Recent File List");
    // Goes through every slot so that a shortened list leaves no old entries behind. With room for
    // four and two files, File1 and File2 are written while File3 and File4 are removed.
    for (int i = 1; i <= m_nMaxRecent; ++i) {
        const std::size_t k = static_cast<std::size_t>(i - 1);
        if (k < m_recentFiles.size())
            settings.setValue(QString("File%1").arg(i), QString::fromStdString(m_recentFiles[k]));
        else
            settings.remove(QString("File%1").arg(i));
    }
    settings.endGroup();
}

void CWinApp::AddToRecentFileList(const std::string& path)
{
    // The absolute form makes different spellings of a relative path compare equal. With a limit
    // of four, adding C to A, B, C, D gives C, A, B, D; adding E gives E, A, B, C.
    const std::string canonical = QFileInfo(QString::fromStdString(path)).absoluteFilePath().toStdString();
    m_recentFiles.erase(std::remove(m_recentFiles.begin(), m_recentFiles.end(), canonical), m_recentFiles.end());
    m_recentFiles.insert(m_recentFiles.begin(), canonical);
    if (m_recentFiles.size() > static_cast<std::size_t>(m_nMaxRecent))
        m_recentFiles.resize(static_cast<std::size_t>(m_nMaxRecent));
    SaveRecentFiles();
}

void CWinApp::AddDocTemplate(CDocTemplate* docTemplate)
{
    // Takes ownership. A template set earlier is deleted, which closes its document and frame.
    m_pDocTemplate.reset(docTemplate);
}

BOOL CWinApp::ProcessShellCommand(const std::vector<std::string>& args)
{
    // A document that does not open has been reported; the program goes on untitled.
    if (args.empty() || !OpenDocumentFile(args.front()))
        OnFileNew();
    return m_pDocTemplate && m_pDocTemplate->Document() != nullptr;
}

bool CWinApp::SaveModified()
{
    CDocument* doc = m_pDocTemplate ? m_pDocTemplate->Document() : nullptr;
    return !doc || doc->SaveModified();
}

CDocument* CWinApp::OpenDocumentFile(const std::string& path)
{
    return m_pDocTemplate ? m_pDocTemplate->OpenDocumentFile(path) : nullptr;
}

void CWinApp::OnFileNew()
{
    // The question comes before the template is called, because OnNewDocument discards the
    // contents without asking.
    if (m_pDocTemplate && SaveModified())
        m_pDocTemplate->OpenDocumentFile("");
}

void CWinApp::OnFileOpen()
{
    CFileDialog dialog(TRUE, "", "", 0, "");
    if (dialog.DoModal() != IDOK)
        return;
    // Asked also when the chosen file is the open document: reading it again
    // discards the changes as well.
    if (!SaveModified())
        return;
    OpenDocumentFile(dialog.GetPathName());
}

void CWinApp::OnFilePrintSetup()
{
    QPrinter* printer = Printer();
    QPrintDialog dialog(printer, m_pMainWnd ? m_pMainWnd->Widget() : nullptr);
    dialog.exec();
}

QPrinter* CWinApp::Printer()
{
    // Created on first use and kept for the life of the application, so print setup, printing and
    // preview share the same settings.
    if (!m_pPrinter)
        m_pPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return m_pPrinter.get();
}

void CWinApp::OnAppExit()
{
    if (m_pMainWnd && m_pMainWnd->Widget())
        m_pMainWnd->Widget()->close();
}

void CWinApp::OnOpenRecentFile(UINT id)
{
    const std::size_t k = id - ID_FILE_MRU_FILE1;
    if (k >= m_recentFiles.size())
        return;
    const std::string path = m_recentFiles[k];
    if (!SaveModified())
        return;
    if (!OpenDocumentFile(path)) {
        // A recent file that no longer opens leaves the list.
        m_recentFiles.erase(m_recentFiles.begin() + static_cast<std::ptrdiff_t>(k));
        SaveRecentFiles();
    }
}

void CWinApp::OnUpdateRecentFileMenu(CCmdUI* ui)
{
    ui->Enable(ui->m_nID - ID_FILE_MRU_FILE1 < m_recentFiles.size());
}

void CWinApp::UpdateCommandUI()
{
    if (m_pMainWnd)
        m_pMainWnd->UpdateCommands();
}
