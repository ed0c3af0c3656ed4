// Looking inside the transform from the desktop: what the windows show at the default
// settings, zoom, the block grids, the block inspector and the transform statistics.
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <algorithm>

#include "Desk.h"
#include "Suites.h"
#include "app/InspectorPanel.h"
#include "app/StatisticsPanel.h"
#include "image/BmpWrite.h"

using namespace gui;

namespace {

// What the desk shows, one line per fact: every visible window with its title and
// client rectangle, every text its views draw, and whether each image window's
// picture is exactly its image.
QString Snapshot(Desk& desk)
{
    QStringList lines;
    for (const QString& title : VisibleWindows())
        lines << "window " + title;
    struct Shown {
        const char* name;
        QWidget* window;
        CView* view;
        const CDib* image;
    };
    const CDib* target = desk.Target() && desk.Target()->m_bLoaded ? &desk.Target()->m_dib : nullptr;
    const CDib* attractor = desk.Attractor() && desk.Attractor()->m_bLoaded
                                ? desk.Attractor()->m_images[desk.Attractor()->m_nCurrent].get()
                                : nullptr;
    for (const Shown& s : {Shown{"main", desk.frame->Widget(), desk.view, nullptr},
                           Shown{"target", desk.TargetWindow(), desk.Target(), target},
                           Shown{"attractor", desk.AttractorWindow(), desk.Attractor(), attractor}}) {
        if (!s.window)
            continue;
        // The main window by its frame (as it is placed), the image windows by their client area.
        const QRect g = s.window == desk.frame->Widget() ? s.window->frameGeometry() : s.window->geometry();
        QString place = QString("%1 at %2,%3 size %4x%5").arg(s.name).arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
        if (s.window != desk.frame->Widget())
            place += QString(" view %1x%2 fixed %3")
                         .arg(s.view->width())
                         .arg(s.view->height())
                         .arg(s.window->minimumSize() == s.window->maximumSize() ? "yes" : "no");
        lines << place;
        for (const Text& t : DrawnTexts(s.view))
            lines << QString("%1 text %2,%3 %4").arg(s.name).arg(t.x).arg(t.y).arg(QString::fromStdString(t.text));
        if (s.image)
            lines << QString("%1 picture %2").arg(s.name).arg(s.view->Grab() == Expected(*s.image) ? "is the image" : "differs");
    }
    return lines.join('\n');
}

void Activate(Desk& desk, QWidget* window)
{
    QEvent event(QEvent::WindowActivate);
    QCoreApplication::sendEvent(window, &event);
    desk.frame->UpdateCommands();
}

// The view pixel at the middle of image pixel `pixel` of a view at `zoom`.
QPoint ViewPoint(QPoint pixel, int zoom)
{
    return {pixel.x() * zoom + zoom / 2, pixel.y() * zoom + zoom / 2};
}

// The pointer moving over a view with no button held.
void Hover(CView* view, QPoint at)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(at), view->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
}

void CtrlClick(CView* view, QPoint at, Qt::KeyboardModifier modifier = Qt::ControlModifier)
{
    QTest::mouseClick(view, Qt::LeftButton, modifier, at);
    QCoreApplication::processEvents();
}

// The squared differences of child block k between two images.
BlockError BlockDifference(const CIFSM& model, int k, const CDib& a, const CDib& b)
{
    const QRect r = ChildBlockRect(model, k);
    BlockError e;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const int d = a.PixelAt(x, y) - b.PixelAt(x, y);
            e.squaredSum += static_cast<std::uint64_t>(d * d);
        }
    e.meanSquared = static_cast<double>(e.squaredSum) / (r.width() * r.height());
    return e;
}

}  // namespace

class InspectTest : public QObject {
    Q_OBJECT

private slots:
    // At the default settings the windows show exactly what they showed before the
    // workbench could look inside the transform.
    void defaultsUnchanged_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("expected");
        // Taken from the windows as they were before zoom, grids and panels existed.
        const QString places = "target at 100,30 size 256x256 view 256x256 fixed yes\n"
                               "%1"
                               "attractor at 366,30 size 256x256 view 256x256 fixed yes\n"
                               "%2";
        const QString grid = "main text 10,50 Blocks 8 x 8 px, parents 32 x 32 px\n";
        const QString start = "window IFS Attractor\nwindow Target Image\nwindow Untitled - Korvane\n"
                              "main at 95,291 size 400x200\n"
                              "main text 10,10 Total Error = 0\n" +
                              grid + "main text 10,70 11272 bytes, 1.38 bpp, 5.81 : 1\n";
        const QString prompts = places.arg("target text 10,10 Click to load target image.\n",
                                           "attractor text 10,10 Click to load starter image.");
        const QString pictures = places.arg("target picture is the image\n", "attractor picture is the image");
        const QString searched = "window IFS Attractor\nwindow Target Image\nwindow Untitled* - Korvane\n"
                                 "main at 95,291 size 400x200\n"
                                 "main text 10,10 Total Error = 459348\n"
                                 "main text 10,30 Iteration 2, PSNR 21.59 dB\n" +
                                 grid + "main text 10,70 11272 bytes, 1.38 bpp, 5.81 : 1, collage PSNR 21.72 dB\n";
        QTest::newRow("start") << "" << start + prompts;
        QTest::newRow("images loaded") << "L" << start + pictures;
        QTest::newRow("searched, two iterations") << "LFTT" << searched + pictures;
        // Zoomed and zoomed back, grids shown and hidden, panels opened and closed.
        QTest::newRow("zoom in and out") << "LZZzz" << start + pictures;
        QTest::newRow("grids on and off") << "LGG" << start + pictures;
        QTest::newRow("panels opened and closed") << "LPP" << start + pictures;
    }
    void defaultsUnchanged()
    {
        QFETCH(QString, steps);
        QFETCH(QString, expected);
        Desk desk;
        QVERIFY(desk.Start());
        for (QChar step : steps) {
            switch (step.toLatin1()) {
            case 'L':
                desk.ClickLoad(desk.Target(), Sample("camera.bmp"));
                desk.ClickLoad(desk.Attractor(), Sample("coins.bmp"));
                break;
            case 'F': desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM); break;
            case 'T': desk.RunCommand(ID_FRACTAL_APPLY_TRANSFORM); break;
            case 'Z':
            case 'z':
                for (QWidget* w : {desk.TargetWindow(), desk.AttractorWindow()}) {
                    Activate(desk, w);
                    desk.RunCommand(step == 'Z' ? ID_VIEW_ZOOM_IN : ID_VIEW_ZOOM_OUT);
                }
                break;
            case 'G':
                for (QWidget* w : {desk.TargetWindow(), desk.AttractorWindow()}) {
                    Activate(desk, w);
                    desk.RunCommand(ID_VIEW_CHILD_GRID);
                    desk.RunCommand(ID_VIEW_PARENT_GRID);
                }
                break;
            case 'P':
                desk.RunCommand(ID_VIEW_BLOCK_INSPECTOR);
                desk.RunCommand(ID_VIEW_TRANSFORM_STATISTICS);
                break;
            }
        }
        QCoreApplication::processEvents();
        QCOMPARE(Snapshot(desk), expected);
        QVERIFY(desk.Messages().empty());
    }

    // Zoom acts on the active image window: each image pixel becomes a square of
    // zoom x zoom view pixels, the window grows to fit, and 1x puts it back.
    void zoomGeometry()
    {
        Desk desk;
        QVERIFY(desk.Start());
        desk.ClickLoad(desk.Target(), Sample("camera.bmp"));
        desk.ClickLoad(desk.Attractor(), Sample("coins.bmp"));
        const QImage target = Expected(desk.Target()->m_dib);
        Activate(desk, desk.TargetWindow());
        QVERIFY(!desk.Enabled(ID_VIEW_ZOOM_OUT));
        for (int zoom = 2; zoom <= 4; ++zoom) {
            QVERIFY(desk.Enabled(ID_VIEW_ZOOM_IN));
            desk.RunCommand(ID_VIEW_ZOOM_IN);
            QCOMPARE(desk.Target()->m_look.zoom, zoom);
            QCOMPARE(desk.TargetWindow()->size(), QSize(256 * zoom, 256 * zoom));
            QCOMPARE(desk.TargetWindow()->minimumSize(), desk.TargetWindow()->maximumSize());
            QCOMPARE(desk.Target()->size(), QSize(256 * zoom, 256 * zoom));
            QCOMPARE(desk.TargetWindow()->windowTitle(), QString("Target Image"));
            const QImage shown = desk.Target()->Grab();
            for (QPoint p : {QPoint(0, 0), QPoint(255, 255), QPoint(37, 201), QPoint(200, 3)}) {
                // Every view pixel of the square, and none beside it, has the pixel's colour.
                for (int dy = 0; dy < zoom; ++dy)
                    for (int dx = 0; dx < zoom; ++dx)
                        QCOMPARE(shown.pixel(p.x() * zoom + dx, p.y() * zoom + dy), target.pixel(p));
                QCOMPARE(ImagePixelAt(QPoint(p.x() * zoom + zoom - 1, p.y() * zoom), zoom), p);
                QCOMPARE(ZoomedRect(QRect(p, QSize(1, 1)), zoom), QRect(p.x() * zoom, p.y() * zoom, zoom, zoom));
            }
        }
        QVERIFY(!desk.Enabled(ID_VIEW_ZOOM_IN));
        // The other window stays as it was.
        QCOMPARE(desk.AttractorWindow()->geometry(), QRect(366, 30, 256, 256));
        QCOMPARE(desk.Attractor()->Grab(), Expected(*desk.Attractor()->m_images[desk.Attractor()->m_nCurrent]));
        for (int i = 0; i < 3; ++i)
            desk.RunCommand(ID_VIEW_ZOOM_OUT);
        QCOMPARE(desk.TargetWindow()->geometry(), QRect(100, 30, 256, 256));
        QCOMPARE(desk.Target()->Grab(), target);
        QVERIFY(!desk.Enabled(ID_VIEW_ZOOM_OUT));

        // The attractor zooms once it is the active window; a reopened window starts at 1x.
        Activate(desk, desk.AttractorWindow());
        desk.RunCommand(ID_VIEW_ZOOM_IN);
        QCOMPARE(desk.AttractorWindow()->size(), QSize(512, 512));
        QCOMPARE(desk.TargetWindow()->size(), QSize(256, 256));
        desk.RunCommand(ID_VIEW_SHOW_ATTRACTOR);
        desk.RunCommand(ID_VIEW_SHOW_ATTRACTOR);
        QCOMPARE(desk.AttractorWindow()->geometry(), QRect(366, 30, 256, 256));
        QVERIFY(desk.Messages().empty());
    }

    // Grid lines cover the first view column and row of every block but the first, in
    // the child grid's colour, the parent grid's on top.
    void gridLines_data()
    {
        QTest::addColumn<int>("parentLevel");
        QTest::addColumn<int>("childLevel");
        QTest::addColumn<int>("zoom");
        QTest::newRow("default grid") << 3 << 5 << 1;
        QTest::newRow("default grid at 3x") << 3 << 5 << 3;
        QTest::newRow("16-pixel blocks at 2x") << 2 << 4 << 2;
        QTest::newRow("2-pixel blocks, one parent") << 0 << 7 << 1;
        QTest::newRow("equal grids at 4x") << 4 << 4 << 4;
    }
    void gridLines()
    {
        QFETCH(int, parentLevel);
        QFETCH(int, childLevel);
        QFETCH(int, zoom);
        Desk desk;
        QVERIFY(desk.Start());
        desk.doc->m_pIFSM->m_nParentLevel = parentLevel;
        desk.doc->m_pIFSM->m_nChildLevel = childLevel;
        QVERIFY(desk.doc->m_pIFSM->RebuildGrid());
        MakeBlankImage(desk.Target()->m_dib, 0);
        desk.Target()->m_bLoaded = 1;
        Activate(desk, desk.TargetWindow());
        for (int i = 1; i < zoom; ++i)
            desk.RunCommand(ID_VIEW_ZOOM_IN);
        desk.RunCommand(ID_VIEW_CHILD_GRID);
        desk.RunCommand(ID_VIEW_PARENT_GRID);
        QVERIFY(desk.frame->Action(ID_VIEW_CHILD_GRID)->isChecked());
        QVERIFY(desk.frame->Action(ID_VIEW_PARENT_GRID)->isChecked());

        const int child = (256 >> childLevel) * zoom;
        const int parent = (256 >> parentLevel) * zoom;
        const QImage shown = desk.Target()->Grab();
        const QRgb black = qRgb(0, 0, 0);
        // Where both grids have a line the parent grid's is seen.
        const QRgb childLine = child < parent ? shown.pixel(child, 1) : black;
        const QRgb parentLine = parent < 256 * zoom ? shown.pixel(parent, 1) : black;
        QVERIFY(child == parent || childLine != black);
        QVERIFY(parent == 256 * zoom || (parentLine != black && parentLine != childLine));
        // Along a row off every line, then down a column off every line.
        for (int at = 0; at < 256 * zoom; ++at) {
            const QRgb expected = at > 0 && at % parent == 0 ? parentLine : at > 0 && at % child == 0 ? childLine : black;
            QCOMPARE(shown.pixel(at, 1), expected);
            QCOMPARE(shown.pixel(1, at), expected);
        }
        // Hidden again: the black image alone.
        desk.RunCommand(ID_VIEW_CHILD_GRID);
        desk.RunCommand(ID_VIEW_PARENT_GRID);
        QImage blank(256 * zoom, 256 * zoom, QImage::Format_RGB32);
        blank.fill(Qt::black);
        QCOMPARE(desk.Target()->Grab(), blank);
    }

    // The inspector's rows and pictures for blocks of every orientation code, against
    // the model and one plain decoding iteration of the target; the blocks are pinned
    // by Ctrl+click or Shift+click in either window, one of them zoomed.
    void inspectorMatchesTheModel()
    {
        Desk desk;
        QVERIFY(desk.Start());
        desk.ClickLoad(desk.Target(), Sample("camera.bmp"));
        desk.doc->m_bFindBestParent = 1;
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
        CIFSM& model = *desk.doc->m_pIFSM;
        struct Case {
            int k;
            int code;
            const char* effect;
            int contrast;
            int brightness;
        };
        // What each code does to a block as displayed; -3 and 101 are codes only a
        // document file carries.
        const Case cases[] = {
            {0, 0, "as it is", 500, 3},
            {33, 1, "reflected in the main diagonal", 1000, 0},
            {70, 2, "as it is", -250, 120},
            {300, 3, "turned a quarter anticlockwise", 750, -20},
            {511, 4, "mirrored left to right", 1500, -100},
            {600, 5, "turned a quarter anticlockwise", 0, 77},
            {777, 6, "mirrored left to right", 699, 12},
            {1023, 7, "turned a quarter anticlockwise", 900, 5},
            {400, -3, "reflected in the main diagonal", 800, 10},
            {401, 101, "turned a quarter clockwise", 800, 10},
        };
        for (const Case& c : cases) {
            model.m_mappings[c.k]->m_nOrientation = static_cast<std::int8_t>(c.code);
            model.m_mappings[c.k]->m_nDomainX = static_cast<std::int16_t>((c.k * 5) % 8);
            model.m_mappings[c.k]->m_nDomainY = static_cast<std::int16_t>((c.k * 3) % 8);
            model.m_glMaps[c.k]->m_nContrast = c.contrast;
            model.m_glMaps[c.k]->m_nBrightness = static_cast<std::int16_t>(c.brightness);
        }
        desk.RunCommand(ID_FRACTAL_APPLY_TRANSFORM);
        desk.RunCommand(ID_FRACTAL_APPLY_TRANSFORM);
        const CDib& target = desk.Target()->m_dib;
        const CDib& iterate = *desk.Attractor()->m_images[desk.Attractor()->m_nCurrent];
        CDib collage(256, 256, 8);
        MakeBlankImage(collage, 0);
        QVERIFY(model.Decode(target, collage));

        Activate(desk, desk.AttractorWindow());
        desk.RunCommand(ID_VIEW_ZOOM_IN);
        std::size_t dialogs = desk.Dialogs().size();
        bool inTarget = true;
        for (const Case& c : cases) {
            inTarget = !inTarget;
            CView* window = inTarget ? static_cast<CView*>(desk.Target()) : desk.Attractor();
            const int zoom = inTarget ? 1 : 2;
            const QRect child = ChildBlockRect(model, c.k);
            // A pixel inside the block, not its corner.
            CtrlClick(window, ViewPoint(child.topLeft() + QPoint(3, 5), zoom),
                      c.k % 2 ? Qt::ShiftModifier : Qt::ControlModifier);
            QCOMPARE(desk.Dialogs().size(), dialogs);  // pinning loads nothing
            QVERIFY(desk.view->Inspection().Pinned());
            QCOMPARE(desk.view->Inspection().InspectedBlock(), c.k);
            InspectorPanel* panel = desk.view->Inspection().Inspector();
            QVERIFY(panel && panel->isVisible());
            const CMapping& m = *model.m_mappings[c.k];
            QCOMPARE(panel->Field("Child block"),
                     QString("column %1, row %2 (entry %3)").arg(c.k % 32).arg(c.k / 32).arg(c.k));
            QCOMPARE(panel->Field("Parent block"), QString("column %1, row %2").arg(m.m_nDomainX).arg(m.m_nDomainY));
            QCOMPARE(panel->Field("Orientation"), QString("%1: %2").arg(c.code).arg(c.effect));
            QCOMPARE(panel->Field("Contrast"), QString("%1 (stored %2)").arg(c.contrast / 1000.0, 0, 'f', 3).arg(c.contrast));
            QCOMPARE(panel->Field("Brightness"), QString::number(c.brightness));
            QCOMPARE(panel->Field("Collage error"), InspectorPanel::ErrorText(BlockDifference(model, c.k, target, collage)));
            QCOMPARE(panel->Field("Iterate error"), InspectorPanel::ErrorText(BlockDifference(model, c.k, iterate, target)));
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    const int t = target.PixelAt(child.x() + x, child.y() + y);
                    const int d = collage.PixelAt(child.x() + x, child.y() + y);
                    QCOMPARE(qRed(panel->Picture(0).pixel(x, y)), t);
                    QCOMPARE(qRed(panel->Picture(1).pixel(x, y)), d);
                    QCOMPARE(qRed(panel->Picture(2).pixel(x, y)), std::clamp(128 + t - d, 0, 255));
                }
            // Both windows outline the child block and its parent block.
            const QRect parent(m.m_nDomainX * 32, m.m_nDomainY * 32, 32, 32);
            const QPoint parentCorner = child.contains(parent.topLeft()) ? parent.bottomRight() : parent.topLeft();
            for (int w = 0; w < 2; ++w) {
                CView* view = w ? static_cast<CView*>(desk.Target()) : desk.Attractor();
                const int z = w ? 1 : 2;
                const QImage shown = view->Grab();
                QCOMPARE(QColor(shown.pixel(child.x() * z, child.y() * z)), kChildHighlightColour);
                QCOMPARE(QColor(shown.pixel(parentCorner.x() * z, parentCorner.y() * z)), kParentHighlightColour);
            }
        }
        // A plain click still loads an image.
        desk.ClickLoad(desk.Target(), std::nullopt);
        QCOMPARE(desk.Dialogs().size(), dialogs + 1);
        QVERIFY(desk.Messages().empty());
    }

    // Hovering follows the pointer only while the inspector is open and nothing is
    // pinned; pinning twice unpins; closing the inspector ends the highlight.
    void pointingAndPinning()
    {
        Desk desk;
        QVERIFY(desk.Start());
        desk.ClickLoad(desk.Target(), Sample("camera.bmp"));
        CInspection& inspection = desk.view->Inspection();
        const QImage plain = desk.Target()->Grab();
        Hover(desk.Target(), QPoint(20, 20));
        QCOMPARE(inspection.InspectedBlock(), -1);
        QVERIFY(!inspection.Inspector());  // nothing is made until asked for

        desk.RunCommand(ID_VIEW_BLOCK_INSPECTOR);
        QVERIFY(desk.frame->Action(ID_VIEW_BLOCK_INSPECTOR)->isChecked());
        QCOMPARE(inspection.Inspector()->windowTitle(), QString("Block Inspector"));
        Hover(desk.Target(), QPoint(20, 20));
        QCOMPARE(inspection.InspectedBlock(), 2 * 32 + 2);
        Hover(desk.Attractor(), QPoint(100, 250));
        QCOMPARE(inspection.InspectedBlock(), 31 * 32 + 12);
        // Without a starter the entry and the collage error are there, the iterate's not.
        QVERIFY(inspection.Inspector()->Field("Collage error").contains("mean squared"));
        QVERIFY(inspection.Inspector()->Field("Iterate error").startsWith("no iterate"));

        CtrlClick(desk.Target(), QPoint(50, 9));
        QCOMPARE(inspection.InspectedBlock(), 32 + 6);
        Hover(desk.Target(), QPoint(200, 200));
        QCOMPARE(inspection.InspectedBlock(), 32 + 6);  // pinned
        CtrlClick(desk.Target(), QPoint(49, 10));
        QVERIFY(!inspection.Pinned());
        Hover(desk.Target(), QPoint(200, 200));
        QCOMPARE(inspection.InspectedBlock(), 25 * 32 + 25);

        // A new grid keeps the pointed pixel and finds its block there.
        CtrlClick(desk.Target(), QPoint(200, 200));
        desk.doc->m_pIFSM->m_nChildLevel = 4;
        QVERIFY(desk.doc->m_pIFSM->RebuildGrid());
        desk.frame->UpdateCommands();
        QCOMPARE(inspection.InspectedBlock(), 12 * 16 + 12);

        desk.RunCommand(ID_VIEW_BLOCK_INSPECTOR);
        QVERIFY(!inspection.Inspector()->isVisible());
        QCOMPARE(inspection.InspectedBlock(), -1);
        QVERIFY(!inspection.Pinned());
        QCOMPARE(desk.Target()->Grab(), plain);
        // Closed by its own close button just the same.
        CtrlClick(desk.Target(), QPoint(20, 20));
        QVERIFY(inspection.Inspector()->isVisible());
        inspection.Inspector()->close();
        QCOMPARE(inspection.InspectedBlock(), -1);
        QCOMPARE(desk.Target()->Grab(), plain);
        QVERIFY(desk.Messages().empty());
    }

    // The statistics panel counts what the model holds, and follows a new transform.
    void statisticsFollowTheTransform()
    {
        Desk desk;
        QVERIFY(desk.Start());
        CIFSM& model = *desk.doc->m_pIFSM;
        std::vector<int> feeds(64, 0);
        std::map<int, int> codes;
        for (int k = 0; k < model.GetMappingCount(); ++k) {
            CMapping& m = *model.m_mappings[k];
            m.m_nOrientation = static_cast<std::int8_t>(k < 1000 ? k % 8 : -(k % 5));
            if (k % 3 == 0) {
                m.m_nDomainX = 7;
                m.m_nDomainY = 2;
            }
            ++codes[m.m_nOrientation];
            ++feeds[static_cast<std::size_t>(m.m_nDomainY * 8 + m.m_nDomainX)];
        }
        desk.RunCommand(ID_VIEW_TRANSFORM_STATISTICS);
        StatisticsPanel* panel = desk.view->Inspection().Statistics();
        QVERIFY(panel && panel->isVisible());
        QCOMPARE(panel->windowTitle(), QString("Transform Statistics"));
        QVERIFY(desk.frame->Action(ID_VIEW_TRANSFORM_STATISTICS)->isChecked());
        QCOMPARE(panel->Shown().feeds, feeds);
        QCOMPARE(panel->Shown().orientations, codes);
        // Codes 0 to 7 in order, then the others the model uses.
        QStringList labels;
        int total = 0;
        for (const StatisticsPanel::Bar& bar : StatisticsPanel::OrientationBars(panel->Shown())) {
            labels << bar.label;
            total += bar.count;
        }
        QCOMPARE(labels, QStringList({"0", "1", "2", "3", "4", "5", "6", "7", "-4", "-3", "-2", "-1"}));
        QCOMPARE(total, 1024);

        // After a search the panel shows the search's transform.
        desk.ClickLoad(desk.Target(), Sample("camera.bmp"));
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
        std::map<int, int> found;
        for (int k = 0; k < model.GetMappingCount(); ++k)
            ++found[model.m_mappings[k]->m_nOrientation];
        QCOMPARE(panel->Shown().orientations, found);
        int brightness = 0;
        for (const StatisticsPanel::Bar& bar : StatisticsPanel::HistogramBars(panel->Shown().brightness, 0))
            brightness += bar.count;
        QCOMPARE(brightness, 1024);
        desk.RunCommand(ID_VIEW_TRANSFORM_STATISTICS);
        QVERIFY(!panel->isVisible());
        QVERIFY(desk.Messages().empty());
    }
};

REGISTER_SUITE(InspectTest)
#include "InspectTest.moc"
