// What the desktop tells the user: the search's state in the status bar and its
// Cancel, the figures of the transform, the status panes, the refusals, and the keys
// and menu items that make the mouse unnecessary.
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "Desk.h"
#include "Suites.h"
#include "coding/DecodeIteration.h"
#include "coding/Quality.h"
#include "coding/Search.h"
#include "image/BmpWrite.h"
#include "platform/MessageBox.h"

using namespace gui;

namespace {

// Records every message box with its type, in place of the desk's recorder.
class TypedMessages {
public:
    // Puts a recorder in as the message sink and keeps the one it displaces, which the destructor
    // puts back. It has to be created after Desk::Start, so that the desk's recorder is the one
    // displaced, and it must end before the desk does; a local declared after the Desk gives both.
    // The lambda holds this, which is why copying is deleted.
    TypedMessages()
    {
        // Each box is answered with IDOK at once, so the code under test goes on without anyone to
        // click.
        m_previous = SetMessageSink([this](const std::string& text, UINT type) {
            boxes.push_back({text, type});
            return IDOK;
        });
    }
    ~TypedMessages() { SetMessageSink(m_previous); }
    TypedMessages(const TypedMessages&) = delete;
    TypedMessages& operator=(const TypedMessages&) = delete;

    struct Box {
        std::string text;
        UINT type;
    };
    std::vector<Box> boxes;

private:
    // The sink that was in force at construction.
    MessageSink m_previous;
};

// Counts the places where part begins in text, overlapping ones included: "aaa" holds "aa" twice,
// at 0 and at 1.
int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    // The search goes on one character after the last hit, not after its end; std::string::npos
    // ends the loop.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

}  // namespace

// Drives the whole desktop through a Desk and reads back what the user would see. Qt Test runs a
// slot once for each row that the slot of the same name ending in _data adds, and QFETCH picks up
// the row's values by column name. Each test starts a Desk of its own, so none depends on the
// order of the slots or on what another left behind. File names and replies are handed to the desk
// before the command that asks for them, because that command does not return until its dialog or
// box has been answered.
class FeedbackTest : public QObject {
    Q_OBJECT

private slots:
    // A search long enough to be caught running, stopped by each way of cancelling:
    // the status bar said how far it was, and the transform, the total error and the
    // figures are those from before it.
    void cancelKeepsThePreviousTransform_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("menu item") << "menu";
        QTest::newRow("status bar button") << "button";
        QTest::newRow("Esc") << "key";
    }
    void cancelKeepsThePreviousTransform()
    {
        QFETCH(QString, how);
        Desk desk;
        QVERIFY(desk.Start());
        CIFSM& model = *desk.doc->m_pIFSM;
        // 2 x 2 child blocks against every 2 x 2 parent block: the slowest grid of the
        // search, tens of milliseconds even on every core.
        model.m_nParentLevel = 7;
        // Level n cuts the 256 pixels of a side into 2^n blocks, so level 7 gives 128 x 128 =
        // 16384 blocks of 2 x 2 pixels. The levels take effect with RebuildGrid, so both are set
        // before it.
        model.m_nChildLevel = 7;
        QVERIFY(model.RebuildGrid());
        desk.doc->m_bFindBestParent = 1;
        desk.doc->m_bFindBestOrientation = 1;
        // A value set by hand, so that the check after the cancel can tell the old error from one
        // the search wrote.
        desk.doc->m_fTotalError = 12.9f;
        desk.ClickLoad(desk.Target(), Sample("camera.bmp"));
        // Taken after the grid and the target are in place and before the search starts: this is
        // the state the cancel has to bring back.
        const std::vector<BYTE> before = ModelBytes(model);
        const std::vector<Text> figuresBefore = FigureTexts(desk.view);
        QWidget* window = desk.frame->Widget();
        window->activateWindow();
        // Esc reaches its shortcut only in an active window, and activation is asynchronous, so
        // the test waits for it.
        QVERIFY(QTest::qWaitForWindowActive(window));

        auto* button = desk.frame->Window()->findChild<QToolButton*>("cancelSearch");
        QVERIFY(button);
        // The button exists all the time and is merely hidden while no search runs.
        QVERIFY(!button->isVisible());
        QString statusWhileBusy;
        bool buttonShown = false;
        bool acted = false;
        QTimer poll;
        // An interval of 0 fires whenever the event loop has nothing else to do. The search is
        // started by RunCommand further down, so the poll gets its turns from the events handled
        // while that command is under way.
        poll.setInterval(0);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // Waits for a progress of at least 1, so that the cancel meets a search that is truly
            // under way and the status bar has had a figure to show.
            if (acted || !desk.doc->m_bBusy || desk.doc->m_nProgress < 1)
                return;
            // Set before cancelling, so that events handled during the cancel cannot bring the
            // poll here a second time.
            acted = true;
            // Text and button are read before the cancel, since it returns the pane to Ready and
            // hides the button. They are checked after the command, because a failing QVERIFY in
            // here would leave only the lambda.
            statusWhileBusy = desk.frame->MessagePane()->text();
            buttonShown = button->isVisible() && button->isEnabled();
            if (how == "menu")
                desk.frame->Action(ID_FRACTAL_CANCEL)->trigger();
            else if (how == "button")
                button->click();
            else
                QTest::keyClick(window, Qt::Key_Escape);
        });
        poll.start();
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
        poll.stop();

        // A search that finished first would make the checks below say nothing about cancelling,
        // so that counts as a failure.
        QVERIFY2(acted, "the search ended before it could be cancelled");
        QVERIFY2(statusWhileBusy.startsWith(QString::fromUtf8("Searching\u2026 ")) && statusWhileBusy.endsWith(" %"),
                 qPrintable(statusWhileBusy));
        QVERIFY(buttonShown);
        // The serialised model is compared byte for byte, so a single block changed by the
        // interrupted search would show.
        QVERIFY(ModelBytes(model) == before);
        QCOMPARE(desk.doc->m_fTotalError, 12.9f);
        QVERIFY(!desk.doc->m_collagePsnr);
        QCOMPARE(desk.doc->m_bBusy, 0);
        QVERIFY(desk.Messages().empty());
        QCOMPARE(desk.frame->MessagePane()->text(), QString("Ready"));
        QVERIFY(!button->isVisible());
        QVERIFY(!desk.Enabled(ID_FRACTAL_CANCEL));
        QVERIFY(desk.Enabled(ID_FRACTAL_FIND_TRANSFORM));
        QCOMPARE(FigureTexts(desk.view).size(), figuresBefore.size());
        for (std::size_t i = 0; i < figuresBefore.size(); ++i)
            QCOMPARE(FigureTexts(desk.view)[i].text, figuresBefore[i].text);
    }

    // The figures under the Part's lines, for grids from the coarsest to the finest.
    void figuresOfTheGrid_data()
    {
        QTest::addColumn<int>("parentLevel");
        QTest::addColumn<int>("childLevel");
        QTest::addColumn<QString>("grid");
        QTest::addColumn<QString>("size");
        // The rows fit 8 bytes plus 11 for each child block. Level 5 has 32 x 32 = 1024 blocks:
        // 1024 * 11 + 8 = 11272 bytes, 11272 * 8 / 65536 = 1.38 bits per pixel, and 65536 / 11272
        // = 5.81 to one.
        QTest::newRow("default") << 3 << 5 << "Blocks 8 x 8 px, parents 32 x 32 px" << "11272 bytes, 1.38 bpp, 5.81 : 1";
        QTest::newRow("one block") << 0 << 0 << "Blocks 256 x 256 px, parents 256 x 256 px"
                                   << "19 bytes, 0.00 bpp, 3449.26 : 1";
        QTest::newRow("finest") << 2 << 8 << "Blocks 1 x 1 px, parents 64 x 64 px" << "720904 bytes, 88.00 bpp, 0.09 : 1";
    }
    void figuresOfTheGrid()
    {
        QFETCH(int, parentLevel);
        QFETCH(int, childLevel);
        QFETCH(QString, grid);
        QFETCH(QString, size);
        Desk desk;
        QVERIFY(desk.Start());
        CIFSM& model = *desk.doc->m_pIFSM;
        model.m_nParentLevel = parentLevel;
        model.m_nChildLevel = childLevel;
        QVERIFY(model.RebuildGrid());
        // Holds the row itself against the model: the first word of the size text, 11272 in the
        // default row, must be the length of the serialised transform.
        QCOMPARE(std::size_t(QString(size).section(' ', 0, 0).toULongLong()), ModelBytes(model).size());
        const std::vector<Text> figures = FigureTexts(desk.view);
        QCOMPARE(figures.size(), std::size_t(2));
        QCOMPARE(QString::fromStdString(figures[0].text), grid);
        QCOMPARE(QString::fromStdString(figures[1].text), size);
        // The y values grow downwards, so this puts both figures below the last error line, in
        // order.
        QVERIFY(figures[0].y > ErrorLines(desk.view).back().y && figures[1].y > figures[0].y);
    }

    // After a search the figures add the PSNR of one collage step against the target;
    // a transform replaced by Define Blocks or by opening a document drops it.
    void collagePsnrAfterASearch_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("kept") << "";
        QTest::newRow("define blocks") << "define";
        QTest::newRow("open") << "open";
    }
    void collagePsnrAfterASearch()
    {
        QFETCH(QString, then);
        test::TempDir dir;
        Desk desk;
        QVERIFY(desk.Start());
        // Saves the transform from before the search, so that the "open" row has a document to go
        // back to.
        desk.Answer((dir / "before.ifs").string());
        desk.RunCommand(ID_FILE_SAVE_AS);
        desk.ClickLoad(desk.Target(), Sample("camera.bmp"));
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);

        CDib image;
        QVERIFY(LoadFile(image, Sample("camera.bmp")));
        // Repeats the search outside the desktop on a fresh model with the default levels 3 and 5.
        // One decoding step from the target gives the collage, and its PSNR is formatted as the
        // view should show it: 30 would give ", collage PSNR 30.00 dB".
        std::unique_ptr<CIFSM> reference = FreshModel(3, 5);
        QVERIFY(FindTransform(*reference, image, {}).ok);
        CDib collage;
        MakeBlankImage(collage, 0);
        QVERIFY(DecodeIteration(*reference, image, collage));
        char expected[64];
        std::snprintf(expected, sizeof expected, ", collage PSNR %.2f dB", Psnr(collage, image));
        const std::string line = FigureTexts(desk.view).at(1).text;
        // The length is compared first, so that the subtraction cannot wrap below zero; the strict
        // comparison also demands the size figures in front of the PSNR.
        QVERIFY2(line.size() > std::strlen(expected) && line.substr(line.size() - std::strlen(expected)) == expected,
                 line.c_str());

        if (then == "define") {
            // Accepting the dialog with its values untouched is enough to replace the transform.
            WhenModal([](QDialog* dialog) { dialog->accept(); });
            desk.RunCommand(ID_FRACTAL_DEFINE_BLOCKS);
        } else if (then == "open") {
            desk.Answer((dir / "before.ifs").string());
            desk.Reply(IDNO);  // the search's transform is not saved
            desk.RunCommand(ID_FILE_OPEN);
        }
        // The row with an empty step checks that the PSNR stays, the other two that it goes.
        const bool kept = then.isEmpty();
        QCOMPARE(FigureTexts(desk.view).at(1).text.find("collage") != std::string::npos, kept);
    }

    // No blank lock-key panes; every command's prompt fits the message pane of the
    // main window at its starting size.
    void promptsFitTheStatusBar()
    {
        Desk desk;
        QVERIFY(desk.Start());
        for (const char* pane : {"CAP", "NUM", "SCRL"})
            QVERIFY2(!desk.frame->m_statusBar->findChild<QLabel*>(pane), pane);
        QLabel* message = desk.frame->MessagePane();
        // The width without the label's frame and margins, which is what the text really gets.
        const int room = message->contentsRect().width();
        QVERIFY(room > 0);
        const QFontMetrics metrics(message->font());
        for (QAction* action : desk.frame->Widget()->actions()) {
            const QString tip = action->statusTip();
            // An action without a prompt measures 0 and passes. On failure the message gives the
            // prompt, its width and the room there is.
            QVERIFY2(metrics.horizontalAdvance(tip) <= room,
                     qPrintable(QString("%1 (%2 of %3 pixels)").arg(tip).arg(metrics.horizontalAdvance(tip)).arg(room)));
        }
    }

    // Every refusal is a warning, names its requirement at most once and says where
    // to click next.
    void refusalsSayWhatToDoNext_data()
    {
        QTest::addColumn<QString>("target");   // file loaded into the target window first
        QTest::addColumn<QString>("starter");  // and into the attractor window
        QTest::addColumn<uint>("command");     // 0: the load itself is refused
        QTest::addColumn<QString>("next");
        const QString targetHint = "Click into the Target Image window to load";
        const QString starterHint = "Click into the IFS Attractor window to load";
        // This row has no hint to look for: every string contains the empty one, so only the
        // warning type and the count are checked.
        QTest::newRow("read error") << "broken" << "" << 0u << "";
        QTest::newRow("find without a target") << "" << "" << uint(ID_FRACTAL_FIND_TRANSFORM) << targetHint;
        QTest::newRow("find on a small target") << "small" << "" << uint(ID_FRACTAL_FIND_TRANSFORM) << targetHint;
        QTest::newRow("refined on a small target") << "small" << "" << uint(ID_FRACTAL_FIND_REFINED) << targetHint;
        QTest::newRow("flip without a target") << "" << "" << uint(ID_IMAGE_HORIZ_FLIP) << targetHint;
        QTest::newRow("average on a small target") << "small" << "" << uint(ID_IMAGE_AVERAGE) << targetHint;
        QTest::newRow("save without a target") << "" << "" << uint(ID_IMAGE_SAVE) << targetHint;
        QTest::newRow("apply on a small starter") << "" << "small" << uint(ID_FRACTAL_APPLY_TRANSFORM) << starterHint;
    }
    void refusalsSayWhatToDoNext()
    {
        QFETCH(QString, target);
        QFETCH(QString, starter);
        QFETCH(uint, command);
        QFETCH(QString, next);
        test::TempDir dir;
        // The broken file has the BMP signature and ends two bytes later, so it fails while being
        // read. The small one is a readable BMP of 16 x 16 and is refused only when a command
        // needs the coder's size.
        test::WriteFileBytes(dir / "broken", {'B', 'M', 0, 0});
        test::WriteFileBytes(dir / "small", GrayBmp(16, 16));
        Desk desk;
        QVERIFY(desk.Start());
        // Comes after Start so that it takes over from the desk's own recorder, which does not
        // keep the type.
        TypedMessages messages;
        if (!target.isEmpty())
            desk.ClickLoad(desk.Target(), (dir / target.toStdString()).string());
        if (!starter.isEmpty())
            desk.ClickLoad(desk.Attractor(), (dir / starter.toStdString()).string());
        if (command)
            desk.RunCommand(command);
        // Exactly one box: loading the small file has to be silent, and the command must not
        // complain twice.
        QCOMPARE(messages.boxes.size(), std::size_t(1));
        const TypedMessages::Box& box = messages.boxes.front();
        // The icon types share bits: MB_ICONHAND is 0x10 and MB_ICONEXCLAMATION 0x30. The masked
        // value is therefore compared with the whole constant, as a test for non-zero would let an
        // error box pass.
        QCOMPARE(box.type & MB_ICONEXCLAMATION, MB_ICONEXCLAMATION);
        QVERIFY2(QString::fromStdString(box.text).contains(next), box.text.c_str());
        QVERIFY2(Count(box.text, "256 x 256") <= 1, box.text.c_str());
    }

    // The menu items load the images as a click does, opening a closed window first.
    void loadItemsWorkAsAClick_data()
    {
        QTest::addColumn<uint>("command");
        QTest::addColumn<bool>("closedFirst");
        QTest::newRow("target") << uint(ID_IMAGE_LOAD_TARGET) << false;
        QTest::newRow("target, window closed") << uint(ID_IMAGE_LOAD_TARGET) << true;
        QTest::newRow("starter") << uint(ID_IMAGE_LOAD_STARTER) << false;
        QTest::newRow("starter, window closed") << uint(ID_IMAGE_LOAD_STARTER) << true;
    }
    void loadItemsWorkAsAClick()
    {
        QFETCH(uint, command);
        QFETCH(bool, closedFirst);
        const bool forTarget = command == ID_IMAGE_LOAD_TARGET;
        Desk desk;
        QVERIFY(desk.Start());
        // The Show commands toggle, so on a window that is open they close it.
        if (closedFirst)
            desk.RunCommand(forTarget ? ID_VIEW_SHOW_IMAGE : ID_VIEW_SHOW_ATTRACTOR);
        // Makes sure of the starting point: the window is gone in the closed rows and there in the
        // others.
        QCOMPARE(forTarget ? desk.Target() == nullptr : desk.Attractor() == nullptr, closedFirst);
        desk.Answer(Sample("coins.bmp"));
        desk.RunCommand(command);
        QCOMPARE(desk.Dialogs().size(), std::size_t(1));
        QVERIFY(desk.Dialogs()[0].open);
        CDib expected;
        QVERIFY(LoadFile(expected, Sample("coins.bmp")));
        if (forTarget) {
            QVERIFY(desk.Target() && desk.Target()->m_bLoaded);
            QVERIFY(SamePixels(desk.Target()->m_dib, expected));
        } else {
            QVERIFY(desk.Attractor() && desk.Attractor()->m_bLoaded);
            QVERIFY(SamePixels(*desk.Attractor()->m_images[desk.Attractor()->m_nCurrent], expected));
        }
        QVERIFY(desk.Messages().empty());
    }

    // A whole session from the keyboard: the load items through their mnemonics are
    // in the menus test; here the shortcuts do the work.
    void keyboardAlone()
    {
        Desk desk;
        QVERIFY(desk.Start());
        desk.ClickLoad(desk.Target(), Sample("camera.bmp"));
        QWidget* window = desk.frame->Widget();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keySequence(window, QKeySequence("Ctrl+F"));
        // The shortcut only starts the search. Ctrl+T needs the finished transform, so the test
        // waits for the job here.
        desk.WaitForJob();  // the search runs as a job
        QVERIFY2(desk.doc->m_collagePsnr.has_value(), "Ctrl+F ran no search");
        QTest::keySequence(window, QKeySequence("Ctrl+T"));
        QTest::keySequence(window, QKeySequence("Ctrl+T"));
        QCoreApplication::processEvents();
        QCOMPARE(desk.Attractor()->m_nIterations, 2);
        bool dialogShown = false;
        // The handler is set up before the shortcut, because the dialog blocks in its own event
        // loop. Rejecting it leaves the searched transform in place, which is why Ctrl+Q still
        // asks about saving.
        WhenModal([&](QDialog* dialog) {
            dialogShown = true;
            dialog->reject();
        });
        QTest::keySequence(window, QKeySequence("Ctrl+B"));
        QCoreApplication::processEvents();
        QVERIFY2(dialogShown, "Ctrl+B opened no Define Blocks dialog");
        // The dialog took the activation away, and without an active main window Ctrl+Q would not
        // be delivered as a shortcut.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        desk.Reply(IDNO);  // the search's transform is not saved
        QTest::keySequence(window, QKeySequence("Ctrl+Q"));
        QCoreApplication::processEvents();
        // The application has let go of its main window, no window is left open, and the question
        // about saving was the only message of the session.
        QVERIFY(!desk.app->m_pMainWnd);
        QCOMPARE(VisibleWindows(), QStringList());
        QCOMPARE(desk.Messages(), std::vector<std::string>{"Save changes to Untitled?"});
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file;
// without it the meta-object code for the slots would be missing at link time.
REGISTER_SUITE(FeedbackTest)
#include "FeedbackTest.moc"
