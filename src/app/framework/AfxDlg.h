// Dialogs: modal dialogs over QDialog, and the file chooser, which tests can replace.
#pragma once

#include <QDialog>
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
// the last folder a file was chosen in, or the folder given by SetStartFolder.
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
    std::string m_strFilter;

    // Replaces the real dialog (tests): given the dialog, returns the chosen path or
    // nothing for Cancel. An empty function restores the real dialog.
    using Chooser = std::function<std::optional<std::string>(const CFileDialog&)>;
    static Chooser SetChooser(Chooser chooser);
    // Where dialogs start until the user has chosen a file in another folder.
    static void SetStartFolder(const std::string& folder);
    static std::string StartFolder();

private:
    std::string m_strPathName;
};

// Shows message boxes as real boxes (the desktop's sink).
void InstallMessageBoxSink();

// The file name of `path` without its folder, as messages name files.
std::string AfxFileName(const std::string& path);
