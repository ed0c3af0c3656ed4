#include "app/MainFrm.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QMenuBar>
#include <QStatusTipEvent>
#include <QApplication>

#include "app/Icons.h"
#include "app/KorvaneDoc.h"
#include "app/Resource.h"

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
    ON_COMMAND(ID_VIEW_TOOLBAR, OnViewToolbar)
    ON_UPDATE_COMMAND_UI(ID_VIEW_TOOLBAR, OnUpdateViewToolbar)
    ON_COMMAND(ID_VIEW_STATUS_BAR, OnViewStatusBar)
    ON_UPDATE_COMMAND_UI(ID_VIEW_STATUS_BAR, OnUpdateViewStatusBar)
END_MESSAGE_MAP()

namespace {

// The main window: status tips go to the message pane ("Ready" when there is none).
// Closing it asks the document first: whether to save changes, or while a search runs
// whether to stop it (the window then closes once the search has stopped).
class MainWindow : public QMainWindow {
public:
    explicit MainWindow(CMainFrame* frame) : m_frame(frame) {}
    bool m_bCloseWhenIdle = false;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::StatusTip) {
            const QString tip = static_cast<QStatusTipEvent*>(e)->tip();
            if (m_frame->MessagePane())
                m_frame->MessagePane()->setText(tip.isEmpty() ? QString(LoadString(AFX_IDS_IDLEMESSAGE)) : tip);
            return true;
        }
        return QMainWindow::event(e);
    }
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        CWinApp* app = AfxGetApp();
        auto* doc = app && app->DocTemplate() ? static_cast<CKorvaneDoc*>(app->DocTemplate()->Document()) : nullptr;
        if (doc && doc->m_bBusy) {
            // Asked whether to stop the search; the window closes once it has stopped.
            if (doc->CanCloseFrame(m_frame))
                m_bCloseWhenIdle = true;
            return;
        }
        if (doc && !doc->CanCloseFrame(m_frame))
            return;
        // Closing the document destroys all three windows; the event loop then ends.
        if (app && app->DocTemplate())
            app->DocTemplate()->CloseAllDocuments();
        if (app)
            app->m_pMainWnd = nullptr;
        QCoreApplication::quit();
    }

private:
    CMainFrame* m_frame;
};

// The prompt of a command: the text before the line break of its string.
QString Prompt(UINT id)
{
    const QString s = QString::fromUtf8(LoadString(id));
    return s.section('\n', 0, 0);
}

QString Tooltip(UINT id)
{
    const QString s = QString::fromUtf8(LoadString(id));
    return s.contains('\n') ? s.section('\n', 1, 1) : QString();
}

}  // namespace

CMainFrame::CMainFrame() = default;
CMainFrame::~CMainFrame() = default;

QWidget* CMainFrame::MakeWidget()
{
    auto* window = new MainWindow(this);
    window->setWindowIcon(MainIcon());
    return window;
}

QMainWindow* CMainFrame::Window() const
{
    return qobject_cast<QMainWindow*>(m_pWidget);
}

BOOL CMainFrame::PreCreateWindow(CREATESTRUCT& cs)
{
    cs.x = 95;
    cs.y = 291;
    cs.cx = 400;
    cs.cy = 200;
    return CFrameWnd::PreCreateWindow(cs);
}

QAction* CMainFrame::MakeAction(UINT id, const char* text)
{
    QAction* action = m_actions.value(id, nullptr);
    if (!action) {
        action = new QAction(QString::fromUtf8(text), m_pWidget);
        // Commands without a prompt show an empty prompt, not "Ready".
        const QString prompt = Prompt(id);
        action->setStatusTip(prompt.isEmpty() ? QString(" ") : prompt);
        const QString tip = Tooltip(id);
        if (!tip.isEmpty())
            action->setToolTip(tip);
        QObject::connect(action, &QAction::triggered, m_pWidget, [this, id] { RunCommand(id); });
        m_actions.insert(id, action);
        m_pWidget->addAction(action);  // accelerators work without the menu open
    }
    return action;
}

void CMainFrame::BuildMenus()
{
    QMenuBar* bar = Window()->menuBar();
    struct Item {
        UINT id;
        const char* text;
    };
    auto addMenu = [&](const char* title, std::initializer_list<Item> items) {
        QMenu* menu = bar->addMenu(QString::fromUtf8(title));
        for (const Item& item : items) {
            if (item.id == ID_SEPARATOR)
                menu->addSeparator();
            else
                menu->addAction(MakeAction(item.id, item.text));
        }
        QObject::connect(menu, &QMenu::aboutToShow, m_pWidget, [this] { UpdateCommands(); });
        return menu;
    };
    QMenu* file = addMenu("&File", {{ID_FILE_NEW, "&New\tCtrl+N"},
                                    {ID_FILE_OPEN, "&Open...\tCtrl+O"},
                                    {ID_FILE_SAVE, "&Save\tCtrl+S"},
                                    {ID_FILE_SAVE_AS, "Save &As..."},
                                    {ID_SEPARATOR, ""},
                                    {ID_FILE_PRINT, "&Print...\tCtrl+P"},
                                    {ID_FILE_PRINT_PREVIEW, "Print Pre&view"},
                                    {ID_FILE_PRINT_SETUP, "P&rint Setup..."},
                                    {ID_SEPARATOR, ""}});
    for (UINT id = ID_FILE_MRU_FILE1; id <= ID_FILE_MRU_FILE4; ++id)
        file->addAction(MakeAction(id, "Recent File"));
    file->addSeparator();
    file->addAction(MakeAction(ID_APP_EXIT, "E&xit"));
    addMenu("&Edit", {{ID_EDIT_UNDO, "&Undo\tCtrl+Z"},
                      {ID_SEPARATOR, ""},
                      {ID_EDIT_CUT, "Cu&t\tCtrl+X"},
                      {ID_EDIT_COPY, "&Copy\tCtrl+C"},
                      {ID_EDIT_PASTE, "&Paste\tCtrl+V"}});
    addMenu("&View", {{ID_VIEW_TOOLBAR, "&Toolbar"},
                      {ID_VIEW_STATUS_BAR, "&Status Bar"},
                      {ID_VIEW_SHOW_ATTRACTOR, "Show Attractor"},
                      {ID_VIEW_SHOW_IMAGE, "Show Image"}});
    addMenu("Image", {{ID_IMAGE_HORIZ_FLIP, "Horiz. Flip"}, {ID_IMAGE_AVERAGE, "Average"}, {ID_IMAGE_SAVE, "Save"}});
    addMenu("Fractal", {{ID_FRACTAL_APPLY_TRANSFORM, "Apply Transform"},
                        {ID_FRACTAL_FIND_TRANSFORM, "Find Transform"},
                        {ID_FRACTAL_FIND_REFINED, "Find Refined Transform"},
                        {ID_FRACTAL_DEFINE_BLOCKS, "Define Blocks"}});
    addMenu("&Help", {{ID_APP_ABOUT, "&About Korvane..."}});

    m_actions[ID_VIEW_TOOLBAR]->setCheckable(true);
    m_actions[ID_VIEW_STATUS_BAR]->setCheckable(true);

    // The accelerator table.
    struct Keys {
        UINT id;
        QList<QKeySequence> keys;
    };
    const Keys keys[] = {
        {ID_FILE_NEW, {QKeySequence("Ctrl+N")}},
        {ID_FILE_OPEN, {QKeySequence("Ctrl+O")}},
        {ID_FILE_SAVE, {QKeySequence("Ctrl+S")}},
        {ID_FILE_PRINT, {QKeySequence("Ctrl+P")}},
        {ID_EDIT_UNDO, {QKeySequence("Ctrl+Z"), QKeySequence("Alt+Backspace")}},
        {ID_EDIT_CUT, {QKeySequence("Ctrl+X"), QKeySequence("Shift+Del")}},
        {ID_EDIT_COPY, {QKeySequence("Ctrl+C"), QKeySequence("Ctrl+Ins")}},
        {ID_EDIT_PASTE, {QKeySequence("Ctrl+V"), QKeySequence("Shift+Ins")}},
        {ID_NEXT_PANE, {QKeySequence("F6")}},
        {ID_PREV_PANE, {QKeySequence("Shift+F6")}},
    };
    for (const Keys& k : keys) {
        QAction* action = MakeAction(k.id, "");
        action->setShortcuts(k.keys);
        action->setShortcutContext(Qt::ApplicationShortcut);
    }
}

int CMainFrame::OnCreate(CREATESTRUCT&)
{
    QMainWindow* window = Window();
    if (!window)
        return -1;
    BuildMenus();

    m_toolBar = new QToolBar("Standard", window);
    m_toolBar->setObjectName("AFX_IDW_TOOLBAR");
    m_toolBar->setIconSize(QSize(16, 15));
    const UINT buttons[] = {ID_FILE_NEW,   ID_FILE_OPEN, ID_FILE_SAVE,  ID_SEPARATOR,  ID_EDIT_CUT,
                            ID_EDIT_COPY,  ID_EDIT_PASTE, ID_SEPARATOR, ID_FILE_PRINT, ID_APP_ABOUT};
    for (UINT id : buttons) {
        if (id == ID_SEPARATOR) {
            m_toolBar->addSeparator();
            continue;
        }
        QAction* action = m_actions.value(id);
        action->setIcon(ToolbarIcon(id));
        m_toolBar->addAction(action);
    }
    window->addToolBar(Qt::TopToolBarArea, m_toolBar);

    m_statusBar = window->statusBar();
    m_statusBar->setObjectName("AFX_IDW_STATUS_BAR");
    m_pMessage = new QLabel(LoadString(AFX_IDS_IDLEMESSAGE));
    m_statusBar->addWidget(m_pMessage, 1);
    // The lock-key indicators; their state is not known to us, so they stay blank.
    for (UINT id : {ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL}) {
        auto* pane = new QLabel;
        pane->setObjectName(LoadString(id));
        pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(LoadString(id)) + 8);
        pane->setFrameShape(QFrame::Panel);
        pane->setFrameShadow(QFrame::Sunken);
        m_statusBar->addPermanentWidget(pane);
    }

    if (CWinApp* app = AfxGetApp()) {
        QObject::connect(window->menuBar()->actions().front()->menu(), &QMenu::aboutToShow, window,
                         [this] { RefreshRecentFiles(); });
        (void)app;
    }
    RefreshRecentFiles();
    return 0;
}

void CMainFrame::RefreshRecentFiles()
{
    CWinApp* app = AfxGetApp();
    const std::size_t count = app ? app->RecentFiles().size() : 0;
    for (UINT id = ID_FILE_MRU_FILE1; id <= ID_FILE_MRU_FILE4; ++id) {
        QAction* action = m_actions.value(id);
        const std::size_t k = id - ID_FILE_MRU_FILE1;
        if (count == 0) {
            action->setText("Recent File");
            action->setVisible(k == 0);
        } else if (k < count) {
            const QString path = QString::fromStdString(app->RecentFiles()[k]);
            action->setText(QString("&%1 %2").arg(k + 1).arg(QFileInfo(path).fileName()));
            action->setVisible(true);
        } else {
            action->setVisible(false);
        }
    }
}

void CMainFrame::RunCommand(UINT id)
{
    OnCmdMsg(id, CmdMode::Execute, nullptr);
    // Exit (or a close the command asked for) may have destroyed this frame.
    if (!AfxGetApp() || AfxGetApp()->m_pMainWnd != this)
        return;
    UpdateCommands();
    auto* window = static_cast<MainWindow*>(Window());
    CWinApp* app = AfxGetApp();
    auto* doc = app && app->DocTemplate() ? static_cast<CKorvaneDoc*>(app->DocTemplate()->Document()) : nullptr;
    if (window && window->m_bCloseWhenIdle && doc && !doc->m_bBusy) {
        window->m_bCloseWhenIdle = false;
        window->close();
    }
}

std::string CMainFrame::CommandName(UINT id) const
{
    const QAction* action = m_actions.value(id, nullptr);
    if (!action)
        return {};
    QString text = action->text();
    text = text.left(text.indexOf('\t') < 0 ? text.size() : text.indexOf('\t'));
    text.remove('&');
    if (text.endsWith("..."))
        text.chop(3);
    return text.trimmed().toStdString();
}

void CMainFrame::UpdateCommands()
{
    RefreshRecentFiles();
    for (auto it = m_actions.begin(); it != m_actions.end(); ++it) {
        CCmdUI ui(it.key());
        const bool updated = OnCmdMsg(it.key(), CmdMode::Update, &ui) && ui.m_bEnableChanged;
        // Without an update handler a command is enabled exactly when it has a handler.
        const bool enabled = updated ? ui.m_bEnabled : OnCmdMsg(it.key(), CmdMode::Probe, nullptr);
        it.value()->setEnabled(enabled);
        if (ui.m_bCheckChanged)
            it.value()->setChecked(ui.m_nCheck != 0);
    }
}

void CMainFrame::OnViewToolbar()
{
    m_toolBar->setVisible(!m_toolBar->isVisible());
}

void CMainFrame::OnViewStatusBar()
{
    m_statusBar->setVisible(!m_statusBar->isVisible());
}

void CMainFrame::OnUpdateViewToolbar(CCmdUI* ui)
{
    ui->SetCheck(m_toolBar && !m_toolBar->isHidden());
}

void CMainFrame::OnUpdateViewStatusBar(CCmdUI* ui)
{
    ui->SetCheck(m_statusBar && !m_statusBar->isHidden());
}
