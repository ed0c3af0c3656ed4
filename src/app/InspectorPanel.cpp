/*
 * Shows one child block as rows of text above three magnified pictures. The constructor makes a
 * label for each row name and keeps it in m_fields under that name, which SetField and Field use
 * as the key. ShowNothing, ShowEntry and ShowReport each replace all rows and pictures, so nothing
 * from the previous block remains. CInspection chooses among them and learns through m_onHidden
 * that the panel has closed.
 */
#include "app/InspectorPanel.h"

#include <QFormLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// These strings are both captions and map keys: a row renamed here must be renamed in the SetField
// calls too, or at() throws.
const char* const kRows[] = {"Child block", "Parent block",  "Orientation",  "Contrast",
                             "Brightness",  "Collage error", "Iterate error"};

const char* const kCaptions[] = {"child", "mapped parent", "difference"};

// Each picture is magnified to about this many view pixels a side (whole factors).
constexpr int kPictureSide = 96;
constexpr int kGap = 12;

QImage GrayImage(int width, int height, const std::vector<std::uint8_t>& pixels)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int v = pixels[static_cast<std::size_t>(y) * width + x];
            image.setPixel(x, y, qRgb(v, v, v));
        }
    return image;
}

// Shifts the difference so that 0 becomes 128. A difference of 40 gives 168, while -200 gives -72
// and is clamped to 0; values outside -128 to 127 therefore look alike.
QImage DifferenceImage(int width, int height, const std::vector<int>& difference)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int v = std::clamp(128 + difference[static_cast<std::size_t>(y) * width + x], 0, 255);
            image.setPixel(x, y, qRgb(v, v, v));
        }
    return image;
}

}  // namespace

// The three pictures side by side, each image pixel a square, captions below.
class BlockPictures : public QWidget {
public:
    // With 96 for each picture and two gaps of 12 this is 312 wide, and 20 is left below for the
    // captions.
    explicit BlockPictures(QWidget* parent) : QWidget(parent) { setMinimumSize(3 * kPictureSide + 2 * kGap, kPictureSide + 20); }

    // An empty array gives three null images, which blanks the widget; Magnified then falls back
    // to a side of 96, so the space stays reserved.
    void Set(std::array<QImage, 3> pictures)
    {
        m_pictures = std::move(pictures);
        const int side = Magnified();
        setMinimumSize(3 * side + 2 * kGap, side + 20);
        update();
    }
    const QImage& Picture(int which) const { return m_pictures[static_cast<std::size_t>(which)]; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (m_pictures[0].isNull())
            return;
        QPainter painter(this);
        // Smoothing would blur the block's pixels into each other; without it each stays a sharp
        // square.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        const int side = Magnified();
        for (int i = 0; i < 3; ++i) {
            // At a side of 96 the pictures start at 0, 108 and 216. A caption may run on through
            // the gap, up to the next picture.
            const QRect place(i * (side + kGap), 0, side, side);
            painter.drawImage(place, m_pictures[static_cast<std::size_t>(i)]);
            painter.drawText(QRect(place.left(), side + 2, side + kGap, 18), Qt::AlignLeft | Qt::AlignTop,
                             kCaptions[i]);
        }
    }

private:
    // The block side times the largest whole factor that keeps it near kPictureSide.
    int Magnified() const
    {
        // Integer division picks the factor: 8 pixels give 8 * 12 = 96, and 40 give 40 * 2 = 80. A
        // block wider than 96 keeps factor 1. The first max avoids dividing by zero when no
        // picture is set.
        const int n = std::max(1, m_pictures[0].width());
        return n * std::max(1, kPictureSide / n);
    }

    std::array<QImage, 3> m_pictures;
};

InspectorPanel::InspectorPanel(QWidget* parent) : QWidget(parent, Qt::Tool)
{
    setObjectName("blockInspector");
    setWindowTitle("Block Inspector");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    for (const char* row : kRows) {
        auto* label = new QLabel;
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(QString(row) + ":", label);
        // The map only refers to the label; the panel owns it through the layout.
        m_fields[row] = label;
    }
    layout->addLayout(form);
    m_pPictures = new BlockPictures(this);
    layout->addWidget(m_pPictures);
    layout->addStretch();
}

void InspectorPanel::SetField(const QString& row, const QString& text)
{
    m_fields.at(row)->setText(text);
}

// An unknown row gives an empty string here, whereas SetField throws.
QString InspectorPanel::Field(const QString& row) const
{
    const auto it = m_fields.find(row);
    return it == m_fields.end() ? QString() : it->second->text();
}

QImage InspectorPanel::Picture(int which) const
{
    return m_pPictures->Picture(which);
}

// A mean of 10 with a sum of 640 reads "10.00 mean squared (sum 640)".
QString InspectorPanel::ErrorText(const BlockError& error)
{
    return QString("%1 mean squared (sum %2)").arg(error.meanSquared, 0, 'f', 2).arg(error.squaredSum);
}

// Every row is cleared first, because the hint overwrites just the top one.
void InspectorPanel::ShowNothing(const QString& hint)
{
    for (auto& field : m_fields)
        field.second->clear();
    SetField("Child block", hint);
    m_pPictures->Set({});
}

void InspectorPanel::ShowEntry(const BlockEntry& e, const QString& why)
{
    SetField("Child block", QString("column %1, row %2 (entry %3)").arg(e.childColumn).arg(e.childRow).arg(e.index));
    SetField("Parent block", QString("column %1, row %2").arg(e.parentColumn).arg(e.parentRow));
    SetField("Orientation", QString("%1: %2").arg(e.orientation).arg(QString::fromStdString(e.orientationEffect)));
    SetField("Contrast", QString("%1 (stored %2)").arg(e.contrast, 0, 'f', 3).arg(e.contrastStored));
    SetField("Brightness", QString::number(e.brightness));
    SetField("Collage error", why);
    SetField("Iterate error", why);
    m_pPictures->Set({});
}

// ShowEntry fills the rows common to both forms and leaves the error rows and pictures empty; it
// must run first, or it would wipe what is set below.
void InspectorPanel::ShowReport(const BlockReport& report, const QString& iterateWhy)
{
    ShowEntry(report.entry, {});
    const BlockPair& pair = report.collage;
    SetField("Collage error", ErrorText(pair.error));
    SetField("Iterate error", report.hasIterate ? ErrorText(report.iterateError) : iterateWhy);
    m_pPictures->Set({GrayImage(pair.width, pair.height, pair.child), GrayImage(pair.width, pair.height, pair.mapped),
                      DifferenceImage(pair.width, pair.height, pair.difference)});
}

void InspectorPanel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Tested because calling an empty std::function throws, and the owner clears this callback
    // before deleting the panel.
    if (m_onHidden)
        m_onHidden();
}
