// The Compress Picture window: coding at the slider's rate as the coder and the tool
// do, the partition over the decoded image, refusing pictures it cannot take, saving,
// and colour when asked for.
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "Desk.h"
#include "Suites.h"
#include "ToolProcess.h"
#include "adaptive/Codec.h"
#include "adaptive/Encoder.h"
#include "app/CompressWnd.h"
#include "measure/Measure.h"
#include "picture/Picture.h"

using namespace gui;

namespace {

constexpr int kWait = 300000;

// A picture neither square nor 256 pixels a side: the middle of the camera sample.
picture::GrayImage Crop(int width, int height)
{
    picture::GrayImage camera;
    std::string reason;
    if (!picture::ReadGray(Sample("camera.bmp"), camera, &reason))
        return {};
    picture::GrayImage out{width, height, {}};
    const int x0 = (camera.width - width) / 2;
    const int y0 = (camera.height - height) / 2;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.pixels.push_back(camera.pixels[static_cast<std::size_t>(y0 + y) * camera.width + x0 + x]);
    return out;
}

// The crop written into `dir` as `name` (its extension picks the format); empty when
// that fails.
std::string WritePicture(const test::TempDir& dir, const char* name, int width, int height)
{
    const std::string path = (dir / name).string();
    std::string reason;
    return picture::WriteGray(path, Crop(width, height), &reason) ? path : std::string();
}

// The window's coder with a plot that codes nothing: one curve without points, named
// for the plot asked for. The plot's own figures are checked where it is made for real.
CompressWnd::Coder QuickPlot()
{
    CompressWnd::Coder coder = CompressWnd::RealCoder();
    coder.plot = [](const picture::GrayImage&, const CompressWnd::PlotProgress&) {
        CompressWnd::Plot plot;
        plot.curves.push_back({"gray plot", {}});
        return plot;
    };
    coder.colourPlot = [](const picture::RgbImage&, const CompressWnd::PlotProgress&) {
        CompressWnd::Plot plot;
        plot.colour = true;
        plot.curves.push_back({"colour plot", {}});
        return plot;
    };
    return coder;
}

// Starts the desk and opens the window through its menu command; null when either
// fails. The window's plot codes nothing (QuickPlot).
CompressWnd* OpenWindow(Desk& desk)
{
    if (!desk.Start())
        return nullptr;
    desk.RunCommand(ID_FRACTAL_COMPRESS_PICTURE);
    CompressWnd* window = desk.frame->Compressor();
    window->SetCoder(QuickPlot());
    window->resize(900, 520);
    return QTest::qWaitForWindowExposed(window) ? window : nullptr;
}

// The name of the one curve of a QuickPlot plot, or "" for any other.
QString QuickPlotName(const CompressWnd::Plot& plot)
{
    return plot.curves.size() == 1 && plot.curves[0].points.empty() ? plot.curves[0].name : QString();
}

// A colour picture: the crop with its gray levels turned into smooth colours.
picture::RgbImage ColourCrop(int width, int height)
{
    const picture::GrayImage gray = Crop(width, height);
    picture::RgbImage out{width, height, {}, false};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int v = gray.pixels[static_cast<std::size_t>(y) * width + x];
            out.rgb.insert(out.rgb.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>((v + 2 * x) % 256),
                                           static_cast<std::uint8_t>(255 - v / 2 - y)});
        }
    return out;
}

bool IsOutline(QRgb c)
{
    return qRed(c) != qGreen(c) || qGreen(c) != qBlue(c);
}

}  // namespace

class CompressTest : public QObject {
    Q_OBJECT

private slots:
    void hiddenUntilAskedFor()
    {
        Desk desk;
        QVERIFY(desk.Start());
        QVERIFY(!VisibleWindows().contains("Compress Picture"));
        desk.RunCommand(ID_FRACTAL_COMPRESS_PICTURE);
        CompressWnd* window = desk.frame->Compressor();
        QVERIFY(window);
        QVERIFY(VisibleWindows().contains("Compress Picture"));
        QCOMPARE(window->Figures(), QString("Open a picture, then pick a rate."));
    }

    // Rates picked one after another while coding runs: the last one is what is shown,
    // with the coder's bytes and the tool's figures, and the plot is the one made for
    // the picture.
    void codesAtTheLastRateAsTheTool()
    {
        test::TempDir dir;
        const picture::GrayImage image = Crop(128, 96);
        const std::string path = (dir / "crop.png").string();
        std::string reason;
        QVERIFY2(picture::WriteGray(path, image, &reason), reason.c_str());

        Desk desk;
        CompressWnd* window = OpenWindow(desk);
        QVERIFY(window);
        QVERIFY(window->OpenPicture(path));
        window->SetRate(1.5);
        window->SetRate(0.2);
        window->SetRate(0.35);
        QCOMPARE(window->Rate(), 0.35);
        QTRY_VERIFY_WITH_TIMEOUT(!window->Busy(), kWait);
        QVERIFY(desk.Messages().empty());

        const CompressWnd::Result& shown = window->Shown();
        QVERIFY2(shown.ok, shown.reason.c_str());
        QCOMPARE(shown.rate, 0.35);
        adaptive::EncodeOptions options;
        options.bpp = 0.35;
        std::vector<std::uint8_t> file;
        QVERIFY(adaptive::Encode(image, options, file, &reason));
        QVERIFY(shown.file == file);
        QCOMPARE(shown.decoded.width, 128);
        QCOMPARE(shown.decoded.height, 96);

        const test::ToolRun run = test::RunTool({"compress", path, "-o", (dir / "tool.kfc").string(), "--bpp", "0.35"});
        QCOMPARE(run.status, 0);
        std::size_t bytes = 0;
        double bpp = 0;
        double psnr = 0;
        QCOMPARE(std::sscanf(run.out.c_str(), "bytes %zu bpp %lf psnr %lf", &bytes, &bpp, &psnr), 3);
        QCOMPARE(bytes, file.size());
        QCOMPARE(window->Figures(),
                 QString::asprintf("%zu bytes   %.4f bpp   PSNR %.2f dB", bytes, bpp, psnr));

        QCOMPARE(QuickPlotName(window->ShownPlot()), QString("gray plot"));
    }

    // The plot the window asks for: every coder at the fractal coder's sizes.
    void plotsEveryCoderAtTheFractalSizes()
    {
        const CompressWnd::Plot plot = CompressWnd::MakePlot(Crop(96, 64));
        QCOMPARE(plot.curves.size(), std::size_t(6));
        const QString names[] = {"adaptive fractal", "JPEG", "WebP", "JPEG 2000", "AVIF", "JPEG XL"};
        for (std::size_t c = 0; c < plot.curves.size(); ++c)
            QCOMPARE(plot.curves[c].name, names[c]);
        const auto& fractal = plot.curves[0].points;
        // Rates too low for a picture this small have no point; the others fit theirs.
        QVERIFY(fractal.size() >= 4);
        for (std::size_t i = 0; i < fractal.size(); ++i) {
            QVERIFY(fractal[i].first <= CompressWnd::PlotRates().back() + 1e-9);
            QVERIFY(i == 0 || (fractal[i].first > fractal[i - 1].first && fractal[i].second > fractal[i - 1].second));
        }
        for (std::size_t c = 1; c < plot.curves.size(); ++c) {
            QVERIFY2(!plot.curves[c].points.empty(), qPrintable(plot.curves[c].name));
            // Each codec's points are its best within the fractal files' sizes: none
            // larger than the largest, and the largest close to it.
            double largest = 0;
            for (const auto& [codecBpp, codecPsnr] : plot.curves[c].points) {
                QVERIFY(codecPsnr > 15);
                QVERIFY(codecBpp <= fractal.back().first + 1e-9);
                largest = std::max(largest, codecBpp);
            }
            QVERIFY2(largest >= 0.8 * fractal.back().first, qPrintable(plot.curves[c].name));
        }
    }

    // The outlines drawn are the file's partition: every block's corner is on an
    // outline and its inside is the decoded picture; off, nothing is drawn over it.
    void drawsThePartitionOfTheFile()
    {
        test::TempDir dir;
        const std::string path = WritePicture(dir, "small.pgm", 96, 64);
        QVERIFY(!path.empty());
        std::string reason;
        Desk desk;
        CompressWnd* window = OpenWindow(desk);
        QVERIFY(window);
        window->SetRate(1.0);
        QVERIFY(window->OpenPicture(path));
        QTRY_VERIFY_WITH_TIMEOUT(!window->Busy(), kWait);
        const CompressWnd::Result& shown = window->Shown();
        QVERIFY2(shown.ok, shown.reason.c_str());

        std::vector<adaptive::Block> blocks;
        int width = 0;
        int height = 0;
        QVERIFY(adaptive::DecodePartition(shown.file, blocks, width, height, &reason));
        QCOMPARE(shown.blocks.size(), blocks.size());
        QVERIFY(blocks.size() > 1);

        QVERIFY(window->PartitionShown());
        const QImage drawn = window->RenderPicture();
        const QImage decoded(shown.decoded.pixels.data(), width, height, width, QImage::Format_Grayscale8);
        for (const adaptive::Block& b : blocks) {
            const QRect r = window->DrawnBlock(b);
            QVERIFY(r.width() >= 3 && r.height() >= 3);  // enlarged: a 96 x 64 picture
            QVERIFY(IsOutline(drawn.pixel(r.topLeft())));
            QVERIFY(!IsOutline(drawn.pixel(r.center())));
            // Its right edge ends where the next outline (or the border) runs.
            QVERIFY(!IsOutline(drawn.pixel(r.right(), r.center().y())));
            QVERIFY(IsOutline(drawn.pixel(r.right() + 1, r.center().y())));
        }

        window->ShowPartition(false);
        const QImage plain = window->RenderPicture();
        for (const adaptive::Block& b : blocks) {
            const QRect r = window->DrawnBlock(b);
            // Nearest neighbour: each block's corner pixel is the decoded pixel, whole.
            QCOMPARE(qGray(plain.pixel(r.topLeft())), qGray(decoded.pixel(b.x, b.y)));
            QVERIFY(!IsOutline(plain.pixel(r.topLeft())));
        }
    }

    // A file that is no picture, or a picture the coder cannot take, is refused by
    // name; the window keeps the picture and file it showed.
    void refusesAPictureItCannotTake()
    {
        test::TempDir dir;
        const std::string good = WritePicture(dir, "good.pgm", 64, 48);
        QVERIFY(!good.empty());
        const std::string text = (dir / "notes.png").string();
        test::WriteFileBytes(text, {'h', 'e', 'l', 'l', 'o', '\n'});
        const std::string tiny = WritePicture(dir, "tiny.pgm", 6, 40);
        QVERIFY(!tiny.empty());

        Desk desk;
        CompressWnd* window = OpenWindow(desk);
        QVERIFY(window);
        QVERIFY(window->OpenPicture(good));
        QTRY_VERIFY_WITH_TIMEOUT(!window->Busy(), kWait);
        const std::vector<std::uint8_t> file = window->Shown().file;
        const QString figures = window->Figures();
        QVERIFY(!file.empty());

        struct Case {
            std::string path;
            const char* name;
            const char* why;
        };
        for (const Case& c : {Case{text, "notes.png", "not a PNG"}, Case{tiny, "tiny.pgm", "6 x 40"},
                              Case{(dir / "absent.bmp").string(), "absent.bmp", ""}}) {
            const std::size_t before = desk.Messages().size();
            QVERIFY(!window->OpenPicture(c.path));
            QCOMPARE(desk.Messages().size(), before + 1);
            const std::string& message = desk.Messages().back();
            QVERIFY2(message.find(c.name) != std::string::npos, message.c_str());
            QVERIFY2(message.find(c.why) != std::string::npos, message.c_str());
            QVERIFY(!window->Busy());
            QCOMPARE(window->PicturePath(), good);
            QVERIFY(window->Shown().file == file);
            QCOMPARE(window->Figures(), figures);
        }
    }

    // Save writes the shown file; a save that cannot be made names the file and keeps
    // the one that was there.
    void savesTheShownFile()
    {
        test::TempDir dir;
        const std::string path = WritePicture(dir, "face.pgm", 64, 64);
        QVERIFY(!path.empty());
        std::string reason;
        Desk desk;
        CompressWnd* window = OpenWindow(desk);
        QVERIFY(window);
        auto* save = window->findChild<QPushButton*>("save");
        QVERIFY(save);
        QVERIFY(!save->isEnabled());
        QVERIFY(window->OpenPicture(path));
        QTRY_VERIFY_WITH_TIMEOUT(!window->Busy(), kWait);
        QVERIFY(save->isEnabled());

        const std::string out = (dir / "face.kfc").string();
        desk.Answer(out);
        save->click();
        QCOMPARE(desk.Dialogs().back().fileName, std::string("face.kfc"));
        QVERIFY(test::ReadFileBytes(out) == window->Shown().file);
        picture::GrayImage decoded;
        QVERIFY(adaptive::Decode(test::ReadFileBytes(out), 1, decoded, &reason));
        QVERIFY(decoded.pixels == window->Shown().decoded.pixels);

        QVERIFY(!window->SaveFile((dir / "missing" / "x.kfc").string()));
        QVERIFY2(desk.Messages().back().find("x.kfc") != std::string::npos, desk.Messages().back().c_str());
    }

    // Colour is off and disabled until a colour picture is open; off, the window codes
    // the luma as before; ticked, the colour file, its colour decoded picture and the
    // colour plot; unticked again, the luma.
    void codesInColourWhenAsked()
    {
        test::TempDir dir;
        const std::string gray = WritePicture(dir, "gray.pgm", 64, 48);
        QVERIFY(!gray.empty());
        const picture::RgbImage image = ColourCrop(64, 48);
        const std::string path = (dir / "colour.png").string();
        std::string reason;
        QVERIFY2(picture::WriteRgbPng(path, image, &reason), reason.c_str());

        Desk desk;
        CompressWnd* window = OpenWindow(desk);
        QVERIFY(window);
        auto* colour = window->findChild<QCheckBox*>("colour");
        QVERIFY(colour);
        QVERIFY(!colour->isEnabled());
        QVERIFY(!colour->isChecked());
        window->SetRate(1.0);
        QVERIFY(window->OpenPicture(gray));
        QTRY_VERIFY_WITH_TIMEOUT(!window->Busy(), kWait);
        QVERIFY(!colour->isEnabled());

        QVERIFY(window->OpenPicture(path));
        QVERIFY(colour->isEnabled());
        QVERIFY(!colour->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(!window->Busy(), kWait);
        adaptive::EncodeOptions options;
        options.bpp = 1.0;
        std::vector<std::uint8_t> luma;
        QVERIFY(adaptive::Encode(picture::ToGray(image), options, luma, &reason));
        QVERIFY(window->Shown().file == luma);
        QVERIFY(!window->Shown().colour);
        QCOMPARE(QuickPlotName(window->ShownPlot()), QString("gray plot"));

        window->SetColour(true);
        QVERIFY(window->CodesColour());
        QTRY_VERIFY_WITH_TIMEOUT(!window->Busy(), kWait);
        const CompressWnd::Result& shown = window->Shown();
        QVERIFY2(shown.ok, shown.reason.c_str());
        QVERIFY(shown.colour);
        std::vector<std::uint8_t> file;
        QVERIFY(adaptive::EncodeColour(image, options, file, &reason));
        QVERIFY(shown.file == file);
        picture::RgbImage decoded;
        QVERIFY(adaptive::DecodeColour(file, 1, decoded, &reason));
        QVERIFY(shown.decodedColour.rgb == decoded.rgb);
        const double psnr = measure::Psnr(decoded, image).value_or(0);
        QCOMPARE(window->Figures(), QString::asprintf("%zu bytes   %.4f bpp   PSNR %.2f dB", file.size(),
                                                      8.0 * file.size() / (64 * 48), psnr));
        // The picture is drawn in colour: each block's corner is the decoded pixel.
        window->ShowPartition(false);
        const QImage drawn = window->RenderPicture();
        int coloured = 0;
        for (const adaptive::Block& b : shown.blocks) {
            const QRgb c = drawn.pixel(window->DrawnBlock(b).topLeft());
            const std::uint8_t* d = &decoded.rgb[3 * (static_cast<std::size_t>(b.y) * 64 + b.x)];
            QCOMPARE(QColor(c), QColor(d[0], d[1], d[2]));
            coloured += qRed(c) != qGreen(c) || qGreen(c) != qBlue(c);
        }
        QVERIFY(coloured > 0);
        QVERIFY(window->ShownPlot().colour);
        QCOMPARE(QuickPlotName(window->ShownPlot()), QString("colour plot"));

        window->SetColour(false);
        QTRY_VERIFY_WITH_TIMEOUT(!window->Busy(), kWait);
        QVERIFY(window->Shown().file == luma);
        QVERIFY(!window->ShownPlot().colour);
        QCOMPARE(QuickPlotName(window->ShownPlot()), QString("gray plot"));
    }

    // The colour plot the window asks for: the colour coder and every codec in colour.
    void plotsTheColourCoderBesideEveryCodecInColour()
    {
        const CompressWnd::Plot plot = CompressWnd::MakeColourPlot(ColourCrop(64, 48));
        QVERIFY(plot.colour);
        QCOMPARE(plot.curves.size(), std::size_t(6));
        const QString names[] = {"adaptive fractal, colour", "JPEG, colour 4:2:0", "WebP, colour",
                                 "JPEG 2000, colour",        "AVIF, colour",       "JPEG XL, colour"};
        for (std::size_t c = 0; c < plot.curves.size(); ++c)
            QCOMPARE(plot.curves[c].name, names[c]);
        QVERIFY(plot.curves[0].points.size() >= 3);
        for (std::size_t c = 1; c < plot.curves.size(); ++c)
            QVERIFY2(!plot.curves[c].points.empty(), qPrintable(plot.curves[c].name));
    }
    // Cancel while coding drops the file coded meanwhile; Cancel while plotting stops
    // the plot at its next point. The bar counts the plot's share, not the coding's.
    void cancelDropsTheCodingAndStopsThePlot()
    {
        test::TempDir dir;
        const std::string path = (dir / "crop.png").string();
        std::string reason;
        QVERIFY2(picture::WriteGray(path, Crop(64, 48), &reason), reason.c_str());
        Desk desk;
        CompressWnd* window = OpenWindow(desk);
        QVERIFY(window);
        auto release = std::make_shared<std::atomic<bool>>(false);
        auto stopped = std::make_shared<std::atomic<bool>>(false);
        CompressWnd::Coder coder = QuickPlot();
        coder.compress = [release, real = coder.compress](const picture::GrayImage& image, double rate) {
            while (!release->load())
                QThread::msleep(1);
            return real(image, rate);
        };
        coder.plot = [stopped](const picture::GrayImage&, const CompressWnd::PlotProgress& progress) {
            try {
                for (;;) {
                    progress(40);
                    QThread::msleep(1);
                }
            } catch (...) {
                *stopped = true;
                throw;
            }
            return CompressWnd::Plot{};
        };
        window->SetCoder(coder);
        auto* cancel = window->findChild<QPushButton*>("cancel");
        auto* bar = window->findChild<QProgressBar*>("progress");
        auto* note = window->findChild<QLabel*>("plotNote");
        QVERIFY(cancel && bar && note);
        QVERIFY(!cancel->isVisible() && !bar->isVisible());

        QVERIFY(window->OpenPicture(path));
        QVERIFY(cancel->isVisible() && cancel->isEnabled() && bar->isVisible());
        QCOMPARE(bar->maximum(), 0);
        QTest::mouseClick(cancel, Qt::LeftButton);
        QCOMPARE(window->Figures(), QString("Cancelling..."));
        QVERIFY(!cancel->isEnabled());
        *release = true;
        QTRY_VERIFY_WITH_TIMEOUT(!window->Busy(), kWait);
        QVERIFY(!window->Shown().ok);
        QCOMPARE(window->Figures(), QString("Cancelled: pick a rate to compress the picture."));
        QVERIFY(!cancel->isVisible() && !bar->isVisible());

        window->SetRate(1.5);
        QTRY_VERIFY_WITH_TIMEOUT(window->Shown().ok || !window->Figures().startsWith("Compressing"), kWait);
        QVERIFY2(window->Shown().ok, qPrintable(window->Figures()));
        QTRY_COMPARE(bar->value(), 40);
        QVERIFY(bar->isVisible() && cancel->isEnabled());
        QTest::mouseClick(cancel, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!window->Busy(), kWait);
        QVERIFY(stopped->load());
        QVERIFY(window->Shown().ok);
        QCOMPARE(note->text(), QString("Plot cancelled: the next rate coded plots again."));
        QVERIFY(desk.Messages().empty());
    }
};

REGISTER_SUITE(CompressTest)
#include "CompressTest.moc"
