// The two image windows: their open/close state machine, loading images by a click,
// Apply Transform on the double buffer, and commands refusing images they cannot use.
#include <QTest>

#include "Desk.h"
#include "Suites.h"
#include "image/BmpWrite.h"
#include "image/TargetOps.h"

using namespace gui;

namespace {

// 'A' / 'I' toggle the attractor / target window, 'a' / 'i' close it through the
// window manager, 'N' is File > New.
void RunSteps(Desk& desk, const QString& steps)
{
    // Steps run strictly from left to right: "AIN" closes the attractor, closes the target, then
    // lets File > New act on the two closed windows.
    for (QChar step : steps) {
        switch (step.toLatin1()) {
        case 'A': desk.RunCommand(ID_VIEW_SHOW_ATTRACTOR); break;
        case 'I': desk.RunCommand(ID_VIEW_SHOW_IMAGE); break;
        // Needs the window to be open, since AttractorWindow() is null once it is closed; the same
        // holds for 'i' and the target. The toggles work in either state.
        case 'a': desk.AttractorWindow()->close(); break;
        case 'i': desk.TargetWindow()->close(); break;
        case 'N': desk.RunCommand(ID_FILE_NEW); break;
        }
        // Lets events queued by one step run before the next, so each step starts from a settled
        // state.
        QCoreApplication::processEvents();
    }
}

}  // namespace

// Most checks here compare two paths to one result: the commands and clicks on the windows, and
// the image and model functions called directly on a separate copy.
class WindowsTest : public QObject {
    Q_OBJECT

private slots:
    // Each window ends "closed", "kept" (the same window with its image) or "new"
    // (reopened at its place, without an image).
    void windowStateMachine_data()
    {
        // A string of RunSteps letters, followed by the end state expected of each window.
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("attractor");
        QTest::addColumn<QString>("target");
        QTest::newRow("Show Attractor closes") << "A" << "closed" << "kept";
        QTest::newRow("Show Attractor twice reopens") << "AA" << "new" << "kept";
        QTest::newRow("Show Image closes") << "I" << "kept" << "closed";
        QTest::newRow("Show Image twice reopens") << "II" << "kept" << "new";
        // With both windows open, File > New must leave them alone, images included.
        QTest::newRow("New keeps open windows") << "N" << "kept" << "kept";
        QTest::newRow("New reopens the attractor") << "AN" << "new" << "kept";
        QTest::newRow("New reopens the target") << "IN" << "kept" << "new";
        QTest::newRow("New reopens both") << "AIN" << "new" << "new";
        // The first New reopens the target without an image; the second finds it open and keeps it
        // as it is, so the end state is still "new".
        QTest::newRow("New twice after a close") << "INN" << "kept" << "new";
        QTest::newRow("closing counts as the toggle") << "a" << "closed" << "kept";
        // Closing through the window manager must reset the state as the toggle does. If it did
        // not, this toggle would try to close a window already gone instead of opening one.
        QTest::newRow("toggle after closing reopens") << "aA" << "new" << "kept";
        QTest::newRow("closed target, then toggle") << "iI" << "kept" << "new";
        QTest::newRow("closed target, then New") << "iN" << "kept" << "new";
        // Close, reopen, close: the state keeps alternating after a reopen.
        QTest::newRow("toggle after a reopen closes") << "AAA" << "closed" << "kept";
    }
    // Loads both windows, runs the steps, then compares state number, window, view, image flag and
    // place with the expectation for each window.
    void windowStateMachine()
    {
        QFETCH(QString, steps);
        QFETCH(QString, attractor);
        QFETCH(QString, target);
        Desk desk;
        QVERIFY(desk.Start());
        desk.ClickLoad(desk.Attractor(), Sample("coins.bmp"));
        desk.ClickLoad(desk.Target(), Sample("camera.bmp"));
        // Both need an image beforehand, for the loaded flag is what later separates "kept" from
        // "new".
        QVERIFY(desk.Attractor()->m_bLoaded && desk.Target()->m_bLoaded);

        RunSteps(desk, steps);

        // A snapshot of one window after the steps, so that one loop can check both windows by the
        // same rules.
        struct Window {
            QString expected;
            int state;
            QWidget* widget;
            CView* view;
            BOOL loaded;
            const char* title;
            QRect place;
        };
        // A closed window has no view, so the loaded flag is read only behind a null check and is
        // 0 otherwise.
        const Window windows[] = {
            {attractor, desk.view->m_nAttractorState, desk.AttractorWindow(), desk.Attractor(),
             desk.Attractor() ? desk.Attractor()->m_bLoaded : 0, "IFS Attractor", {366, 30, 256, 256}},
            {target, desk.view->m_nImageState, desk.TargetWindow(), desk.Target(),
             desk.Target() ? desk.Target()->m_bLoaded : 0, "Target Image", {100, 30, 256, 256}},
        };
        // The main window stays visible in every row; the loop adds the image windows that should
        // be open.
        QStringList visible{"Untitled - Korvane"};
        for (const Window& w : windows) {
            // Closed means state 0 with both pointers null. The remaining checks would dereference
            // them, so the loop goes on to the next window.
            if (w.expected == "closed") {
                QCOMPARE(w.state, 0);
                QVERIFY2(!w.widget && !w.view, w.title);
                continue;
            }
            visible << w.title;
            QCOMPARE(w.state, 1);
            QVERIFY2(w.widget && w.view, w.title);
            // A reopened window must return to its start-up place, not to one chosen by the window
            // manager.
            QCOMPARE(w.widget->geometry(), w.place);
            QCOMPARE(w.loaded, w.expected == "kept" ? 1 : 0);
            if (w.expected == "new")
                QCOMPARE(DrawnTexts(w.view).size(), std::size_t(1));  // the prompt again
        }
        // The titles were gathered with the main window first; sorting gives the alphabetical
        // order in which VisibleWindows() is compared.
        visible.sort();
        QCOMPARE(VisibleWindows(), visible);
        // A reopened attractor has to be linked to the main view again, just as the one from
        // start-up was.
        if (desk.Attractor())
            QCOMPARE(desk.Attractor()->m_pMainView, desk.view);
        QVERIFY(desk.Messages().empty());
    }

    // While a document is busy the image windows refuse both to close and to load, so the images a
    // search works with stay in place.
    void windowsStayWhileBusy()
    {
        Desk desk;
        QVERIFY(desk.Start());
        // Only the flag is set, no search runs, so what happens below depends on the flag alone.
        desk.doc->m_bBusy = 1;
        desk.AttractorWindow()->close();
        desk.TargetWindow()->close();
        // Clicks that would load images are ignored: no file dialog opens.
        desk.ClickLoad(desk.Attractor(), Sample("camera.bmp"));
        // An answer is supplied although none should be asked for; a dialog opened by mistake
        // would show up in Dialogs().
        desk.ClickLoad(desk.Target(), Sample("camera.bmp"));
        // Cleared before the checks, since a failing QVERIFY leaves the function at once and the
        // Desk should close down idle either way.
        desk.doc->m_bBusy = 0;
        QVERIFY(desk.Dialogs().empty());
        QCOMPARE(desk.view->m_nAttractorState, 1);
        QCOMPARE(desk.view->m_nImageState, 1);
        QCOMPARE(VisibleWindows(), QStringList({"IFS Attractor", "Target Image", "Untitled - Korvane"}));
        QVERIFY(!desk.Attractor()->m_bLoaded && !desk.Target()->m_bLoaded);
    }

    // A sequence of clicks into one window, each answered with a file (or Cancel).
    void loadingByClick_data()
    {
        QTest::addColumn<QString>("window");
        // One click per answer: a sample's name, "cancel", or the name of one of the special files
        // prepared by the test.
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QString>("shows");  // a file name or "prompt"
        QTest::addColumn<int>("messages");
        // The same cases run for both windows. addRow() formats the names, giving "target: sample"
        // and "attractor: sample".
        for (const char* window : {"target", "attractor"}) {
            const QString w(window);
            QTest::addRow("%s: sample", window) << w << QStringList{"camera.bmp"} << "camera.bmp" << 0;
            QTest::addRow("%s: cancel", window) << w << QStringList{"cancel"} << "prompt" << 0;
            QTest::addRow("%s: second sample replaces", window)
                << w << QStringList{"camera.bmp", "coins.bmp"} << "coins.bmp" << 0;
            QTest::addRow("%s: cancel keeps", window) << w << QStringList{"coins.bmp", "cancel"} << "coins.bmp" << 0;
            // A file that cannot be read leaves what the window showed before.
            QTest::addRow("%s: truncated file", window) << w << QStringList{"truncated"} << "prompt" << 1;
            QTest::addRow("%s: not a bitmap", window) << w << QStringList{"garbage"} << "prompt" << 1;
            // The header of this file is whole and only the pixels are short. The image must still
            // be refused entirely, leaving camera.bmp in the window.
            QTest::addRow("%s: cut inside its pixels", window)
                << w << QStringList{"camera.bmp", "cut"} << "camera.bmp" << 1;
            QTest::addRow("%s: missing file", window) << w << QStringList{"missing"} << "prompt" << 1;
            QTest::addRow("%s: broken after a sample", window)
                << w << QStringList{"camera.bmp", "truncated"} << "camera.bmp" << 1;
            // Each failure reports once, so two broken files give two messages, while the image
            // from the first click stays.
            QTest::addRow("%s: two broken after a sample", window)
                << w << QStringList{"coins.bmp", "garbage", "missing"} << "coins.bmp" << 2;
            // A failed load must not keep the next click from loading.
            QTest::addRow("%s: sample after a broken file", window)
                << w << QStringList{"garbage", "coins.bmp"} << "coins.bmp" << 1;
        }
    }
    // Prepares the broken files, plays the clicks, then checks in turn the dialogs, the messages,
    // and the image held and drawn.
    void loadingByClick()
    {
        QFETCH(QString, window);
        QFETCH(QStringList, answers);
        QFETCH(QString, shows);
        QFETCH(int, messages);
        test::TempDir dir;
        std::vector<std::uint8_t> camera = test::ReadFileBytes(Sample("camera.bmp"));
        camera.resize(10);  // ends inside the file header
        test::WriteFileBytes(dir / "truncated", camera);
        std::vector<std::uint8_t> cut = test::ReadFileBytes(Sample("camera.bmp"));
        // The pixels start after 1078 bytes, so 1000 of the 256 x 256 = 65536 pixel bytes remain.
        // The missing 65536 - 1000 = 64536 is the number the error message must state.
        cut.resize(1078 + 1000);  // ends inside the pixels
        test::WriteFileBytes(dir / "cut", cut);
        // Plain text without the "BM" that starts a bitmap file. No file is written for "missing",
        // so its path leads nowhere.
        test::WriteFileBytes(dir / "garbage", {'n', 'o', 't', ' ', 'a', ' ', 'b', 'm', 'p'});

        Desk desk;
        QVERIFY(desk.Start());
        const bool isTarget = window == "target";
        // The two views have different classes; casting one branch to the base gives the
        // conditional a common type.
        CView* view = isTarget ? static_cast<CView*>(desk.Target()) : desk.Attractor();
        for (const QString& a : answers) {
            // Stays empty for "cancel", which ClickLoad() passes on as a cancelled dialog. Names
            // ending in .bmp are samples, the others lie in the temporary folder.
            std::optional<std::string> path;
            if (a.endsWith(".bmp"))
                path = Sample(qPrintable(a));
            else if (a != "cancel")
                path = (dir / a.toStdString()).string();
            desk.ClickLoad(view, path);
        }

        // Every click asked for a BMP to open, the first one in the samples folder.
        QCOMPARE(desk.Dialogs().size(), std::size_t(answers.size()));
        for (const Asked& asked : desk.Dialogs()) {
            QVERIFY(asked.open);
            QCOMPARE(asked.defExt, std::string("bmp"));
            QCOMPARE(asked.fileName, std::string("*.bmp"));
            QCOMPARE(asked.flags, DWORD(6));
        }
        // Only the first dialog is checked, because later ones start in the folder of the file
        // chosen last.
        QCOMPARE(desk.Dialogs().front().startFolder, SamplesFolder());

        QCOMPARE(int(desk.Messages().size()), messages);
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // message begins with "Read error".
        for (const std::string& m : desk.Messages())
            QVERIFY2(m.rfind("Read error", 0) == 0, m.c_str());
        // In the rows that use it, "cut" is the last answer, so its message is the last one.
        if (answers.contains("cut"))
            QVERIFY2(desk.Messages().back().find(": the file ends 64536 bytes before the end of its pixel data.") !=
                         std::string::npos,
                     desk.Messages().back().c_str());

        // The target view holds a single image, the attractor two buffers of which m_nCurrent
        // selects the one shown.
        const CDib& image = isTarget ? desk.Target()->m_dib : *desk.Attractor()->m_images[desk.Attractor()->m_nCurrent];
        const BOOL loaded = isTarget ? desk.Target()->m_bLoaded : desk.Attractor()->m_bLoaded;
        const QImage drawn = static_cast<CView*>(view)->Grab();
        if (shows == "prompt") {
            // After nothing but failures and cancels the flag is still 0 and the prompt is the
            // only text drawn.
            QCOMPARE(loaded, 0);
            QCOMPARE(DrawnTexts(view).size(), std::size_t(1));
        } else {
            QCOMPARE(loaded, 1);
            CDib expected;
            // The sample is read again straight from its file, then compared with both the image
            // held and the picture on the screen. A view that loaded but did not repaint would
            // fail the second.
            QVERIFY(LoadFile(expected, Sample(qPrintable(shows))));
            QVERIFY(SamePixels(image, expected));
            QCOMPARE(drawn, Expected(expected));
        }
    }

    // The folder is shared by both windows: a file chosen for the target decides where the
    // attractor's dialog starts.
    void dialogsStartWhereTheLastFileWasChosen()
    {
        test::TempDir dir;
        test::WriteFileBytes(dir / "a.bmp", test::ReadFileBytes(Sample("coins.bmp")));
        Desk desk;
        QVERIFY(desk.Start());
        desk.ClickLoad(desk.Target(), std::nullopt);
        // This dialog still opens in the samples folder, as the one before it was cancelled;
        // choosing a file here moves the next one.
        desk.ClickLoad(desk.Target(), (dir / "a.bmp").string());
        desk.ClickLoad(desk.Attractor(), std::nullopt);
        QCOMPARE(desk.Dialogs().size(), std::size_t(3));
        QCOMPARE(desk.Dialogs()[0].startFolder, SamplesFolder());
        QCOMPARE(desk.Dialogs()[1].startFolder, SamplesFolder());  // a cancelled dialog changes nothing
        // canonical() resolves symbolic links in the temporary folder's path, so both sides are
        // compared in the same form.
        QCOMPARE(desk.Dialogs()[2].startFolder, std::filesystem::canonical(dir.path()).string());
    }

    // 'S' / 's' load camera / coins as the starter, 'X' is Apply Transform. The
    // expected buffers follow the same steps with the core's decoding iteration.
    void applyTransformSwapsBuffers_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::newRow("from black") << "X";
        QTest::newRow("twice from black") << "XX";
        QTest::newRow("from a starter") << "SX";
        QTest::newRow("three times from a starter") << "SXXX";
        QTest::newRow("starter loaded after an iteration") << "SXs";
        QTest::newRow("iterating the second starter") << "SXsX";
        QTest::newRow("starter after iterating from black") << "XXsX";
    }
    // Keeps a model of the view's double buffer beside the real one and compares the two after
    // every step.
    void applyTransformSwapsBuffers()
    {
        QFETCH(QString, steps);
        Desk desk;
        QVERIFY(desk.Start());
        // A found transform, so the iterates are not trivial.
        desk.ClickLoad(desk.Target(), Sample("coins.bmp"));
        // The search works on the target only, so the attractor's buffers are still black when the
        // steps begin.
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
        CBitmapView* attractor = desk.Attractor();
        const CIFSM& model = *desk.doc->m_pIFSM;

        // Stand for the view's two buffers, both black at the start with buffer 0 shown.
        CDib expected[2];
        MakeBlankImage(expected[0], 0);
        MakeBlankImage(expected[1], 0);
        int current = 0;
        for (QChar step : steps) {
            if (step == 'X') {
                // Decoding reads the shown buffer and writes the other, then the two change roles.
                // In "SXsX" camera goes into 0, decoding fills 1, coins replaces 1, and the last
                // decoding writes 0 again.
                QVERIFY(model.Decode(expected[current], expected[1 - current]));
                current = 1 - current;
                desk.RunCommand(ID_FRACTAL_APPLY_TRANSFORM);
            } else {
                const std::string path = Sample(step == 'S' ? "camera.bmp" : "coins.bmp");
                // A starter replaces the shown buffer without a swap, so the next iteration begins
                // from it.
                QVERIFY(LoadFile(expected[current], path));
                desk.ClickLoad(attractor, path);
            }
            QCOMPARE(attractor->m_nCurrent, current);
            QVERIFY2(SamePixels(*attractor->m_images[current], expected[current]), qPrintable(QString("after ") + step));
        }
        // The hidden buffer is checked too. After "SXs" buffer 0 must still hold camera, since
        // coins went into buffer 1.
        if (steps.contains('X'))
            QVERIFY(SamePixels(*attractor->m_images[1 - current], expected[1 - current]));
        QCOMPARE(attractor->Grab(), Expected(expected[current]));
        // The command must leave the document idle, or later commands would be refused.
        QCOMPARE(desk.doc->m_bBusy, 0);
        QVERIFY(desk.Messages().empty());
    }

    // The Image menu on a loaded target gives the core's results; Save asks for a text
    // file and leaves the image as it was.
    void imageMenu_data()
    {
        QTest::addColumn<QList<uint>>("commands");
        QTest::addColumn<QString>("saveAs");  // answer of the save dialog, "" for none asked
        QTest::newRow("flip") << QList<uint>{ID_IMAGE_HORIZ_FLIP} << "";
        QTest::newRow("flip twice") << QList<uint>{ID_IMAGE_HORIZ_FLIP, ID_IMAGE_HORIZ_FLIP} << "";
        QTest::newRow("average") << QList<uint>{ID_IMAGE_AVERAGE} << "";
        QTest::newRow("average, then flip") << QList<uint>{ID_IMAGE_AVERAGE, ID_IMAGE_HORIZ_FLIP} << "";
        QTest::newRow("save") << QList<uint>{ID_IMAGE_SAVE} << "out.txt";
        QTest::newRow("save cancelled") << QList<uint>{ID_IMAGE_SAVE} << "cancel";
    }
    // Applies each command to the window and the matching core function to a copy, so the menu has
    // to give the core's result pixel for pixel.
    void imageMenu()
    {
        QFETCH(QList<uint>, commands);
        QFETCH(QString, saveAs);
        test::TempDir dir;
        const std::string sample = Sample("camera.bmp");
        Desk desk;
        QVERIFY(desk.Start());
        desk.ClickLoad(desk.Target(), sample);
        CDib expected;
        QVERIFY(LoadFile(expected, sample));
        const std::string out = (dir / saveAs.toStdString()).string();
        for (uint id : commands) {
            if (id == ID_IMAGE_HORIZ_FLIP)
                QVERIFY(FlipHorizontal(expected));
            if (id == ID_IMAGE_AVERAGE)
                QVERIFY(Average(expected));
            // The answer is set before the command runs; "cancel" becomes an empty optional, which
            // dismisses the dialog.
            if (id == ID_IMAGE_SAVE)
                desk.Answer(saveAs == "cancel" ? std::nullopt : std::optional<std::string>(out));
            desk.RunCommand(id);
        }
        // In the save rows the copy was never changed, so this also shows that saving leaves the
        // target alone.
        QVERIFY(SamePixels(desk.Target()->m_dib, expected));
        QCOMPARE(desk.Target()->Grab(), Expected(expected));
        QVERIFY(desk.Messages().empty());
        // The click that loaded the sample asked once; a save adds the second dialog.
        QCOMPARE(desk.Dialogs().size(), std::size_t(saveAs.isEmpty() ? 1 : 2));
        // Without a save the last dialog is the one that loaded the image, so the checks below do
        // not apply.
        if (saveAs.isEmpty())
            return;
        const Asked& asked = desk.Dialogs().back();
        QVERIFY(!asked.open);
        QCOMPARE(asked.defExt, std::string("txt"));
        QCOMPARE(asked.fileName, std::string("*.txt"));
        QCOMPARE(asked.flags, DWORD(6));
        // A cancelled dialog must leave no file behind.
        QCOMPARE(std::filesystem::exists(out), saveAs != "cancel");
        if (saveAs != "cancel") {
            // The core writes the same image to a second file, and the two must agree byte for
            // byte.
            QVERIFY(SaveAsText(expected, (dir / "core.txt").string()));
            QVERIFY(test::ReadFileBytes(out) == test::ReadFileBytes(dir / "core.txt"));
        }
    }

    // A command refuses an image it cannot work on with a message and changes nothing.
    void commandsRefuseUnusableImages_data()
    {
        QTest::addColumn<QString>("target");   // what was loaded: "", "broken" or "small"
        QTest::addColumn<QString>("starter");
        QTest::addColumn<uint>("command");
        QTest::addColumn<QString>("message");
        const uint find = ID_FRACTAL_FIND_TRANSFORM, apply = ID_FRACTAL_APPLY_TRANSFORM;
        QTest::newRow("find without a target") << "" << "" << find << "Find Transform";
        QTest::newRow("find on a broken target") << "broken" << "" << find << "Find Transform";
        QTest::newRow("find on a small target") << "small" << "" << find << "Find Transform";
        QTest::newRow("flip without a target") << "" << "" << uint(ID_IMAGE_HORIZ_FLIP) << "Horiz. Flip";
        QTest::newRow("flip on a small target") << "small" << "" << uint(ID_IMAGE_HORIZ_FLIP) << "Horiz. Flip";
        QTest::newRow("average on a broken target") << "broken" << "" << uint(ID_IMAGE_AVERAGE) << "Average";
        QTest::newRow("save without a target") << "" << "" << uint(ID_IMAGE_SAVE) << "Save";
        QTest::newRow("apply on a small starter") << "" << "small" << apply << "Apply Transform";
    }
    // Records messages, dialogs, error and model before the command, then requires one new message
    // and everything else as it was.
    void commandsRefuseUnusableImages()
    {
        QFETCH(QString, target);
        QFETCH(QString, starter);
        QFETCH(uint, command);
        QFETCH(QString, message);
        test::TempDir dir;
        // Starts like a bitmap but ends after four bytes, so it fails to load and the target
        // window stays without an image.
        test::WriteFileBytes(dir / "broken", {'B', 'M', 0, 0});
        // A readable image of 16 x 16 pixels, which loads but is smaller than the 256 x 256
        // samples the commands work on.
        test::WriteFileBytes(dir / "small", GrayBmp(16, 16));
        Desk desk;
        QVERIFY(desk.Start());
        if (!target.isEmpty())
            desk.ClickLoad(desk.Target(), (dir / target.toStdString()).string());
        if (!starter.isEmpty())
            desk.ClickLoad(desk.Attractor(), (dir / starter.toStdString()).string());
        // The small image loads without complaint; the broken one says "Read error".
        const std::size_t before = desk.Messages().size();
        // The comparison yields 0 or 1: one message for a broken file, none otherwise.
        QCOMPARE(before, std::size_t(target == "broken" || starter == "broken"));
        // A value other than 0 makes a reset by the refused command visible. Its fraction also
        // shows that the main view cuts instead of rounding, as 12.9 is drawn as 12.
        desk.doc->m_fTotalError = 12.9f;
        const std::vector<BYTE> model = DocumentBytes(*desk.doc->m_pIFSM);
        const std::size_t dialogs = desk.Dialogs().size();

        desk.RunCommand(command);

        QCOMPARE(desk.Messages().size(), before + 1);
        // The message must name the refused command, so another command's message does not pass.
        QVERIFY2(QString::fromStdString(desk.Messages().back()).contains(message), desk.Messages().back().c_str());
        QCOMPARE(desk.Dialogs().size(), dialogs);  // no file dialog for a refused save
        QCOMPARE(desk.doc->m_fTotalError, 12.9f);
        QVERIFY(DocumentBytes(*desk.doc->m_pIFSM) == model);
        // A refused Apply Transform must not swap the buffers, so buffer 0 is still the one shown.
        QCOMPARE(desk.Attractor()->m_nCurrent, 0);
        QCOMPARE(desk.doc->m_bBusy, 0);
        QVERIFY(ErrorLines(desk.view).size() == 1 && ErrorLines(desk.view)[0].text == "Total Error = 12");
        // The refused image is neither dropped nor resized; it stays in the window with its 16
        // pixels of width.
        if (target == "small")
            QCOMPARE(desk.Target()->m_dib.Size().cx, 16);
    }
};

REGISTER_SUITE(WindowsTest)
#include "WindowsTest.moc"
