// The Runs window: one row for every finished search, with its figures, and the table
// copied as CSV by the button and by Edit > Copy.
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "Desk.h"
#include "Suites.h"
#include "app/AnalysisWindows.h"
#include "app/RunsWnd.h"
#include "coding/DecodeIteration.h"
#include "coding/Quality.h"
#include "coding/QualityText.h"

using namespace gui;

namespace {

QStringList Row(const QTableWidget& table, int row)
{
    QStringList cells;
    for (int c = 0; c < table.columnCount(); ++c)
        cells << table.item(row, c)->text();
    return cells;
}

QString Psnr10(CIFSM& model, const CDib& target)
{
    const std::unique_ptr<CDib> decoded = DecodeFromBlack(model, 10);
    return decoded ? QString::fromStdString(FormatPsnr(Psnr(*decoded, target), 4)) : QString();
}

}  // namespace

class RunsTest : public QObject {
    Q_OBJECT

private slots:
    // Two searches with different grids and options, and one cancelled (not listed):
    // each row holds the grid, the options, the search, its total error, the PSNR
    // after 10 iterations from black, the document's bytes and bits per pixel.
    void everySearchIsARow()
    {
        Desk desk;
        QVERIFY(desk.Start());
        desk.ClickLoad(desk.Target(), Sample("camera.bmp"));
        desk.RunCommand(ID_VIEW_RUNS);
        CRunsWnd* runs = desk.view->m_pAnalysis->Runs();
        QVERIFY(runs->isVisible());
        QCOMPARE(runs->Table()->rowCount(), 0);
        QVERIFY(!runs->CopyButton()->isEnabled());

        CIFSM& model = *desk.doc->m_pIFSM;
        const CDib& target = desk.Target()->m_dib;
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
        const QString firstError = QString::number(desk.doc->m_fTotalError, 'f', 2);
        const QString firstPsnr = Psnr10(model, target);

        model.m_nParentLevel = 2;
        model.m_nChildLevel = 4;
        QVERIFY(model.RebuildGrid());
        desk.doc->m_bFindBestParent = 1;
        desk.doc->m_bFindBestOrientation = 1;
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
        QCoreApplication::processEvents();
        QCOMPARE(runs->Table()->rowCount(), 2);

        QStringList first = Row(*runs->Table(), 0);
        QStringList second = Row(*runs->Table(), 1);
        QVERIFY2(first.last().toDouble() >= 0 && second.last().toDouble() > 0, qPrintable(second.last()));
        first.removeLast();  // the times
        second.removeLast();
        QCOMPARE(first, QStringList({"1", "8 x 8", "32 x 32", "none", "default", firstError, firstPsnr, "11272",
                                     "1.3760"}));
        QCOMPARE(second, QStringList({"2", "4 x 4", "16 x 16", "best parent, best orientation", "default",
                                      QString::number(desk.doc->m_fTotalError, 'f', 2), Psnr10(model, target),
                                      "2824", "0.3447"}));

        // A cancelled search leaves no row.
        desk.frame->RunCommand(ID_FRACTAL_FIND_REFINED);  // returns with the search running
        desk.RunCommand(ID_FRACTAL_CANCEL);
        QCoreApplication::processEvents();
        QCOMPARE(runs->Table()->rowCount(), 2);
        QCOMPARE(desk.doc->Runs().size(), std::size_t(2));
    }

    // Copy as CSV: the titles, then one line per run, cells with a comma quoted; by
    // the button, and by Edit > Copy while the window was the last one activated.
    void copiedAsCsv()
    {
        Desk desk;
        QVERIFY(desk.Start());
        desk.ClickLoad(desk.Target(), Sample("coins.bmp"));
        desk.ClickLoad(desk.Attractor(), Sample("camera.bmp"));
        desk.doc->m_bFindBestParent = 1;
        desk.doc->m_bFindBestOrientation = 1;
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
        desk.RunCommand(ID_VIEW_RUNS);
        CRunsWnd* runs = desk.view->m_pAnalysis->Runs();
        const QStringList cells = Row(*runs->Table(), 0);
        const QString expected =
            "Run,Parent grid,Child grid,Options,Search,Total error,PSNR after 10 iterations (dB),Bytes,Bits per "
            "pixel,Time (s)\r\n" +
            QStringList({cells[0], cells[1], cells[2], "\"best parent, best orientation\"", cells[4], cells[5],
                         cells[6], cells[7], cells[8], cells[9]})
                .join(',') +
            "\r\n";

        QApplication::clipboard()->clear();
        runs->CopyButton()->click();
        QCOMPARE(QString::fromUtf8(QApplication::clipboard()->mimeData()->data("text/csv")), expected);
        QCOMPARE(QApplication::clipboard()->text(), expected);

        auto activate = [&](QWidget* window) {
            QEvent event(QEvent::WindowActivate);
            QCoreApplication::sendEvent(window, &event);
            desk.frame->UpdateCommands();
        };
        QApplication::clipboard()->clear();
        activate(runs);
        activate(desk.frame->Widget());  // the menu's window: Copy still means the table
        QVERIFY(desk.Enabled(ID_EDIT_COPY));
        desk.RunCommand(ID_EDIT_COPY);
        QCOMPARE(QApplication::clipboard()->text(), expected);

        // Another window activated since: Copy takes its picture again.
        activate(desk.AttractorWindow());
        desk.RunCommand(ID_EDIT_COPY);
        QVERIFY(QApplication::clipboard()->text().isEmpty());
        QCOMPARE(QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32),
                 Expected(*desk.Attractor()->m_images[desk.Attractor()->m_nCurrent]));

        // Hidden, the table is not what Copy takes.
        activate(runs);
        desk.RunCommand(ID_VIEW_RUNS);
        QVERIFY(!runs->isVisible());
        desk.RunCommand(ID_EDIT_COPY);
        QVERIFY(QApplication::clipboard()->text().isEmpty());
        QVERIFY(desk.Messages().empty());
    }
};

REGISTER_SUITE(RunsTest)
#include "RunsTest.moc"
