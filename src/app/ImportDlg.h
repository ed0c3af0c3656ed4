// Import Image: any picture the picture reader takes (PNG, JPEG, GIF, TIFF, WebP,
// PGM/PPM, BMP) made into the coder's image, 8-bit gray and 256 x 256 with a
// 256-entry gray ramp, by a centre crop or by scaling, chosen in a dialog that shows
// the result.
#pragma once

#include <QImage>
#include <QString>
#include <string>

#include "app/framework/AfxDlg.h"
#include "picture/Picture.h"

class CDib;
class QLabel;
class QPushButton;
class QRadioButton;

// The picture in `path` as the picture reader reads it (picture::ReadPicture, turned as
// its orientation says), in red, green and blue. False with the reader's reason.
bool ReadImportPicture(const std::string& path, QImage& out, std::string* reason);

// The red, green and blue bytes of `image`; transparent parts are laid over white.
picture::RgbImage RgbFromQImage(const QImage& image);

// `gray` (256 x 256) as a coding image with a gray ramp.
void MakeCodingImage(const picture::GrayImage& gray, CDib& out);

// The pictures an open dialog for them offers (Import Image and Compress Picture).
inline constexpr const char* kPictureFilter =
    "Images (*.png *.jpg *.jpeg *.gif *.tif *.tiff *.webp *.bmp *.dib *.pgm *.ppm *.pbm)|"
    "*.png;*.jpg;*.jpeg;*.gif;*.tif;*.tiff;*.webp;*.bmp;*.dib;*.pgm;*.ppm;*.pbm|All files (*)|*||";

class CImportDlg : public CDialog {
public:
    // `title` is the caption, `name` the file's name as shown.
    CImportDlg(const QString& title, const QString& name, const QImage& source);

    picture::Fit Fit() const;
    void SetFit(picture::Fit fit);
    // The 256 x 256 gray image that OK takes.
    const picture::GrayImage& Result() const { return m_result; }

    QRadioButton* m_pCrop;
    QRadioButton* m_pScale;
    QLabel* m_pSource;   // the picture, the crop square outlined
    QLabel* m_pPreview;  // the result at its size
    QLabel* m_pAbout;    // the file's name, size and kind
    QPushButton* m_pOk;
    QPushButton* m_pCancel;

private:
    void Update();

    QImage m_source;
    picture::GrayImage m_gray;  // the whole picture in gray
    picture::GrayImage m_result;
};
