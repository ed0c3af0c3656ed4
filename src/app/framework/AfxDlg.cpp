#include "app/framework/AfxDlg.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace {

CFileDialog::Chooser g_chooser;
std::string g_startFolder;

}  // namespace

int CDialog::DoModal()
{
    OnInitDialog();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CDialog::done(int result)
{
    if (result == QDialog::Accepted && !OnOK())
        return;
    QDialog::done(result);
}

CFileDialog::CFileDialog(BOOL openFileDialog, const std::string& defaultExtension, const std::string& fileName,
                         DWORD flags, const std::string& filter)
    : m_bOpenFileDialog(openFileDialog), m_strDefExt(defaultExtension), m_strFileName(fileName), m_dwFlags(flags),
      m_strFilter(filter)
{
}

CFileDialog::Chooser CFileDialog::SetChooser(Chooser chooser)
{
    Chooser old = std::move(g_chooser);
    g_chooser = std::move(chooser);
    return old;
}

void CFileDialog::SetStartFolder(const std::string& folder)
{
    g_startFolder = folder;
}

std::string CFileDialog::StartFolder()
{
    return g_startFolder;
}

int CFileDialog::DoModal()
{
    std::optional<std::string> chosen;
    if (g_chooser) {
        chosen = g_chooser(*this);
    } else {
        // "*.bmp" and the like are patterns for the list, not names.
        QString initial = QString::fromStdString(m_strFileName);
        QString nameFilter;
        if (initial.contains('*')) {
            nameFilter = initial + ";;All files (*)";
            initial.clear();
        }
        QString start = QString::fromStdString(g_startFolder);
        if (!initial.isEmpty()) {
            QFileInfo info(initial);
            start = info.isAbsolute() ? info.absoluteFilePath()
                                      : (start.isEmpty() ? initial : start + "/" + initial);
        }
        QFileDialog dialog(QApplication::activeWindow(), m_bOpenFileDialog ? "Open" : "Save As", start, nameFilter);
        dialog.setAcceptMode(m_bOpenFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        dialog.setFileMode(m_bOpenFileDialog ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        if (!m_strDefExt.empty())
            dialog.setDefaultSuffix(QString::fromStdString(m_strDefExt));
        if (!(m_dwFlags & OFN_OVERWRITEPROMPT) && !m_bOpenFileDialog)
            dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().front().toStdString();
    }
    if (!chosen || chosen->empty())
        return IDCANCEL;
    m_strPathName = QFileInfo(QString::fromStdString(*chosen)).absoluteFilePath().toStdString();
    // Once the user has picked a file, later dialogs start in that file's folder.
    g_startFolder = QFileInfo(QString::fromStdString(m_strPathName)).absolutePath().toStdString();
    return IDOK;
}

void InstallMessageBoxSink()
{
    SetMessageSink([](const std::string& text, UINT type) {
        const QString title = QApplication::applicationDisplayName().isEmpty() ? QString("Korvane")
                                                                               : QApplication::applicationDisplayName();
        if ((type & MB_TYPEMASK) == MB_YESNOCANCEL) {
            // The three-way question is whether to save changes.
            const auto button = QMessageBox::question(QApplication::activeWindow(), title, QString::fromStdString(text),
                                                      QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                                                      QMessageBox::Save);
            return button == QMessageBox::Save ? IDYES : button == QMessageBox::Discard ? IDNO : IDCANCEL;
        }
        if ((type & MB_TYPEMASK) == MB_YESNO) {
            const auto button = QMessageBox::question(QApplication::activeWindow(), title, QString::fromStdString(text),
                                                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            return button == QMessageBox::Yes ? IDYES : IDNO;
        }
        if (type & MB_ICONEXCLAMATION)
            QMessageBox::warning(QApplication::activeWindow(), title, QString::fromStdString(text));
        else
            QMessageBox::information(QApplication::activeWindow(), title, QString::fromStdString(text));
        return IDOK;
    });
}

std::string AfxFileName(const std::string& path)
{
    return QFileInfo(QString::fromStdString(path)).fileName().toStdString();
}
