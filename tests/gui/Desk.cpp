// The running desktop for a GUI test, its recorded dialogs and messages, and small helpers.
#include "Desk.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <memory>

#include "image/ImageLoad.h"
#include "model/DocumentBytes.h"
#include "platform/TextRecorderDC.h"

namespace gui {

namespace {

// Bumped when a desk closes, so a rescue timer of an earlier test leaves later dialogs alone.
int g_generation = 0;

// The offscreen platform cannot raise windows or pass size hints on; saying so for
// every window only hides the messages that matter.
QtMessageHandler g_previousHandler = nullptr;

// Drops only warnings that start with this one prefix. Everything else goes on to the handler the
// Desk constructor saved, or nowhere if that is null.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith("This plugin does not support"))
        return;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// processEvents alone does not carry out deleteLater requests, so they are sent explicitly first.
// The second call then handles whatever those destructions posted.
void FlushDeletions()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

}  // namespace

Desk::Desk(bool keepProfile)
{
    // The saved handler is a single file-level variable, so only one Desk may live at a time: a
    // second would save QuietHandler as its own predecessor, and forwarding a message would
    // recurse.
    g_previousHandler = qInstallMessageHandler(QuietHandler);
    if (!keepProfile)
        QSettings(kOrganisation, kApplication).clear();
    // Each request is recorded before the queue is looked at, so a dialog that finds no answer and
    // is cancelled still shows up in Dialogs().
    CFileDialog::SetChooser([this](const CFileDialog& dialog) -> std::optional<std::string> {
        m_dialogs.push_back({dialog.m_bOpenFileDialog != FALSE, dialog.m_strDefExt, dialog.m_strFileName,
                             dialog.m_dwFlags, CFileDialog::StartFolder(dialog.m_strFolderKey), dialog.m_strTitle,
                             dialog.m_strFilter, dialog.m_strFolderKey});
        if (m_answers.empty())
            return std::nullopt;
        std::optional<std::string> answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    });
}

Desk::~Desk()
{
    // The order matters. The new generation disarms the rescue timers still pending from
    // WhenModal. The application goes next, while the chooser can still answer a file dialog
    // raised during closing and QuietHandler still filters warnings; both are taken out only after
    // the deferred deletions have run.
    ++g_generation;
    app.reset();
    FlushDeletions();
    CFileDialog::SetChooser({});
    qInstallMessageHandler(g_previousHandler);
}

// Fills frame, view and doc, each taken from the one before, so a missing link leaves the rest
// null and gives false. Tests must check the result, because the other members use these pointers
// unchecked.
bool Desk::Start(const std::vector<std::string>& args)
{
    app = std::make_unique<CKorvaneApp>();
    if (!app->InitInstance(args))
        return false;
    frame = static_cast<CMainFrame*>(app->m_pMainWnd);
    view = frame ? static_cast<CKorvaneView*>(frame->GetActiveView()) : nullptr;
    doc = view ? view->GetDocument() : nullptr;
    QCoreApplication::processEvents();
    return frame && view && doc;
}

// Null while the attractor window has no frame. Fetch it again after a command that closes or
// reopens the window instead of keeping the old pointer.
CBitmapView* Desk::Attractor() const
{
    return view->m_pAttractorFrame ? view->m_pAttractorFrame->m_pView : nullptr;
}

CImageView* Desk::Target() const
{
    return view->m_pImageFrame ? view->m_pImageFrame->m_pView : nullptr;
}

QWidget* Desk::AttractorWindow() const
{
    return view->m_pAttractorFrame ? view->m_pAttractorFrame->Widget() : nullptr;
}

QWidget* Desk::TargetWindow() const
{
    return view->m_pImageFrame ? view->m_pImageFrame->Widget() : nullptr;
}

// The answer is queued before the click because the dialog asks for it while the click is being
// handled. Answers are served first in, first out, so one queued earlier would be used instead of
// `path`. Clearing afterwards keeps an unused answer from reaching a later dialog.
void Desk::ClickLoad(CView* target, std::optional<std::string> path)
{
    Answer(std::move(path));
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    m_answers.clear();
    QCoreApplication::processEvents();
}

// An id without an action counts as disabled.
bool Desk::Enabled(UINT id) const
{
    QAction* action = frame->Action(id);
    return action && action->isEnabled();
}

// Calls OnDraw directly with a recording DC, so no paint event or visible window is involved. The
// texts keep the order in which they were drawn.
std::vector<Text> DrawnTexts(CView* view)
{
    CTextRecorderDC dc;
    view->OnDraw(&dc);
    std::vector<Text> texts;
    for (const CTextRecorderDC::Drawn& d : dc.Texts())
        texts.push_back({d.x, d.y, d.text});
    return texts;
}

namespace {

constexpr int kFiguresTop = 50;  // the main view's figures start at this line

}  // namespace

// Splits the drawn texts with FigureTexts by their y alone: a line at 49 belongs here, one at 50
// to the figures, so no text is in both or in neither.
std::vector<Text> ErrorLines(CKorvaneView* view)
{
    std::vector<Text> lines;
    for (const Text& t : DrawnTexts(view))
        if (t.y < kFiguresTop)
            lines.push_back(t);
    return lines;
}

std::vector<Text> FigureTexts(CKorvaneView* view)
{
    std::vector<Text> lines;
    for (const Text& t : DrawnTexts(view))
        if (t.y >= kFiguresTop)
            lines.push_back(t);
    return lines;
}

std::vector<BYTE> ModelBytes(CIFSM& model)
{
    return DocumentBytes(model);
}

std::unique_ptr<CIFSM> FreshModel(int parentLevel, int childLevel)
{
    // RebuildGrid takes no arguments, so both levels must be in the model before it runs.
    auto model = std::make_unique<CIFSM>();
    model->m_nParentLevel = parentLevel;
    model->m_nChildLevel = childLevel;
    model->RebuildGrid();
    return model;
}

QString ShownTitle(const QWidget* window)
{
    QString title = window->windowTitle();
    // With a title of "a.ifs[*]", a modified window gives "a.ifs*" and an unmodified one "a.ifs".
    return title.replace("[*]", window->isWindowModified() ? "*" : "");
}

QStringList VisibleWindows()
{
    FlushDeletions();
    QStringList titles;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            titles << ShownTitle(w);
    // topLevelWidgets promises no order, so sorting lets tests compare the whole list.
    titles.sort();
    return titles;
}

QImage Expected(const CDib& image)
{
    QImage out(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const RGBQUAD& c = image.m_pColorTable[image.PixelAt(x, y)];
            out.setPixel(x, y, qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue));
        }
    return out;
}

bool SamePixels(const CDib& a, const CDib& b)
{
    // Checked first because the loops below read a fixed 256 x 256 area. Colour tables are not
    // compared, so equal bytes with different palettes still count as the same.
    if (!a.IsCodingImage() || !b.IsCodingImage())
        return false;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            if (a.PixelAt(x, y) != b.PixelAt(x, y))
                return false;
    return true;
}

bool LoadFile(CDib& image, const std::string& path)
{
    return LoadCodingImage(image, path, nullptr) == CodingImageLoad::loaded;
}

std::vector<std::uint8_t> GrayBmp(int width, int height)
{
    // BMP rows are padded to a multiple of four bytes: a width of 5 gives 8, a width of 256 stays
    // 256.
    const int stride = (width + 3) / 4 * 4;
    // File header, info header and 256 palette entries of four bytes: the pixels start at byte
    // 1078.
    const std::uint32_t offset = 14 + 40 + 1024;
    const std::uint32_t size = offset + static_cast<std::uint32_t>(stride * height);
    std::vector<std::uint8_t> b;
    // Writes the low byte first, as BMP requires: put(1078, 4) appends 0x36, 0x04, 0, 0.
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    b.push_back('B');
    b.push_back('M');
    put(size, 4);
    put(0, 4);
    put(offset, 4);
    put(40, 4);
    put(static_cast<std::uint32_t>(width), 4);
    put(static_cast<std::uint32_t>(height), 4);
    put(1, 2);
    put(8, 2);
    put(0, 4);
    put(static_cast<std::uint32_t>(stride * height), 4);
    put(0, 4);
    put(0, 4);
    put(256, 4);
    put(0, 4);
    // Entry i has blue, green and red all equal to i and a zero fourth byte, so a pixel's byte is
    // its gray level.
    for (std::uint32_t i = 0; i < 256; ++i)
        put(i | i << 8 | i << 16, 4);
    // The height is written as positive, so row 0 here is the bottom row of the picture. Padding
    // bytes get the pattern too. Values wrap at 256: x = 17, y = 3 gives 275, stored as 19.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < stride; ++x)
            b.push_back(static_cast<std::uint8_t>((x * 16 + y) & 0xFF));
    return b;
}

// Call this before the step that opens the dialog, since a modal dialog blocks its caller. It
// returns at once, and the timer then fires inside the dialog's own event loop.
void WhenModal(std::function<void(QDialog*)> act)
{
    auto* poll = new QTimer(qApp);
    poll->setInterval(5);
    // The dialog this call answered, if it came: the safety net below closes that one if
    // the answer left it open, or any dialog if none came, but never a later call's.
    struct Answer {
        bool given = false;
        QPointer<QDialog> dialog;
    };
    auto answer = std::make_shared<Answer>();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act, answer] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            // Stopped before `act` runs, because `act` may turn the event loop itself and would
            // otherwise be called again. The timer is deleted later since this is its own slot.
            poll->stop();
            poll->deleteLater();
            answer->given = true;
            answer->dialog = dialog;
            act(dialog);
        }
    });
    poll->start();
    QTimer::singleShot(5000, qApp, [generation = g_generation, answer] {
        if (generation != g_generation)
            return;
        if (answer->given) {
            if (answer->dialog && answer->dialog->isVisible()) {
                qWarning("a modal dialog was left open");
                answer->dialog->reject();
            }
            return;
        }
        // A loop, because rejecting one dialog can uncover another beneath it.
        while (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            qWarning("a modal dialog was left open");
            dialog->reject();
        }
    });
}

std::string Sample(const char* name)
{
    return test::SampleFile(name).string();
}

void Desk::RunCommand(UINT id)
{
    frame->RunCommand(id);
    WaitForJob();
}

// Closing the main window can destroy the document while `doc` still holds its address, so each
// turn asks the application whether a document exists before touching `doc`.
void Desk::WaitForJob()
{
    // The document ends when the main window closes.
    auto document = [this] { return app && app->DocTemplate() && app->DocTemplate()->Document(); };
    while (document() && (doc->JobRunning() || doc->CloseWhenIdle()))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

}  // namespace gui
