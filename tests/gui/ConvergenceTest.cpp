// The convergence plot against what korvane-cli decode prints, and the repeated Apply
// commands.
#include <QLineSeries>
#include <QProcess>
#include <QTest>

#include "Desk.h"
#include "Suites.h"
#include "app/AnalysisWindows.h"
#include "app/ConvergenceWnd.h"
#include "coding/DecodeIteration.h"
#include "coding/QualityText.h"
#include "model/DocumentBytes.h"

using namespace gui;

namespace {

// The "iteration K psnr DB" lines of `korvane-cli decode DOC --target T --iterations N`.
QStringList ToolLines(const std::string& doc, const std::string& target, int iterations, const std::string& out)
{
    QProcess tool;
    tool.start(KORVANE_CLI_PATH, {"decode", QString::fromStdString(doc), "--target", QString::fromStdString(target),
                                  "--iterations", QString::number(iterations), "-o", QString::fromStdString(out)});
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0)
        return {"the tool failed: " + QString::fromLocal8Bit(tool.readAllStandardError())};
    return QString::fromLocal8Bit(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// The plot's points as the tool prints them.
QStringList PlotLines(const QLineSeries& series)
{
    QStringList lines;
    for (const QPointF& p : series.points())
        lines << QString("iteration %1 psnr %2").arg(int(p.x())).arg(QString::fromStdString(FormatPsnr(p.y(), 4)));
    return lines;
}

}  // namespace

class ConvergenceTest : public QObject {
    Q_OBJECT

private slots:
    // After a search, iterating from black: the plot holds one point per iteration,
    // the same as the tool prints for the saved document from the same start.
    void plotMatchesTheTool_data()
    {
        QTest::addColumn<QString>("sample");
        QTest::addColumn<int>("parentLevel");
        QTest::addColumn<int>("childLevel");
        QTest::newRow("camera, default grid") << "camera.bmp" << 3 << 5;
        QTest::newRow("coins, levels 4 and 6") << "coins.bmp" << 4 << 6;
    }
    void plotMatchesTheTool()
    {
        QFETCH(QString, sample);
        QFETCH(int, parentLevel);
        QFETCH(int, childLevel);
        test::TempDir dir;
        Desk desk;
        QVERIFY(desk.Start());
        const std::string target = Sample(qPrintable(sample));
        desk.ClickLoad(desk.Target(), target);
        desk.doc->m_pIFSM->m_nParentLevel = parentLevel;
        desk.doc->m_pIFSM->m_nChildLevel = childLevel;
        QVERIFY(desk.doc->m_pIFSM->RebuildGrid());
        desk.doc->m_bFindBestParent = 1;
        desk.doc->m_bFindBestOrientation = 1;
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
        desk.RunCommand(ID_VIEW_CONVERGENCE);
        desk.RunCommand(ID_FRACTAL_APPLY_TRANSFORM);
        desk.RunCommand(ID_FRACTAL_APPLY_TEN);
        desk.RunCommand(ID_FRACTAL_APPLY_TRANSFORM);
        QCoreApplication::processEvents();

        const std::string doc = (dir / "found.ifs").string();
        test::WriteFileBytes(doc, DocumentBytes(*desk.doc->m_pIFSM));
        const QStringList tool = ToolLines(doc, target, 12, (dir / "out.bmp").string());
        QCOMPARE(tool.size(), 12);
        CConvergenceWnd* plot = desk.view->m_pAnalysis->Convergence();
        QVERIFY(plot->isVisible());
        QCOMPARE(PlotLines(*plot->Series()), tool);
        // The plotted values are the recorded ones, not rounded copies.
        const auto& points = desk.view->m_pAnalysis->Points();
        QCOMPARE(points.size(), std::size_t(12));
        QCOMPARE(plot->Series()->at(11).y(), points.back().psnr);
    }

    // The plot starts again with a new starter image or a new search, and loses its
    // points (not the count) when the target changes.
    void plotFollowsTheIterations()
    {
        Desk desk;
        QVERIFY(desk.Start());
        CAnalysisWindows& analysis = *desk.view->m_pAnalysis;
        auto iterations = [&] {
            QList<int> n;
            for (const ConvergencePoint& p : analysis.Points())
                n << p.iteration;
            return n;
        };
        desk.RunCommand(ID_FRACTAL_APPLY_TRANSFORM);
        QCOMPARE(iterations(), QList<int>());  // no target: nothing to measure against
        desk.ClickLoad(desk.Target(), Sample("camera.bmp"));
        desk.RunCommand(ID_FRACTAL_APPLY_TRANSFORM);
        desk.RunCommand(ID_FRACTAL_APPLY_TRANSFORM);
        QCOMPARE(iterations(), QList<int>({2, 3}));
        desk.RunCommand(ID_IMAGE_HORIZ_FLIP);
        desk.RunCommand(ID_FRACTAL_APPLY_TRANSFORM);
        QCOMPARE(iterations(), QList<int>({4}));
        desk.ClickLoad(desk.Attractor(), Sample("coins.bmp"));
        QCOMPARE(iterations(), QList<int>());
        desk.RunCommand(ID_FRACTAL_APPLY_TEN);
        QCOMPARE(iterations(), QList<int>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
        QCOMPARE(iterations(), QList<int>());
        desk.RunCommand(ID_FRACTAL_APPLY_TRANSFORM);
        QCOMPARE(iterations(), QList<int>({1}));
        desk.RunCommand(ID_VIEW_SHOW_ATTRACTOR);  // closed: its iterates are gone
        QCOMPARE(iterations(), QList<int>());
        desk.RunCommand(ID_VIEW_SHOW_ATTRACTOR);
        desk.RunCommand(ID_FRACTAL_APPLY_TRANSFORM);
        QCOMPARE(iterations(), QList<int>({1}));
        QVERIFY(desk.Messages().empty());
    }

    // Apply Until Converged stops at the first iteration that changes no pixel, or
    // after the limit, and says which in the status bar.
    void applyUntilConvergedStops()
    {
        Desk desk;
        QVERIFY(desk.Start());
        desk.ClickLoad(desk.Target(), Sample("camera.bmp"));
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
        desk.RunCommand(ID_FRACTAL_APPLY_UNTIL_CONVERGED);
        CBitmapView* attractor = desk.Attractor();
        const int n = attractor->m_nIterations;
        QVERIFY2(n > 1 && n <= kConvergeLimit, qPrintable(QString::number(n)));
        const CDib& shown = *attractor->m_images[attractor->m_nCurrent];
        const CDib& before = *attractor->m_images[1 - attractor->m_nCurrent];
        const QString said = desk.frame->MessagePane()->text();
        if (SamePixels(shown, before)) {
            QCOMPARE(said, QString("Converged: iteration %1 changed no pixel").arg(n));
            // A fixed point: the next iteration changes nothing either, and the one
            // before it did change something.
            desk.RunCommand(ID_FRACTAL_APPLY_UNTIL_CONVERGED);
            QCOMPARE(attractor->m_nIterations, n + 1);
        } else {
            QCOMPARE(n, kConvergeLimit);
            QVERIFY2(said.startsWith(QString("Stopped after %1 iterations").arg(kConvergeLimit)), qPrintable(said));
        }
        QCOMPARE(int(desk.view->m_pAnalysis->Points().size()), attractor->m_nIterations);

        // A transform whose every block is flat (contrast 0) is a fixed point after one
        // iteration: the second changes no pixel.
        CIFSM& model = *desk.doc->m_pIFSM;
        for (int k = 0; k < model.GetMappingCount(); ++k)
            model.m_glMaps[k]->m_nContrast = 0;
        desk.ClickLoad(desk.Attractor(), Sample("coins.bmp"));
        desk.RunCommand(ID_FRACTAL_APPLY_UNTIL_CONVERGED);
        QCOMPARE(attractor->m_nIterations, 2);
        QCOMPARE(desk.frame->MessagePane()->text(), QString("Converged: iteration 2 changed no pixel"));
        QVERIFY(desk.Messages().empty());
    }

    // Apply Ten and Apply Until Converged run as jobs: the command returns at once with
    // the document busy, Cancel stops them, and a stopped one leaves the iterates, their
    // count and the plot as they were.
    void repeatedApplyStopsWhenCancelled_data()
    {
        QTest::addColumn<UINT>("command");
        QTest::newRow("Apply Ten") << UINT(ID_FRACTAL_APPLY_TEN);
        QTest::newRow("Apply Until Converged") << UINT(ID_FRACTAL_APPLY_UNTIL_CONVERGED);
    }
    void repeatedApplyStopsWhenCancelled()
    {
        QFETCH(UINT, command);
        Desk desk;
        QVERIFY(desk.Start());
        desk.ClickLoad(desk.Target(), Sample("camera.bmp"));
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
        desk.ClickLoad(desk.Attractor(), Sample("coins.bmp"));
        desk.RunCommand(ID_FRACTAL_APPLY_TRANSFORM);
        CBitmapView* attractor = desk.Attractor();
        const std::vector<ConvergencePoint> points = desk.view->m_pAnalysis->Points();
        QCOMPARE(int(points.size()), 1);
        auto pixels = [](const CDib& image) { return std::vector<BYTE>(image.m_pBits, image.m_pBits + 256 * 256); };
        const std::vector<BYTE> current = pixels(*attractor->m_images[attractor->m_nCurrent]);
        const std::vector<BYTE> other = pixels(*attractor->m_images[1 - attractor->m_nCurrent]);
        const int at = attractor->m_nCurrent;

        desk.frame->RunCommand(command);
        QVERIFY(desk.doc->JobRunning() && desk.doc->m_bBusy);
        QVERIFY(!desk.Enabled(ID_FRACTAL_APPLY_TEN) && !desk.Enabled(ID_FRACTAL_APPLY_UNTIL_CONVERGED));
        QVERIFY(!desk.Enabled(ID_FRACTAL_FIND_TRANSFORM) && desk.Enabled(ID_FRACTAL_CANCEL));
        desk.RunCommand(ID_FRACTAL_CANCEL);

        QVERIFY(!desk.doc->JobRunning());
        QCOMPARE(desk.doc->m_bBusy, 0);
        QCOMPARE(attractor->m_nIterations, 1);
        QCOMPARE(attractor->m_nCurrent, at);
        QVERIFY(pixels(*attractor->m_images[at]) == current);
        QVERIFY(pixels(*attractor->m_images[1 - at]) == other);
        QCOMPARE(int(desk.view->m_pAnalysis->Points().size()), 1);
        QCOMPARE(desk.frame->MessagePane()->text(), QString("Ready"));
        QVERIFY(desk.Messages().empty());
        QVERIFY(desk.Enabled(command) && !desk.Enabled(ID_FRACTAL_CANCEL));

        // Run again to the end, the same command gives what that many single Apply
        // Transforms give.
        desk.RunCommand(command);
        const int n = attractor->m_nIterations;
        QVERIFY(n > 1);
        auto expected = std::make_unique<CDib>();
        QVERIFY(LoadFile(*expected, Sample("coins.bmp")));
        QVERIFY(DecodeIterations(*desk.doc->m_pIFSM, expected, n));
        QVERIFY(SamePixels(*attractor->m_images[attractor->m_nCurrent], *expected));
        QCOMPARE(attractor->m_nCurrent, (at + n - 1) % 2);
        QCOMPARE(int(desk.view->m_pAnalysis->Points().size()), n);
    }
};

REGISTER_SUITE(ConvergenceTest)
#include "ConvergenceTest.moc"
