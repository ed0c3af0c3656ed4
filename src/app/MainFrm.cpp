// The main frame: the command table, menus, toolbar and status bar.
#include "app/MainFrm.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QMenuBar>
#include <QStatusTipEvent>
#include <QToolButton>
#include <QApplication>

#include "app/CompressWnd.h"
#include "app/Icons.h"
#include "app/Resource.h"

// Builds the main window's menus, toolbar and status bar from one command table and keeps their
// state current. MakeAction creates one QAction per command and stores it in m_actions, which the
// menus, the toolbar, the Cancel button and the recent file list all share, so BuildMenus has to
// run before the rest of OnCreate. A triggered action goes to RunCommand, which sends the command
// through OnCmdMsg and then calls UpdateCommands to ask the handlers again what is enabled and
// checked. Commands the document has locked are stopped in both places.
BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
    ON_COMMAND(ID_VIEW_TOOLBAR, OnViewToolbar)
    ON_UPDATE_COMMAND_UI(ID_VIEW_TOOLBAR, OnUpdateViewToolbar)
    ON_COMMAND(ID_VIEW_STATUS_BAR, OnViewStatusBar)
    ON_UPDATE_COMMAND_UI(ID_VIEW_STATUS_BAR, OnUpdateViewStatusBar)
    ON_COMMAND(ID_FRACTAL_COMPRESS_PICTURE, OnCompressPicture)
END_MESSAGE_MAP()

namespace {

// The main window: status tips go to the message pane (the frame's idle text when
// there is none). Closing it asks the document first: whether to save changes, or
// while a search runs whether to stop it; a close refused for a running search that
// was asked to stop is tried again by the document once the search has ended.
class MainWindow : public QMainWindow {
public:
    explicit MainWindow(CMainFrame* frame) : m_frame(frame) {}

protected:
    bool event(QEvent* e) override
    {
        // Handled here and not passed on, because QMainWindow would show the tip as a temporary
        // status bar message, which hides ordinary widgets such as the message pane.
        if (e->type() == QEvent::StatusTip) {
            const QString tip = static_cast<QStatusTipEvent*>(e)->tip();
            if (m_frame->MessagePane())
                m_frame->MessagePane()->setText(tip.isEmpty() ? m_frame->IdleText() : tip);
            return true;
        }
        return QMainWindow::event(e);
    }
    void closeEvent(QCloseEvent* event) override
    {
        // Ignored from the start, so Qt does not close the window by itself. A refused close
        // simply returns; an accepted one takes the windows down through the document template and
        // then quits.
        event->ignore();
        // Both pointers are kept in locals because m_frame must not be used once CloseAllDocuments
        // has run.
        CWinApp* app = AfxGetApp();
        CDocument* doc = m_frame->GetActiveDocument();
        if (doc && !doc->CanCloseFrame(m_frame))
            return;
        // Closing the document destroys all three windows; the event loop then ends.
        if (app && app->DocTemplate())
            app->DocTemplate()->CloseAllDocuments();
        // RunCommand compares m_pMainWnd with its own frame after each command, so clearing it
        // tells a command that led to this close to touch nothing more.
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
    // Command strings hold the prompt, a line break and the tooltip. From "A\nB" this returns A
    // and Tooltip returns B; from "A" alone this returns A and Tooltip returns nothing.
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

// Gives null when there is no widget yet or it is not a QMainWindow; OnCreate checks for this
// once, before the other uses.
QMainWindow* CMainFrame::Window() const
{
    return qobject_cast<QMainWindow*>(m_pWidget);
}

// The start position puts the window below the two image windows: its top at 291 is 5 pixels under
// the bottom edge, 286, of their rectangles in KorvaneView.cpp.
BOOL CMainFrame::PreCreateWindow(CREATESTRUCT& cs)
{
    cs.x = 95;
    cs.y = 291;
    cs.cx = 400;
    cs.cy = 200;
    return CFrameWnd::PreCreateWindow(cs);
}

// Returns the existing action when the ID is already known and then ignores text. Menu and toolbar
// thus share one action, so enabling or checking it once changes both.
QAction* CMainFrame::MakeAction(UINT id, const char* text)
{
    QAction* action = m_actions.value(id, nullptr);
    if (!action) {
        action = new QAction(QString::fromUtf8(text), m_pWidget);
        // Commands without a prompt show an empty prompt, not "Ready".
        const QString prompt = Prompt(id);
        // MainWindow::event shows the idle text for an empty tip, so a single space is needed to
        // get a blank pane.
        action->setStatusTip(prompt.isEmpty() ? QString(" ") : prompt);
        const QString tip = Tooltip(id);
        if (!tip.isEmpty())
            action->setToolTip(tip);
        // The window is the context object, so the connection ends with it and the lambda cannot
        // run on a frame whose window is gone.
        QObject::connect(action, &QAction::triggered, m_pWidget, [this, id] { RunCommand(id); });
        m_actions.insert(id, action);
        m_pWidget->addAction(action);  // accelerators work without the menu open
    }
    return action;
}

namespace {

// One row of the command table: the command, the menu it appears in (none: only its
// keys), its text there and its keys. The first key is shown after a tab in the item.
struct CommandRow {
    const char* menu;
    UINT id;
    const char* text;
    // May be empty. The list does not own its strings; the rows below are constants at namespace
    // scope, so what they refer to lasts as long as the program.
    std::initializer_list<const char*> keys;
};

constexpr const char* kKeysOnly = nullptr;

// The menus in order, each item once; ID_SEPARATOR rows draw a line.
const CommandRow kCommands[] = {
    {"&File", ID_FILE_NEW, "&New", {"Ctrl+N"}},
    {"&File", ID_FILE_OPEN, "&Open...", {"Ctrl+O"}},
    {"&File", ID_FILE_SAVE, "&Save", {"Ctrl+S"}},
    {"&File", ID_FILE_SAVE_AS, "Save &As...", {}},
    {"&File", ID_SEPARATOR, "", {}},
    {"&File", ID_FILE_PRINT, "&Print...", {"Ctrl+P"}},
    {"&File", ID_FILE_PRINT_PREVIEW, "Print Pre&view", {}},
    {"&File", ID_FILE_PRINT_SETUP, "P&rint Setup...", {}},
    {"&File", ID_SEPARATOR, "", {}},
    {"&File", ID_FILE_IMPORT_IMAGE, "&Import Image...", {}},
    {"&File", ID_SEPARATOR, "", {}},
    {"&File", ID_FILE_MRU_FILE1, "Recent File", {}},
    {"&File", ID_FILE_MRU_FILE2, "Recent File", {}},
    {"&File", ID_FILE_MRU_FILE3, "Recent File", {}},
    {"&File", ID_FILE_MRU_FILE4, "Recent File", {}},
    {"&File", ID_SEPARATOR, "", {}},
    {"&File", ID_APP_EXIT, "E&xit", {"Ctrl+Q"}},
    {"&Edit", ID_EDIT_UNDO, "&Undo", {"Ctrl+Z", "Alt+Backspace"}},
    {"&Edit", ID_SEPARATOR, "", {}},
    {"&Edit", ID_EDIT_CUT, "Cu&t", {"Ctrl+X", "Shift+Del"}},
    {"&Edit", ID_EDIT_COPY, "&Copy", {"Ctrl+C", "Ctrl+Ins"}},
    {"&Edit", ID_EDIT_PASTE, "&Paste", {"Ctrl+V", "Shift+Ins"}},
    {"&View", ID_VIEW_TOOLBAR, "&Toolbar", {}},
    {"&View", ID_VIEW_STATUS_BAR, "&Status Bar", {}},
    {"&View", ID_VIEW_SHOW_ATTRACTOR, "Show &Attractor", {}},
    {"&View", ID_VIEW_SHOW_IMAGE, "Show &Image", {}},
    {"&View", ID_SEPARATOR, "", {}},
    {"&View", ID_VIEW_ZOOM_IN, "&Zoom In", {"Ctrl++", "Ctrl+="}},
    {"&View", ID_VIEW_ZOOM_OUT, "Zoom &Out", {"Ctrl+-"}},
    {"&View", ID_VIEW_CHILD_GRID, "&Child Grid", {}},
    {"&View", ID_VIEW_PARENT_GRID, "&Parent Grid", {}},
    {"&View", ID_SEPARATOR, "", {}},
    {"&View", ID_VIEW_BLOCK_INSPECTOR, "Block I&nspector", {}},
    {"&View", ID_VIEW_TRANSFORM_STATISTICS, "T&ransform Statistics", {}},
    {"&View", ID_SEPARATOR, "", {}},
    {"&View", ID_VIEW_ERROR_MAP, "&Error Map", {}},
    {"&View", ID_VIEW_CONVERGENCE, "Con&vergence Plot", {}},
    {"&View", ID_VIEW_RUNS, "R&uns", {}},
    {"&Image", ID_IMAGE_LOAD_TARGET, "Load &Target Image...", {}},
    {"&Image", ID_IMAGE_LOAD_STARTER, "Load Sta&rter Image...", {}},
    {"&Image", ID_SEPARATOR, "", {}},
    {"&Image", ID_IMAGE_HORIZ_FLIP, "Horiz. &Flip", {}},
    {"&Image", ID_IMAGE_AVERAGE, "&Average", {}},
    {"&Image", ID_IMAGE_SAVE, "&Save", {}},
    {"&Image", ID_SEPARATOR, "", {}},
    {"&Image", ID_IMAGE_SAVE_TARGET_BMP, "Save Target as &BMP...", {}},
    {"&Image", ID_IMAGE_SAVE_ATTRACTOR_BMP, "Save Attra&ctor as BMP...", {}},
    {"F&ractal", ID_FRACTAL_APPLY_TRANSFORM, "&Apply Transform", {"Ctrl+T"}},
    {"F&ractal", ID_FRACTAL_FIND_TRANSFORM, "&Find Transform", {"Ctrl+F"}},
    {"F&ractal", ID_FRACTAL_FIND_REFINED, "Find &Refined Transform", {"Ctrl+Shift+F"}},
    {"F&ractal", ID_FRACTAL_DEFINE_BLOCKS, "&Define Blocks...", {"Ctrl+B"}},
    {"F&ractal", ID_SEPARATOR, "", {}},
    {"F&ractal", ID_FRACTAL_CANCEL, "&Cancel Search", {"Esc"}},
    {"F&ractal", ID_SEPARATOR, "", {}},
    {"F&ractal", ID_FRACTAL_APPLY_TEN, "Apply &10 Times", {}},
    {"F&ractal", ID_FRACTAL_APPLY_UNTIL_CONVERGED, "Apply &Until Converged", {}},
    {"F&ractal", ID_SEPARATOR, "", {}},
    {"F&ractal", ID_FRACTAL_COMPRESS_PICTURE, "Com&press Picture...", {}},
    {"&Help", ID_APP_ABOUT, "&About Korvane...", {}},
    {kKeysOnly, ID_NEXT_PANE, "", {"F6"}},
    {kKeysOnly, ID_PREV_PANE, "", {"Shift+F6"}},
};

}  // namespace

// Walks the table once and starts a new menu whenever the title differs from that of the row
// before. The rows of one menu must therefore stay together, or a second menu with the same title
// appears.
void CMainFrame::BuildMenus()
{
    QMenuBar* bar = Window()->menuBar();
    QMenu* menu = nullptr;
    QString menuTitle;
    for (const CommandRow& row : kCommands) {
        QList<QKeySequence> keys;
        for (const char* key : row.keys)
            keys << QKeySequence(QString::fromLatin1(key));
        QString text = QString::fromUtf8(row.text);
        if (!keys.isEmpty())
            text += '\t' + keys.front().toString(QKeySequence::NativeText);
        // A row without a menu only needs its keys: MakeAction has already added the action to the
        // window, which is enough for the shortcuts to work.
        if (!row.menu) {
            QAction* action = MakeAction(row.id, "");
            action->setShortcuts(keys);
            // The image windows are windows of their own; application scope lets the keys work
            // while one of them is active.
            action->setShortcutContext(Qt::ApplicationShortcut);
            continue;
        }
        if (!menu || menuTitle != QString::fromUtf8(row.menu)) {
            menuTitle = QString::fromUtf8(row.menu);
            menu = bar->addMenu(menuTitle);
            // States are worked out again just before a menu opens, so the user does not see those
            // left over from the last command.
            QObject::connect(menu, &QMenu::aboutToShow, m_pWidget, [this] { UpdateCommands(); });
        }
        // Separators are handled before MakeAction, so they get no entry in m_actions and
        // UpdateCommands never asks about them.
        if (row.id == ID_SEPARATOR) {
            menu->addSeparator();
            continue;
        }
        QAction* action = MakeAction(row.id, text.toUtf8().constData());
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::ApplicationShortcut);
        menu->addAction(action);
    }
    // Comes after the loop because operator[] would insert a null action for a missing ID, which
    // would then be dereferenced. Each ID listed here and below needs a row in kCommands.
    m_actions[ID_VIEW_TOOLBAR]->setCheckable(true);
    m_actions[ID_VIEW_STATUS_BAR]->setCheckable(true);
    m_actions[ID_VIEW_SHOW_ATTRACTOR]->setCheckable(true);
    m_actions[ID_VIEW_SHOW_IMAGE]->setCheckable(true);
    for (UINT id : {ID_VIEW_CHILD_GRID, ID_VIEW_PARENT_GRID, ID_VIEW_BLOCK_INSPECTOR, ID_VIEW_TRANSFORM_STATISTICS,
                    ID_VIEW_ERROR_MAP, ID_VIEW_CONVERGENCE, ID_VIEW_RUNS})
        m_actions[id]->setCheckable(true);
}

int CMainFrame::OnCreate(CREATESTRUCT&)
{
    QMainWindow* window = Window();
    // A result of -1 tells the framework that creation failed.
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
        // An ID without a row in kCommands gives null here, and the next line uses the pointer, so
        // a new toolbar button needs a table row as well.
        QAction* action = m_actions.value(id);
        action->setIcon(ToolbarIcon(id));
        m_toolBar->addAction(action);
    }
    window->addToolBar(Qt::TopToolBarArea, m_toolBar);

    m_statusBar = window->statusBar();
    m_statusBar->setObjectName("AFX_IDW_STATUS_BAR");
    m_pMessage = new QLabel(LoadString(AFX_IDS_IDLEMESSAGE));
    // The stretch factor of 1 gives the message pane all the width that the Cancel button leaves
    // free.
    m_statusBar->addWidget(m_pMessage, 1);
    // No lock-key panes: Qt cannot tell the lock states, and blank panes only cut the
    // prompts short. While a search runs the pane holds its Cancel button.
    m_pCancel = new QToolButton;
    m_pCancel->setObjectName("cancelSearch");
    m_pCancel->setDefaultAction(m_actions.value(ID_FRACTAL_CANCEL));
    m_pCancel->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The button shows the action's icon text, so it reads "Cancel" while the menu item keeps its
    // longer text.
    m_actions.value(ID_FRACTAL_CANCEL)->setIconText("Cancel");
    // Hidden at first; UpdateCommands shows it whenever the cancel command is enabled.
    m_pCancel->setVisible(false);
    m_statusBar->addPermanentWidget(m_pCancel);

    // Takes the first menu of the bar to be the one with the recent files, which holds as long as
    // the File rows come first in kCommands.
    if (AfxGetApp())
        QObject::connect(window->menuBar()->actions().front()->menu(), &QMenu::aboutToShow, window,
                         [this] { RefreshRecentFiles(); });
    RefreshRecentFiles();
    return 0;
}

// Reuses the four fixed actions for the list. With two recent files the first two read "&1 name"
// and "&2 name" and the others are hidden; with none, the first stays visible as the placeholder
// "Recent File".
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
            // The number is filled in first and the file name last, so a percent sign followed by
            // a digit in the name is not taken for a place marker.
            action->setText(QString("&%1 %2").arg(k + 1).arg(QFileInfo(path).fileName()));
            action->setVisible(true);
        } else {
            action->setVisible(false);
        }
    }
}

void CMainFrame::RunCommand(UINT id)
{
    // A command the running work has locked does not run, however it was reached.
    if (const CDocument* doc = GetActiveDocument(); doc && doc->CommandLocked(id))
        return;
    // The frame may be destroyed during this call, which is why the next test uses only the
    // application object and this frame's address.
    OnCmdMsg(id, CmdMode::Execute, nullptr);
    // Exit and a close destroy this frame: then nothing of it may be touched.
    if (!AfxGetApp() || AfxGetApp()->m_pMainWnd != this)
        return;
    UpdateCommands();
}

void CMainFrame::SetMessageText(const std::string& text)
{
    // Kept as well as shown: MainWindow::event puts this text back once a status tip ends.
    m_idleText = QString::fromStdString(text);
    if (m_pMessage)
        m_pMessage->setText(m_idleText);
}

// Turns a menu text back into a plain name: "&Open...\tCtrl+O" loses the part from the tab on,
// then the ampersand, then the dots, and gives "Open". An unknown ID gives an empty string.
std::string CMainFrame::CommandName(UINT id) const
{
    const QAction* action = m_actions.value(id, nullptr);
    if (!action)
        return {};
    QString text = action->text();
    // The shortcut has to go first, because the dots are at the end of the text only after that.
    text = text.left(text.indexOf('\t') < 0 ? text.size() : text.indexOf('\t'));
    text.remove('&');
    if (text.endsWith("..."))
        text.chop(3);
    return text.trimmed().toStdString();
}

// Asks the command handlers about each action in turn. Since the loop walks m_actions itself, an
// update handler must not create new actions.
void CMainFrame::UpdateCommands()
{
    RefreshRecentFiles();
    for (auto it = m_actions.begin(); it != m_actions.end(); ++it) {
        CCmdUI ui(it.key());
        // Counts as updated only if a handler was found and called Enable. One that sets just the
        // check mark, such as OnUpdatePanel in the view, leaves the enabled state to the probe
        // below.
        const bool updated = OnCmdMsg(it.key(), CmdMode::Update, &ui) && ui.m_bEnableChanged;
        // Without an update handler a command is enabled exactly when it has a handler.
        const CDocument* doc = GetActiveDocument();
        // The document's lock overrides both answers: a handler may enable a command, but a locked
        // one still ends up disabled.
        const bool enabled = (updated ? ui.m_bEnabled : OnCmdMsg(it.key(), CmdMode::Probe, nullptr)) &&
                             !(doc && doc->CommandLocked(it.key()));
        it.value()->setEnabled(enabled);
        if (ui.m_bCheckChanged)
            it.value()->setChecked(ui.m_nCheck != 0);
    }
    // Has to follow the loop, since it reads the enabled state the loop has just set for the
    // cancel command.
    if (m_pCancel)
        m_pCancel->setVisible(m_actions.value(ID_FRACTAL_CANCEL)->isEnabled());
    // The main view hooks in here to refresh its inspection panels after each round.
    if (m_onCommandsUpdated)
        m_onCommandsUpdated();
}

// Creates the window on first use and returns the same one afterwards. The main window is passed
// in as its parent.
CompressWnd* CMainFrame::Compressor()
{
    if (!m_pCompress)
        m_pCompress = new CompressWnd(Window());
    return m_pCompress;
}

void CMainFrame::OnCompressPicture()
{
    CompressWnd* window = Compressor();
    // All three calls are needed because the window may be new, hidden, or already open behind
    // another one.
    window->show();
    window->raise();
    window->activateWindow();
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
    // isHidden tells whether the bar itself was hidden, so the mark stays on when the bar is out
    // of sight only because its window is not showing. The null test covers a call before OnCreate
    // has made the bar.
    ui->SetCheck(m_toolBar && !m_toolBar->isHidden());
}

void CMainFrame::OnUpdateViewStatusBar(CCmdUI* ui)
{
    ui->SetCheck(m_statusBar && !m_statusBar->isHidden());
}
