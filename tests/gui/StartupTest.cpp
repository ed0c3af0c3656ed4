// Start-up, the main frame's menus, accelerators, toolbar and status bar, and which
// commands are enabled when.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusTipEvent>
#include <QTest>
#include <QToolBar>

#include "Desk.h"
#include "Suites.h"

using namespace gui;

namespace {

// Records the titles of top-level windows in the order they are first shown.
class ShowOrder : public QObject {
public:
    // Each title is listed once, in the order of first showing; a window that is hidden and shown
    // again adds nothing.
    QStringList titles;

protected:
    // Installed on the application object, so it sees the events of every object in the GUI thread
    // before the object itself does.
    bool eventFilter(QObject* object, QEvent* event) override
    {
        // Gives null for receivers that are not widgets, such as timers and actions; the condition
        // below tests for that before calling isWindow().
        auto* widget = qobject_cast<QWidget*>(object);
        // Child widgets get Show events too; isWindow() keeps only top-level windows.
        if (event->type() == QEvent::Show && widget && widget->isWindow() && !titles.contains(ShownTitle(widget)))
            titles << ShownTitle(widget);
        // False lets the event go on to its receiver. Returning true would swallow it, and for an
        // application-wide filter that means every event in the program.
        return false;
    }
};

// One expected entry of a menu. The text is the whole action text: '&' marks the mnemonic and the
// part after the tab names the keys. A separator's text is empty and is not compared.
struct MenuItem {
    UINT id;  // ID_SEPARATOR for a separator
    const char* text;
};

// A menu-bar title with its entries from top to bottom, separators included, since the menu test
// compares position by position.
struct Menu {
    const char* title;
    std::vector<MenuItem> items;
};

// One table feeds three users: the menu test, AllCommands() and Name(). An item added here is
// therefore also checked by commandEnabling, where it must be enabled in every row whose list does
// not name it.
const std::vector<Menu>& ExpectedMenus()
{
    // Built on the first call and kept for the whole run, so the references handed out stay valid.
    static const std::vector<Menu> menus = {
        {"&File",
         {{ID_FILE_NEW, "&New\tCtrl+N"},
          {ID_FILE_OPEN, "&Open...\tCtrl+O"},
          {ID_FILE_SAVE, "&Save\tCtrl+S"},
          {ID_FILE_SAVE_AS, "Save &As..."},
          {ID_SEPARATOR, ""},
          {ID_FILE_PRINT, "&Print...\tCtrl+P"},
          {ID_FILE_PRINT_PREVIEW, "Print Pre&view"},
          {ID_FILE_PRINT_SETUP, "P&rint Setup..."},
          {ID_SEPARATOR, ""},
          {ID_FILE_IMPORT_IMAGE, "&Import Image..."},
          {ID_SEPARATOR, ""},
          {ID_FILE_MRU_FILE1, "Recent File"},
          {ID_SEPARATOR, ""},
          {ID_APP_EXIT, "E&xit\tCtrl+Q"}}},
        {"&Edit",
         {{ID_EDIT_UNDO, "&Undo\tCtrl+Z"},
          {ID_SEPARATOR, ""},
          {ID_EDIT_CUT, "Cu&t\tCtrl+X"},
          {ID_EDIT_COPY, "&Copy\tCtrl+C"},
          {ID_EDIT_PASTE, "&Paste\tCtrl+V"}}},
        {"&View",
         {{ID_VIEW_TOOLBAR, "&Toolbar"},
          {ID_VIEW_STATUS_BAR, "&Status Bar"},
          {ID_VIEW_SHOW_ATTRACTOR, "Show &Attractor"},
          {ID_VIEW_SHOW_IMAGE, "Show &Image"},
          {ID_SEPARATOR, ""},
          {ID_VIEW_ZOOM_IN, "&Zoom In\tCtrl++"},
          {ID_VIEW_ZOOM_OUT, "Zoom &Out\tCtrl+-"},
          {ID_VIEW_CHILD_GRID, "&Child Grid"},
          {ID_VIEW_PARENT_GRID, "&Parent Grid"},
          {ID_SEPARATOR, ""},
          {ID_VIEW_BLOCK_INSPECTOR, "Block I&nspector"},
          {ID_VIEW_TRANSFORM_STATISTICS, "T&ransform Statistics"},

          {ID_SEPARATOR, ""},
          {ID_VIEW_ERROR_MAP, "&Error Map"},
          {ID_VIEW_CONVERGENCE, "Con&vergence Plot"},
          {ID_VIEW_RUNS, "R&uns"}}},
        {"&Image",
         {{ID_IMAGE_LOAD_TARGET, "Load &Target Image..."},
          {ID_IMAGE_LOAD_STARTER, "Load Sta&rter Image..."},
          {ID_SEPARATOR, ""},
          {ID_IMAGE_HORIZ_FLIP, "Horiz. &Flip"},
          {ID_IMAGE_AVERAGE, "&Average"},
          {ID_IMAGE_SAVE, "&Save"},
          {ID_SEPARATOR, ""},
          {ID_IMAGE_SAVE_TARGET_BMP, "Save Target as &BMP..."},
          {ID_IMAGE_SAVE_ATTRACTOR_BMP, "Save Attra&ctor as BMP..."}}},
        {"F&ractal",
         {{ID_FRACTAL_APPLY_TRANSFORM, "&Apply Transform\tCtrl+T"},
          {ID_FRACTAL_FIND_TRANSFORM, "&Find Transform\tCtrl+F"},
          {ID_FRACTAL_FIND_REFINED, "Find &Refined Transform\tCtrl+Shift+F"},
          {ID_FRACTAL_DEFINE_BLOCKS, "&Define Blocks...\tCtrl+B"},
          {ID_SEPARATOR, ""},
          {ID_FRACTAL_CANCEL, "&Cancel Search\tEsc"},
          {ID_SEPARATOR, ""},
          {ID_FRACTAL_APPLY_TEN, "Apply &10 Times"},
          {ID_FRACTAL_APPLY_UNTIL_CONVERGED, "Apply &Until Converged"},

          {ID_SEPARATOR, ""},
          {ID_FRACTAL_COMPRESS_PICTURE, "Com&press Picture..."}}},
        {"&Help", {{ID_APP_ABOUT, "&About Korvane..."}}},
    };
    return menus;
}

// Every command of the menus and the accelerator table.
std::vector<UINT> AllCommands()
{
    // The pane commands stand in no menu and are reached by F6 and Shift+F6, so the loop below
    // would miss them.
    std::vector<UINT> ids{ID_NEXT_PANE, ID_PREV_PANE};
    for (const Menu& menu : ExpectedMenus())
        for (const MenuItem& item : menu.items)
            if (item.id != ID_SEPARATOR)
                ids.push_back(item.id);
    return ids;
}

// What a command is called in the tables below.
QString Name(UINT id)
{
    // The title and the text before the tab lose their '&' and are joined: ID_FILE_NEW, in "&File"
    // with "&New\tCtrl+N", becomes "File>New". Separators share one id and are passed over.
    for (const Menu& menu : ExpectedMenus())
        for (const MenuItem& item : menu.items)
            if (item.id == id && item.id != ID_SEPARATOR)
                return QString(menu.title).remove('&') + ">" + QString(item.text).section('\t', 0, 0).remove('&');
    // An id that no menu holds, such as ID_NEXT_PANE, is shown as its number.
    return QString::number(id);
}

}  // namespace

// Each test starts a Desk of its own, so windows closed or flags set in one test do not reach the
// next. A slot ending in _data supplies the rows for the slot of the same name, which Qt Test runs
// once per row.
class StartupTest : public QObject {
    Q_OBJECT

private slots:
    // Checks the state right after start-up: order of showing, window places and fixed sizes, the
    // values of the new document, and the text each view draws.
    void windowsAppearInOrderAtTheirPlaces()
    {
        ShowOrder order;
        // Must come before Start(), because the windows are shown in there and a later filter
        // would miss them.
        qApp->installEventFilter(&order);
        Desk desk;
        // Kept in a variable because QVERIFY leaves the function on failure; this way the filter
        // is taken off first in either case.
        const bool started = desk.Start();
        qApp->removeEventFilter(&order);
        QVERIFY(started);

        // The whole list is compared, so another order or a further titled window fails. The main
        // window comes last.
        QCOMPARE(order.titles, QStringList({"IFS Attractor", "Target Image", "Untitled - Korvane"}));
        // The rectangle is that of the client area, without caption and frame.
        struct Place {
            QWidget* window;
            QRect client;
        };
        // The target covers x from 100 to 355 and the attractor starts at 366, so the client areas
        // stand side by side with 10 pixels between them.
        for (const Place& p : {Place{desk.AttractorWindow(), {366, 30, 256, 256}},
                               Place{desk.TargetWindow(), {100, 30, 256, 256}}}) {
            QVERIFY(p.window);
            // geometry() leaves the window frame out, unlike frameGeometry(), which is used for
            // the main window at the end of this test.
            QCOMPARE(p.window->geometry(), p.client);
            // With the minimum equal to the maximum the user cannot resize the window, so an image
            // pixel keeps its place in it.
            QCOMPARE(p.window->minimumSize(), QSize(256, 256));
            QCOMPARE(p.window->maximumSize(), QSize(256, 256));
            // A caption, but no system menu and no window buttons.
            const Qt::WindowFlags flags = p.window->windowFlags();
            QVERIFY(flags & Qt::WindowTitleHint);
            QVERIFY(!(flags & (Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint)));
        }
        // The views fill the client areas completely, with nothing taken by a border or scroll
        // bar.
        QCOMPARE(desk.Attractor()->size(), QSize(256, 256));
        QCOMPARE(desk.Target()->size(), QSize(256, 256));
        QVERIFY(desk.frame->Widget()->isVisible());

        // The new document and what the three views show.
        QCOMPARE(desk.doc->m_fTotalError, 0.0f);
        QCOMPARE(desk.doc->m_bFindBestParent, 0);
        QCOMPARE(desk.doc->m_bFindBestOrientation, 0);
        // A level is a power of two: parent level 3 gives 8 blocks a side and child level 5 gives
        // 32, the "8 x 8" and "32 x 32" that RunsTest reads from the Runs table.
        QCOMPARE(desk.doc->m_pIFSM->m_nParentLevel, 3);
        QCOMPARE(desk.doc->m_pIFSM->m_nChildLevel, 5);
        // A view together with the one text it draws when nothing is loaded or calculated.
        struct Prompt {
            CView* view;
            const char* text;
        };
        for (const Prompt& p : {Prompt{desk.view, "Total Error = 0"}, Prompt{desk.Attractor(), "Click to load starter image."},
                                Prompt{desk.Target(), "Click to load target image."}}) {
            const std::vector<Text> texts = p.view == desk.view ? ErrorLines(desk.view) : DrawnTexts(p.view);
            // Comes before texts[0] is touched: QCOMPARE leaves the function on a mismatch, so an
            // empty list is never indexed.
            QCOMPARE(texts.size(), std::size_t(1));
            QCOMPARE(texts[0].text, std::string(p.text));
            QCOMPARE(texts[0].x, 10);
            QCOMPARE(texts[0].y, 10);
        }
        QVERIFY(desk.Messages().empty());
        // The main window's rectangle, frame included, lies below the image windows.
        QCOMPARE(desk.frame->Widget()->frameGeometry(), QRect(95, 291, 400, 200));
    }

    // Walks the real menu bar and the expected table side by side, comparing titles, number of
    // entries, separators, texts and the action behind each entry.
    void menusHoldEveryItemInOrder()
    {
        Desk desk;
        QVERIFY(desk.Start());
        const QList<QAction*> bar = desk.frame->Window()->menuBar()->actions();
        // The casts give QCOMPARE two operands of the same type, since Qt containers count in
        // qsizetype and the standard ones in std::size_t.
        QCOMPARE(bar.size(), qsizetype(ExpectedMenus().size()));
        for (std::size_t m = 0; m < ExpectedMenus().size(); ++m) {
            const Menu& menu = ExpectedMenus()[m];
            QCOMPARE(bar[qsizetype(m)]->text(), QString(menu.title));
            // Hidden actions are left out, so a menu may hold some without upsetting the positions
            // compared below.
            QList<QAction*> shown;
            for (QAction* a : bar[qsizetype(m)]->menu()->actions())
                if (a->isVisible())
                    shown << a;
            // Equal sizes make it valid to index shown with the table's positions in the loop
            // below.
            QCOMPARE(shown.size(), qsizetype(menu.items.size()));
            for (std::size_t i = 0; i < menu.items.size(); ++i) {
                const MenuItem& item = menu.items[i];
                QAction* a = shown[qsizetype(i)];
                // A separator must stand exactly where the table has one; it has no text or
                // command to look at, so the loop then moves on.
                QVERIFY2(a->isSeparator() == (item.id == ID_SEPARATOR), menu.title);
                if (item.id == ID_SEPARATOR)
                    continue;
                QCOMPARE(a->text(), QString(item.text));
                // The menu must hold the same object that Action() returns. Only then do the tests
                // that ask Action() about enabling, check marks and keys also speak for the menu.
                QVERIFY2(desk.frame->Action(item.id) == a, item.text);
            }
        }
    }

    // One row per key sequence, not per command: Undo has two rows, Ctrl+Z and Alt+Backspace, and
    // Zoom In answers both Ctrl++ and Ctrl+=.
    void acceleratorsAreBound_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<uint>("id");
        const struct {
            const char* keys;
            UINT id;
        } table[] = {
            {"Ctrl+N", ID_FILE_NEW},       {"Ctrl+O", ID_FILE_OPEN},        {"Ctrl+S", ID_FILE_SAVE},
            {"Ctrl+P", ID_FILE_PRINT},     {"Ctrl+Z", ID_EDIT_UNDO},        {"Ctrl+X", ID_EDIT_CUT},
            {"Ctrl+C", ID_EDIT_COPY},      {"Ctrl+V", ID_EDIT_PASTE},       {"Alt+Backspace", ID_EDIT_UNDO},
            {"Shift+Del", ID_EDIT_CUT},    {"Ctrl+Ins", ID_EDIT_COPY},      {"Shift+Ins", ID_EDIT_PASTE},
            {"F6", ID_NEXT_PANE},          {"Shift+F6", ID_PREV_PANE},      {"Ctrl+Q", ID_APP_EXIT},
            {"Ctrl+T", ID_FRACTAL_APPLY_TRANSFORM}, {"Ctrl+F", ID_FRACTAL_FIND_TRANSFORM},
            {"Ctrl+Shift+F", ID_FRACTAL_FIND_REFINED}, {"Ctrl+B", ID_FRACTAL_DEFINE_BLOCKS},
            {"Esc", ID_FRACTAL_CANCEL},
            {"Ctrl++", ID_VIEW_ZOOM_IN}, {"Ctrl+=", ID_VIEW_ZOOM_IN}, {"Ctrl+-", ID_VIEW_ZOOM_OUT},
        };
        // The cast matches the column declared as uint; QFETCH reads a value only with its
        // column's exact type.
        for (const auto& row : table)
            QTest::newRow(row.keys) << QString(row.keys) << uint(row.id);
    }
    // Looks at the shortcut lists without pressing keys. A key bound to two commands is an error
    // as well, because Qt treats a shortcut shared by two enabled actions as ambiguous and
    // triggers neither.
    void acceleratorsAreBound()
    {
        QFETCH(QString, keys);
        QFETCH(uint, id);
        Desk desk;
        QVERIFY(desk.Start());
        QAction* action = desk.frame->Action(id);
        QVERIFY(action);
        // Asks for membership, not equality, because a command may have further keys with rows of
        // their own.
        QVERIFY2(action->shortcuts().contains(QKeySequence(keys)), qPrintable(Name(id)));
        // No other command answers the same keys.
        for (UINT other : AllCommands())
            if (other != id)
                QVERIFY2(!desk.frame->Action(other)->shortcuts().contains(QKeySequence(keys)), qPrintable(Name(other)));
    }

    // Sends real key presses to the main window, where acceleratorsAreBound only reads the lists.
    // File > New serves as the probe because reopening a closed window is easy to see.
    void acceleratorRunsItsCommand()
    {
        Desk desk;
        QVERIFY(desk.Start());
        // The target window has to be closed first; with it open, Ctrl+N would leave nothing to
        // tell a handled key from a lost one.
        desk.RunCommand(ID_VIEW_SHOW_IMAGE);
        QVERIFY(!desk.TargetWindow());
        QWidget* window = desk.frame->Widget();
        window->activateWindow();
        // Activation is asynchronous, and Qt matches window shortcuts only in the active window,
        // so keys sent earlier could be lost.
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keySequence(window, QKeySequence("Ctrl+N"));
        QCoreApplication::processEvents();
        QVERIFY2(desk.TargetWindow(), "Ctrl+N (File > New) reopens the closed target window");
        // Cut has no handler: its keys do nothing and show nothing.
        QTest::keySequence(window, QKeySequence("Ctrl+X"));
        QVERIFY(desk.Messages().empty());
    }

    // Compares the toolbar with its table position by position, and checks that each button is the
    // menu's own action, with a tip and an icon.
    void toolbarButtonsAndTooltips()
    {
        Desk desk;
        QVERIFY(desk.Start());
        const struct {
            UINT id;
            const char* tip;
        } expected[] = {{ID_FILE_NEW, "New"},  {ID_FILE_OPEN, "Open"},   {ID_FILE_SAVE, "Save"},
                        {ID_SEPARATOR, ""},    {ID_EDIT_CUT, "Cut"},     {ID_EDIT_COPY, "Copy"},
                        {ID_EDIT_PASTE, "Paste"}, {ID_SEPARATOR, ""},    {ID_FILE_PRINT, "Print"},
                        {ID_APP_ABOUT, "About"}};
        QToolBar* bar = desk.frame->m_toolBar;
        QVERIFY(bar && bar->isVisible());
        QCOMPARE(bar->iconSize(), QSize(16, 15));
        QCOMPARE(desk.frame->Window()->toolBarArea(bar), Qt::TopToolBarArea);
        const QList<QAction*> actions = bar->actions();
        // As in the menu test, the count is settled before actions is indexed.
        QCOMPARE(actions.size(), qsizetype(std::size(expected)));
        for (std::size_t i = 0; i < std::size(expected); ++i) {
            QAction* a = actions[qsizetype(i)];
            QCOMPARE(a->isSeparator(), expected[i].id == ID_SEPARATOR);
            if (expected[i].id == ID_SEPARATOR)
                continue;
            // Because button and menu entry are one action, enabling or disabling the command
            // changes both together.
            QCOMPARE(a, desk.frame->Action(expected[i].id));
            // The tips are texts of their own, not the menu texts: "About" here against "&About
            // Korvane..." in the menu.
            QCOMPARE(a->toolTip(), QString(expected[i].tip));
            QVERIFY2(!a->icon().isNull(), expected[i].tip);
        }
    }

    // An empty prompt is an expectation too: hovering over such a command blanks the pane instead
    // of leaving "Ready" there.
    void statusBarPrompts_data()
    {
        QTest::addColumn<uint>("id");
        QTest::addColumn<QString>("prompt");
        const struct {
            UINT id;
            const char* prompt;
        } table[] = {
            {ID_FRACTAL_FIND_TRANSFORM, "Calculate the parameters to compress the image"},
            {ID_FRACTAL_APPLY_TRANSFORM, ""},
            {ID_VIEW_SHOW_ATTRACTOR, ""},
            {ID_IMAGE_AVERAGE, ""},
            {ID_FRACTAL_DEFINE_BLOCKS, "Define the number of parent and child blocks"},
            {ID_IMAGE_HORIZ_FLIP, "Flip the image about a horizontal line."},
            {ID_IMAGE_SAVE, "Saves image to the file \"ImageOut.bmp\""},
            {ID_FILE_NEW, "Create a new document"},
            {ID_APP_EXIT, "Quit the application; prompts to save documents"},
            {ID_VIEW_STATUS_BAR, "Show or hide the status bar"},
        };
        // Rows are named by Name(), so a failure reads "File>New" instead of a bare number.
        for (const auto& row : table)
            QTest::newRow(qPrintable(Name(row.id))) << uint(row.id) << QString(row.prompt);
    }
    // Follows one hover from "Ready" to the prompt and back, without moving a mouse:
    // showStatusText() sends the window the same status tip event that hovering causes.
    void statusBarPrompts()
    {
        QFETCH(uint, id);
        QFETCH(QString, prompt);
        Desk desk;
        QVERIFY(desk.Start());
        QLabel* pane = desk.frame->MessagePane();
        QVERIFY(pane && pane->isVisible());
        QCOMPARE(pane->text(), QString("Ready"));
        // Hovering over the item shows its prompt; leaving it brings "Ready" back.
        desk.frame->Action(id)->showStatusText(desk.frame->Window());
        // Trimmed, so a command whose prompt is only blank space counts as having none.
        QCOMPARE(pane->text().trimmed(), prompt);
        // The braces matter: with parentheses this line would declare a function named leave. An
        // empty tip is what Qt sends when the pointer leaves an item.
        QStatusTipEvent leave{QString()};
        QCoreApplication::sendEvent(desk.frame->Window(), &leave);
        QCOMPARE(pane->text(), QString("Ready"));
    }

    // Runs each command twice and checks after both runs that the bar's visibility and the menu's
    // check mark agree.
    void barsToggleFromTheViewMenu()
    {
        Desk desk;
        QVERIFY(desk.Start());
        const struct {
            UINT id;
            QWidget* bar;
        } bars[] = {{ID_VIEW_TOOLBAR, desk.frame->m_toolBar}, {ID_VIEW_STATUS_BAR, desk.frame->m_statusBar}};
        for (const auto& b : bars) {
            // The order follows from the start state: both bars begin visible, so the first run
            // hides and the second shows.
            for (bool shown : {false, true}) {
                desk.RunCommand(b.id);
                QCOMPARE(b.bar->isVisible(), shown);
                QCOMPARE(desk.frame->Action(b.id)->isChecked(), shown);
            }
        }
    }

    void aboutBox()
    {
        Desk desk;
        QVERIFY(desk.Start());
        // Filled inside the callback and compared after the command returns, so that a failing
        // check does not leave the function while the dialog is still open.
        QString title;
        QStringList labels;
        // Has to be set up before the command runs: a modal dialog holds RunCommand() until it is
        // closed, and the callback is what closes it.
        WhenModal([&](QDialog* dialog) {
            title = dialog->windowTitle();
            for (QLabel* label : dialog->findChildren<QLabel*>())
                labels << label->text();
            // Presses the button that reads exactly "OK"; this ends the dialog and lets
            // RunCommand() return.
            for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
                if (button->text() == "OK")
                    button->click();
        });
        desk.RunCommand(ID_APP_ABOUT);
        QCOMPARE(title, QString("About Korvane"));
        QVERIFY2(labels.contains("Korvane Version 1.0"), qPrintable(labels.join('|')));
        QVERIFY(!QApplication::activeModalWidget());
    }

    // Which commands are enabled: at start-up, with a window closed (by its toggle or
    // by the window manager), and while a search runs.
    void commandEnabling_data()
    {
        QTest::addColumn<QString>("steps");  // 'A' / 'I' toggle a window, 'a' / 'i' close it
        QTest::addColumn<bool>("recent");    // one document in the recent-file list
        QTest::addColumn<bool>("busy");
        // The complete set: a command not in the list must be enabled. Lists are simply joined and
        // may repeat an id, as needAttractor and needTarget both hold ID_FRACTAL_FIND_TRANSFORM;
        // the test only asks whether an id is contained.
        QTest::addColumn<QList<uint>>("disabled");
        // Copy and the two BMP saves wait for an image, and none is loaded here.
        const QList<uint> always{ID_EDIT_UNDO,  ID_EDIT_CUT,  ID_EDIT_COPY,
                                 ID_EDIT_PASTE, ID_NEXT_PANE, ID_PREV_PANE,
                                 ID_IMAGE_SAVE_TARGET_BMP, ID_IMAGE_SAVE_ATTRACTOR_BMP,
                                 ID_VIEW_ZOOM_OUT};  // the windows start at 1x
        // Left out of the busy rows, which thereby require Cancel Search to be enabled.
        const QList<uint> idle{ID_FRACTAL_CANCEL};  // only a running search can be cancelled
        // The recent-file entry is disabled while the list is empty. The busy rows do not need
        // this list, as theirs already names the entry.
        const QList<uint> noRecent{ID_FILE_MRU_FILE1};
        // Both searches appear here and in needTarget, so closing either window is enough to
        // disable them.
        const QList<uint> needAttractor{ID_FRACTAL_APPLY_TRANSFORM, ID_FRACTAL_FIND_TRANSFORM, ID_FRACTAL_FIND_REFINED,
                                        ID_FRACTAL_APPLY_TEN, ID_FRACTAL_APPLY_UNTIL_CONVERGED};
        const QList<uint> needTarget{ID_FRACTAL_FIND_TRANSFORM, ID_FRACTAL_FIND_REFINED, ID_IMAGE_HORIZ_FLIP,
                                     ID_IMAGE_AVERAGE, ID_IMAGE_SAVE,
                                     // the window they act on when no other was active
                                     ID_VIEW_ZOOM_IN, ID_VIEW_CHILD_GRID, ID_VIEW_PARENT_GRID};
        // What would change the document, the images or the windows under a running search.
        // Viewing commands such as Zoom In and the grids are absent and so must stay enabled.
        const QList<uint> busy{ID_FRACTAL_APPLY_TRANSFORM, ID_FRACTAL_FIND_TRANSFORM, ID_FRACTAL_FIND_REFINED,
                               ID_FRACTAL_DEFINE_BLOCKS,
                               ID_VIEW_SHOW_ATTRACTOR,     ID_VIEW_SHOW_IMAGE,        ID_IMAGE_HORIZ_FLIP,
                               ID_IMAGE_AVERAGE,           ID_IMAGE_SAVE,             ID_FILE_NEW,
                               ID_FILE_OPEN,               ID_FILE_SAVE,              ID_FILE_SAVE_AS,
                               ID_FILE_MRU_FILE1,          ID_IMAGE_LOAD_TARGET,      ID_IMAGE_LOAD_STARTER,
                               ID_FRACTAL_APPLY_TEN,       ID_FRACTAL_APPLY_UNTIL_CONVERGED, ID_FILE_IMPORT_IMAGE};
        QTest::newRow("start-up") << "" << false << false << always + idle + noRecent;
        QTest::newRow("attractor toggled off") << "A" << false << false << always + idle + noRecent + needAttractor;
        // Closing by the window manager must disable the same commands as the toggle, hence the
        // same list as the row above.
        QTest::newRow("attractor closed by the window manager")
            << "a" << false << false << always + idle + noRecent + needAttractor;
        QTest::newRow("target toggled off") << "I" << false << false << always + idle + noRecent + needTarget;
        QTest::newRow("target closed by the window manager") << "i" << false << false << always + idle + noRecent + needTarget;
        QTest::newRow("both closed") << "AI" << false << false << always + idle + noRecent + needAttractor + needTarget;
        // "AIAI" closes both windows and then opens both, which must bring back exactly the
        // start-up state.
        QTest::newRow("both reopened") << "AIAI" << false << false << always + idle + noRecent;
        QTest::newRow("recent file") << "" << true << false << always + idle;
        QTest::newRow("busy") << "" << false << true << always + busy;
        // The recent entry is disabled although the list holds a document, because a search is
        // running.
        QTest::newRow("busy with a recent file") << "" << true << true << always + busy;
    }
    void commandEnabling()
    {
        QFETCH(QString, steps);
        QFETCH(bool, recent);
        QFETCH(bool, busy);
        QFETCH(QList<uint>, disabled);
        // Declared before the Desk and so destroyed after it: the folder outlives the application
        // that saved into it.
        test::TempDir dir;
        Desk desk;
        QVERIFY(desk.Start());
        if (recent) {
            // Given before the command, since the Save As dialog takes its answer while the
            // command runs.
            desk.Answer((dir / "a.kvn").string());
            desk.RunCommand(ID_FILE_SAVE_AS);
            QCOMPARE(desk.app->RecentFiles().size(), std::size_t(1));
        }
        // Upper-case letters go through the commands and lower-case ones through the window
        // itself, so both ways of closing are covered.
        for (QChar step : steps) {
            switch (step.toLatin1()) {
            case 'A': desk.RunCommand(ID_VIEW_SHOW_ATTRACTOR); break;
            case 'I': desk.RunCommand(ID_VIEW_SHOW_IMAGE); break;
            case 'a': desk.AttractorWindow()->close(); break;
            case 'i': desk.TargetWindow()->close(); break;
            }
        }
        // Stands in for a running search by setting the flag alone. It must follow the steps,
        // because a busy document refuses to let its windows close.
        desk.doc->m_bBusy = busy;
        // The flag was changed behind the frame's back, so the enabled states have to be worked
        // out again before they are read.
        desk.frame->UpdateCommands();
        // Tests both directions for each command: a listed one must be disabled and an unlisted
        // one enabled. The failure text names the command and the state found.
        for (UINT id : AllCommands())
            QVERIFY2(desk.Enabled(id) == !disabled.contains(id),
                     qPrintable(Name(id) + (desk.Enabled(id) ? " is enabled" : " is disabled")));
        // Clears the flag so that the Desk is taken down with an idle document.
        desk.doc->m_bBusy = 0;
    }
};

// Only stores the class name and a maker; the test object itself is created when the maker is
// called. The .moc file is included below because the Q_OBJECT class is declared in a source file.
REGISTER_SUITE(StartupTest)
#include "StartupTest.moc"
