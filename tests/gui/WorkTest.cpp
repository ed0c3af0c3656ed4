// Keeping the user's work: the modified mark in the title, the question before
// anything discards unsaved changes, Save As before replacing a file, Edit > Undo of
// the commands that replace the transform, and image loads that fail.
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QTest>
#include <filesystem>

#include "Desk.h"
#include "Suites.h"
#include "app/TransformDlg.h"
#include "coding/Search.h"
#include "image/TargetOps.h"

using namespace gui;

namespace {

QString Title(Desk& desk)
{
    return ShownTitle(desk.frame->Widget());
}

// Answers the Transformation Properties dialog: `childUp` clicks on the child arrow,
// a click on "find best parent" when `toggleParent`, then OK (or Cancel).
void AnswerDefineBlocks(int childUp, bool ok, bool toggleParent = false)
{
    WhenModal([childUp, ok, toggleParent](QDialog* d) {
        auto* dialog = static_cast<CTransformDlg*>(d);
        for (int i = 0; i < childUp; ++i)
            dialog->m_spinChild->m_pUp->click();
        if (toggleParent)
            dialog->m_checkParent->click();
        ok ? dialog->accept() : dialog->reject();
    });
}

// Runs the letters of `script` on the desk: T loads coins.bmp as the target, F is Find
// Transform, R Find Refined Transform, D Define Blocks answered OK, d answered Cancel,
// A Apply Transform, S Save (answering a.ifs in `dir` when a name is asked for), O
// Open of a.ifs, N New, U Undo; n answers the next question with Discard.
void Run(Desk& desk, const test::TempDir& dir, const QString& script)
{
    for (const QChar c : script) {
        switch (c.toLatin1()) {
        case 'T':
            desk.ClickLoad(desk.Target(), Sample("coins.bmp"));
            break;
        case 'F':
            desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
            break;
        case 'R':
            desk.RunCommand(ID_FRACTAL_FIND_REFINED);
            break;
        case 'D':
        case 'd':
            AnswerDefineBlocks(0, c == 'D');
            desk.RunCommand(ID_FRACTAL_DEFINE_BLOCKS);
            break;
        case 'A':
            desk.RunCommand(ID_FRACTAL_APPLY_TRANSFORM);
            break;
        case 'S':
            desk.Answer((dir / "a.ifs").string());
            desk.RunCommand(ID_FILE_SAVE);
            break;
        case 'O':
            desk.Answer((dir / "a.ifs").string());
            desk.RunCommand(ID_FILE_OPEN);
            break;
        case 'N':
            desk.RunCommand(ID_FILE_NEW);
            break;
        case 'U':
            desk.RunCommand(ID_EDIT_UNDO);
            break;
        case 'n':
            desk.Reply(IDNO);
            break;
        default:
            QFAIL("unknown script letter");
        }
    }
}

// A target that is coins.bmp flipped and averaged.
void LoadWorkedTarget(Desk& desk, CDib& expected)
{
    desk.ClickLoad(desk.Target(), Sample("coins.bmp"));
    desk.RunCommand(ID_IMAGE_HORIZ_FLIP);
    desk.RunCommand(ID_IMAGE_AVERAGE);
    QVERIFY(LoadFile(expected, Sample("coins.bmp")));
    QVERIFY(FlipHorizontal(expected));
    QVERIFY(Average(expected));
}

}  // namespace

class WorkTest : public QObject {
    Q_OBJECT

private slots:
    // Which commands mark the document modified, and which clear the mark.
    void modifiedMark_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("title");
        QTest::newRow("fresh") << "" << "Untitled - Korvane";
        QTest::newRow("loading a target") << "T" << "Untitled - Korvane";
        QTest::newRow("find transform") << "TF" << "Untitled* - Korvane";
        QTest::newRow("find refined transform") << "TR" << "Untitled* - Korvane";
        QTest::newRow("find refused without a target") << "F" << "Untitled - Korvane";
        QTest::newRow("define blocks, OK") << "D" << "Untitled* - Korvane";
        QTest::newRow("define blocks, Cancel") << "d" << "Untitled* - Korvane";
        QTest::newRow("apply transform") << "A" << "Untitled - Korvane";
        QTest::newRow("save clears") << "TFS" << "a.ifs - Korvane";
        QTest::newRow("a search after saving") << "TFSF" << "a.ifs* - Korvane";
        QTest::newRow("open clears") << "TFSDnO" << "a.ifs - Korvane";
        QTest::newRow("new clears") << "TFSDnN" << "Untitled - Korvane";
        QTest::newRow("undo of open marks") << "TFSDnOU" << "a.ifs* - Korvane";
        QTest::newRow("undo of define blocks marks") << "TFSDSU" << "a.ifs* - Korvane";
        QTest::newRow("undo that changes nothing") << "TFSNOU" << "a.ifs - Korvane";
        QTest::newRow("apply after saving") << "TFSA" << "a.ifs - Korvane";
    }
    void modifiedMark()
    {
        QFETCH(QString, script);
        QFETCH(QString, title);
        test::TempDir dir;
        Desk desk;
        QVERIFY(desk.Start());
        desk.doc->m_bFindBestOrientation = 1;
        Run(desk, dir, script);
        QCOMPARE(Title(desk), title);
        QCOMPARE(desk.doc->IsModified() != 0, title.contains('*'));
        // Only the discards scripted with n were asked about.
        QCOMPARE(int(desk.UnusedReplies()), 0);
        QCOMPARE(int(desk.Messages().size()), int(script.count('n') + (script == "F")));
    }

    // After a search on the saved a.ifs, each way of discarding it asks first.
    void askedBeforeDiscarding_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("reply");
        for (const char* action : {"new", "open", "recent file", "reopen", "exit", "close window"}) {
            QTest::addRow("%s: save", action) << action << IDYES;
            QTest::addRow("%s: discard", action) << action << IDNO;
            QTest::addRow("%s: cancel", action) << action << IDCANCEL;
        }
    }
    void askedBeforeDiscarding()
    {
        QFETCH(QString, action);
        QFETCH(int, reply);
        test::TempDir dir;
        const std::string a = (dir / "a.ifs").string();
        const std::string b = (dir / "b.ifs").string();
        test::WriteFileBytes(b, ModelBytes(*FreshModel(1, 2)));
        Desk desk;
        QVERIFY(desk.Start());
        desk.Answer(b);
        desk.RunCommand(ID_FILE_OPEN);  // b.ifs becomes the second recent file
        desk.ClickLoad(desk.Target(), Sample("coins.bmp"));
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);  // at levels 1 and 2
        desk.Answer(a);
        desk.RunCommand(ID_FILE_SAVE_AS);
        const std::vector<std::uint8_t> saved = test::ReadFileBytes(a);
        desk.doc->m_bFindBestOrientation = 1;
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
        const std::vector<BYTE> found = ModelBytes(*desk.doc->m_pIFSM);
        QVERIFY(found != saved);
        QCOMPARE(Title(desk), QString("a.ifs* - Korvane"));
        QVERIFY(desk.Messages().empty());

        desk.Reply(reply);
        if (action == "new") {
            desk.RunCommand(ID_FILE_NEW);
        } else if (action == "open") {
            desk.Answer(b);
            desk.RunCommand(ID_FILE_OPEN);
        } else if (action == "recent file") {
            QCOMPARE(desk.app->RecentFiles().at(1), QFileInfo(QString::fromStdString(b)).absoluteFilePath().toStdString());
            desk.RunCommand(ID_FILE_MRU_FILE2);
        } else if (action == "reopen") {
            desk.Answer(a);
            desk.RunCommand(ID_FILE_OPEN);
        } else if (action == "exit") {
            desk.RunCommand(ID_APP_EXIT);
        } else {
            desk.frame->Widget()->close();
        }

        QCOMPARE(desk.Messages().size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(desk.Messages()[0]), QString("Save changes to a.ifs?"));
        QCOMPARE(desk.UnusedReplies(), std::size_t(0));
        // Save writes the found transform in place, without a dialog; the others leave the file.
        QVERIFY(test::ReadFileBytes(a) == (reply == IDYES ? found : saved));
        QCOMPARE(desk.Dialogs().size(), std::size_t(action == "open" || action == "reopen" ? 4 : 3));
        const bool quits = action == "exit" || action == "close window";
        if (reply == IDCANCEL) {
            QVERIFY(desk.app->m_pMainWnd);
            QCOMPARE(Title(desk), QString("a.ifs* - Korvane"));
            QVERIFY(ModelBytes(*desk.doc->m_pIFSM) == found);
            QCOMPARE(desk.app->RecentFiles().size(), std::size_t(2));
            return;
        }
        if (quits) {
            QVERIFY(!desk.app->m_pMainWnd);
            QCOMPARE(VisibleWindows(), QStringList());
            return;
        }
        const std::string opened = action == "new" ? "" : action == "reopen" ? a : b;
        QCOMPARE(Title(desk), opened.empty() ? QString("Untitled - Korvane")
                                             : QString::fromStdString(AfxFileName(opened) + " - Korvane"));
        QVERIFY(!desk.doc->IsModified());
        if (!opened.empty())
            QVERIFY(ModelBytes(*desk.doc->m_pIFSM) == test::ReadFileBytes(opened));
    }

    // Save on an untitled document asks for a name; cancelling that dialog cancels
    // the discard too.
    void untitledSaveAnswer()
    {
        test::TempDir dir;
        Desk desk;
        QVERIFY(desk.Start());
        desk.ClickLoad(desk.Target(), Sample("coins.bmp"));
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
        const std::vector<BYTE> found = ModelBytes(*desk.doc->m_pIFSM);

        desk.Reply(IDYES);  // Save, then Cancel in the Save As dialog
        desk.RunCommand(ID_FILE_NEW);
        QCOMPARE(desk.Messages().back(), std::string("Save changes to Untitled?"));
        QCOMPARE(desk.Dialogs().size(), std::size_t(2));
        QCOMPARE(Title(desk), QString("Untitled* - Korvane"));

        desk.Reply(IDYES);
        desk.Answer((dir / "kept.ifs").string());
        desk.RunCommand(ID_APP_EXIT);
        QVERIFY(test::ReadFileBytes(dir / "kept.ifs") == found);
        QVERIFY(!desk.app->m_pMainWnd);
        QCOMPARE(desk.Messages().size(), std::size_t(2));
    }

    void saveAsAsksBeforeReplacing()
    {
        test::TempDir dir;
        Desk desk;
        QVERIFY(desk.Start());
        desk.Answer((dir / "a.ifs").string());
        desk.RunCommand(ID_FILE_SAVE_AS);
        desk.Answer((dir / "b.ifs").string());
        desk.RunCommand(ID_FILE_SAVE_AS);
        QCOMPARE(desk.Dialogs().size(), std::size_t(2));
        for (const Asked& asked : desk.Dialogs()) {
            QVERIFY(!asked.open);
            QVERIFY(asked.flags & OFN_OVERWRITEPROMPT);
        }
        // The real dialog is then the one that confirms a replacement.
        const CFileDialog::Chooser scripted = CFileDialog::SetChooser({});
        bool confirms = false;
        bool seen = false;
        WhenModal([&](QDialog* d) {
            auto* dialog = qobject_cast<QFileDialog*>(d);
            seen = dialog != nullptr;
            confirms = dialog && dialog->acceptMode() == QFileDialog::AcceptSave &&
                       !dialog->testOption(QFileDialog::DontConfirmOverwrite);
            d->reject();
        });
        desk.RunCommand(ID_FILE_SAVE_AS);
        CFileDialog::SetChooser(scripted);
        QVERIFY(seen);
        QVERIFY(confirms);
        QCOMPARE(Title(desk), QString("b.ifs - Korvane"));
    }

    // Edit > Undo after each command that replaces the transform brings back the
    // transform, its levels, the options and the total error from before it.
    void undoAfterEachCommand_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("define blocks, OK with a finer grid") << "define ok";
        QTest::newRow("define blocks, Cancel") << "define cancel";
        QTest::newRow("find transform on a flipped target") << "find";
        QTest::newRow("find refined transform") << "refined";
        QTest::newRow("open") << "open";
    }
    void undoAfterEachCommand()
    {
        QFETCH(QString, command);
        test::TempDir dir;
        const std::string other = (dir / "other.ifs").string();
        test::WriteFileBytes(other, ModelBytes(*FreshModel(2, 6)));
        Desk desk;
        QVERIFY(desk.Start());
        QVERIFY(!desk.Enabled(ID_EDIT_UNDO));
        // The state to come back to: a search at levels 2 and 4 with both options, saved.
        CIFSM& model = *desk.doc->m_pIFSM;
        model.m_nParentLevel = 2;
        model.m_nChildLevel = 4;
        QVERIFY(model.RebuildGrid());
        desk.doc->m_bFindBestParent = 1;
        desk.doc->m_bFindBestOrientation = 1;
        desk.ClickLoad(desk.Target(), Sample("coins.bmp"));
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
        desk.Answer((dir / "a.ifs").string());
        desk.RunCommand(ID_FILE_SAVE);
        const std::vector<BYTE> before = ModelBytes(model);
        const float totalError = desk.doc->m_fTotalError;
        QVERIFY(totalError > 0);
        desk.RunCommand(ID_EDIT_UNDO);  // undoes the search, then redo it to start clean
        QVERIFY(ModelBytes(model) != before);
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
        desk.RunCommand(ID_FILE_SAVE);
        QVERIFY(ModelBytes(model) == before);
        QVERIFY(!desk.doc->IsModified());
        const std::size_t messages = desk.Messages().size();

        if (command.startsWith("define")) {
            const bool ok = command == "define ok";
            AnswerDefineBlocks(ok ? 2 : 0, ok, ok);
            desk.RunCommand(ID_FRACTAL_DEFINE_BLOCKS);
            QCOMPARE(model.m_nChildLevel, ok ? 6 : 4);
            QCOMPARE(desk.doc->m_bFindBestParent, ok ? 0 : 1);
        } else if (command == "find") {
            desk.RunCommand(ID_IMAGE_HORIZ_FLIP);
            desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
            QVERIFY(desk.doc->m_fTotalError != totalError);
        } else if (command == "refined") {
            desk.RunCommand(ID_FRACTAL_FIND_REFINED);
        } else {
            desk.Answer(other);
            desk.RunCommand(ID_FILE_OPEN);
            QCOMPARE(model.m_nChildLevel, 6);
        }
        QVERIFY(ModelBytes(model) != before);
        QVERIFY(desk.Enabled(ID_EDIT_UNDO));
        QCOMPARE(desk.Messages().size(), messages);

        desk.RunCommand(ID_EDIT_UNDO);
        QVERIFY(ModelBytes(model) == before);
        QCOMPARE(model.m_nParentLevel, 2);
        QCOMPARE(model.m_nChildLevel, 4);
        QCOMPARE(desk.doc->m_bFindBestParent, 1);
        QCOMPARE(desk.doc->m_bFindBestOrientation, 1);
        QCOMPARE(desk.doc->m_fTotalError, totalError);
        QCOMPARE(DrawnTexts(desk.view).front().text, "Total Error = " + std::to_string(int(totalError)));
        // Back to the transform the file holds, but the file's name is what Open gave.
        QVERIFY(desk.doc->IsModified());
        QVERIFY(Title(desk).endsWith("* - Korvane"));
        // The earlier steps (the first search, Undo, the search again) are still there.
        QVERIFY(desk.Enabled(ID_EDIT_UNDO));
    }

    // Undo steps back through the commands one at a time, then is disabled.
    void undoStepsBack()
    {
        test::TempDir dir;
        Desk desk;
        QVERIFY(desk.Start());
        CIFSM& model = *desk.doc->m_pIFSM;
        const std::vector<BYTE> initial = ModelBytes(model);
        desk.ClickLoad(desk.Target(), Sample("coins.bmp"));
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
        const std::vector<BYTE> first = ModelBytes(model);
        desk.doc->m_bFindBestParent = 1;
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
        const std::vector<BYTE> second = ModelBytes(model);
        AnswerDefineBlocks(1, true);
        desk.RunCommand(ID_FRACTAL_DEFINE_BLOCKS);
        QCOMPARE(model.m_nChildLevel, 6);

        const std::vector<std::vector<BYTE>> expected{second, first, initial};
        for (const std::vector<BYTE>& bytes : expected) {
            QVERIFY(desk.Enabled(ID_EDIT_UNDO));
            desk.RunCommand(ID_EDIT_UNDO);
            QVERIFY(ModelBytes(model) == bytes);
        }
        QCOMPARE(desk.doc->m_bFindBestParent, 0);
        QVERIFY(!desk.Enabled(ID_EDIT_UNDO));
        desk.RunCommand(ID_EDIT_UNDO);  // as from its accelerator: nothing happens
        QVERIFY(ModelBytes(model) == initial);
        QVERIFY(desk.Messages().empty());
        // The accelerators of Undo.
        const QList<QKeySequence> keys = desk.frame->Action(ID_EDIT_UNDO)->shortcuts();
        QVERIFY(keys.contains(QKeySequence("Ctrl+Z")) && keys.contains(QKeySequence("Alt+Backspace")));
    }

    // A file that cannot be read leaves the flipped and averaged target and the
    // current iterate as they were.
    void failedLoadKeepsTheImages()
    {
        test::TempDir dir;
        test::WriteFileBytes(dir / "garbage.bmp", {'n', 'o', 't'});
        Desk desk;
        QVERIFY(desk.Start());
        CDib target;
        LoadWorkedTarget(desk, target);
        desk.ClickLoad(desk.Attractor(), Sample("camera.bmp"));
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
        desk.RunCommand(ID_FRACTAL_APPLY_TRANSFORM);
        desk.RunCommand(ID_FRACTAL_APPLY_TRANSFORM);
        CBitmapView& attractor = *desk.Attractor();
        CDib iterate;
        QVERIFY(LoadFile(iterate, Sample("camera.bmp")));
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x)
                iterate.PutPixel(x, y, attractor.m_images[attractor.m_nCurrent]->PixelAt(x, y));
        const std::vector<Text> lines = ErrorLines(desk.view);
        QCOMPARE(lines.size(), std::size_t(2));
        const QImage attractorShown = attractor.Grab();
        const std::size_t messages = desk.Messages().size();

        for (const std::string& bad : {(dir / "garbage.bmp").string(), (dir / "missing.bmp").string()}) {
            desk.ClickLoad(desk.Target(), bad);
            desk.ClickLoad(desk.Attractor(), bad);
        }

        QCOMPARE(desk.Messages().size(), messages + 4);
        QVERIFY(SamePixels(desk.Target()->m_dib, target));
        QCOMPARE(desk.Target()->Grab(), Expected(target));
        QVERIFY(SamePixels(*attractor.m_images[attractor.m_nCurrent], iterate));
        QCOMPARE(attractor.Grab(), attractorShown);
        QCOMPARE(attractor.m_nIterations, 2);
        QCOMPARE(ErrorLines(desk.view).back().text, lines.back().text);  // the iteration and PSNR line
        // The kept target still feeds the search.
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
        std::unique_ptr<CIFSM> reference = FreshModel(3, 5);
        QVERIFY(FindTransform(*reference, target, {}).ok);
        QVERIFY(ModelBytes(*desk.doc->m_pIFSM) == ModelBytes(*reference));
    }
};

REGISTER_SUITE(WorkTest)
#include "WorkTest.moc"
