/*
 * Shows as a colour picture how far the iterate or the collage is from the target, with a note
 * naming the largest error and its place. Refresh does the work: it pulls the inputs from the
 * m_inputs callback, has MakeErrorMap compute the chosen measure, and replaces picture, note and
 * stored map together. The combo box holds the choice, so changing it, by hand or through
 * SetMeasure, leads back to Refresh. When an input is missing, the stored map and picture are
 * emptied and the note says why.
 */
#include "app/ErrorMapWnd.h"

#include <QComboBox>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>
#include <algorithm>

#include "image/Dib.h"
#include "model/IFSM.h"

namespace {

// In the order of kMeasureTexts: an entry's position is its index in the combo box, and Measure
// clamps to 0..2, so both tables and that limit change together.
constexpr ErrorMeasure kMeasures[] = {ErrorMeasure::pixel, ErrorMeasure::collage, ErrorMeasure::iterate};
constexpr const char* kMeasureTexts[] = {"Per pixel: |iterate - target|", "Per child block: collage error",
                                         "Per child block: iterate error"};

QImage PictureImage(const RgbPlane& picture)
{
    QImage image(picture.width, picture.height, QImage::Format_RGB888);
    // Copied row by row because QImage pads each scan line to a multiple of 4 bytes: 257 pixels
    // take 771 bytes in the plane but 772 in the image.
    for (int y = 0; y < picture.height; ++y)
        std::copy_n(&picture.rgb[static_cast<std::size_t>(y) * picture.width * 3], picture.width * 3,
                    image.scanLine(y));
    return image;
}

// Where the largest value sits, in words: "at pixel (x, y)" or "in child block (c, r)".
QString LargestPlace(const ErrorMap& map, const CIFSM& model)
{
    if (map.measure == ErrorMeasure::pixel) {
        // Values lie row after row, so with a width of 256 index 515 is pixel (3, 2).
        const auto at = std::max_element(map.values.begin(), map.values.end()) - map.values.begin();
        return QString("at pixel (%1, %2)").arg(at % map.width).arg(at / map.width);
    }
    const auto k = std::max_element(map.blockValues.begin(), map.blockValues.end()) - map.blockValues.begin();
    const CMapping& m = *model.m_mappings[static_cast<std::size_t>(k)];
    return QString("in child block (%1, %2)").arg(m.m_nRangeX).arg(m.m_nRangeY);
}

}  // namespace

CErrorMapWnd::CErrorMapWnd()
{
    setWindowTitle("Error Map");
    m_pMeasure = new QComboBox;
    for (const char* text : kMeasureTexts)
        m_pMeasure->addItem(text);
    m_pPicture = new QLabel;
    m_pPicture->setAlignment(Qt::AlignCenter);
    m_pPicture->setMinimumSize(256 + 2 * kErrorMapMargin, 256 + 2 * kErrorMapMargin);
    m_pNote = new QLabel;
    m_pNote->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pMeasure);
    layout->addWidget(m_pPicture, 1);
    layout->addWidget(m_pNote);
    // Connected last: adding the first item moves the index from -1 to 0, and a Refresh at that
    // point would use labels that do not exist yet.
    QObject::connect(m_pMeasure, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
}

ErrorMeasure CErrorMapWnd::Measure() const
{
    return kMeasures[std::clamp(m_pMeasure->currentIndex(), 0, 2)];
}

void CErrorMapWnd::SetMeasure(ErrorMeasure measure)
{
    const int index = static_cast<int>(std::find(std::begin(kMeasures), std::end(kMeasures), measure) - kMeasures);
    // setCurrentIndex signals only a real change, so an unchanged choice has to refresh by itself.
    if (index == m_pMeasure->currentIndex())
        Refresh();
    else
        m_pMeasure->setCurrentIndex(index);  // refreshes
}

QString CErrorMapWnd::Note() const
{
    return m_pNote->text();
}

void CErrorMapWnd::Refresh()
{
    const ErrorMapInputs in = m_inputs ? m_inputs() : ErrorMapInputs{};
    const ErrorMeasure measure = Measure();
    QString missing;
    if (!in.model)
        missing = "There is no transform.";
    else if (!in.target)
        missing = "The map needs a target image: load one into the Target Image window.";
    else if (measure != ErrorMeasure::collage && !in.iterate)
        missing = "The map needs an iterate: apply the transform, or load a starter image into the IFS Attractor "
                  "window.";
    ErrorMap map;
    std::string reason;
    // An empty `missing` proves that model and target are set, so this test must stay ahead of the
    // dereferences.
    if (missing.isEmpty() && !MakeErrorMap(*in.model, *in.target, in.iterate, measure, map, &reason))
        missing = QString::fromStdString("No map: " + reason + ".");
    if (!missing.isEmpty()) {
        m_map.reset();
        m_picture = QImage();
        m_pPicture->setPixmap(QPixmap());
        m_pPicture->setText("No map");
        m_pNote->setText(missing);
        return;
    }
    const double largest = *std::max_element(map.values.begin(), map.values.end());
    m_picture = PictureImage(DrawErrorMapWithScale(map));
    m_pPicture->setPixmap(QPixmap::fromImage(m_picture));
    m_pNote->setText(QString("%1: largest %2 %3, scale 0 to %4")
                         .arg(ErrorMeasureName(measure))
                         .arg(QString::fromStdString(FormatScaleValue(largest)))
                         .arg(LargestPlace(map, *in.model))
                         .arg(QString::fromStdString(FormatScaleValue(map.scale.high))));
    // Moved last, since the note above still reads the map's values and scale.
    m_map = std::move(map);
}
