// The application object: start-up and the About box.
#pragma once

#include "app/framework/AfxWin.h"

class CKorvaneApp : public CWinApp {
public:
    CKorvaneApp();
    // `args` are the command-line arguments after the program name.
    BOOL InitInstance(const std::vector<std::string>& args) override;
    void OnAbout();

    DECLARE_MESSAGE_MAP()
};

// The folder of the bundled sample images, where image dialogs start.
std::string SamplesFolder();
