// The "About Korvane" dialog.
#include "app/AboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "app/Icons.h"
#include "app/framework/AfxDlg.h"

CAboutDlg::CAboutDlg(QWidget* parent) : CDialog(parent)
{
    setWindowTitle("About Korvane");
    // This replaces the whole set of flags, which leaves the title bar just the title and the
    // close button.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // The window and its children go through DialogRect with the same font, so their proportions
    // stay matched; change the coordinates together.
    setFixedSize(DialogRect(font(), 0, 0, 217, 55).size());
    auto* icon = new QLabel(this);
    icon->setPixmap(MainIcon().pixmap(32, 32));
    icon->setGeometry(DialogRect(font(), 11, 17, 20, 20));
    auto* version = new QLabel("Korvane Version 1.0", this);
    version->setTextFormat(Qt::PlainText);
    version->setGeometry(DialogRect(font(), 40, 10, 119, 8));
    auto* line = new QLabel("Fractal image coding workbench", this);
    line->setGeometry(DialogRect(font(), 40, 25, 119, 8));
    auto* ok = new QPushButton("OK", this);
    // Enter presses OK as well.
    ok->setDefault(true);
    ok->setGeometry(DialogRect(font(), 178, 7, 32, 14));
    QObject::connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
