// The Error Map window against the core's error maps, and when it follows the
// iterate and the transform.
#include <QComboBox>
#include <QTest>
#include <cstdlib>

#include "Desk.h"
#include "Suites.h"
#include "app/AnalysisWindows.h"
#include "app/ErrorMapWnd.h"
#include "coding/BlockInspect.h"
#include "coding/ErrorMap.h"

using namespace gui;

namespace {

// Apply Transform switches m_nCurrent between the two images, so call this again after each one;
// an earlier reference may then be the previous iterate.
const CDib& Shown(const CBitmapView& attractor)
{
    return *attractor.m_images[attractor.m_nCurrent];
}

// The plane is packed at three bytes a pixel with no row padding: in a plane 300 wide, pixel (2,
// 1) starts at (300 + 2) * 3 = 906. QImage aligns its RGB888 rows to four bytes, so the pixels are
// copied one by one.
QImage PictureOf(const ErrorMap& map)
{
    const RgbPlane p = DrawErrorMapWithScale(map);
    QImage image(p.width, p.height, QImage::Format_RGB888);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const std::uint8_t* c = &p.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3];
            image.setPixel(x, y, qRgb(c[0], c[1], c[2]));
        }
    return image;
}

}  // namespace

// Lets QTest keep the enum in a data column and QFETCH read it back. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(ErrorMeasure)

class ErrorMapTest : public QObject {
    Q_OBJECT

private slots:
    // Each measure, after a search and two iterations from a starter: the values and
    // the picture are the core's for the shown iterate, and a few values are checked
    // against the images themselves.
    void mapIsTheCoresForTheShownIterate_data()
    {
        // The column name must match the variable name in QFETCH.
        QTest::addColumn<ErrorMeasure>("measure");
        QTest::newRow("per pixel") << ErrorMeasure::pixel;
        QTest::newRow("collage error per block") << ErrorMeasure::collage;
        QTest::newRow("iterate error per block") << ErrorMeasure::iterate;
    }
    void mapIsTheCoresForTheShownIterate()
    {
        QFETCH(ErrorMeasure, measure);
        Desk desk;
        QVERIFY(desk.Start());
        desk.ClickLoad(desk.Target(), Sample("camera.bmp"));
        desk.doc->m_bFindBestOrientation = 1;
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
        // The starter is loaded after the search, so the two iterations below run from a known
        // image with the found transform.
        desk.ClickLoad(desk.Attractor(), Sample("coins.bmp"));
        desk.RunCommand(ID_FRACTAL_APPLY_TRANSFORM);
        desk.RunCommand(ID_FRACTAL_APPLY_TRANSFORM);
        desk.RunCommand(ID_VIEW_ERROR_MAP);
        CErrorMapWnd* window = desk.view->m_pAnalysis->ErrorMap();
        QVERIFY(window->isVisible());
        window->SetMeasure(measure);
        QVERIFY(window->Map());

        const CIFSM& model = *desk.doc->m_pIFSM;
        const CDib& target = desk.Target()->m_dib;
        const CDib& iterate = Shown(*desk.Attractor());
        ErrorMap expected;
        // Recomputed from the same model, target and iterate that the window should be using, so a
        // stale input in the window shows up as a difference.
        QVERIFY(MakeErrorMap(model, target, &iterate, measure, expected));
        // Comparing vectors uses plain equality for each element, without the tolerance QCOMPARE
        // allows for single doubles.
        QCOMPARE(window->Map()->values, expected.values);
        QCOMPARE(window->Map()->scale.high, expected.scale.high);
        // Images in different formats do not compare equal, so the window's picture is brought to
        // the format PictureOf builds.
        QCOMPARE(window->Picture().convertToFormat(QImage::Format_RGB888), PictureOf(expected));

        // Child block (5, 7) of the default 32 x 32 grid, and its top-left pixel.
        const int k = 7 * 32 + 5;
        // Blocks are 256 / 32 = 8 pixels wide, so block 229 starts at pixel (40, 56), and its
        // value sits at 56 * 256 + 40 = 14376. The map holds one value per pixel even for the
        // block measures, so the corner pixel stands for its block.
        const int x = 5 * 8;
        const int y = 7 * 8;
        const double value = window->Map()->values[y * 256 + x];
        switch (measure) {
        case ErrorMeasure::pixel:
            // The absolute difference of the two bytes, not squared: 10 against 200 gives 190.
            QCOMPARE(value, double(std::abs(int(iterate.PixelAt(x, y)) - int(target.PixelAt(x, y)))));
            break;
        case ErrorMeasure::iterate:
            QCOMPARE(value, ChildBlockError(model, k, iterate, target).meanSquared);
            break;
        // Depends on the transform and the target alone; the iterate plays no part.
        case ErrorMeasure::collage: {
            BlockInspector inspector;
            QVERIFY(inspector.Load(model, target));
            QCOMPARE(value, inspector.Collage(k).error.meanSquared);
            break;
        }
        }
        QVERIFY2(window->Note().startsWith(ErrorMeasureName(measure)), qPrintable(window->Note()));
    }

    // The open window follows Apply Transform and a new search; without a target or
    // an iterate it says what it needs; hidden by default and by its command.
    void mapFollowsApplyAndSearch()
    {
        Desk desk;
        QVERIFY(desk.Start());
        CAnalysisWindows& analysis = *desk.view->m_pAnalysis;
        QVERIFY(!desk.frame->Action(ID_VIEW_ERROR_MAP)->isChecked());
        QVERIFY(!VisibleWindows().contains("Error Map"));
        desk.RunCommand(ID_VIEW_ERROR_MAP);
        QVERIFY(desk.frame->Action(ID_VIEW_ERROR_MAP)->isChecked());
        CErrorMapWnd* window = analysis.ErrorMap();
        QVERIFY(!window->Map());
        QVERIFY2(window->Note().contains("needs a target image"), qPrintable(window->Note()));

        desk.ClickLoad(desk.Target(), Sample("camera.bmp"));
        // Lets pending updates reach the window before its note is read.
        QCoreApplication::processEvents();
        QVERIFY2(window->Note().contains("needs an iterate"), qPrintable(window->Note()));

        // Computes the map afresh on each call, with the iterate shown and the measure chosen at
        // that moment.
        auto iterateValues = [&] {
            ErrorMap map;
            MakeErrorMap(*desk.doc->m_pIFSM, desk.Target()->m_dib, &Shown(*desk.Attractor()), window->Measure(), map);
            return map.values;
        };
        desk.RunCommand(ID_FRACTAL_APPLY_TRANSFORM);
        QCoreApplication::processEvents();
        QVERIFY(window->Map());
        // A copy, because the next Apply Transform replaces the window's map.
        const std::vector<double> first = window->Map()->values;
        QCOMPARE(first, iterateValues());
        desk.RunCommand(ID_FRACTAL_APPLY_TRANSFORM);
        QCoreApplication::processEvents();
        QVERIFY(window->Map()->values != first);
        QCOMPARE(window->Map()->values, iterateValues());

        // Switched to collage before the search because this measure needs no iterate and changes
        // only with the transform or the target. A difference afterwards therefore comes from the
        // new transform.
        window->SetMeasure(ErrorMeasure::collage);
        const std::vector<double> before = window->Map()->values;
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
        QCoreApplication::processEvents();
        QVERIFY(window->Map()->values != before);
        ErrorMap collage;
        // A null iterate is accepted for the collage measure.
        QVERIFY(MakeErrorMap(*desk.doc->m_pIFSM, desk.Target()->m_dib, nullptr, ErrorMeasure::collage, collage));
        QCOMPARE(window->Map()->values, collage.values);

        // The same command hides the window again. It is not destroyed, so `window` can still be
        // asked whether it is visible.
        desk.RunCommand(ID_VIEW_ERROR_MAP);
        QVERIFY(!window->isVisible());
        QVERIFY(!desk.frame->Action(ID_VIEW_ERROR_MAP)->isChecked());
        QVERIFY(desk.Messages().empty());
    }
};

REGISTER_SUITE(ErrorMapTest)
#include "ErrorMapTest.moc"
