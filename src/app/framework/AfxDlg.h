// Dialogs: modal dialogs over QDialog, and the file chooser, which tests can replace.
#pragma once

#include <QDialog>
#include <QString>
#include <QFont>
#include <QRect>
#include <functional>
#include <optional>
#include <string>

#include "platform/MessageBox.h"
#include "platform/Types.h"

inline constexpr DWORD OFN_HIDEREADONLY = 0x4;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x2;

class CDialog : public QDialog {
public:
    explicit CDialog(QWidget* parent = nullptr) : QDialog(parent) {}
    // Runs the dialog; IDOK or IDCANCEL.
    virtual int DoModal();
    virtual BOOL OnInitDialog() { return TRUE; }
    // Called for OK: returns false to keep the dialog open.
    virtual bool OnOK() { return true; }

protected:
    void done(int result) override;
};

// Open or Save As dialog. With no filter every file is offered; the folder starts at
// the last folder a file of the same kind (m_strFolderKey: images, documents...) was
// chosen in, or the folder given by SetStartFolder. A save dialog with a default
// extension adds it to a name typed without one.
class CFileDialog {
public:
    CFileDialog(BOOL openFileDialog, const std::string& defaultExtension, const std::string& fileName, DWORD flags,
                const std::string& filter);

    int DoModal();
    std::string GetPathName() const { return m_strPathName; }

    BOOL m_bOpenFileDialog;
    std::string m_strDefExt;
    std::string m_strFileName;
    DWORD m_dwFlags;
    // Pairs of a description and its patterns, each part ended by '|', the list by
    // another: "Transform documents (*.ifs)|*.ifs|All files (*)|*||".
    std::string m_strFilter;
    // The caption; empty gives "Open" or "Save As".
    std::string m_strTitle;
    // Dialogs with the same key share their last folder.
    std::string m_strFolderKey;

    // Replaces the real dialog (tests): given the dialog, returns the chosen path or
    // nothing for Cancel. An empty function restores the real dialog.
    using Chooser = std::function<std::optional<std::string>(const CFileDialog&)>;
    static Chooser SetChooser(Chooser chooser);
    // Where dialogs start until the user has chosen a file in another folder.
    static void SetStartFolder(const std::string& folder);
    // Where a dialog of kind `key` starts now.
    static std::string StartFolder(const std::string& key = {});
    // Keeps the last folder of each kind in the settings of `organisation` /
    // `application` ("Folders" group), so the next run starts there; empty forgets it.
    static void SetProfile(const std::string& organisation, const std::string& application);
    // The filter as the Qt file dialog takes it ("Name (*.x);;All files (*)").
    static QString QtFilter(const std::string& filter);

private:
    std::string m_strPathName;
};

// A rectangle in dialog units of `font` (a quarter of its average character width
// across, an eighth of its height down), in pixels.
QRect DialogRect(const QFont& font, int x, int y, int width, int height);

// Shows message boxes as real boxes (the desktop's sink).
void InstallMessageBoxSink();

// The file name of `path` without its folder, as messages name files.
std::string AfxFileName(const std::string& path);
