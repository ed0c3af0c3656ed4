/*
 * Compresses an opened picture at the rate picked on a slider, shows the decoded result with its
 * partition, and plots PSNR against bits per pixel beside other codecs. Opening a picture, moving
 * the slider or switching colour leads to StartCompress, whose job ends in CompressFinished; that
 * shows the file and starts a plot job when the plot on view is of another picture or colour mode.
 * Each kind of job runs one at a time, with a pending flag for a request made meanwhile. Jobs work
 * on shared copies of the picture and carry its id, so a result for a picture since replaced is
 * dropped. Refresh derives the labels, buttons and progress bar from that state and has to follow
 * each change to it.
 */
#include "app/CompressWnd.h"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScatterSeries>
#include <QSignalBlocker>
#include <QSlider>
#include <QValueAxis>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <new>
#include <optional>

#include "adaptive/Colour.h"
#include "adaptive/Format.h"
#include "app/ImportDlg.h"
#include "app/Resource.h"
#include "app/framework/AfxDlg.h"
#include "codecs/Codecs.h"
#include "measure/Budget.h"
#include "measure/Measure.h"
#include "platform/File.h"
#include "platform/Limits.h"
#include "platform/MessageBox.h"

namespace {

// Pairs of description and pattern divided by bars, with a double bar at the end, as the file
// dialog's filter expects.
constexpr const char* kCompressedFilter = "Compressed pictures (*.kfc)|*.kfc|All files (*)|*||";

// The partition's outlines: opaque, so they stand apart from every gray level.
const QColor kPartitionColour(255, 48, 48);

// Rounded, not truncated: the rates are decimal fractions, and a quotient that comes out as
// 27.9999 would otherwise lose the highest rate from the slider.
int RateSteps()
{
    return static_cast<int>(std::lround((CompressWnd::kHighestRate - CompressWnd::kLowestRate) /
                                        CompressWnd::kRateStep));
}

// The slider holds whole steps and this turns one into a rate; SetRate does the reverse. Step 0 is
// the lowest rate and RateSteps() the highest.
double RateOfStep(int step)
{
    return CompressWnd::kLowestRate + step * CompressWnd::kRateStep;
}

// Copied row by row because QImage pads its scan lines to a multiple of four bytes while the
// source rows are packed: a gray picture 5 pixels wide has rows of 5 bytes here and 8 there.
// Casting `y` before the product keeps the offset out of int arithmetic.
QImage ToQImage(const picture::GrayImage& image)
{
    QImage out(image.width, image.height, QImage::Format_Grayscale8);
    for (int y = 0; y < image.height; ++y)
        std::copy_n(image.pixels.data() + static_cast<std::size_t>(y) * image.width, image.width, out.scanLine(y));
    return out;
}

QImage ToQImage(const picture::RgbImage& image)
{
    QImage out(image.width, image.height, QImage::Format_RGB888);
    // Three bytes a pixel without padding; a row of 5 pixels is 15 bytes here and takes 16 in the
    // QImage.
    const std::size_t row = static_cast<std::size_t>(image.width) * 3;
    for (int y = 0; y < image.height; ++y)
        std::copy_n(image.rgb.data() + static_cast<std::size_t>(y) * row, row, out.scanLine(y));
    return out;
}

// Counts pixels, not colour samples, so gray and colour files share one scale: 2048 bytes for 256
// x 256 are 16384 bits over 65536 pixels, 0.25 bpp. The sides are multiplied as doubles, which
// cannot overflow as int could. Neither side may be zero.
double BitsPerPixel(std::size_t bytes, int width, int height)
{
    return 8.0 * static_cast<double>(bytes) / (static_cast<double>(width) * height);
}

double BitsPerPixel(std::size_t bytes, const picture::GrayImage& image)
{
    return BitsPerPixel(bytes, image.width, image.height);
}

}  // namespace

// The decoded image scaled to fit (nearest neighbour when enlarged, smoothed when
// reduced), centred, with the partition's outlines over it.
class CompressedPicture : public QWidget {
public:
    explicit CompressedPicture(QWidget* parent) : QWidget(parent)
    {
        setMinimumSize(256, 256);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

    // Replaces image, partition and note together, so outlines of an earlier picture never lie
    // over a new one. The blocks are in image pixels; Outline turns them into widget pixels on
    // each paint, so a resize needs no new call.
    void Set(QImage image, std::vector<adaptive::Block> blocks, QString note)
    {
        m_image = std::move(image);
        m_blocks = std::move(blocks);
        m_note = std::move(note);
        update();
    }
    // Changes only the text, so the last image and its partition stay on view while the next
    // coding runs.
    void SetNote(QString note)
    {
        m_note = std::move(note);
        update();
    }
    void ShowPartition(bool show)
    {
        m_partition = show;
        update();
    }
    bool PartitionShown() const { return m_partition; }

    // The image's place: the largest rectangle of its proportions that fits.
    QRectF Place() const
    {
        if (m_image.isNull())
            return {};
        // At scale 2 a 256 x 256 image in a 600 x 520 widget is 512 x 512 and starts at (44, 4).
        const double scale = Scale();
        const double w = m_image.width() * scale;
        const double h = m_image.height() * scale;
        return QRectF((width() - w) / 2, (height() - h) / 2, w, h);
    }
    double Scale() const
    {
        if (m_image.isNull())
            return 1;
        // The tighter side decides. For a 256 x 256 image in 600 x 520 the factors are 2.34 and
        // 2.03, so the fit is 2.03 and the scale becomes 2; a 1024 pixel side in 512 keeps its
        // 0.5.
        const double fit = std::min(static_cast<double>(width()) / m_image.width(),
                                    static_cast<double>(height()) / m_image.height());
        // Enlarged by whole factors, so every image pixel is a square of one size.
        return fit >= 1 ? std::floor(fit) : fit;
    }
    // Rounds the edges, not the size, so the right edge of one block and the left edge of the next
    // come from the same sum and meet without gap or overlap at a fractional scale. QRect includes
    // its second corner, hence the minus one: with the image at 44 and scale 2, a block at x 8 of
    // width 8 covers 60 to 75, and its neighbour starts at 76.
    QRect Outline(const adaptive::Block& b) const
    {
        const QRectF place = Place();
        const double s = Scale();
        const int x0 = static_cast<int>(std::lround(place.left() + b.x * s));
        const int y0 = static_cast<int>(std::lround(place.top() + b.y * s));
        const int x1 = static_cast<int>(std::lround(place.left() + (b.x + b.width) * s));
        const int y1 = static_cast<int>(std::lround(place.top() + (b.y + b.height) * s));
        return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), palette().window());
        // Without an image the note takes the whole area; with one it becomes a band along the
        // bottom, drawn last so the outlines do not cross it.
        if (m_image.isNull()) {
            painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, m_note);
            return;
        }
        const QRectF place = Place();
        // Smoothing is for reduction only; when enlarged, each image pixel should keep sharp
        // edges.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, Scale() < 1);
        painter.drawImage(place, m_image);
        if (m_partition) {
            painter.setRenderHint(QPainter::Antialiasing, false);
            // Width 0 is a cosmetic pen: one pixel wide whatever the scale.
            painter.setPen(QPen(kPartitionColour, 0));
            painter.setBrush(Qt::NoBrush);
            // Each block's top and left edges, and the image's border for the
            // blocks along the right and bottom: one line between neighbours.
            for (const adaptive::Block& b : m_blocks) {
                const QRect r = Outline(b);
                painter.drawLine(r.topLeft(), r.topRight());
                painter.drawLine(r.topLeft(), r.bottomLeft());
            }
            if (!m_blocks.empty())
                painter.drawRect(place.toRect());
        }
        if (!m_note.isEmpty()) {
            const QRect band(0, height() - 24, width(), 24);
            painter.fillRect(band, QColor(0, 0, 0, 160));
            painter.setPen(Qt::white);
            painter.drawText(band, Qt::AlignCenter, m_note);
        }
    }

private:
    QImage m_image;
    // In image pixels, as the coded file gives them; empty until a coding of the opened picture is
    // done.
    std::vector<adaptive::Block> m_blocks;
    QString m_note;
    // Starts on, as the Partition box does in the window's constructor; the two must agree, since
    // the box only reports changes.
    bool m_partition = true;
};

// PSNR against bits per pixel: a line with its points for each coder, and the shown
// file as one marked point.
class RdChart : public QChartView {
public:
    // The chart is given to the view as it is made: a chart set later would leave the
    // view's own first chart behind.
    explicit RdChart(QWidget* parent) : QChartView(new QChart, parent)
    {
        m_chart = chart();
        m_chart->setTitle("Rate and distortion");
        // Beside the plot, one coder a line: below it the seven names would not fit a row
        // and each would be cut short.
        m_chart->legend()->setAlignment(Qt::AlignRight);
        m_x = new QValueAxis;
        m_x->setTitleText("bits per pixel");
        m_x->setRange(0, 1.5);
        // Dynamic ticks are counted from the anchor in fixed intervals, so the labels stay on
        // multiples of 0.5 bpp and 2 dB whatever range FitAxes sets.
        m_x->setTickType(QValueAxis::TicksDynamic);
        m_x->setTickAnchor(0);
        m_x->setTickInterval(0.5);
        m_x->setLabelFormat("%.1f");
        m_y = new QValueAxis;
        m_y->setTitleText("PSNR (dB)");
        m_y->setRange(20, 40);
        m_y->setTickType(QValueAxis::TicksDynamic);
        m_y->setTickAnchor(0);
        m_y->setTickInterval(2);
        m_y->setLabelFormat("%.0f");
        m_chart->addAxis(m_x, Qt::AlignBottom);
        m_chart->addAxis(m_y, Qt::AlignLeft);
        m_current = new QScatterSeries;
        m_current->setName("this file");
        m_current->setMarkerSize(11);
        m_current->setColor(kPartitionColour);
        Attach(m_current);
        setRenderHint(QPainter::Antialiasing);
        setMinimumSize(360, 280);
    }

    // Replaces the coders' curves but keeps the shown file's point. An empty plot clears the
    // lines, which is how OpenPicture takes down those of the previous picture.
    void Show(const CompressWnd::Plot& plot)
    {
        // removeSeries hands ownership back to the caller, so each line must also be deleted here.
        for (QAbstractSeries* s : m_lines)
            m_chart->removeSeries(s), delete s;
        m_lines.clear();
        // A colour of its own for each coder: the chart's own colours repeat after five.
        static const QColor kLineColours[] = {QColor(0x2e, 0x7d, 0x32), QColor(0xef, 0x6c, 0x00),
                                              QColor(0x6a, 0x1b, 0x9a), QColor(0x8d, 0x4a, 0x2f),
                                              QColor(0x02, 0x77, 0xbd), QColor(0x00, 0x96, 0x88),
                                              QColor(0x61, 0x61, 0x61)};
        for (const CompressWnd::Curve& curve : plot.curves) {
            auto* line = new QLineSeries;
            line->setName(curve.name);
            // The index is the number of lines already added, so the first curve gets the first
            // colour; the remainder starts the colours over if there are ever more curves than
            // entries.
            QPen pen(kLineColours[m_lines.size() % std::size(kLineColours)]);
            pen.setWidth(2);
            line->setPen(pen);
            line->setPointsVisible(true);
            for (const auto& [bpp, psnr] : curve.points)
                line->append(bpp, psnr);
            Attach(line);
            m_lines.push_back(line);
        }
        // The shown file's mark over the lines.
        m_chart->removeSeries(m_current);
        // Series are drawn in the order they were added, so the mark is taken out and added again
        // to come last. Attach also joins it to the axes once more, which removal had undone.
        Attach(m_current);
        FitAxes();
    }
    // Called with no point when there is no file to mark; the axes then fit the curves alone.
    void ShowCurrent(std::optional<std::pair<double, double>> point)
    {
        m_current->clear();
        if (point)
            m_current->append(point->first, point->second);
        FitAxes();
    }

private:
    void Attach(QAbstractSeries* series)
    {
        // The series has to belong to the chart before an axis can be attached to it, so this
        // order matters.
        m_chart->addSeries(series);
        series->attachAxis(m_x);
        series->attachAxis(m_y);
    }
    // Even decibels and quarters of a bit per pixel around every point shown.
    void FitAxes()
    {
        double maxX = 0.5;
        // The limits start crossed over, so that `lowY > highY` below means no point was seen; the
        // scale then falls back to 20 to 40 dB.
        double lowY = 1e9;
        double highY = -1e9;
        auto take = [&](const QXYSeries* s) {
            for (const QPointF& p : s->points()) {
                maxX = std::max(maxX, p.x());
                lowY = std::min(lowY, p.y());
                highY = std::max(highY, p.y());
            }
        };
        for (QAbstractSeries* s : m_lines)
            take(static_cast<QXYSeries*>(s));
        take(m_current);
        if (lowY > highY) {
            lowY = 20;
            highY = 40;
        }
        // Leaves at least an eighth of a bit free at the right: a largest rate of 0.75 gives 3.5,
        // rounded up to 4 quarters, so the axis ends at 1.0. With no rate above 0.5 it ends at
        // 0.75.
        m_x->setRange(0, std::ceil(maxX * 4 + 0.5) / 4);
        // At least 1 dB stays free at both ends, rounded outwards to even numbers: points from
        // 29.3 to 35.2 dB give an axis from 28 to 38.
        m_y->setRange(2 * std::floor((lowY - 1) / 2), 2 * std::ceil((highY + 1) / 2));
    }

    QChart* m_chart = nullptr;
    QValueAxis* m_x = nullptr;
    QValueAxis* m_y = nullptr;
    QScatterSeries* m_current = nullptr;
    // The coders' lines in the order of the plot's curves; the chart owns them until Show removes
    // them. m_current is kept apart because it outlives every plot.
    std::vector<QAbstractSeries*> m_lines;
};

// AddFractalCurve codes at these rates and PlotSteps counts them, so a rate added here also enters
// the progress total.
const std::vector<double>& CompressWnd::PlotRates()
{
    static const std::vector<double> rates{0.125, 0.25, 0.5, 0.75, 1.0, 1.5};
    return rates;
}

// Widgets are built and given their first values before the signals are connected, so setting the
// start rate does not set off a coding. m_picture starts as an empty image, not null; m_pictureId
// 0 is what marks that nothing is open.
CompressWnd::CompressWnd(QWidget* parent)
    : QWidget(parent, Qt::Window), m_picture(std::make_shared<const picture::GrayImage>())
{
    setObjectName("compressPicture");
    setWindowTitle("Compress Picture");

    m_pOpen = new QPushButton("&Open Picture...");
    m_pOpen->setObjectName("open");
    m_pName = new QLabel("No picture");
    m_pSave = new QPushButton("&Save...");
    m_pSave->setObjectName("save");
    m_pSave->setEnabled(false);
    auto* top = new QHBoxLayout;
    top->addWidget(m_pOpen);
    top->addWidget(m_pName, 1);
    top->addWidget(m_pSave);

    auto* rateLabel = new QLabel("&Rate:");
    m_pRate = new QSlider(Qt::Horizontal);
    m_pRate->setObjectName("rate");
    m_pRate->setRange(0, RateSteps());
    m_pRate->setPageStep(2);
    m_pRate->setValue(static_cast<int>(std::lround((kStartRate - kLowestRate) / kRateStep)));
    rateLabel->setBuddy(m_pRate);
    m_pRateText = new QLabel;
    // Room for the widest text, so the slider beside it does not change its length as the rate
    // changes.
    m_pRateText->setMinimumWidth(m_pRateText->fontMetrics().horizontalAdvance("0.00 bpp  "));
    m_pPartition = new QCheckBox("&Partition");
    m_pPartition->setObjectName("partition");
    m_pPartition->setChecked(true);
    m_pColour = new QCheckBox("&Colour");
    m_pColour->setObjectName("colour");
    m_pColour->setEnabled(false);
    auto* controls = new QHBoxLayout;
    controls->addWidget(rateLabel);
    controls->addWidget(m_pRate, 1);
    controls->addWidget(m_pRateText);
    controls->addWidget(m_pPartition);
    controls->addWidget(m_pColour);

    m_pPictureView = new CompressedPicture(this);
    m_pPictureView->SetNote("Open a picture to compress it.");
    m_pChart = new RdChart(this);
    m_pPlotNote = new QLabel;
    m_pPlotNote->setObjectName("plotNote");
    m_pPlotNote->setWordWrap(true);
    auto* plotColumn = new QVBoxLayout;
    plotColumn->addWidget(m_pChart, 1);
    plotColumn->addWidget(m_pPlotNote);
    auto* middle = new QHBoxLayout;
    middle->addWidget(m_pPictureView, 1);
    middle->addLayout(plotColumn, 1);

    m_pFigures = new QLabel;
    m_pFigures->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Shown while coding or the plot runs; their room is kept meanwhile, so the picture
    // keeps its place.
    m_pProgress = new QProgressBar;
    m_pProgress->setObjectName("progress");
    m_pProgress->setMaximumWidth(160);
    m_pCancel = new QPushButton("Cancel");
    m_pCancel->setObjectName("cancel");
    for (QWidget* widget : {static_cast<QWidget*>(m_pProgress), static_cast<QWidget*>(m_pCancel)}) {
        QSizePolicy policy = widget->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        widget->setSizePolicy(policy);
        widget->hide();
    }
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_pFigures, 1);
    bottom->addWidget(m_pProgress);
    bottom->addWidget(m_pCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(controls);
    layout->addLayout(middle, 1);
    layout->addLayout(bottom);
    resize(900, 520);

    // Everything the user does goes through the same methods as a call from the program. The rate
    // and the colour box share RateMoved, since either one means coding the picture again.
    QObject::connect(m_pOpen, &QPushButton::clicked, this, [this] { ChoosePicture(); });
    QObject::connect(m_pSave, &QPushButton::clicked, this, [this] { ChooseSave(); });
    QObject::connect(m_pPartition, &QCheckBox::toggled, this, [this](bool on) { m_pPictureView->ShowPartition(on); });
    QObject::connect(m_pRate, &QSlider::valueChanged, this, [this] { RateMoved(); });
    QObject::connect(m_pColour, &QCheckBox::toggled, this, [this] { RateMoved(); });
    QObject::connect(m_pCancel, &QPushButton::clicked, this, [this] { Cancel(); });
    // Reports from the plot job only; a coding sends none, and Refresh shows the bar without a
    // share while one runs.
    m_plotJob.progressed = [this](int percent) {
        m_nPlotPercent = percent;
        Refresh();
    };
    Refresh();
}

// Work still running keeps its own copy of the picture; its result is dropped.
CompressWnd::~CompressWnd() = default;

// Everything is read and checked into locals first, so a picture that is refused leaves the open
// one, its file and its plot untouched. True means that the picture is open and its coding was
// asked for, not that it is done.
bool CompressWnd::OpenPicture(const std::string& path)
{
    picture::RgbImage source;
    picture::GrayImage image;
    std::string reason;
    bool ok = picture::ReadPicture(path, source, &reason);
    if (ok)
        image = picture::ToGray(source);
    // Checked here so that a size the coder does not take is reported in a message box with its
    // limits, before the old picture is given up.
    if (ok && !limits::SidesWithin(image.width, image.height, adaptive::kMinSide)) {
        reason = "the picture is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                 " pixels; the coder takes " + std::to_string(adaptive::kMinSide) + " to " +
                 std::to_string(adaptive::kMaxSide) + " pixels a side";
        ok = false;
    }
    if (!ok) {
        AfxMessageBox("Read error\n\n" + AfxFileName(path) + ": " + reason + ".", MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    m_path = path;
    m_picture = std::make_shared<const picture::GrayImage>(std::move(image));
    // A picture without colour keeps no colour copy, and m_colour being null is what makes
    // CodesColour false for it. The gray image was derived above, before `source` is moved away.
    m_colour = adaptive::IsGray(source) ? nullptr : std::make_shared<const picture::RgbImage>(std::move(source));
    // From here on, results that carry the old id no longer match and are not shown.
    ++m_pictureId;
    {
        const QSignalBlocker quiet(m_pColour);
        // Only the enabling changes, not the tick: a tick set for one colour picture still holds
        // for the next, even with a gray one opened in between.
        m_pColour->setEnabled(m_colour != nullptr);
    }
    m_shown = Result{};
    m_plot = Plot{};
    m_pChart->Show(m_plot);
    m_pChart->ShowCurrent(std::nullopt);
    // Until the first coding is done the picture itself is shown, without blocks. CodesColour
    // already answers for the new picture here, as m_colour was set above.
    m_pPictureView->Set(CodesColour() ? ToQImage(*m_colour) : ToQImage(*m_picture), {}, "Compressing...");
    StartCompress();
    Refresh();
    return true;
}

void CompressWnd::ChoosePicture()
{
    CFileDialog dialog(TRUE, "", "", OFN_HIDEREADONLY, kPictureFilter);
    dialog.m_strTitle = "Open Picture";
    dialog.m_strFolderKey = "pictures";
    if (dialog.DoModal() == IDOK)
        OpenPicture(dialog.GetPathName());
}

// Takes the nearest step, and the slider keeps the value within its range. The change arrives
// through valueChanged and RateMoved, so a rate that falls on the present step codes nothing anew.
void CompressWnd::SetRate(double bpp)
{
    m_pRate->setValue(static_cast<int>(std::lround((bpp - kLowestRate) / kRateStep)));
}

double CompressWnd::Rate() const
{
    return RateOfStep(m_pRate->value());
}

// Goes through the check box, whose toggled signal passes it on, so the box and the picture cannot
// disagree.
void CompressWnd::ShowPartition(bool show)
{
    m_pPartition->setChecked(show);
}

bool CompressWnd::PartitionShown() const
{
    return m_pPictureView->PartitionShown();
}

void CompressWnd::SetColour(bool colour)
{
    m_pColour->setChecked(colour);
}

// Needs both a picture with colour and the tick, because the box can stay ticked while disabled
// for a gray picture.
bool CompressWnd::CodesColour() const
{
    return m_colour && m_pColour->isChecked();
}

// Writes the bytes whose decoding is on view, without coding again. True only when the file was
// written; otherwise the reason has been shown in a message box.
bool CompressWnd::SaveFile(const std::string& path)
{
    std::string reason;
    if (!m_shown.ok)
        reason = "nothing is compressed yet";
    else if (SaveBytes(path, m_shown.file.data(), m_shown.file.size(), &reason))
        return true;
    AfxMessageBox("Cannot save " + AfxFileName(path) + ": " + reason + ".", MB_OK | MB_ICONEXCLAMATION);
    return false;
}

void CompressWnd::ChooseSave()
{
    if (!m_shown.ok)
        return;
    // Drops the last extension only: "photo.old.png" is offered as "photo.old.kfc". A name that is
    // nothing but an extension leaves an empty base, and "picture" takes its place.
    std::string name = QFileInfo(QString::fromStdString(m_path)).completeBaseName().toStdString();
    CFileDialog dialog(FALSE, "kfc", (name.empty() ? std::string("picture") : name) + ".kfc",
                       OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, kCompressedFilter);
    dialog.m_strTitle = "Save Compressed Picture";
    dialog.m_strFolderKey = "pictures";
    if (dialog.DoModal() == IDOK)
        SaveFile(dialog.GetPathName());
}

// Waiting requests count as well as running jobs, so the answer stays true from one coding to the
// next that waits behind it.
bool CompressWnd::Busy() const
{
    return m_compressJob.Running() || m_compressPending || m_plotJob.Running() || m_plotPending;
}

QString CompressWnd::Figures() const
{
    return m_pFigures->text();
}

// A grab of the widget as it is painted, so it includes the outlines and the note, at the size on
// screen and not the picture's own.
QImage CompressWnd::RenderPicture() const
{
    return m_pPictureView->grab().toImage();
}

// In the coordinates of the picture area, not of the whole window, and so matching what
// RenderPicture returns.
QRect CompressWnd::DrawnBlock(const adaptive::Block& block) const
{
    return m_pPictureView->Outline(block);
}

namespace {

// Counts the plot's steps (a fractal coding, or one codec's searches) and tells the
// share done.
class PlotSteps {
public:
    // Keeps a reference to `progress`, which must therefore outlive this object. The total is one
    // step for each rate and one for each codec; with six rates and four codecs it is 10, and the
    // third step reports 30.
    PlotSteps(const CompressWnd::PlotProgress& progress, std::size_t codecs)
        : m_progress(progress), m_total(CompressWnd::PlotRates().size() + codecs)
    {
    }
    // This is also where a plot can be stopped: the callback StartPlot passes throws when the job
    // was asked to stop, and that leaves the plot functions, which catch only bad_alloc.
    void Done()
    {
        ++m_done;
        if (m_progress)
            m_progress(static_cast<int>(m_done * 100 / m_total));
    }

private:
    const CompressWnd::PlotProgress& m_progress;
    std::size_t m_total;
    std::size_t m_done = 0;
};

// Adds the fractal coder's curve, a point at each of the plot's rates that `compress`
// codes, to `plot`; a rate that fails leaves its reason there. The sizes of the files
// coded, in order.
template <typename CompressAt>
std::vector<std::size_t> AddFractalCurve(CompressWnd::Plot& plot, const char* name, CompressAt compress,
                                         PlotSteps& steps)
{
    CompressWnd::Curve fractal{name, {}};
    std::vector<std::size_t> sizes;
    for (double rate : CompressWnd::PlotRates()) {
        const CompressWnd::Result r = compress(rate);
        // Counted before the result is looked at, so that a rate that fails still moves the
        // progress on and the count reaches 100.
        steps.Done();
        if (!r.ok) {
            plot.reason = QString::asprintf("No fractal file at %.3g bpp: ", rate).toStdString() + r.reason;
            // The other rates go on. The failed one adds neither a point nor a size, so the codecs
            // get no budget for it; of several failures the last reason is kept.
            continue;
        }
        fractal.points.emplace_back(r.bpp, r.psnr);
        sizes.push_back(r.file.size());
    }
    plot.curves.push_back(std::move(fractal));
    return sizes;
}

// Reads the coded file's partition into `r.blocks`; false with the reason in `r`.
bool ReadPartition(CompressWnd::Result& r)
{
    int width = 0;
    int height = 0;
    return adaptive::DecodePartition(r.file, r.blocks, width, height, &r.reason);
}

}  // namespace

// Codes, decodes the file again and measures what came out, so the figures describe the file and
// not the coder's own estimate. It uses nothing but its arguments, which lets a job call it while
// the window goes on. `ok` is set last: any earlier return, or running out of memory, leaves it
// false with a reason, and the file's bytes must not be used then.
CompressWnd::Result CompressWnd::Compress(const picture::GrayImage& image, double rate)
{
    Result r;
    r.rate = rate;
    try {
        adaptive::EncodeOptions options;
        options.bpp = rate;
        if (!adaptive::Encode(image, options, r.file, &r.reason))
            return r;
        if (!adaptive::Decode(r.file, 1, r.decoded, &r.reason)) {
            r.reason = "the coded file does not decode (" + r.reason + ")";
            return r;
        }
        if (!ReadPartition(r))
            return r;
        r.bpp = BitsPerPixel(r.file.size(), image);
        // Where no PSNR can be given it counts as 0 dB.
        r.psnr = measure::FiniteDb(measure::Psnr(r.decoded, image).value_or(0));
        r.ok = true;
    } catch (const std::bad_alloc&) {
        r.reason = "not enough memory";
    }
    return r;
}

// As Compress, but the file is decoded twice, in colour for the display and the PSNR and once
// through the gray decoder for `decoded`; if either fails, the result fails. `colour` is set
// before anything can go wrong, so CompressFinished can compare the plot's mode with a failed
// result too.
CompressWnd::Result CompressWnd::CompressColour(const picture::RgbImage& image, double rate)
{
    Result r;
    r.rate = rate;
    r.colour = true;
    try {
        adaptive::EncodeOptions options;
        options.bpp = rate;
        if (!adaptive::EncodeColour(image, options, r.file, &r.reason))
            return r;
        if (!adaptive::DecodeColour(r.file, 1, r.decodedColour, &r.reason) ||
            !adaptive::Decode(r.file, 1, r.decoded, &r.reason)) {
            r.reason = "the coded file does not decode (" + r.reason + ")";
            return r;
        }
        if (!ReadPartition(r))
            return r;
        r.bpp = BitsPerPixel(r.file.size(), image.width, image.height);
        r.psnr = measure::FiniteDb(measure::Psnr(r.decodedColour, image).value_or(0));
        r.ok = true;
    } catch (const std::bad_alloc&) {
        r.reason = "not enough memory";
    }
    return r;
}

// The fractal coder goes first because the sizes of its files are the budgets the codecs get. A
// codec's point is placed by the bytes it really used: for a 256 x 256 picture and a budget of
// 2048 bytes, a best file of 2000 bytes stands at 0.244 bpp, not 0.25.
CompressWnd::Plot CompressWnd::MakeColourPlot(const picture::RgbImage& image, const PlotProgress& progress)
{
    Plot plot;
    plot.colour = true;
    PlotSteps steps(progress, std::size(codecs::kCodecs));
    try {
        const std::vector<std::size_t> sizes = AddFractalCurve(
            plot, "adaptive fractal, colour", [&](double rate) { return CompressColour(image, rate); }, steps);
        // Each codec in colour, the best PSNR over red, green and blue within each
        // fractal file's size.
        for (codecs::Codec codec : codecs::kCodecs) {
            // One search for each codec, asked again for every size.
            measure::BudgetSearch search = codecs::ColourSearch(codec, image);
            Curve curve{codec == codecs::Codec::jpeg ? QString("JPEG, colour 4:2:0")
                                                     : QString(codecs::PlotName(codec)) + ", colour",
                        {}};
            for (std::size_t bytes : sizes) {
                std::optional<measure::Point> best;
                std::string reason;
                if (!search.BestWithin(bytes, best, &reason)) {
                    plot.reason = std::string(codecs::PlotName(codec)) + ": " + reason;
                    // An error ends this codec only: its points so far are still plotted and the
                    // next codec is tried.
                    break;
                }
                // No value without an error means nothing fitted the budget, and the curve simply
                // has no point there.
                if (best)
                    curve.points.emplace_back(BitsPerPixel(best->bytes, image.width, image.height),
                                              measure::FiniteDb(best->psnr));
            }
            plot.curves.push_back(std::move(curve));
            steps.Done();
        }
    } catch (const std::bad_alloc&) {
        plot.reason = "not enough memory";
    }
    return plot;
}

// The gray counterpart of MakeColourPlot, with the same order of work: fractal files first, then
// each codec within their sizes. If memory runs out, the curves finished by then are still
// returned, together with the reason.
CompressWnd::Plot CompressWnd::MakePlot(const picture::GrayImage& image, const PlotProgress& progress)
{
    Plot plot;
    PlotSteps steps(progress, std::size(codecs::kCodecs));
    try {
        const std::vector<std::size_t> sizes = AddFractalCurve(
            plot, "adaptive fractal", [&](double rate) { return Compress(image, rate); }, steps);
        for (std::size_t k = 0; k < std::size(codecs::kCodecs); ++k) {
            measure::BudgetSearch search = codecs::Search(codecs::kCodecs[k], image);
            const char* const name = codecs::PlotName(codecs::kCodecs[k]);
            Curve curve{name, {}};
            for (std::size_t bytes : sizes) {
                std::optional<measure::Point> best;
                std::string reason;
                if (!search.BestWithin(bytes, best, &reason)) {
                    plot.reason = std::string(name) + ": " + reason;
                    break;
                }
                if (best)
                    curve.points.emplace_back(BitsPerPixel(best->bytes, image), best->psnr);
            }
            plot.curves.push_back(std::move(curve));
            steps.Done();
        }
    } catch (const std::bad_alloc&) {
        plot.reason = "not enough memory";
    }
    return plot;
}

// Bundles the coding and plot functions above, for gray and for colour. The jobs call whatever
// Coder the window holds through a copy of m_coder, so they do not reach back into the window.
CompressWnd::Coder CompressWnd::RealCoder()
{
    return {Compress, CompressColour, [](const picture::GrayImage& image, const PlotProgress& progress) {
                return MakePlot(image, progress);
            },
            [](const picture::RgbImage& image, const PlotProgress& progress) { return MakeColourPlot(image, progress); }};
}

// Refresh comes first so that the rate text follows the slider even with no picture open, when
// there is nothing to code.
void CompressWnd::RateMoved()
{
    Refresh();
    if (m_pictureId == 0)
        return;
    m_pPictureView->SetNote("Compressing...");
    StartCompress();
}

// One coding at a time: a rate asked for while one runs waits for it, and only the
// latest rate asked for is coded next.
void CompressWnd::StartCompress()
{
    if (m_compressJob.Running()) {
        // Only a flag is kept, not the rate: StartCompress reads the slider when it runs again.
        // Moving from 0.5 over 0.75 to 1.0 during one coding therefore codes just 1.0 afterwards.
        m_compressPending = true;
        return;
    }
    m_compressPending = false;
    m_bCompressCancelled = false;
    // The job holds its own shares of the images, so OpenPicture can replace m_picture and
    // m_colour, or the window can close, while they are being read.
    const std::shared_ptr<const picture::GrayImage> image = m_picture;
    const std::shared_ptr<const picture::RgbImage> colour = CodesColour() ? m_colour : nullptr;
    const std::uint64_t id = m_pictureId;
    const double rate = Rate();
    auto result = std::make_shared<Result>();
    JobOrder job;
    job.command = ID_FRACTAL_COMPRESS_PICTURE;
    // Captures no `this`: the work depends only on the values taken above. The coder is not given
    // the JobControl, so it cannot notice a stop in the middle of a coding.
    job.work = [coder = m_coder, image, colour, id, rate, result](JobControl&) -> JobCommit {
        auto r = std::make_shared<Result>(colour ? coder.compressColour(*colour, rate) : coder.compress(*image, rate));
        r->picture = id;
        // The outcome is moved into `result` only on commit, so `ended` reads it only when
        // `committed` is true.
        return [result, r] { *result = std::move(*r); };
    };
    job.ended = [this, result](bool committed) {
        if (committed)
            CompressFinished(std::move(*result));
        else
            CompressStopped();
    };
    m_compressJob.Start(std::move(job));
    Refresh();
}

// A waiting request comes first: this result is for an older rate, colour mode or picture and is
// dropped for the new coding. StartCompress relies on the job no longer counting as running here;
// otherwise it would only set the flag again.
void CompressWnd::CompressFinished(Result r)
{
    if (m_compressPending) {
        StartCompress();
        return;
    }
    if (r.picture != m_pictureId)
        return;
    m_shown = std::move(r);
    if (m_shown.ok) {
        m_pPictureView->Set(m_shown.colour ? ToQImage(m_shown.decodedColour) : ToQImage(m_shown.decoded),
                            m_shown.blocks, {});
        m_pChart->ShowCurrent(std::make_pair(m_shown.bpp, m_shown.psnr));
    } else {
        // After a failure the last image stays, without its note, and Refresh gives the reason.
        // m_shown is now the failed result, so the earlier file can no longer be saved.
        m_pPictureView->SetNote({});
        m_pChart->ShowCurrent(std::nullopt);
    }
    // The plot does not depend on the slider, so a new rate alone does not repeat it. A cancelled
    // plot never reached m_plot, which is why the next coding starts it again.
    if (m_plot.picture != m_pictureId || m_plot.colour != m_shown.colour)
        StartPlot();
    Refresh();
}

// The stopped job changed nothing: m_shown is still the last finished result, so a file coded
// earlier can be saved again.
void CompressWnd::CompressStopped()
{
    if (m_compressPending) {
        StartCompress();  // a rate asked for after Cancel
        return;
    }
    // The picture area shows the last file coded again, or the picture.
    m_pPictureView->SetNote(m_shown.ok ? QString() : QString("Cancelled."));
    Refresh();
}

void CompressWnd::Cancel()
{
    // The flags are cleared before the stop requests, as the jobs' ends look at them and would
    // start the waiting work. A request made after Cancel sets its flag again and is honoured.
    m_compressPending = false;
    m_plotPending = false;
    if (m_compressJob.Running()) {
        // Set only for a job that is running, and cleared by the next StartCompress; until then
        // Refresh words its texts by it. The plot's flag works in the same way with StartPlot.
        m_bCompressCancelled = true;
        m_compressJob.RequestStop();
    }
    if (m_plotJob.Running()) {
        m_bPlotCancelled = true;
        m_plotJob.RequestStop();
    }
    Refresh();
}

// Works like StartCompress: one plot at a time, with the picture and mode read at the start. It
// does not call Refresh itself, so every caller does so afterwards.
void CompressWnd::StartPlot()
{
    if (m_plotJob.Running()) {
        m_plotPending = true;
        return;
    }
    m_plotPending = false;
    m_bPlotCancelled = false;
    m_nPlotPercent = 0;
    const std::shared_ptr<const picture::GrayImage> image = m_picture;
    const std::shared_ptr<const picture::RgbImage> colour = CodesColour() ? m_colour : nullptr;
    const std::uint64_t id = m_pictureId;
    auto result = std::make_shared<Plot>();
    JobOrder job;
    job.command = ID_FRACTAL_COMPRESS_PICTURE;
    job.work = [coder = m_coder, image, colour, id, result](JobControl& control) -> JobCommit {
        const PlotProgress progress = [&control](int percent) {
            // Asked at each step, so a stop takes effect after the current fractal coding or codec
            // at the latest. It comes before the report, so a stopped plot does not move the bar
            // again.
            control.ThrowIfStopped();
            control.Progress(percent);
        };
        auto plot = std::make_shared<Plot>(colour ? coder.colourPlot(*colour, progress) : coder.plot(*image, progress));
        // The plot functions do not know the id; PlotFinished and Refresh need it to tell which
        // picture the curves belong to.
        plot->picture = id;
        return [result, plot] { *result = std::move(*plot); };
    };
    job.ended = [this, result](bool committed) {
        if (committed) {
            PlotFinished(std::move(*result));
            return;
        }
        if (m_plotPending)
            StartPlot();  // asked for after Cancel
        Refresh();
    };
    m_plotJob.Start(std::move(job));
}

// A plot is taken only if it fits both the picture and the mode now chosen. If Colour was ticked
// while a gray plot ran, its curves are dropped here, and the colour plot starts from the waiting
// request or from the end of the colour coding.
void CompressWnd::PlotFinished(Plot plot)
{
    if (plot.picture == m_pictureId && plot.colour == CodesColour()) {
        m_plot = std::move(plot);
        m_pChart->Show(m_plot);
        // Another coding of the same picture may have asked for a plot while this one ran; these
        // curves answer that request too, so it is not made twice.
        m_plotPending = false;
    } else if (m_plotPending) {
        StartPlot();
    }
    Refresh();
}

// Changes widgets only, never the state it reads, so it may be called at any time and as often as
// needed.
void CompressWnd::Refresh()
{
    m_pRateText->setText(QString::asprintf("%.2f bpp", Rate()));
    if (m_pictureId == 0) {
        m_pName->setText("No picture");
        m_pFigures->setText("Open a picture, then pick a rate.");
    } else {
        m_pName->setText(QString("%1, %2 x %3")
                             .arg(QString::fromStdString(AfxFileName(m_path)))
                             .arg(m_picture->width)
                             .arg(m_picture->height));
        // The order of these cases matters: running work comes before results, and the cancelled
        // text appears only without a good file. After a cancelled change of rate the figures
        // therefore go back to the file still on view.
        if (m_compressJob.Running() && m_bCompressCancelled)
            m_pFigures->setText("Cancelling...");
        else if (m_compressJob.Running())
            m_pFigures->setText(QString::asprintf("Compressing at %.2f bpp...", Rate()));
        else if (m_bCompressCancelled && !m_shown.ok)
            m_pFigures->setText("Cancelled: pick a rate to compress the picture.");
        else if (m_shown.ok)
            m_pFigures->setText(QString::asprintf("%zu bytes   %.4f bpp   PSNR %.2f dB", m_shown.file.size(),
                                                  m_shown.bpp, m_shown.psnr));
        else
            m_pFigures->setText(QString::asprintf("Cannot compress at %.2f bpp: ", m_shown.rate) +
                                QString::fromStdString(m_shown.reason) + ".");
    }
    // While a coding runs, m_shown is still the previous file and not the one for the rate on the
    // slider.
    m_pSave->setEnabled(m_shown.ok && !m_compressJob.Running());
    if (m_pictureId == 0)
        m_pPlotNote->setText("PSNR against bits per pixel of the opened picture.");
    else if (m_bPlotCancelled)
        m_pPlotNote->setText(m_plotJob.Running() ? QString("Cancelling the plot...")
                                                 : QString("Plot cancelled: the next rate coded plots again."));
    else if (m_plotJob.Running() || m_plot.picture != m_pictureId || m_plot.colour != CodesColour())
        m_pPlotNote->setText("Plotting: the fractal coder at several rates, the other codecs at its sizes...");
    else
        m_pPlotNote->setText(m_plot.reason.empty() ? QString("Each codec at its best within the fractal files' sizes.")
                                                   : QString::fromStdString(m_plot.reason) + ".");
    // Coding has no steps to count: the bar then only shows that work goes on.
    const bool running = m_compressJob.Running() || m_plotJob.Running();
    m_pProgress->setVisible(running);
    m_pCancel->setVisible(running);
    // One click stops both jobs, so the button stays off as long as a job already asked to stop is
    // still running.
    m_pCancel->setEnabled(running && !(m_compressJob.Running() && m_bCompressCancelled) &&
                          !(m_plotJob.Running() && m_bPlotCancelled));
    if (m_compressJob.Running()) {
        // An empty range makes QProgressBar show a busy indicator. With both jobs running this one
        // wins, and the plot's percentage appears once the coding ends.
        m_pProgress->setRange(0, 0);
    } else {
        m_pProgress->setRange(0, 100);
        m_pProgress->setValue(m_nPlotPercent);
    }
}
