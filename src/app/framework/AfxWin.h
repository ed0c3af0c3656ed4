// The document/view frame: an application, one document, frames and views, as thin
// adapters over Qt. A view is a QWidget whose paint event calls OnDraw; a frame is a
// top-level QWidget (or the QMainWindow of the main frame) that holds one view.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/framework/AfxCmd.h"
#include "platform/Archive.h"
#include "platform/Dc.h"
#include "platform/Object.h"

class CDocument;
class CFileDialog;
class CFrameWnd;
class CView;
class CWinApp;
class QPrinter;

struct CPoint {
    int x = 0;
    int y = 0;
};

struct CPrintInfo {
    QPrinter* m_pPrinter = nullptr;  // set once a printer has been chosen
    bool m_bPreview = false;
    bool m_bDirect = false;          // print without asking for a printer
    int m_nCurPage = 1;
    QRect m_rectDraw;                // the printable area of the page, in device pixels
};

struct CREATESTRUCT {
    int x, y, cx, cy;
    DWORD style;
};

// What a frame needs to make its view: the view's maker and the document it shows.
struct CCreateContext {
    std::function<CView*()> m_pNewViewClass;
    CDocument* m_pCurrentDoc = nullptr;
};

// Window style bits that frames honour.
enum : DWORD {
    WS_BORDER = 0x00800000,
    WS_CAPTION = 0x00C00000,
    WS_OVERLAPPEDWINDOW = 0x00CF0000,
};

class CView : public QWidget, public CCmdTarget {
public:
    CView();
    ~CView() override;

    CDocument* GetDocument() const { return m_pDocument; }
    virtual void OnInitialUpdate() {}
    virtual void OnDraw(CDC* dc) = 0;
    virtual void OnLButtonDown(UINT, CPoint) {}
    virtual void OnLButtonUp(UINT, CPoint) {}
    // The pointer moved over the view (only while the view tracks it, see
    // setMouseTracking) or left it.
    virtual void OnMouseMove(UINT, CPoint) {}
    virtual void OnMouseLeave() {}
    // The document changed in the way `hint` says (0: in no particular way); the
    // default repaints the view.
    virtual void OnUpdate(CView* /*sender*/, int /*hint*/) { update(); }

    // Printing: the standard print dialog, then OnDraw on each page's surface.
    virtual BOOL OnPreparePrinting(CPrintInfo* info) { return DoPreparePrinting(info); }
    virtual void OnBeginPrinting(CDC*, CPrintInfo*) {}
    virtual void OnEndPrinting(CDC*, CPrintInfo*) {}
    // Draws one page; the default draws the view as the screen shows it.
    virtual void OnPrint(CDC* dc, CPrintInfo*) { OnDraw(dc); }
    BOOL DoPreparePrinting(CPrintInfo* info);
    void OnFilePrint();
    void OnFilePrintPreview();
    // Renders the view onto `printer` as printing does, without any dialog.
    void PrintTo(QPrinter& printer, bool preview = false);

    // Marks the whole view (or `rect`) for repainting; erasing is Qt's own.
    void InvalidateRect(const RECT* rect = nullptr, BOOL erase = TRUE);
    void RedrawWindow();
    // Paints the view now into an image of its size, as its paint event would.
    QImage Grab();

    bool OnCmdMsg(UINT id, CmdMode mode, CCmdUI* ui) override;

    CDocument* m_pDocument = nullptr;
    CFrameWnd* m_pFrame = nullptr;  // the frame that holds this view
    // A target that commands reach after the view's own table and before the
    // document, such as an object the view owns; not owned.
    CCmdTarget* m_pCommandHelper = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void Default() {}
    void DrawOn(QPainter& painter);
};

// A frame around one view. Image windows use the frame itself as the top-level
// widget; the main frame adds menus, toolbar and status bar through CMainFrameBase.
class CFrameWnd : public CCmdTarget {
public:
    CFrameWnd();
    ~CFrameWnd() override;

    // Makes the top-level window with `title` and a client area of `rect` (screen
    // coordinates), its view from `context`. Style WS_BORDER gives a caption without
    // a system menu. Returns FALSE when the client cannot be made.
    BOOL Create(const std::string& title, DWORD style, const RECT& rect, CCreateContext* context);
    virtual BOOL PreCreateWindow(CREATESTRUCT&) { return TRUE; }
    // After the window exists, before its view: 0, or -1 to fail the creation.
    virtual int OnCreate(CREATESTRUCT&) { return 0; }
    virtual BOOL OnCreateClient(CCreateContext* context);
    CView* CreateView(CCreateContext* context, UINT id = AFX_IDW_PANE_FIRST);
    void SetActiveView(CView* view, BOOL notify = TRUE);
    CView* GetActiveView() const { return m_pActiveView; }
    void ActivateFrame(int show = -1);
    void ShowWindow(int show = 1);
    void UpdateWindow();
    // Closes the window and deletes this frame and its view (at once for the caller:
    // the objects are gone when the event loop next runs).
    void DestroyWindow();
    // Called when the user closes the window through the window manager; the default
    // destroys it.
    virtual void OnClose() { DestroyWindow(); }
    // Told just before the frame is destroyed.
    std::function<void(CFrameWnd*)> m_onDestroy;
    // Refreshes which of the frame's commands are enabled (the main frame has some).
    virtual void UpdateCommands() {}
    // Told at the end of every UpdateCommands: whatever follows the state the commands
    // show (the panels of the main view) refreshes with them.
    std::function<void()> m_onCommandsUpdated;
    // The name of command `id` as the user knows it ("Define Blocks"); empty when the
    // frame has no such command.
    virtual std::string CommandName(UINT) const { return {}; }
    // The text of the status bar's message pane, where the frame has one.
    virtual void SetMessageText(const std::string&) {}
    // The document of the frame's view.
    CDocument* GetActiveDocument() const;

    QWidget* Widget() const { return m_pWidget; }
    bool OnCmdMsg(UINT id, CmdMode mode, CCmdUI* ui) override;

protected:
    // The main frame supplies its QMainWindow; image frames get a plain top-level widget.
    virtual QWidget* MakeWidget();
    QWidget* m_pWidget = nullptr;
    CView* m_pActiveView = nullptr;
    bool m_bDestroying = false;
    // The whole window's rectangle (frame included) that the main window is to take
    // once it is shown and its frame is known.
    std::optional<QRect> m_frameRect;
};

class CDocTemplate;

class CDocument : public CCmdTarget, public CObject {
public:
    CDocument();
    ~CDocument() override;

    virtual BOOL OnNewDocument();
    virtual BOOL OnOpenDocument(const std::string& path);
    virtual BOOL OnSaveDocument(const std::string& path);
    virtual void OnCloseDocument();
    virtual void DeleteContents() {}
    void Serialize(CArchive&) override {}

    void AddView(CView* view);
    void RemoveView(CView* view);
    const std::vector<CView*>& Views() const { return m_viewList; }
    // Tells every view but `sender` what changed (CView::OnUpdate).
    void UpdateAllViews(CView* sender, int hint = 0);

    void SetTitle(const std::string& title);
    const std::string& GetTitle() const { return m_strTitle; }
    void SetPathName(const std::string& path, BOOL addToRecent = TRUE);
    const std::string& GetPathName() const { return m_strPathName; }
    BOOL IsModified() const { return m_bModified; }
    // Also marks the main window's title ("name* - Korvane" while modified).
    void SetModifiedFlag(BOOL modified = TRUE);
    // Before the document's contents are discarded: when modified, asks whether to
    // save the changes (Save, Discard, Cancel) and saves on Save. False when the user
    // cancelled or the save failed, and nothing may be discarded.
    virtual BOOL SaveModified();
    // Whether the frame `frame` showing this document may close now; asks as
    // SaveModified does.
    virtual BOOL CanCloseFrame(CFrameWnd* frame);
    // After CanCloseFrame refused: whether the frame is to close once the running
    // work has stopped.
    virtual bool CloseWhenIdle() const { return false; }
    // Whether command `id` is off for now whatever its own update handler says (the
    // frame asks for every command it refreshes).
    virtual bool CommandLocked(UINT) const { return false; }

    // Save: to the current path, or through Save As when there is none.
    BOOL DoSave(const std::string& path, BOOL replace = TRUE);
    void OnFileSave();
    void OnFileSaveAs();

    DECLARE_MESSAGE_MAP()

    CDocTemplate* m_pDocTemplate = nullptr;

protected:
    std::string m_strTitle;
    std::string m_strPathName;
    std::vector<CView*> m_viewList;
    BOOL m_bModified = FALSE;
};

// One document type: the makers of its document, frame and view.
class CDocTemplate {
public:
    CDocTemplate(UINT resourceId, std::function<CDocument*()> makeDocument, std::function<CFrameWnd*()> makeFrame,
                 std::function<CView*()> makeView);
    virtual ~CDocTemplate();
    // New (empty path) or open: the document is made with its frame the first time,
    // reused afterwards. Returns null when it fails; the failure has been reported.
    virtual CDocument* OpenDocumentFile(const std::string& path);
    CDocument* Document() const { return m_pOnlyDoc.get(); }
    CFrameWnd* Frame() const { return m_pFrame; }
    void CloseAllDocuments();
    UINT m_nIDResource;
    // What the document's Open and Save As dialogs show: their captions, the filter
    // (CFileDialog's form) and the extension a saved name without one gets.
    std::string m_strOpenTitle;
    std::string m_strSaveAsTitle;
    std::string m_strFilter;
    std::string m_strDefExt;
    // Gives a document's Open (`open`) or Save As dialog its folder kind and, with a
    // template, its caption.
    static void StyleDialog(const CDocTemplate* docTemplate, CFileDialog& dialog, bool open);

private:
    std::function<CDocument*()> m_makeDocument;
    std::function<CFrameWnd*()> m_makeFrame;
    std::function<CView*()> m_makeView;
    std::unique_ptr<CDocument> m_pOnlyDoc;
    CFrameWnd* m_pFrame = nullptr;
};
using CSingleDocTemplate = CDocTemplate;

class CWinApp : public CCmdTarget {
public:
    explicit CWinApp(const char* appName = nullptr);
    ~CWinApp() override;

    // Start-up with the command-line arguments after the program name.
    virtual BOOL InitInstance(const std::vector<std::string>& /*args*/) { return TRUE; }
    virtual int ExitInstance() { return 0; }

    void SetRegistryKey(const std::string& key);
    void LoadStdProfileSettings(int maxRecent = 4);
    void AddDocTemplate(CDocTemplate* docTemplate);
    CDocTemplate* DocTemplate() const { return m_pDocTemplate.get(); }
    // The framework's command line: an optional document to open.
    BOOL ProcessShellCommand(const std::vector<std::string>& args);

    // Recent files: newest first, at most the number given to LoadStdProfileSettings.
    void AddToRecentFileList(const std::string& path);
    const std::vector<std::string>& RecentFiles() const { return m_recentFiles; }

    CDocument* OpenDocumentFile(const std::string& path);
    // The document's SaveModified; true without a document.
    bool SaveModified();
    void OnFileNew();
    void OnFileOpen();
    void OnFilePrintSetup();
    void OnAppExit();
    void OnOpenRecentFile(UINT id);
    void OnUpdateRecentFileMenu(CCmdUI* ui);

    // Asks every frame to refresh which commands are enabled.
    void UpdateCommandUI();

    std::string m_pszAppName;
    std::string m_pszRegistryKey;
    CFrameWnd* m_pMainWnd = nullptr;
    QPrinter* Printer();

    DECLARE_MESSAGE_MAP()

private:
    void SaveRecentFiles() const;
    std::unique_ptr<CDocTemplate> m_pDocTemplate;
    std::vector<std::string> m_recentFiles;
    int m_nMaxRecent = 4;
    std::unique_ptr<QPrinter> m_pPrinter;
};

CWinApp* AfxGetApp();
