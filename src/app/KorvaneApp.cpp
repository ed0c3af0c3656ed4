// The application object: the document template, start-up and the About box.
#include "app/KorvaneApp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "app/AboutDlg.h"
#include "app/KorvaneDoc.h"
#include "app/KorvaneView.h"
#include "app/MainFrm.h"
#include "app/Resource.h"
#include "app/Settings.h"
#include "app/framework/AfxDlg.h"

// Starts the application and answers the commands that belong to it as a whole. InitInstance works
// in a fixed order: settings and dialog folders, then the template that builds document, frame and
// view, then the command line, and last the saved search options and the main window.
// SamplesFolder supplies the folder in which file dialogs start.
BEGIN_MESSAGE_MAP(CKorvaneApp, CWinApp)
    ON_COMMAND(ID_APP_ABOUT, OnAbout)
    ON_COMMAND(ID_FILE_NEW, OnFileNew)
    ON_COMMAND(ID_FILE_OPEN, OnFileOpen)
    ON_COMMAND(ID_FILE_PRINT_SETUP, OnFilePrintSetup)
END_MESSAGE_MAP()

std::string SamplesFolder()
{
    // Installed: <prefix>/bin/korvane and <prefix>/share/korvane/samples.
    const QDir installed(QCoreApplication::applicationDirPath() + "/../share/korvane/samples");
    // An installed tree wins over the compiled-in folder. The test comes first because
    // canonicalPath gives an empty string for a folder that does not exist.
    if (installed.exists())
        return installed.canonicalPath().toStdString();
    return KORVANE_SAMPLES_DIR;
}

CKorvaneApp::CKorvaneApp() : CWinApp(LoadString(AFX_IDS_APP_TITLE)) {}

BOOL CKorvaneApp::InitInstance(const std::vector<std::string>& args)
{
    SetRegistryKey("Local AppWizard-Generated Applications");
    LoadStdProfileSettings(4);
    CFileDialog::SetStartFolder(SamplesFolder());
    CFileDialog::SetProfile(m_pszRegistryKey, m_pszAppName);
    auto* docTemplate = new CSingleDocTemplate(
        IDR_MAIN, [] { return new CKorvaneDoc; }, [] { return new CMainFrame; },
        [] { return new CKorvaneView; });
    docTemplate->m_strOpenTitle = "Open Transform";
    docTemplate->m_strSaveAsTitle = "Save Transform As";
    docTemplate->m_strFilter = kDocumentFilter;
    docTemplate->m_strDefExt = "ifs";
    AddDocTemplate(docTemplate);
    // The search settings have to wait for this call, since they are written into the document it
    // leaves in the template. An empty path name then means that no file was opened, so the saved
    // grid may be applied too.
    if (!ProcessShellCommand(args))
        return FALSE;
    // The options of the last run; its grid too, unless a document brought its own.
    if (auto* doc = DocTemplate() ? static_cast<CKorvaneDoc*>(DocTemplate()->Document()) : nullptr) {
        LoadSearchSettings(*doc, doc->GetPathName().empty());
        if (m_pMainWnd && m_pMainWnd->GetActiveView())
            m_pMainWnd->GetActiveView()->update();
    }
    m_pMainWnd->ShowWindow(1);
    m_pMainWnd->UpdateWindow();
    return TRUE;
}

void CKorvaneApp::OnAbout()
{
    CAboutDlg dialog(nullptr);
    dialog.DoModal();
}
