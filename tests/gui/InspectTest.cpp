// Looking inside the transform from the desktop: what the windows show at the default
// settings, zoom, the block grids, the block inspector and the transform statistics.
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include "Desk.h"
#include "Suites.h"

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
            }
        }
        QCoreApplication::processEvents();
        QCOMPARE(Snapshot(desk), expected);
        QVERIFY(desk.Messages().empty());
    }
};

REGISTER_SUITE(InspectTest)
#include "InspectTest.moc"
