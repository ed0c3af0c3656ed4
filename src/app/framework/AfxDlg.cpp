// Modal dialogs, the file chooser and message boxes over Qt.
#include "app/framework/AfxDlg.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMessageBox>
#include <QSettings>
#include <QStringList>
#include <map>

namespace {

CFileDialog::Chooser g_chooser;
std::string g_startFolder;
// Folders picked during this run, by dialog key. StartFolder looks here before it reads the stored
// settings.
std::map<std::string, std::string> g_keyFolders;
std::string g_organisation;
std::string g_application;

QString FolderSetting(const std::string& key)
{
    return "Folders/" + QString::fromStdString(key.empty() ? std::string("Files") : key);
}

}  // namespace

int CDialog::DoModal()
{
    // Runs before exec, so a derived dialog can set up its controls before it is shown. The
    // returned value does not affect whether the dialog runs.
    OnInitDialog();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CDialog::done(int result)
{
    // Qt's accept and reject both end in done, so this one check covers every way of accepting. A
    // refusal returns before QDialog::done, which leaves the dialog open; cancelling never asks
    // OnOK.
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
    // The previous chooser goes back to the caller, which can put it in place again when it has
    // finished with its own.
    Chooser old = std::move(g_chooser);
    g_chooser = std::move(chooser);
    return old;
}

void CFileDialog::SetStartFolder(const std::string& folder)
{
    g_startFolder = folder;
}

std::string CFileDialog::StartFolder(const std::string& key)
{
    const auto found = g_keyFolders.find(key);
    if (found != g_keyFolders.end())
        return found->second;
    if (!g_application.empty()) {
        const QString kept = QSettings(QString::fromStdString(g_organisation), QString::fromStdString(g_application))
                                 .value(FolderSetting(key))
                                 .toString();
        // A stored folder may have been deleted or unmounted since it was saved, so it counts only
        // while it is still a directory. Otherwise the general start folder is used.
        if (!kept.isEmpty() && QFileInfo(kept).isDir())
            return kept.toStdString();
    }
    return g_startFolder;
}

void CFileDialog::SetProfile(const std::string& organisation, const std::string& application)
{
    g_organisation = organisation;
    g_application = application;
    // Folders remembered under the former profile would otherwise hide the ones stored under the
    // new one, since StartFolder tries the map first.
    g_keyFolders.clear();
}

QString CFileDialog::QtFilter(const std::string& filter)
{
    const QStringList parts = QString::fromStdString(filter).split('|');
    QStringList filters;
    // Walks description and pattern pairs; the empty part produced by the closing bars ends the
    // list. "Images|*.png;*.bmp||" becomes "Images (*.png *.bmp)", while a description that
    // already has a parenthesis is taken as it stands and its pattern part is not used.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty())
            break;
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        filters << (parts[i].contains('(') ? parts[i] : parts[i] + " (" + patterns + ")");
    }
    return filters.join(";;");
}

int CFileDialog::DoModal()
{
    std::optional<std::string> chosen;
    if (g_chooser) {
        chosen = g_chooser(*this);
    } else {
        // "*.bmp" and the like are patterns for the list, not names.
        QString initial = QString::fromStdString(m_strFileName);
        QString nameFilter = QtFilter(m_strFilter);
        if (initial.contains('*')) {
            if (nameFilter.isEmpty())
                nameFilter = initial + ";;All files (*)";
            initial.clear();
        }
        QString start = QString::fromStdString(StartFolder(m_strFolderKey));
        if (!initial.isEmpty()) {
            QFileInfo info(initial);
            // An absolute name brings its own folder. A relative one is put under the start
            // folder, so "a.ifs" with "/home/docs" gives "/home/docs/a.ifs".
            start = info.isAbsolute() ? info.absoluteFilePath()
                                      : (start.isEmpty() ? initial : start + "/" + initial);
        }
        const QString title = !m_strTitle.empty() ? QString::fromStdString(m_strTitle)
                              : m_bOpenFileDialog ? QString("Open")
                                                  : QString("Save As");
        QFileDialog dialog(QApplication::activeWindow(), title, start, nameFilter);
        dialog.setAcceptMode(m_bOpenFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        dialog.setFileMode(m_bOpenFileDialog ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        if (!m_strDefExt.empty())
            dialog.setDefaultSuffix(QString::fromStdString(m_strDefExt));
        // Qt asks before overwriting by default, so the prompt has to be turned off when the
        // caller did not request it.
        if (!(m_dwFlags & OFN_OVERWRITEPROMPT) && !m_bOpenFileDialog)
            dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().front().toStdString();
    }
    // From here on a path from the chooser and one from the real dialog are treated alike.
    // Cancelling returns before m_strPathName or the remembered folder changes.
    if (!chosen || chosen->empty())
        return IDCANCEL;
    QFileInfo info(QString::fromStdString(*chosen));
    // A name typed without an extension gets the default one, as the real dialog does.
    if (!m_bOpenFileDialog && !m_strDefExt.empty() && info.suffix().isEmpty() && !info.isDir())
        info.setFile(info.filePath() + "." + QString::fromStdString(m_strDefExt));
    m_strPathName = info.absoluteFilePath().toStdString();
    // Once the user has picked a file, later dialogs of its kind start in its folder.
    const std::string folder = info.absolutePath().toStdString();
    g_keyFolders[m_strFolderKey] = folder;
    if (!g_application.empty())
        QSettings(QString::fromStdString(g_organisation), QString::fromStdString(g_application))
            .setValue(FolderSetting(m_strFolderKey), QString::fromStdString(folder));
    return IDOK;
}

QRect DialogRect(const QFont& font, int x, int y, int width, int height)
{
    const QFontMetrics metrics(font);
    const int advance = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The 52 letters divided by 26 give twice the average width, and adding one before halving
    // rounds it. An advance of 364 gives 14, then 15 / 2 = 7 pixels.
    const int baseX = (advance / 26 + 1) / 2;
    const int baseY = metrics.height();
    // Adding half the divisor rounds to the nearest pixel for positive values. With baseX 7, 50
    // units across give (350 + 2) / 4 = 88; with baseY 16, 14 units down give (224 + 4) / 8 = 28.
    auto ux = [&](int u) { return (u * baseX + 2) / 4; };
    auto uy = [&](int u) { return (u * baseY + 4) / 8; };
    return QRect(ux(x), uy(y), ux(width), uy(height));
}

void InstallMessageBoxSink()
{
    SetMessageSink([](const std::string& text, UINT type) {
        const QString title = QApplication::applicationDisplayName().isEmpty() ? QString("Korvane")
                                                                               : QApplication::applicationDisplayName();
        // The button set is one field within the type, so it is masked out and compared whole
        // rather than tested bit by bit.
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
            // Anything but Yes counts as No, which is also the default button, so dismissing the
            // box never confirms.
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
