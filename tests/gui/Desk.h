// The running desktop for one test: the application started as the program starts
// it, message boxes recorded, file dialogs answered from a queue, and helpers to look
// at what the windows draw.
#pragma once

#include <QImage>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/BitmapView.h"
#include "app/ImageView.h"
#include "app/KorvaneApp.h"
#include "app/KorvaneDoc.h"
#include "app/KorvaneView.h"
#include "app/MainFrm.h"
#include "app/Resource.h"
#include "app/framework/AfxDlg.h"
#include "model/DocumentBytes.h"
#include "support/TestSupport.h"

class QDialog;
class QWidget;

namespace gui {

inline constexpr const char* kOrganisation = "Local AppWizard-Generated Applications";
inline constexpr const char* kApplication = "Korvane";

// What a file dialog was asked for.
struct Asked {
    bool open;
    std::string defExt;
    std::string fileName;
    DWORD flags;
    std::string startFolder;
    std::string title;
    std::string filter;
    std::string folderKey;
};

class Desk {
public:
    // Empties the profile first unless `keepProfile`.
    explicit Desk(bool keepProfile = false);
    ~Desk();
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    // InitInstance with the command-line arguments; the windows are then on screen.
    bool Start(const std::vector<std::string>& args = {});

    CBitmapView* Attractor() const;
    CImageView* Target() const;
    QWidget* AttractorWindow() const;
    QWidget* TargetWindow() const;

    // The next file dialogs return these answers in turn (nothing: Cancel).
    void Answer(std::optional<std::string> path) { m_answers.push_back(std::move(path)); }
    // A left click into the view, answering its file dialog with `path`.
    void ClickLoad(CView* view, std::optional<std::string> path);
    // Runs the command as its menu item does; one that starts a job (a search, Apply N)
    // returns at once, and this then waits, with the event loop turning, until the job
    // has ended and any close it was to be followed by has been tried.
    void RunCommand(UINT id);
    void WaitForJob();
    bool Enabled(UINT id) const;

    const std::vector<std::string>& Messages() const { return m_messages.messages(); }
    // The answer to the next question a message box asks (IDYES: Save or Yes, IDNO:
    // Discard or No, IDCANCEL); unscripted questions are cancelled.
    void Reply(int button) { m_messages.Answer(button); }
    std::size_t UnusedReplies() const { return m_messages.UnusedAnswers(); }
    const std::vector<Asked>& Dialogs() const { return m_dialogs; }

    std::unique_ptr<CKorvaneApp> app;
    CMainFrame* frame = nullptr;
    CKorvaneView* view = nullptr;
    CKorvaneDoc* doc = nullptr;

private:
    test::MessageRecorder m_messages;
    std::deque<std::optional<std::string>> m_answers;
    std::vector<Asked> m_dialogs;
};

// One TextOut call.
struct Text {
    int x;
    int y;
    std::string text;
};
// The texts a view's OnDraw writes.
std::vector<Text> DrawnTexts(CView* view);

// The main view's total error and iteration lines: what it draws above its figures.
std::vector<Text> ErrorLines(CKorvaneView* view);
// The main view's figures lines, below the others.
std::vector<Text> FigureTexts(CKorvaneView* view);

// The model as the bytes of its document file.
std::vector<BYTE> ModelBytes(CIFSM& model);
// A model with these levels and a freshly built grid.
std::unique_ptr<CIFSM> FreshModel(int parentLevel, int childLevel);

// The title as the window shows it: Qt's "[*]" mark as "*" while the window is
// modified, otherwise left out.
QString ShownTitle(const QWidget* window);
// Titles (as shown) of the visible top-level windows, after pending deletions.
QStringList VisibleWindows();

// Pixels and colours of a coding image as it should appear on screen.
QImage Expected(const CDib& image);
// True when both are coding images with the same pixel bytes.
bool SamePixels(const CDib& a, const CDib& b);
// Loads a BMP file without any message; the image is a coding image on success.
bool LoadFile(CDib& image, const std::string& path);

// Bytes of an uncompressed 8-bit gray BMP of any size.
std::vector<std::uint8_t> GrayBmp(int width, int height);

// Runs `act` on the modal dialog as soon as one is up (from inside its event loop);
// any modal dialog still open after a few seconds is rejected so nothing hangs.
void WhenModal(std::function<void(QDialog*)> act);

// Paths of the bundled samples.
std::string Sample(const char* name);

}  // namespace gui
