// Commands that run out of memory: a message box names the command, the document and
// the images stay as they were, and the desktop goes on working.
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <optional>

#include "Desk.h"
#include "FailingAllocations.h"
#include "Suites.h"
#include "app/TransformDlg.h"
#include "image/TargetOps.h"

using namespace gui;

namespace {

// Larger than anything a dialog or a window asks for; a level-8 grid and the 3 x 3
// filter's table are at least this large.
constexpr std::size_t kLarge = 256 * 1024;

}  // namespace

class MemoryTest : public QObject {
    Q_OBJECT

private slots:
    void defineBlocksKeepsTheGrid()
    {
        Desk desk;
        QVERIFY(desk.Start());
        CIFSM& model = *desk.doc->m_pIFSM;
        model.m_glMaps[7]->m_nContrast = 123;  // a mark that a rebuild would remove
        const std::vector<BYTE> before = DocumentBytes(model);
        std::optional<FailingAllocations> failing;
        auto raiseChildTo8 = [&](QDialog* d) {
            auto* dialog = static_cast<CTransformDlg*>(d);
            for (int i = 0; i < 3; ++i)
                dialog->m_spinChild->m_pUp->click();
            failing.emplace(kLarge);
            dialog->m_pOk->click();
        };
        WhenModal(raiseChildTo8);
        desk.RunCommand(ID_FRACTAL_DEFINE_BLOCKS);
        QVERIFY(failing && failing->Refused() > 0);
        failing.reset();

        QCOMPARE(desk.Messages().size(), std::size_t(1));
        QCOMPARE(desk.Messages()[0], std::string("Define Blocks: not enough memory."));
        QCOMPARE(model.m_nParentLevel, 3);
        QCOMPARE(model.m_nChildLevel, 5);
        QCOMPARE(model.GetMappingCount(), 1024);
        QVERIFY(DocumentBytes(model) == before);
        QCOMPARE(desk.doc->m_bBusy, 0);

        // With the memory back the same choice builds the level-8 grid.
        WhenModal([&](QDialog* d) {
            auto* dialog = static_cast<CTransformDlg*>(d);
            for (int i = 0; i < 3; ++i)
                dialog->m_spinChild->m_pUp->click();
            dialog->m_pOk->click();
        });
        desk.RunCommand(ID_FRACTAL_DEFINE_BLOCKS);
        QCOMPARE(desk.Messages().size(), std::size_t(1));
        QVERIFY(DocumentBytes(model) == DocumentBytes(*FreshModel(3, 8)));
    }

    void averageKeepsTheTarget()
    {
        const std::string sample = Sample("camera.bmp");
        Desk desk;
        QVERIFY(desk.Start());
        desk.ClickLoad(desk.Target(), sample);
        CDib expected;
        QVERIFY(LoadFile(expected, sample));
        {
            const FailingAllocations failing(kLarge);
            desk.RunCommand(ID_IMAGE_AVERAGE);
            QVERIFY(failing.Refused() > 0);
        }
        QCOMPARE(desk.Messages().size(), std::size_t(1));
        QCOMPARE(desk.Messages()[0], std::string("Average: not enough memory."));
        QVERIFY(SamePixels(desk.Target()->m_dib, expected));
        QVERIFY(desk.Enabled(ID_IMAGE_AVERAGE));

        desk.RunCommand(ID_IMAGE_AVERAGE);
        QVERIFY(Average(expected));
        QVERIFY(SamePixels(desk.Target()->m_dib, expected));
        QCOMPARE(desk.Messages().size(), std::size_t(1));
    }
};

REGISTER_SUITE(MemoryTest)
#include "MemoryTest.moc"
