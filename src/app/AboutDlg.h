// "About Korvane".
#pragma once

#include "app/framework/AfxDlg.h"

// The constructor builds everything; the child widgets belong to the dialog.
class CAboutDlg : public CDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
