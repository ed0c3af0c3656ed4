// Find Transform against the core's search, the main view's progress bar and texts,
// and what the windows allow while a search runs.
#include <QDialog>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <cstring>

#include "Desk.h"
#include "Suites.h"
#include "coding/Quality.h"
#include "coding/Search.h"
#include "coding/refined/RefinedSearch.h"

using namespace gui;

namespace {

// The colour the main view should show at (x, y) while busy at `progress` percent.
QRgb BusyPixel(int x, int y, int progress)
{
    // The outline is one pixel wide with corners (7, 7) and (112, 42). The bar's area is x 10 to
    // 109 and y 10 to 39, which leaves two white pixels between it and the outline on each side.
    const bool onOutline = ((y == 7 || y == 42) && x >= 7 && x <= 112) || ((x == 7 || x == 112) && y >= 7 && y <= 42);
    if (onOutline)
        return qRgb(0, 0, 0);
    // One column per percent: at 0 the range 10 to 9 is empty, at 1 only column 10 is blue, at 99
    // the bar ends at column 108.
    if (x >= 10 && x <= 9 + progress && y >= 10 && y <= 39)
        return qRgb(0, 0, 250);
    // Everything else must be white, so a leftover text line in the busy view counts as a mismatch
    // too.
    return qRgb(255, 255, 255);
}

// Empty when the grabbed main view is exactly the busy picture at `progress`.
QString BusyMismatch(const QImage& image, int progress)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != BusyPixel(x, y, progress))
                return QString("pixel %1,%2 is %3, expected %4")
                    .arg(x)
                    .arg(y)
                    .arg(image.pixel(x, y), 8, 16)
                    .arg(BusyPixel(x, y, progress), 8, 16);
    // A null QString; the callers test it with isEmpty().
    return {};
}

// Floats are compared through their bit patterns because QCOMPARE on two floats is a fuzzy
// comparison and would let a difference in the last places pass.
std::uint32_t Bits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

}  // namespace

// Qt Test runs a slot once for each row of the _data slot with the same name. Each test starts its
// own Desk, so no model, window or queued reply carries over. The search tests run a menu command
// and then repeat the same search directly on a fresh model as the reference.
class CodingTest : public QObject {
    Q_OBJECT

private slots:
    void findTransformMatchesTheCore_data()
    {
        QTest::addColumn<QString>("sample");
        QTest::addColumn<int>("parentLevel");
        QTest::addColumn<int>("childLevel");
        QTest::addColumn<bool>("bestParent");
        QTest::addColumn<bool>("bestOrientation");
        QTest::newRow("camera, defaults") << "camera.bmp" << 3 << 5 << false << false;
        QTest::newRow("camera, both options") << "camera.bmp" << 3 << 5 << true << true;
        QTest::newRow("coins, best parent, levels 2 and 4") << "coins.bmp" << 2 << 4 << true << false;
        QTest::newRow("coins, best orientation") << "coins.bmp" << 3 << 5 << false << true;
        // With a single child block n is 1, so the progress expected at the end is 0 / 1 * 100 =
        // 0.
        QTest::newRow("coins, one child block") << "coins.bmp" << 0 << 0 << true << true;
    }
    void findTransformMatchesTheCore()
    {
        QFETCH(QString, sample);
        QFETCH(int, parentLevel);
        QFETCH(int, childLevel);
        QFETCH(bool, bestParent);
        QFETCH(bool, bestOrientation);
        const std::string path = Sample(qPrintable(sample));
        Desk desk;
        QVERIFY(desk.Start());
        CIFSM& model = *desk.doc->m_pIFSM;
        // The levels come first, since RebuildGrid makes the mappings for the levels it finds in
        // the model.
        model.m_nParentLevel = parentLevel;
        model.m_nChildLevel = childLevel;
        QVERIFY(model.RebuildGrid());
        desk.doc->m_bFindBestParent = bestParent;
        desk.doc->m_bFindBestOrientation = bestOrientation;
        desk.ClickLoad(desk.Target(), path);

        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);

        std::unique_ptr<CIFSM> reference = FreshModel(parentLevel, childLevel);
        CDib image;
        QVERIFY(LoadFile(image, path));
        // The same two options the document was given; the other search options keep their
        // defaults.
        const SearchResult expected = FindTransform(*reference, image, {bestParent, bestOrientation});
        QVERIFY(expected.ok);
        QCOMPARE(Bits(desk.doc->m_fTotalError), Bits(expected.totalError));
        QVERIFY(DocumentBytes(model) == DocumentBytes(*reference));
        QCOMPARE(desk.doc->m_bBusy, 0);
        const int n = model.GetMappingCount();
        // The last report is for block n - 1, so progress never ends at 100. At child level 5
        // there are 32 x 32 = 1024 blocks, and 1023 / 1024 * 100 = 99.9 is cut to 99.
        QCOMPARE(desk.doc->m_nProgress, TruncToInt32(double(n - 1) / n * 100));
        const std::vector<Text> texts = ErrorLines(desk.view);
        QCOMPARE(texts.size(), std::size_t(1));
        QCOMPARE(texts[0].text, FormatTotalError(expected.totalError));
        QVERIFY(desk.Messages().empty());
        QVERIFY(desk.Enabled(ID_FRACTAL_FIND_TRANSFORM) && desk.Enabled(ID_VIEW_SHOW_IMAGE));
    }

    void findRefinedTransformMatchesTheCore()
    {
        const std::string path = Sample("camera.bmp");
        Desk desk;
        QVERIFY(desk.Start());
        desk.ClickLoad(desk.Target(), path);

        desk.RunCommand(ID_FRACTAL_FIND_REFINED);

        // The test leaves the document's levels as they start, so the reference has to be built
        // with those same levels, 3 and 5; other values would make the document bytes differ.
        std::unique_ptr<CIFSM> reference = FreshModel(3, 5);
        CDib image;
        QVERIFY(LoadFile(image, path));
        const SearchResult expected = FindRefinedTransform(*reference, image, RefinedOptions{});
        QVERIFY(expected.ok);
        QCOMPARE(Bits(desk.doc->m_fTotalError), Bits(expected.totalError));
        QVERIFY(DocumentBytes(*desk.doc->m_pIFSM) == DocumentBytes(*reference));
        QCOMPARE(desk.doc->m_bBusy, 0);
        QVERIFY(desk.Messages().empty());
        QVERIFY(desk.Enabled(ID_FRACTAL_FIND_REFINED));
    }

    void progressBarPixels_data()
    {
        QTest::addColumn<int>("progress");
        // The empty bar, its first column, the middle, and 99, the highest value a search of 100
        // or more blocks reaches.
        for (int p : {0, 1, 50, 99})
            QTest::addRow("%d percent", p) << p;
    }
    void progressBarPixels()
    {
        QFETCH(int, progress);
        Desk desk;
        QVERIFY(desk.Start());
        // The busy state is set by hand, without a search, so the view paints exactly the chosen
        // percentage.
        desk.doc->m_bBusy = 1;
        desk.doc->m_nProgress = progress;
        const QImage busy = desk.view->Grab();
        // Cleared before the check, because QVERIFY2 leaves the function on failure and the Desk
        // would then be torn down with its document still marked busy.
        desk.doc->m_bBusy = 0;
        const QString mismatch = BusyMismatch(busy, progress);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    void totalErrorIsTruncated()
    {
        Desk desk;
        QVERIFY(desk.Start());
        // 12.9 and 0.99 would come out as 13 and 1 if rounded. 1802622.25 is exact in a float and
        // has more digits than the six that default stream formatting keeps.
        for (const auto& [value, text] : {std::pair{12.9f, "Total Error = 12"}, std::pair{1802622.25f, "Total Error = 1802622"},
                                          std::pair{0.99f, "Total Error = 0"}}) {
            desk.doc->m_fTotalError = value;
            const std::vector<Text> texts = ErrorLines(desk.view);
            QCOMPARE(texts.size(), std::size_t(1));
            QCOMPARE(texts[0].text, std::string(text));
        }
        // Idle, the view shows text and no bar.
        const QImage idle = desk.view->Grab();
        // These two points are the bottom left and top right corners of the busy outline, black
        // whenever the bar is drawn, even at 0 percent.
        QCOMPARE(idle.pixel(7, 42), qRgb(255, 255, 255));
        QCOMPARE(idle.pixel(112, 7), qRgb(255, 255, 255));
        QVERIFY(idle != QImage(idle.size(), idle.format()));
    }

    // While the search runs: the windows repaint with the bar, every command that
    // could change windows, images or the model is disabled (and ignored when
    // triggered), and the result is still exactly the core's.
    void searchKeepsWindowsAliveAndLocked()
    {
        const std::string path = Sample("camera.bmp");
        Desk desk;
        QVERIFY(desk.Start());
        desk.doc->m_bFindBestParent = 1;
        desk.doc->m_bFindBestOrientation = 1;
        // A grid whose search takes long enough for the event loop to turn, even when
        // the machine is busy.
        desk.doc->m_pIFSM->m_nParentLevel = 5;
        // Levels 5 and 7 give 32 x 32 = 1024 parent blocks to try for each of 128 x 128 = 16384
        // child blocks.
        desk.doc->m_pIFSM->m_nChildLevel = 7;
        QVERIFY(desk.doc->m_pIFSM->RebuildGrid());
        desk.ClickLoad(desk.Target(), path);
        desk.ClickLoad(desk.Attractor(), Sample("coins.bmp"));

        const UINT locked[] = {ID_FRACTAL_APPLY_TRANSFORM, ID_FRACTAL_FIND_TRANSFORM, ID_FRACTAL_DEFINE_BLOCKS,
                               ID_VIEW_SHOW_ATTRACTOR,     ID_VIEW_SHOW_IMAGE,        ID_IMAGE_HORIZ_FLIP,
                               ID_IMAGE_AVERAGE,           ID_IMAGE_SAVE,             ID_FILE_NEW,
                               ID_FILE_OPEN,               ID_FILE_SAVE,              ID_FILE_SAVE_AS};
        // The timer's function only records what it sees. A QVERIFY inside it would return from
        // the lambda alone and let the test run on, so the checks wait until the command has
        // returned.
        QStringList stillEnabled;
        QString barMismatch;
        int seenProgress = -1;
        bool acted = false;
        // Runs at the first turn of the event loop that waits for the search.
        QTimer poll;
        // With interval 0 the timer fires on each turn of the event loop, so it also samples the
        // progress throughout the search.
        poll.setInterval(0);
        QSet<int> progressSeen;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (desk.doc->m_bBusy)
                progressSeen << desk.doc->m_nProgress;
            // The locked commands are tried once, at the first turn that finds the search running;
            // later turns only collect progress values.
            if (acted || !desk.doc->m_bBusy)
                return;
            // Set before anything is triggered, so that a nested turn of the event loop cannot
            // start this part again.
            acted = true;
            // Read right before the grab, since the expected bar width has to belong to the moment
            // of the picture.
            seenProgress = desk.doc->m_nProgress;
            barMismatch = BusyMismatch(desk.view->Grab(), seenProgress);
            for (UINT id : locked) {
                if (desk.Enabled(id))
                    stillEnabled << QString::number(id);
                desk.frame->Action(id)->trigger();
            }
            // Closing the image windows and clicking into them change nothing either.
            desk.AttractorWindow()->close();
            desk.TargetWindow()->close();
            desk.ClickLoad(desk.Target(), Sample("coins.bmp"));
            desk.ClickLoad(desk.Attractor(), Sample("camera.bmp"));
        });
        poll.start();
        // The command returns only when the search is over; the timer fires inside this call.
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
        poll.stop();

        // This check comes first because the two lists below start out empty and would pass if the
        // timer's function had never acted.
        QVERIFY2(acted, "the search gave the event loop no chance to run");
        QVERIFY2(progressSeen.size() > 1, "the progress did not move while the window waited");
        QVERIFY2(barMismatch.isEmpty(), qPrintable(barMismatch));
        QVERIFY2(stillEnabled.isEmpty(), qPrintable("enabled while busy: " + stillEnabled.join(' ')));
        QVERIFY(desk.Messages().empty());
        QCOMPARE(desk.Dialogs().size(), std::size_t(2));  // only the two loads before the search
        // Both image windows were told to close during the search, yet they still count as shown.
        QCOMPARE(desk.view->m_nAttractorState, 1);
        QCOMPARE(desk.view->m_nImageState, 1);
        // The found transform is not saved yet: the title says so.
        QCOMPARE(VisibleWindows(), QStringList({"IFS Attractor", "Target Image", "Untitled* - Korvane"}));

        std::unique_ptr<CIFSM> reference = FreshModel(5, 7);
        CDib image;
        QVERIFY(LoadFile(image, path));
        const SearchResult expected = FindTransform(*reference, image, {true, true});
        QCOMPARE(Bits(desk.doc->m_fTotalError), Bits(expected.totalError));
        QVERIFY(DocumentBytes(*desk.doc->m_pIFSM) == DocumentBytes(*reference));
        // The click during the search asked for coins.bmp; the target must still hold the camera
        // image that was searched.
        QVERIFY(SamePixels(desk.Target()->m_dib, image));
        // The index of the attractor's current image: the Apply Transform triggered during the
        // search has not moved it.
        QCOMPARE(desk.Attractor()->m_nCurrent, 0);
        for (UINT id : locked)
            QVERIFY2(desk.Enabled(id), qPrintable(QString::number(id)));
    }

    // Closing the main window while a search runs asks whether to stop it and quit.
    void closingTheMainWindowDuringASearchAsks_data()
    {
        QTest::addColumn<bool>("changedBefore");  // an unsaved Define Blocks before the search
        QTest::addColumn<QList<int>>("replies");
        QTest::addColumn<bool>("quits");
        QTest::newRow("no: the search goes on") << false << QList<int>{IDNO} << false;
        // One reply is enough here: with no earlier change, stopping the search leaves nothing to
        // save and no second question comes.
        QTest::newRow("yes: stops and quits") << false << QList<int>{IDYES} << true;
        QTest::newRow("yes, then discard the earlier change") << true << QList<int>{IDYES, IDNO} << true;
        QTest::newRow("yes, then cancel the save question") << true << QList<int>{IDYES, IDCANCEL} << false;
    }
    void closingTheMainWindowDuringASearchAsks()
    {
        QFETCH(bool, changedBefore);
        QFETCH(QList<int>, replies);
        QFETCH(bool, quits);
        Desk desk;
        QVERIFY(desk.Start());
        // A search long enough to be still running when the close arrives.
        CIFSM& model = *desk.doc->m_pIFSM;
        model.m_nParentLevel = 4;
        model.m_nChildLevel = 6;
        QVERIFY(model.RebuildGrid());
        desk.doc->m_bFindBestParent = 1;
        desk.doc->m_bFindBestOrientation = 1;
        if (changedBefore) {
            // Arranged before the command, which blocks while its dialog is open. Accepting the
            // dialog is enough to mark the document as modified.
            WhenModal([](QDialog* dialog) { dialog->accept(); });
            desk.RunCommand(ID_FRACTAL_DEFINE_BLOCKS);
            QVERIFY(desk.doc->IsModified());
        }
        // Taken after the grid and Define Blocks changes but before the search, so it is the state
        // that stopping must bring back.
        const std::vector<BYTE> before = ModelBytes(model);
        desk.ClickLoad(desk.Target(), Sample("coins.bmp"));
        // Queued in advance, because the questions appear while the command below is still
        // running. They are used in order: first the one about the search, then the one about
        // saving.
        for (int reply : replies)
            desk.Reply(reply);
        bool closedWhileBusy = false;
        bool stillBusy = false;
        // Fires at the first turn of the event loop, which comes inside the command once the
        // search is under way.
        QTimer::singleShot(0, [&] {
            closedWhileBusy = desk.doc->m_bBusy != 0;
            desk.frame->Widget()->close();
            // Read directly after close() returns: even after a yes, the window stays until the
            // search has actually stopped.
            stillBusy = desk.frame->Widget()->isVisible() && desk.doc->m_bBusy;
        });
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
        QVERIFY2(closedWhileBusy, "the search ended before the window was closed");
        QVERIFY(stillBusy);  // the window waits for the search in any case
        // A reply left over would mean that an expected question was never asked.
        QCOMPARE(desk.UnusedReplies(), std::size_t(0));
        QCOMPARE(QString::fromStdString(desk.Messages().front()),
                 QString("A search is running. Stop it and quit Korvane?"));
        // After quitting, the document is gone and `model` refers into it, so this branch returns
        // before any of the later checks that read the model.
        if (quits) {
            QVERIFY(!desk.app->m_pMainWnd);
            QVERIFY(!desk.app->DocTemplate()->Document());
            QCOMPARE(VisibleWindows(), QStringList());
            QCoreApplication::processEvents();
            return;
        }
        QVERIFY(desk.app->m_pMainWnd);
        // Modified in both cases: after a no by the newly found transform, after a cancel by the
        // earlier Define Blocks.
        QVERIFY(desk.doc->IsModified());
        QCOMPARE(desk.doc->m_bBusy, 0);
        if (replies.front() == IDNO) {
            // The search ran to its end.
            std::unique_ptr<CIFSM> reference = FreshModel(4, 6);
            CDib image;
            QVERIFY(LoadFile(image, Sample("coins.bmp")));
            FindTransform(*reference, image, {true, true});
            QVERIFY(ModelBytes(model) == ModelBytes(*reference));
            // Only the question about the search; a search that runs to its end asks nothing about
            // saving.
            QCOMPARE(desk.Messages().size(), std::size_t(1));
        } else {
            // Stopped: the transform from before the search is back, and the save
            // question was asked and cancelled.
            QVERIFY(ModelBytes(model) == before);
            QCOMPARE(desk.Messages().size(), std::size_t(2));
            QCOMPARE(QString::fromStdString(desk.Messages()[1]), QString("Save changes to Untitled?"));
        }
        QCOMPARE(VisibleWindows(), QStringList({"IFS Attractor", "Target Image", "Untitled* - Korvane"}));
    }

    // The second line of the main view: iterations since the last load or search, with
    // the PSNR against a loaded target. 'T' loads the target, 'S' a starter, 'X' is
    // Apply Transform, 'F' Find Transform.
    void iterationLine_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("iterations");
        QTest::addColumn<bool>("psnr");
        QTest::newRow("nothing applied") << "T" << 0 << false;
        QTest::newRow("one, no target") << "X" << 1 << false;
        QTest::newRow("three, no target") << "XXX" << 3 << false;
        QTest::newRow("two with a target") << "TXX" << 2 << true;
        // The search sets the count from 2 back to 0, so the second line disappears although a
        // target is loaded.
        QTest::newRow("a search resets") << "TXXF" << 0 << false;
        QTest::newRow("counting after a search") << "TXFX" << 1 << true;
        // Two iterations, then a starter sets the count to 0, and the last step makes it 1 instead
        // of 3.
        QTest::newRow("a starter resets") << "XXSX" << 1 << false;
    }
    void iterationLine()
    {
        QFETCH(QString, steps);
        QFETCH(int, iterations);
        QFETCH(bool, psnr);
        Desk desk;
        QVERIFY(desk.Start());
        for (QChar step : steps) {
            switch (step.toLatin1()) {
            case 'T': desk.ClickLoad(desk.Target(), Sample("camera.bmp")); break;
            case 'S': desk.ClickLoad(desk.Attractor(), Sample("coins.bmp")); break;
            case 'X': desk.RunCommand(ID_FRACTAL_APPLY_TRANSFORM); break;
            case 'F': desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM); break;
            }
        }
        const std::vector<Text> texts = ErrorLines(desk.view);
        // At zero iterations the second line is left out altogether, not shown with a 0.
        QCOMPARE(texts.size(), std::size_t(iterations ? 2 : 1));
        QCOMPARE(texts[0].text, FormatTotalError(desk.doc->m_fTotalError));
        if (!iterations)
            return;
        QVERIFY(texts[1].y > texts[0].y);
        const QString line = QString::fromStdString(texts[1].text);
        // The prefix alone would accept "Iteration 10" where 1 is expected, so the count followed
        // by a zero is ruled out separately.
        QVERIFY2(line.startsWith(QString("Iteration %1").arg(iterations)) &&
                     !line.contains(QString("Iteration %1").arg(iterations * 10)),
                 qPrintable(line));
        QCOMPARE(line.contains("PSNR"), psnr);
        if (psnr) {
            const CBitmapView* attractor = desk.Attractor();
            // Worked out anew from the attractor image now current and the target, so the line
            // must describe the latest iterate and not an earlier one.
            const double value = Psnr(*attractor->m_images[attractor->m_nCurrent], desk.Target()->m_dib);
            // Identical images have an infinite PSNR; the comparison with two decimals below needs
            // an ordinary number.
            QVERIFY(std::isfinite(value));
            QVERIFY2(line.contains(QString::number(value, 'f', 2)), qPrintable(line));
        }
    }
};

REGISTER_SUITE(CodingTest)
#include "CodingTest.moc"
