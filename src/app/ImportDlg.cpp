/*
 * Turns a picture into the 256 x 256 gray image the coder works on. ReadImportPicture reads a file
 * into a QImage; the dialog makes its picture gray once, when it is built, and Update fits that
 * gray copy to the square whenever the choice between crop and scale changes. The fitted image is
 * both the preview and what Result returns, and MakeCodingImage turns such an image into a CDib.
 * Rows are copied one at a time because QImage pads its scan lines to a multiple of 4 bytes.
 */
#include "app/ImportDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "image/BmpWrite.h"
#include "image/Dib.h"
#include "image/DibPlane.h"

namespace {

constexpr int kSide = 256;

QImage GrayQImage(const picture::GrayImage& gray)
{
    QImage image(gray.width, gray.height, QImage::Format_Grayscale8);
    for (int y = 0; y < gray.height; ++y)
        std::copy_n(&gray.pixels[static_cast<std::size_t>(y) * gray.width], gray.width, image.scanLine(y));
    return image;
}

}  // namespace

bool ReadImportPicture(const std::string& path, QImage& out, std::string* reason)
{
    picture::RgbImage read;
    if (!picture::ReadPicture(path, read, reason))
        return false;
    QImage image(read.width, read.height, QImage::Format_RGB888);
    // QImage reports a failed allocation by being null, so this comes before the first write to a
    // scan line; `out` still holds its old picture.
    if (image.isNull()) {
        if (reason)
            *reason = "not enough memory";
        return false;
    }
    for (int y = 0; y < read.height; ++y)
        std::copy_n(&read.rgb[static_cast<std::size_t>(y) * read.width * 3], read.width * 3, image.scanLine(y));
    out = std::move(image);
    return true;
}

picture::RgbImage RgbFromQImage(const QImage& image)
{
    QImage rgb;
    // A plain conversion would drop the alpha and bring out the colour stored under it. Painted
    // over white, a fully transparent black pixel becomes 255, not 0. The painter ends with this
    // block, before the rows are read.
    if (image.hasAlphaChannel()) {
        rgb = QImage(image.size(), QImage::Format_RGB888);
        rgb.fill(Qt::white);
        QPainter painter(&rgb);
        painter.drawImage(0, 0, image);
    } else {
        rgb = image.convertToFormat(QImage::Format_RGB888);
    }
    picture::RgbImage out;
    out.width = rgb.width();
    out.height = rgb.height();
    // Packed without padding: pixel (x, y) starts at (y * width + x) * 3. A 5-pixel row takes 15
    // bytes here and 16 in the QImage.
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y)
        std::copy_n(rgb.constScanLine(y), out.width * 3, &out.rgb[static_cast<std::size_t>(y) * out.width * 3]);
    out.gray = picture::IsGray(out);
    return out;
}

void MakeCodingImage(const picture::GrayImage& gray, CDib& out) { GrayPlaneToDib(gray, out); }

CImportDlg::CImportDlg(const QString& title, const QString& name, const QImage& source)
    : m_source(source), m_gray(picture::ToGray(RgbFromQImage(source)))
{
    setWindowTitle(title);
    const bool colour = !source.allGray();
    m_pAbout = new QLabel(QString("%1: %2 x %3 pixels, %4").arg(name).arg(source.width()).arg(source.height())
                              .arg(colour ? "in colour (made gray by luma)" : "gray"));
    m_pAbout->setWordWrap(true);

    auto* fit = new QGroupBox("Fit to 256 x 256");
    m_pCrop = new QRadioButton("Centre &crop: the shorter side fills the square");
    m_pScale = new QRadioButton("&Scale: the whole picture, its proportions changed");
    // Set before the signal is connected, as Update needs the two image labels made further down.
    m_pCrop->setChecked(true);
    auto* fitLayout = new QVBoxLayout(fit);
    fitLayout->addWidget(m_pCrop);
    fitLayout->addWidget(m_pScale);

    m_pSource = new QLabel;
    m_pSource->setFixedSize(kSide, kSide);
    m_pSource->setAlignment(Qt::AlignCenter);
    m_pPreview = new QLabel;
    m_pPreview->setFixedSize(kSide, kSide);
    m_pPreview->setObjectName("preview");

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_pOk = buttons->button(QDialogButtonBox::Ok);
    m_pCancel = buttons->button(QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QGridLayout(this);
    layout->addWidget(m_pAbout, 0, 0, 1, 2);
    layout->addWidget(new QLabel("Picture"), 1, 0);
    layout->addWidget(new QLabel("Target image"), 1, 1);
    layout->addWidget(m_pSource, 2, 0);
    layout->addWidget(m_pPreview, 2, 1);
    layout->addWidget(fit, 3, 0, 1, 2);
    layout->addWidget(buttons, 4, 0, 1, 2);

    // One connection is enough: the two buttons share a parent and exclude each other, so each
    // switch toggles this one exactly once.
    QObject::connect(m_pCrop, &QRadioButton::toggled, this, [this] { Update(); });
    Update();
}

picture::Fit CImportDlg::Fit() const
{
    return m_pScale->isChecked() ? picture::Fit::scale : picture::Fit::crop;
}

// Checking one button clears the other, and that toggle runs Update; asking for the fit already
// set does nothing.
void CImportDlg::SetFit(picture::Fit fit)
{
    (fit == picture::Fit::scale ? m_pScale : m_pCrop)->setChecked(true);
}

void CImportDlg::Update()
{
    m_result = picture::FitSquare(m_gray, kSide, Fit());
    m_pPreview->setPixmap(QPixmap::fromImage(GrayQImage(m_result)));

    // The picture within the square, and for a crop the part that is kept.
    const QSize shown = m_source.size().scaled(kSide, kSide, Qt::KeepAspectRatio);
    QImage thumb(kSide, kSide, QImage::Format_RGB32);
    thumb.fill(palette().color(QPalette::Window));
    QPainter painter(&thumb);
    // Centres the scaled picture: 1024 x 512 shrinks to 256 x 128 and lies at (0, 64). The crop
    // square below then has a side of 128.
    const QRect place((kSide - shown.width()) / 2, (kSide - shown.height()) / 2, shown.width(), shown.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(place, m_source);
    if (Fit() == picture::Fit::crop) {
        const int side = std::min(place.width(), place.height());
        const QRect kept(place.center().x() - side / 2, place.center().y() - side / 2, side, side);
        painter.setPen(QPen(Qt::red, 2));
        painter.drawRect(kept.adjusted(1, 1, -1, -1));
    }
    painter.end();
    m_pSource->setPixmap(QPixmap::fromImage(thumb));
}
