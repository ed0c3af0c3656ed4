// File > Import Image... and files dropped onto the windows: pictures of other kinds,
// sizes and colours made into the coder's 256 x 256 gray image, the preview, and
// what is refused.
#include <QApplication>
#include <QBuffer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "Desk.h"
#include "Suites.h"
#include "ToolProcess.h"
#include "app/AnalysisWindows.h"
#include "app/ImportDlg.h"
#include "picture/Picture.h"
#include "support/PictureFiles.h"

using namespace gui;

namespace {

// The sample camera.bmp at `width` x `height` (nearest neighbour), in colour: red the
// picture, green mirrored, blue its negative.
QImage ColourCamera(int width, int height)
{
    const QImage camera(QString::fromStdString(Sample("camera.bmp")));
    QImage out(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Gives the gray value of the sample for output column sx in the current row. The
            // integer division stays inside the sample: at width 400 the last column is 399 * 256
            // / 400 = 255.
            auto at = [&](int sx) { return qGray(camera.pixel(sx * 256 / width, y * 256 / height)); };
            // The three channels carry different pictures, so swapped channels or wrong weights in
            // the conversion to gray change the result, which they would not on a gray source.
            out.setPixel(x, y, qRgb(at(x), at(width - 1 - x), 255 - at(x)));
        }
    return out;
}

// The bytes of `image` in a file of `format`, written by Qt.
QByteArray Encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer has no file name to take a suffix from, so the format has to be passed to save.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A JPEG cut at half and closed with an end marker: Qt's reader takes it, the lower
// half gray.
QByteArray CutJpeg()
{
    const QByteArray whole = Encoded(ColourCamera(64, 64), "JPG");
    // The end marker makes the last bytes look like those of a whole JPEG, so only decoding the
    // data shows that half of it is gone. The length is passed because the two bytes are data, not
    // text.
    return whole.left(whole.size() / 2) + QByteArray("\xff\xd9", 2);
}

// A JPEG whose frame header says 40000 x 40000 pixels.
QByteArray HugeJpeg()
{
    QByteArray bytes = Encoded(ColourCamera(64, 64), "JPG");
    // Finds the baseline frame header, marker FF C0. After the marker come two bytes of length and
    // one of precision, so the height is at offset 5 and the width at 7.
    const qsizetype frame = bytes.indexOf(QByteArray("\xff\xc0", 2));
    for (int at : {5, 7}) {
        // JPEG stores sizes with the high byte first: 40000 is 0x9C40, written as 9C and then 40.
        // The image data stays that of 64 x 64 pixels, so the file is small although its header
        // claims a huge picture.
        bytes[frame + at] = char(40000 >> 8);
        bytes[frame + at + 1] = char(40000 & 0xFF);
    }
    return bytes;
}

// What the import should give for the picture in `path`, from Qt's own pixel values.
picture::GrayImage ExpectedImport(const std::string& path, picture::Fit fit)
{
    // Reads the file back instead of using the picture it was made from, since JPEG compression
    // and the reduction to a palette have changed the pixels by then.
    const QImage image(QString::fromStdString(path));
    picture::RgbImage rgb;
    rgb.width = image.width();
    rgb.height = image.height();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            rgb.rgb.insert(rgb.rgb.end(), {std::uint8_t(qRed(c)), std::uint8_t(qGreen(c)), std::uint8_t(qBlue(c))});
        }
    // Gray conversion and fit come from the picture code itself, so a change there moves the
    // expected values along with it.
    return picture::FitSquare(picture::ToGray(rgb), 256, fit);
}

// Empty when `image` is a coding image with a gray ramp and exactly these pixels.
QString Mismatch(const CDib& image, const picture::GrayImage& expected)
{
    // Checked first, because the loops below rely on 256 table entries and 256 x 256 pixels.
    if (!image.IsCodingImage())
        return "not a coding image";
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD& c = image.m_pColorTable[i];
        // The ramp matters because the stored bytes are indices: only when entry i is gray i does
        // a pixel's index equal its brightness.
        if (c.rgbRed != i || c.rgbGreen != i || c.rgbBlue != i)
            return QString("colour %1 is not gray %1").arg(i);
    }
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            if (image.PixelAt(x, y) != expected.pixels[y * 256 + x])
                return QString("pixel %1,%2 is %3, expected %4").arg(x).arg(y).arg(image.PixelAt(x, y)).arg(
                    expected.pixels[y * 256 + x]);
    return {};
}

QImage PreviewImage(const CImportDlg& dialog)
{
    // Images of different formats never compare equal in Qt, so the pixmap is brought to the
    // format that GrayPicture produces.
    return dialog.m_pPreview->pixmap().toImage().convertToFormat(QImage::Format_Grayscale8);
}

QImage GrayPicture(const picture::GrayImage& gray)
{
    QImage image(gray.width, gray.height, QImage::Format_Grayscale8);
    for (int y = 0; y < gray.height; ++y)
        for (int x = 0; x < gray.width; ++x)
            image.scanLine(y)[x] = gray.pixels[y * gray.width + x];
    return image;
}

// Sends a drag of `path` onto `window` and drops it; true when the drag was taken.
bool DropFile(QWidget* window, const std::string& path)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    // Both events are sent directly to the window and handled before sendEvent returns, so the
    // data can live on the stack.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    // A drag event starts out ignored, so it is accepted only if the window took it. As in a real
    // drag, a window that refused the drag gets no drop.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    return drop.isAccepted();
}

}  // namespace

// Lets QVariant carry the type, which addColumn and QFETCH need. It has to stand at global scope
// and ahead of the first use.
Q_DECLARE_METATYPE(picture::Fit)

class ImportTest : public QObject {
    Q_OBJECT

private slots:
    // Fixtures written with Qt from the sample: a colour JPEG, PNGs of other sizes and
    // a palette BMP. Each becomes the target, by crop or by scale, as the preview
    // showed it.
    void importMakesTheTarget_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<picture::Fit>("fit");
        QTest::newRow("colour JPEG 400 x 300, crop") << "photo.jpg" << ColourCamera(400, 300) << picture::Fit::crop;
        QTest::newRow("colour JPEG 300 x 400, scale") << "photo.jpeg" << ColourCamera(300, 400) << picture::Fit::scale;
        QTest::newRow("gray PNG 301 x 199, scale")
            << "odd.png" << ColourCamera(301, 199).convertToFormat(QImage::Format_Grayscale8) << picture::Fit::scale;
        QTest::newRow("colour PNG 128 x 96, crop (enlarged)") << "small.png" << ColourCamera(128, 96)
                                                              << picture::Fit::crop;
        // Threshold dithering picks the closest colour for each pixel without scattering the
        // error. The indexed format is what makes Qt write a BMP with a colour table.
        QImage palette = ColourCamera(200, 320).convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
        QTest::newRow("palette BMP 200 x 320, crop") << "palette.bmp" << palette << picture::Fit::crop;
        QTest::newRow("1-bit BMP 256 x 256, crop")
            << "mono.bmp" << ColourCamera(256, 256).convertToFormat(QImage::Format_Mono) << picture::Fit::crop;
    }
    void importMakesTheTarget()
    {
        QFETCH(QString, name);
        QFETCH(QImage, picture);
        QFETCH(picture::Fit, fit);
        test::TempDir dir;
        const std::string path = (dir / name.toStdString()).string();
        QVERIFY(picture.save(QString::fromStdString(path)));
        // Reads the file back to be sure that it has a palette, as otherwise the row would test an
        // ordinary colour BMP under the wrong name.
        if (name.endsWith(".bmp"))  // a colour table, as the row says
            QVERIFY(QImage(QString::fromStdString(path)).colorCount() > 0);
        // Worked out from the saved file before the desktop touches it, and used twice: for the
        // preview and for the target.
        const picture::GrayImage expected = ExpectedImport(path, fit);

        Desk desk;
        QVERIFY(desk.Start());
        bool shown = false;
        // Runs while RunCommand is inside the dialog. The preview is checked first with crop, the
        // choice the dialog opens with, and again after SetFit, so the "scale" rows also show that
        // the preview follows the choice.
        WhenModal([&](QDialog* d) {
            auto* dialog = static_cast<CImportDlg*>(d);
            shown = true;
            QCOMPARE(dialog->windowTitle(), QString("Import Image"));
            QVERIFY(dialog->m_pCrop->isChecked());
            QVERIFY2(dialog->m_pAbout->text().startsWith(QString("%1: %2 x %3 pixels").arg(name).arg(picture.width())
                                                             .arg(picture.height())),
                     qPrintable(dialog->m_pAbout->text()));
            QCOMPARE(PreviewImage(*dialog), GrayPicture(ExpectedImport(path, picture::Fit::crop)));
            dialog->SetFit(fit);
            QCOMPARE(PreviewImage(*dialog), GrayPicture(expected));
            dialog->m_pOk->click();
        });
        desk.Answer(path);
        desk.RunCommand(ID_FILE_IMPORT_IMAGE);
        QVERIFY(shown);
        QCOMPARE(QString::fromStdString(desk.Dialogs().back().title), QString("Import Image"));
        QVERIFY(desk.Target()->m_bLoaded);
        const QString mismatch = Mismatch(desk.Target()->m_dib, expected);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        // The pixels are right at this point; this checks that the window has also been redrawn
        // with them.
        QCOMPARE(desk.Target()->Grab(), Expected(desk.Target()->m_dib));
        // The coder works on it at once.
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
        // A search over the imported image leaves a total error above zero, which shows that the
        // command accepted the image as a target.
        QVERIFY(desk.doc->m_fTotalError > 0);
        QVERIFY(desk.Messages().empty());
    }

    // Files that no reader takes, pictures beyond the limits and damaged JPEGs (which
    // Qt's reader would take) are refused by name and reason, and Cancel in the dialog:
    // the target stays as it was.
    void refusedOrCancelledKeepsTheTarget_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");  // empty: no such file
        QTest::addColumn<QString>("message");   // empty: the dialog is cancelled
        QTest::newRow("not a picture") << "notes.png" << QByteArray("just some words\n")
                                       << "Read error\n\nnotes.png: not a PNG, JPEG, GIF, TIFF, WebP, PBM, PGM, PPM or "
                                          "BMP file.";
        QTest::newRow("no such file") << "gone.jpg" << QByteArray() << "Read error\n\ngone.jpg: no such file.";
        QTest::newRow("JPEG cut, an end marker appended")
            << "cut.jpg" << CutJpeg()
            << "Read error\n\ncut.jpg: the JPEG file is damaged (Corrupt JPEG data: premature end of data segment).";
        QTest::newRow("JPEG of 40000 x 40000") << "huge.jpg" << HugeJpeg()
                                               << "Read error\n\nhuge.jpg: the picture is 40000 x 40000 pixels, larger "
                                                  "than 16384 on a side.";
        // Only the width is over the limit, and the picture has no more than 20000 pixels, so the
        // row shows that each side is checked and not just the area.
        QTest::newRow("PNG of 20000 x 1") << "wide.png" << Encoded(QImage(20000, 1, QImage::Format_Grayscale8), "PNG")
                                          << "Read error\n\nwide.png: the picture is 20000 x 1 pixels, larger than "
                                             "16384 on a side.";
        // The bytes "png" are a mark, not file contents: the test writes a real PNG for this row,
        // so that the dialog does open and can be cancelled.
        QTest::newRow("cancelled") << "fine.png" << QByteArray("png") << "";
    }
    void refusedOrCancelledKeepsTheTarget()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        test::TempDir dir;
        const std::string path = (dir / name.toStdString()).string();
        if (bytes == "png")
            QVERIFY(ColourCamera(64, 64).save(QString::fromStdString(path)));
        else if (!bytes.isEmpty())
            test::WriteFileBytes(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        Desk desk;
        QVERIFY(desk.Start());
        // The target starts with a known picture, so that "unchanged" can be checked pixel by
        // pixel at the end.
        desk.ClickLoad(desk.Target(), Sample("coins.bmp"));
        bool shown = false;
        // Only the row without a message expects a dialog, so only that one sets up a handler to
        // cancel it.
        if (message.isEmpty())
            WhenModal([&](QDialog* d) {
                shown = true;
                static_cast<CImportDlg*>(d)->m_pCancel->click();
            });
        desk.Answer(path);
        desk.RunCommand(ID_FILE_IMPORT_IMAGE);
        QCOMPARE(shown, message.isEmpty());
        QCOMPARE(desk.Messages().size(), std::size_t(message.isEmpty() ? 0 : 1));
        // The whole text is compared, file name and reason included, so a refusal for another
        // reason than the row's fails too.
        if (!message.isEmpty())
            QCOMPARE(QString::fromStdString(desk.Messages().front()), message);
        CDib coins;
        QVERIFY(LoadFile(coins, Sample("coins.bmp")));
        QVERIFY(SamePixels(desk.Target()->m_dib, coins));
    }

    // The same files through the tool's import and the desktop's Import give the same
    // target image: every kind of file the picture reader takes.
    void toolAndDesktopImportTheSamePixels()
    {
        test::TempDir dir;
        // Reads a file from the fuzzing corpus, which holds kinds of pictures that the builders
        // here do not write.
        const auto stored = [](const std::string& name) {
            return test::ReadFileBytes(std::string(KORVANE_FUZZ_DIR) + "/corpus/" + name);
        };
        const picture::RgbImage colour = test::ColourFromGray(test::SamplePlane("camera.bmp", 120, 90));
        picture::RgbImage few = colour;  // 64 colours, for a GIF
        for (auto& v : few.rgb)
            v &= 0xC0;
        std::vector<std::uint16_t> wide;
        // Multiplying by 257 repeats the byte in both halves, 100 becoming 0x6464, and i % 200
        // then varies the lower part, 0x6469 for an addition of 5. Samples with equal halves would
        // not tell a reader that takes the wrong byte from one that takes the right one.
        for (std::size_t i = 0; i < colour.rgb.size(); ++i)
            wide.push_back(static_cast<std::uint16_t>(colour.rgb[i] * 257 + i % 200));
        std::string ppm = "P6 120 90 65535\n";
        for (std::uint16_t v : wide)
            ppm.append({char(v >> 8), char(v & 0xFF)});
        const std::vector<std::pair<std::string, test::FileBytes>> files = {
            {"16-bit-rgb.png", stored("picture/valid-2x2-16-bit-rgb.png")},
            {"16-bit-gray.png", stored("picture/valid-3x3-16-bit-gray.png")},
            {"16-bit-gray-alpha.png", stored("picture/valid-2x2-16-bit-gray-alpha.png")},
            {"palette.png", stored("picture/valid-4x1-palette.png")},
            {"interlaced.png", stored("picture/valid-9x7-interlaced-rgb.png")},
            {"cmyk.jpg", test::CmykJpegFile(colour, 85, 220)},
            {"progressive.jpg", stored("picture/valid-16x12-progressive.jpg")},
            {"arithmetic.jpg", stored("picture/valid-16x12-arithmetic.jpg")},
            {"exif-6.jpg", test::WithExifOrientation(test::JpegFile(colour, 90), 6)},
            {"exif-3.jpg", test::WithExifOrientation(test::JpegFile(colour, 90), 3)},
            {"lossless.webp", stored("picture/valid-6x4-lossless.webp")},
            {"lossless-alpha.webp", stored("picture/valid-6x4-lossless-alpha.webp")},
            {"gray.bmp", stored("bmp/valid-16x16-gray.bmp")},
            {"1-bit.bmp", stored("picture/valid-9x3-1-bit.bmp")},
            {"16-colours.bmp", stored("bmp/valid-256x256-16-colours.bmp")},
            {"rle4.bmp", stored("bmp/valid-37x9-rle4.bmp")},
            {"rle8.bmp", stored("bmp/valid-256x256-rle8.bmp")},
            {"16-bit.bmp", stored("bmp/valid-3x3-16-bit.bmp")},
            {"24-bit.bmp", test::BmpFile(3, 2, 24, {0x0000FF, 0x00FF00, 0xFF0000, 0x102030, 0, 0x808080}, {})},
            {"32-bit.bmp", stored("bmp/valid-5x5-32-bit.bmp")},
            {"top-down.bmp", stored("bmp/valid-256x256-top-down.bmp")},
            {"interlaced.gif", test::GifFile(few, true)},
            {"transparent.gif", test::GifFile(few, false, 0, 3, 2, 130, 95)},
            {"16-bit.tif", test::TiffFile(120, 90, 3, 16, wide, 0, true)},
            {"rgba-turned.tif", test::TiffFile(2, 3, 4, 8, {1,   2,   3, 255, 40, 50, 60, 128, 7,   8, 9, 0,
                                                            200, 100, 0, 255, 9,  9,  9,  9,   255, 0, 0, 255},
                                               8)},
            {"16-bit.ppm", test::FileBytes(ppm.begin(), ppm.end())},
            {"16-bit.pgm", stored("picture/valid-2x1-p5-16-bit.pgm")},
        };
        Desk desk;
        QVERIFY(desk.Start());
        for (const auto& [name, bytes] : files) {
            const std::string path = (dir / name).string();
            // Catches an entry with no contents under its own name, before it turns up as a
            // puzzling read error.
            QVERIFY2(!bytes.empty(), name.c_str());
            test::WriteFileBytes(path, bytes);
            for (const picture::Fit fit : {picture::Fit::crop, picture::Fit::scale}) {
                // The suffix is added to the full name, so gray.bmp becomes gray.bmp.bmp and the
                // tool does not write over its own input.
                const std::string out = (dir / (name + ".bmp")).string();
                const bool crop = fit == picture::Fit::crop;
                const test::ToolRun run = test::RunTool({"import", path, "-o", out, "--fit", crop ? "crop" : "scale"});
                QVERIFY2(run.status == 0, (name + ": " + run.err).c_str());
                CDib tool;
                QVERIFY(LoadFile(tool, out));
                // Set up anew for each pass, since every import opens a dialog of its own. The fit
                // is chosen explicitly both times, so the result does not hang on the dialog's
                // default.
                WhenModal([&](QDialog* d) {
                    auto* dialog = static_cast<CImportDlg*>(d);
                    dialog->SetFit(fit);
                    dialog->m_pOk->click();
                });
                desk.Answer(path);
                desk.RunCommand(ID_FILE_IMPORT_IMAGE);
                QVERIFY2(desk.Messages().empty(), name.c_str());
                // Compares the two programs with each other; importMakesTheTarget is the test that
                // holds the desktop to pixel values worked out separately.
                QVERIFY2(SamePixels(desk.Target()->m_dib, tool), (name + (crop ? ", crop" : ", scale")).c_str());
            }
        }
    }

    // A picture within the limits but above Qt's own allocation limit of 128 MiB.
    void largePictureWithinTheLimitsIsRead()
    {
        test::TempDir dir;
        const std::string path = (dir / "large.png").string();
        // At four bytes per pixel this is 6000 * 6000 * 4 = 144,000,000 bytes, above the
        // 134,217,728 of 128 MiB, while 6000 is far below the limit of 16384 on a side.
        QImage large(6000, 6000, QImage::Format_RGB32);
        large.fill(qRgb(10, 200, 30));
        QVERIFY(large.save(QString::fromStdString(path)));
        QImage read;
        std::string reason;
        QVERIFY2(ReadImportPicture(path, read, &reason), reason.c_str());
        QCOMPARE(read.size(), QSize(6000, 6000));
        // The last pixel of the last row, so a picture that was read only in part would show.
        QCOMPARE(read.pixel(5999, 5999), qRgb(10, 200, 30));
    }

    // The picture is read as a job: the import returns with the document busy, and a
    // cancelled read shows no dialog and keeps the target.
    void cancelledReadKeepsTheTarget()
    {
        test::TempDir dir;
        const std::string path = (dir / "read.png").string();
        QVERIFY(ColourCamera(320, 240).save(QString::fromStdString(path)));
        Desk desk;
        QVERIFY(desk.Start());
        desk.ClickLoad(desk.Target(), Sample("coins.bmp"));
        bool dialogShown = false;
        // Polls instead of using WhenModal, because the test passes only if no dialog comes.
        // Should one appear, it is rejected, so that the test fails in the end rather than
        // hanging.
        QTimer poll;  // any dialog that comes up is noted and refused
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                dialogShown = true;
                dialog->reject();
            }
        });
        poll.start();
        // Called directly, not through RunCommand, because the test needs to get control back
        // while the job is still running.
        QVERIFY(desk.view->m_pAnalysis->ImportFile(path, false));
        QVERIFY(desk.doc->JobRunning() && desk.doc->m_bBusy);
        QVERIFY(!desk.view->m_pAnalysis->ImportFile(path, true));  // one job at a time
        // While the job runs, Import is off and Cancel is on, just as during a search.
        QVERIFY(!desk.Enabled(ID_FILE_IMPORT_IMAGE) && desk.Enabled(ID_FRACTAL_CANCEL));
        desk.RunCommand(ID_FRACTAL_CANCEL);
        // The job must be over by the time the cancel command returns, not at some later turn of
        // the event loop.
        QVERIFY(!desk.doc->JobRunning());
        QCOMPARE(desk.doc->m_bBusy, 0);
        // Leaves time for a late notice of the finished read to arrive; with a poll every 5 ms, a
        // dialog opened by it would be seen.
        QTest::qWait(50);
        QVERIFY(!dialogShown);
        CDib coins;
        QVERIFY(LoadFile(coins, Sample("coins.bmp")));
        QVERIFY(SamePixels(desk.Target()->m_dib, coins));
        QVERIFY(desk.Messages().empty());
        QVERIFY(desk.Enabled(ID_FILE_IMPORT_IMAGE));
    }

    // A file dropped onto the attractor window becomes its starter image; onto the
    // target window or the main window, the target image. Nothing is taken while a
    // search runs.
    void droppedFilesAreImported_data()
    {
        QTest::addColumn<QString>("window");
        QTest::newRow("attractor: starter") << "attractor";
        QTest::newRow("target") << "target";
        QTest::newRow("main window: target") << "main";
    }
    void droppedFilesAreImported()
    {
        QFETCH(QString, window);
        test::TempDir dir;
        const std::string path = (dir / "drop.png").string();
        QVERIFY(ColourCamera(320, 240).save(QString::fromStdString(path)));
        Desk desk;
        QVERIFY(desk.Start());
        desk.ClickLoad(desk.Target(), Sample("coins.bmp"));
        QWidget* widget = window == "attractor" ? desk.AttractorWindow()
                          : window == "target"  ? desk.TargetWindow()
                                                : desk.frame->Widget();
        // The busy flag set by hand stands in for a running search. The same window, file and drop
        // must be refused now and taken once the flag is cleared.
        desk.doc->m_bBusy = 1;
        QVERIFY(!DropFile(widget, path));
        desk.doc->m_bBusy = 0;

        // One iteration brings the attractor's count to 1, so that the checks below can tell a new
        // starter image, which sets it back to 0, from a new target, which leaves it alone.
        desk.RunCommand(ID_FRACTAL_APPLY_TRANSFORM);
        QString title;
        WhenModal([&](QDialog* d) {
            title = d->windowTitle();
            static_cast<CImportDlg*>(d)->m_pOk->click();
        });
        QVERIFY(DropFile(widget, path));
        // The drop is taken before the dialog exists, as the file is read first. This keeps the
        // event loop turning until the dialog has come and given its title.
        QTRY_VERIFY(!title.isEmpty());
        // The title is recorded before OK is clicked, so the events still pending are handled here
        // before the images are compared.
        QCoreApplication::processEvents();
        const picture::GrayImage expected = ExpectedImport(path, picture::Fit::crop);
        CBitmapView* attractor = desk.Attractor();
        if (window == "attractor") {
            QCOMPARE(title, QString("Import Starter Image"));
            const QString mismatch = Mismatch(*attractor->m_images[attractor->m_nCurrent], expected);
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
            QCOMPARE(attractor->m_nIterations, 0);
            CDib coins;
            QVERIFY(LoadFile(coins, Sample("coins.bmp")));
            // A starter image must not reach the target, which still shows the picture loaded at
            // the beginning.
            QVERIFY(SamePixels(desk.Target()->m_dib, coins));
        } else {
            QCOMPARE(title, QString("Import Image"));
            const QString mismatch = Mismatch(desk.Target()->m_dib, expected);
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
            QCOMPARE(attractor->m_nIterations, 1);
        }
        QVERIFY(desk.Messages().empty());
    }
};

// As the class is defined in a .cpp file, the .moc include has to follow it; the generated code
// refers to the complete class.
REGISTER_SUITE(ImportTest)
#include "ImportTest.moc"
