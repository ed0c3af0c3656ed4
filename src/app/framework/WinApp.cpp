// CWinApp: the one application object, its recent files, printer and file commands.
#include "app/framework/AfxWin.h"

#include <QFileInfo>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QSettings>
#include <algorithm>

#include "app/framework/AfxDlg.h"
#include "platform/ArchiveFile.h"

namespace {

CWinApp* g_app = nullptr;

}  // namespace

CWinApp* AfxGetApp()
{
    return g_app;
}

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
    ON_COMMAND(ID_APP_EXIT, OnAppExit)
    ON_COMMAND_RANGE(ID_FILE_MRU_FILE1, ID_FILE_MRU_FILE4, OnOpenRecentFile)
    ON_UPDATE_COMMAND_UI_RANGE(ID_FILE_MRU_FILE1, ID_FILE_MRU_FILE4, OnUpdateRecentFileMenu)
END_MESSAGE_MAP()

CWinApp::CWinApp(const char* appName) : m_pszAppName(appName ? appName : "")
{
    g_app = this;
}

CWinApp::~CWinApp()
{
    m_pDocTemplate.reset();
    if (g_app == this)
        g_app = nullptr;
}

void CWinApp::SetRegistryKey(const std::string& key)
{
    m_pszRegistryKey = key;
}

void CWinApp::LoadStdProfileSettings(int maxRecent)
{
    m_nMaxRecent = maxRecent;
    m_recentFiles.clear();
    QSettings settings(QString::fromStdString(m_pszRegistryKey), QString::fromStdString(m_pszAppName));
    settings.beginGroup("Recent File List");
    for (int i = 1; i <= m_nMaxRecent; ++i) {
        const QString path = settings.value(QString("File%1").arg(i)).toString();
        if (!path.isEmpty())
            m_recentFiles.push_back(path.toStdString());
    }
    settings.endGroup();
}

void CWinApp::SaveRecentFiles() const
{
    QSettings settings(QString::fromStdString(m_pszRegistryKey), QString::fromStdString(m_pszAppName));
    settings.beginGroup("Recent File List");
    for (int i = 1; i <= m_nMaxRecent; ++i) {
        const std::size_t k = static_cast<std::size_t>(i - 1);
        if (k < m_recentFiles.size())
            settings.setValue(QString("File%1").arg(i), QString::fromStdString(m_recentFiles[k]));
        else
            settings.remove(QString("File%1").arg(i));
    }
    settings.endGroup();
}

void CWinApp::AddToRecentFileList(const std::string& path)
{
    // Links resolved, so a file opened by two names is one entry; a file that does not
    // exist (yet) has no canonical path and keeps its absolute one.
    const QFileInfo info(QString::fromStdString(path));
    const QString resolved = info.canonicalFilePath();
    const std::string canonical = (resolved.isEmpty() ? info.absoluteFilePath() : resolved).toStdString();
    m_recentFiles.erase(std::remove(m_recentFiles.begin(), m_recentFiles.end(), canonical), m_recentFiles.end());
    m_recentFiles.insert(m_recentFiles.begin(), canonical);
    if (m_recentFiles.size() > static_cast<std::size_t>(m_nMaxRecent))
        m_recentFiles.resize(static_cast<std::size_t>(m_nMaxRecent));
    SaveRecentFiles();
}

void CWinApp::AddDocTemplate(CDocTemplate* docTemplate)
{
    m_pDocTemplate.reset(docTemplate);
}

BOOL CWinApp::ProcessShellCommand(const std::vector<std::string>& args)
{
    // A document that does not open has been reported; the program goes on untitled.
    if (args.empty() || !OpenDocumentFile(args.front()))
        OnFileNew();
    return m_pDocTemplate && m_pDocTemplate->Document() != nullptr;
}

bool CWinApp::SaveModified()
{
    CDocument* doc = m_pDocTemplate ? m_pDocTemplate->Document() : nullptr;
    return !doc || doc->SaveModified();
}

CDocument* CWinApp::OpenDocumentFile(const std::string& path)
{
    return m_pDocTemplate ? m_pDocTemplate->OpenDocumentFile(path) : nullptr;
}

void CWinApp::OnFileNew()
{
    if (m_pDocTemplate && SaveModified())
        m_pDocTemplate->OpenDocumentFile("");
}

void CWinApp::OnFileOpen()
{
    CDocTemplate* docTemplate = m_pDocTemplate.get();
    CFileDialog dialog(TRUE, docTemplate ? docTemplate->m_strDefExt : "", "", 0,
                       docTemplate ? docTemplate->m_strFilter : "");
    CDocTemplate::StyleDialog(docTemplate, dialog, true);
    if (dialog.DoModal() != IDOK)
        return;
    // Asked also when the chosen file is the open document: reading it again
    // discards the changes as well.
    if (!SaveModified())
        return;
    OpenDocumentFile(dialog.GetPathName());
}

void CWinApp::OnFilePrintSetup()
{
    // Paper, orientation and margins for the next Print and Print Preview.
    QPageSetupDialog dialog(Printer(), m_pMainWnd ? m_pMainWnd->Widget() : nullptr);
    dialog.exec();
}

QPrinter* CWinApp::Printer()
{
    if (!m_pPrinter)
        m_pPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return m_pPrinter.get();
}

void CWinApp::OnAppExit()
{
    if (m_pMainWnd && m_pMainWnd->Widget())
        m_pMainWnd->Widget()->close();
}

void CWinApp::OnOpenRecentFile(UINT id)
{
    const std::size_t k = id - ID_FILE_MRU_FILE1;
    if (k >= m_recentFiles.size())
        return;
    const std::string path = m_recentFiles[k];
    if (!SaveModified())
        return;
    if (!OpenDocumentFile(path)) {
        // A recent file that no longer opens leaves the list.
        m_recentFiles.erase(m_recentFiles.begin() + static_cast<std::ptrdiff_t>(k));
        SaveRecentFiles();
    }
}

void CWinApp::OnUpdateRecentFileMenu(CCmdUI* ui)
{
    ui->Enable(ui->m_nID - ID_FILE_MRU_FILE1 < m_recentFiles.size());
}

void CWinApp::UpdateCommandUI()
{
    if (m_pMainWnd)
        m_pMainWnd->UpdateCommands();
}
