// The Transformation Properties dialog on its own and through Fractal > Define Blocks.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "Desk.h"
#include "Suites.h"
#include "app/TransformDlg.h"

using namespace gui;

namespace {

// Works the controls: "p+" / "p-" click the parent arrows, "c+" / "c-" the child
// arrows, "P+" / "C-" and so on press the arrow keys on the control, "EP+" / "EC-" and
// so on press them in the edit box beside it, "bp" / "bo" click the check boxes; "*n"
// repeats a token n times.
void Work(CTransformDlg& dialog, const QString& actions)
{
    // An empty action string yields no tokens, so the dialog is left as it opened.
    for (const QString& token : actions.split(' ', Qt::SkipEmptyParts)) {
        // "p-*6" splits into "p-" and 6. A token without a star runs once.
        const QString what = token.section('*', 0, 0);
        const int times = token.contains('*') ? token.section('*', 1).toInt() : 1;
        for (int i = 0; i < times; ++i) {
            // Whole tokens are matched before single letters. Further down, "c9" would count as a
            // click on the child's down arrow, because its second character is not '+'.
            if (what == "bp") {
                dialog.m_checkParent->click();
                continue;
            }
            if (what == "c9") {  // a level no arrow reaches
                dialog.m_nChildLevel = 9;
                continue;
            }
            if (what == "bo") {
                dialog.m_checkOrientation->click();
                continue;
            }
            // "EC-" is read letter by letter: E for the edit box, C for the child, and '-' for the
            // Down key.
            if (what[0] == 'E') {
                QLineEdit* edit = what[1] == 'P' ? dialog.m_editParent : dialog.m_editChild;
                QTest::keyClick(edit, what[2] == '+' ? Qt::Key_Up : Qt::Key_Down);
                continue;
            }
            // The letter chooses the control and its case chooses the input: "P-" sends the Down
            // key to the parent arrows, while "p-" clicks their lower button.
            CSpinButtonCtrl* spin = what[0].toLower() == 'p' ? dialog.m_spinParent : dialog.m_spinChild;
            const bool up = what[1] == '+';
            if (what[0].isUpper())
                QTest::keyClick(spin, up ? Qt::Key_Up : Qt::Key_Down);
            else
                (up ? spin->m_pUp : spin->m_pDown)->click();
        }
    }
}

}  // namespace

// Qt Test runs the private slots and feeds each test the rows of the slot that has the same name
// plus _data. The first two tests drive a bare dialog that is shown without a modal loop. The
// other two start a whole desk and reach the dialog through the menu command.
class DialogTest : public QObject {
    Q_OBJECT

private slots:
    // The rows keep one rule: 0 <= parent < child <= 8. A step that would break it is ignored and
    // the following steps still count.
    void arrowRules_data()
    {
        QTest::addColumn<int>("parent");
        QTest::addColumn<int>("child");
        QTest::addColumn<QString>("actions");
        QTest::addColumn<int>("parentAfter");
        QTest::addColumn<int>("childAfter");
        QTest::newRow("opens with the model's defaults") << 3 << 5 << "" << 3 << 5;
        QTest::newRow("parent up stops below the child") << 4 << 5 << "p+" << 4 << 5;
        QTest::newRow("parent down to 0 and no further") << 4 << 5 << "p-*6" << 0 << 5;
        QTest::newRow("child up to 8 and no further") << 3 << 5 << "c+*7" << 3 << 8;
        QTest::newRow("child keys stop at 8 too") << 3 << 7 << "C+*3 EC+*3" << 3 << 8;
        QTest::newRow("child down stops above the parent") << 3 << 5 << "c-*4" << 3 << 4;
        // Traced from 3 and 5: the child goes to 6, then the parent to 4 and 5. The third step
        // would make it equal to the child and is ignored.
        QTest::newRow("raising the child frees the parent") << 3 << 5 << "c+ p+ p+ p+" << 5 << 6;
        QTest::newRow("smallest grids") << 1 << 2 << "p- c- p- c-" << 0 << 1;
        // The parent goes to 4 and back to 3 while the child rises to 7. Nine steps down then
        // bring the child only to 4, one above the parent.
        QTest::newRow("arrow keys count like clicks") << 3 << 5 << "P+ C+ C+ P- C-*9" << 3 << 4;
        QTest::newRow("Up and Down in the boxes work the arrows")
            << 3 << 5 << "EP+ EC+ EC+ EP- EC-*9 EP-*2" << 1 << 4;
    }
    // The levels are set before OnInitDialog, which is called by hand because the dialog is never
    // run modally here.
    void arrowRules()
    {
        QFETCH(int, parent);
        QFETCH(int, child);
        QFETCH(QString, actions);
        QFETCH(int, parentAfter);
        QFETCH(int, childAfter);
        test::MessageRecorder messages;
        CTransformDlg dialog(nullptr);
        dialog.m_nParentLevel = parent;
        dialog.m_nChildLevel = child;
        dialog.OnInitDialog();
        dialog.show();
        Work(dialog, actions);
        QCOMPARE(dialog.m_nParentLevel, parentAfter);
        QCOMPARE(dialog.m_nChildLevel, childAfter);
        // The boxes show block counts, not levels: level 3 appears as 1 << 3 = 8.
        QCOMPARE(dialog.m_editParent->text(), QString::number(1 << parentAfter));
        QCOMPARE(dialog.m_editChild->text(), QString::number(1 << childAfter));
        QCOMPARE(dialog.m_nParentDim, 1L << parentAfter);
        QCOMPARE(dialog.m_nChildDim, 1L << childAfter);
        // None of the rows touches a check box, so both must still be clear as they were at the
        // start.
        QVERIFY(!dialog.m_checkParent->isChecked() && !dialog.m_checkOrientation->isChecked());
        QVERIFY(messages.messages().empty());  // out-of-range arrows are ignored silently
    }

    // Typed numbers are checked on OK only and never change the levels.
    void typedValuesOnOk_data()
    {
        QTest::addColumn<QString>("parentText");
        QTest::addColumn<QString>("childText");
        QTest::addColumn<QString>("refusedBox");  // "" when the dialog closes
        QTest::newRow("64 accepted") << "64" << "32" << "";
        // 100000 is the highest parent number that passes and 2 the lowest child number. The rows
        // with 100001 and 1 try the nearest values outside.
        QTest::newRow("range ends accepted") << "100000" << "2" << "";
        QTest::newRow("parent 0") << "0" << "32" << "parent";
        QTest::newRow("parent letters") << "abc" << "32" << "parent";
        QTest::newRow("parent empty") << "" << "32" << "parent";
        QTest::newRow("parent above range") << "100001" << "32" << "parent";
        QTest::newRow("child letters") << "8" << "x1" << "child";
        QTest::newRow("child 1") << "8" << "1" << "child";
        // Both boxes fail here, so this row fixes the order of the checks: the child box gets the
        // focus, and only one message appears.
        QTest::newRow("both wrong: child reported") << "0" << "0" << "child";
    }
    // Levels 3 and 5 stand for 8 and 32, so a typed 64 would show if OK turned the text back into
    // a level.
    void typedValuesOnOk()
    {
        QFETCH(QString, parentText);
        QFETCH(QString, childText);
        QFETCH(QString, refusedBox);
        test::MessageRecorder messages;
        CTransformDlg dialog(nullptr);
        dialog.m_nParentLevel = 3;
        dialog.m_nChildLevel = 5;
        dialog.OnInitDialog();
        dialog.show();
        dialog.m_editParent->setText(parentText);
        dialog.m_editChild->setText(childText);
        dialog.m_pOk->click();
        QCOMPARE(dialog.m_nParentLevel, 3);
        QCOMPARE(dialog.m_nChildLevel, 5);
        if (refusedBox.isEmpty()) {
            QVERIFY(!dialog.isVisible());
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QVERIFY(messages.messages().empty());
            // The typed numbers end up in the dimension fields, which after this no longer have to
            // match the levels.
            QCOMPARE(dialog.m_nParentDim, parentText.toLong());
            QCOMPARE(dialog.m_nChildDim, childText.toLong());
        } else {
            QVERIFY(dialog.isVisible());
            QCOMPARE(messages.messages().size(), std::size_t(1));
            QLineEdit* box = refusedBox == "parent" ? dialog.m_editParent : dialog.m_editChild;
            // The dialog's own focusWidget is asked, which works even if the window is not the
            // active one.
            QCOMPARE(dialog.focusWidget(), box);
            // The wrong text is still in the box, so Cancel has to close the dialog in spite of
            // it.
            dialog.m_pCancel->click();
            QVERIFY(!dialog.isVisible());
            QCOMPARE(messages.messages().size(), std::size_t(1));  // Cancel checks nothing
        }
    }

    // The dialog must show the document's values, so they are set to something other than the
    // starting levels 3 and 5.
    void opensWithTheModelsValues()
    {
        Desk desk;
        QVERIFY(desk.Start());
        desk.doc->m_pIFSM->m_nParentLevel = 2;
        desk.doc->m_pIFSM->m_nChildLevel = 4;
        QVERIFY(desk.doc->m_pIFSM->RebuildGrid());
        desk.doc->m_bFindBestParent = 1;
        QStringList seen;
        // Capturing locals by reference works because RunCommand returns only after the dialog has
        // closed. If no dialog came up, seen would stay empty and the comparison below would fail.
        WhenModal([&](QDialog* d) {
            auto* dialog = static_cast<CTransformDlg*>(d);
            seen << dialog->windowTitle() << dialog->m_editParent->text() << dialog->m_editChild->text()
                 << QString::number(dialog->m_checkParent->isChecked())
                 << QString::number(dialog->m_checkOrientation->isChecked());
            dialog->m_pCancel->click();
        });
        desk.RunCommand(ID_FRACTAL_DEFINE_BLOCKS);
        // Levels 2 and 4 appear as 1 << 2 = 4 and 1 << 4 = 16, followed by the ticked parent box
        // and the clear orientation box.
        QCOMPARE(seen, QStringList({"Transformation Properties", "4", "16", "1", "0"}));
    }

    // Define Blocks takes the dialog's levels and options after OK and after Cancel
    // alike and rebuilds the grid; a child level above 8 is refused and the grid and
    // transform stay.
    void defineBlocks_data()
    {
        QTest::addColumn<QString>("actions");
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("parent");
        QTest::addColumn<int>("child");
        QTest::addColumn<int>("bestParent");
        QTest::addColumn<int>("bestOrientation");
        QTest::addColumn<bool>("refused");
        QTest::newRow("OK without change rebuilds") << "" << "OK" << 3 << 5 << 0 << 0 << false;
        QTest::newRow("Cancel without change rebuilds") << "" << "Cancel" << 3 << 5 << 0 << 0 << false;
        QTest::newRow("Cancel keeps a raised parent and a ticked box")
            << "p+ bp" << "Cancel" << 4 << 5 << 1 << 0 << false;
        QTest::newRow("OK with both boxes") << "bo bp" << "OK" << 3 << 5 << 1 << 1 << false;
        QTest::newRow("box ticked twice") << "bo bo" << "Cancel" << 3 << 5 << 0 << 0 << false;
        QTest::newRow("child 8 accepted") << "c+*3" << "OK" << 3 << 8 << 0 << 0 << false;
        QTest::newRow("finest grids") << "p-*3 c+*3" << "OK" << 0 << 8 << 0 << 0 << false;
        // The order matters: with the parent still at 3 the child would stop at 4. Once the parent
        // is at 0, the child can go down to 1.
        QTest::newRow("coarsest grids") << "p-*3 c-*4" << "Cancel" << 0 << 1 << 0 << 0 << false;
        // The child arrow stops at 8, so no finer grid ever reaches the model.
        QTest::newRow("child arrow pressed past 8") << "c+*5" << "OK" << 3 << 8 << 0 << 0 << false;
        // Three key presses take the child from 5 to 8 and the other three are ignored. The parent
        // then rises to 4, which Cancel keeps.
        QTest::newRow("child keys past 8, then Cancel")
            << "C+*6 p+" << "Cancel" << 4 << 8 << 0 << 0 << false;
        // The token writes 9 straight into the dialog's field. The model must then still have 3
        // and 5, with one message shown.
        QTest::newRow("a level above 8 is still refused") << "c9" << "OK" << 3 << 5 << 0 << 0 << true;
    }
    // Each row marks the model, works the dialog from inside its event loop, and then compares the
    // document's bytes.
    void defineBlocks()
    {
        QFETCH(QString, actions);
        QFETCH(QString, button);
        QFETCH(int, parent);
        QFETCH(int, child);
        QFETCH(int, bestParent);
        QFETCH(int, bestOrientation);
        QFETCH(bool, refused);
        Desk desk;
        QVERIFY(desk.Start());
        CIFSM& model = *desk.doc->m_pIFSM;
        model.m_glMaps[7]->m_nContrast = 123;  // a mark that a rebuild removes
        model.m_mappings[7]->m_nOrientation = 5;
        // Taken after the marks are set, so in the refused case equality means that the marked
        // model was left alone.
        const std::vector<BYTE> before = DocumentBytes(model);
        // Shows that the dialog really came up. Without it, a row that expects no change to the
        // levels could pass some checks with no dialog at all.
        bool ran = false;
        WhenModal([&](QDialog* d) {
            auto* dialog = static_cast<CTransformDlg*>(d);
            Work(*dialog, actions);
            (button == "OK" ? dialog->m_pOk : dialog->m_pCancel)->click();
            ran = true;
        });
        desk.RunCommand(ID_FRACTAL_DEFINE_BLOCKS);
        QVERIFY(ran);
        QVERIFY(!QApplication::activeModalWidget());

        QCOMPARE(model.m_nParentLevel, parent);
        QCOMPARE(model.m_nChildLevel, child);
        QCOMPARE(desk.doc->m_bFindBestParent, bestParent);
        QCOMPARE(desk.doc->m_bFindBestOrientation, bestOrientation);
        QCOMPARE(desk.Messages().size(), std::size_t(refused ? 1 : 0));
        if (refused) {
            QVERIFY(DocumentBytes(model) == before);
        } else {
            // The comparison model never had the marks, so a command that only copied the levels
            // would not do.
            QVERIFY(DocumentBytes(model) == DocumentBytes(*FreshModel(parent, child)));
            // There is one mapping for each child block: level 5 gives 1 << 10 = 1024, and level 8
            // gives 65536.
            QCOMPARE(model.GetMappingCount(), 1 << (2 * child));
        }
    }
};

REGISTER_SUITE(DialogTest)
#include "DialogTest.moc"
