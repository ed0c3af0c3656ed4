// What users expect of a desktop program: file dialogs that say what they are for,
// remembered folders and settings, copying, saving images, window toggles, printing
// and windows that fit the screen.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrinter>
#include <QPrintPreviewDialog>
#include <QScreen>
#include <QPushButton>
#include <QCheckBox>
#include <QSettings>
#include <QTest>
#include <filesystem>

#include "Desk.h"
#include "Suites.h"
#include "app/PrintPage.h"
#include "app/TransformDlg.h"
#include "app/framework/AfxScreen.h"
#include "image/BmpWrite.h"

using namespace gui;

namespace {

// Gives the absolute form with symbolic links and dot parts resolved, so that two spellings of one
// folder compare equal. The standard call throws when the path does not exist, so files are
// checked or created before they are passed in.
std::string Canonical(const std::filesystem::path& p)
{
    return std::filesystem::canonical(p).string();
}

}  // namespace

// Nearly every test starts its own Desk, drives it with commands and prepared dialog answers, and
// then reads back the dialogs asked for, the messages, the windows or the document; a few call the
// helper functions directly. A slot ending in _data supplies the rows for the slot of the same
// name, which runs once per row. Desk(true) plays a later run of the program: it works with the
// settings already stored, so whatever the test wants remembered must be stored before it is
// built.
class ConventionsTest : public QObject {
    Q_OBJECT

private slots:
    void fileDialogsSayWhatTheyAreFor_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("open");
        QTest::addColumn<QString>("defExt");
        // Values go in the order the columns were added, and string literals are stored as
        // QString, matching the QString columns.
        QTest::newRow("target") << "target" << "Open Target Image" << kImageFilter << true << "bmp";
        QTest::newRow("starter") << "starter" << "Open Starter Image" << kImageFilter << true << "bmp";
        QTest::newRow("File > Open") << "open" << "Open Transform" << kDocumentFilter << true << "ifs";
        QTest::newRow("File > Save As") << "saveas" << "Save Transform As" << kDocumentFilter << false << "ifs";
        // An untitled document has no path to write to, so Save has to ask for one exactly as Save
        // As does.
        QTest::newRow("File > Save untitled") << "save" << "Save Transform As" << kDocumentFilter << false << "ifs";
    }
    void fileDialogsSayWhatTheyAreFor()
    {
        QFETCH(QString, action);
        QFETCH(QString, title);
        QFETCH(QString, filter);
        QFETCH(bool, open);
        QFETCH(QString, defExt);
        Desk desk;
        QVERIFY(desk.Start());
        // Passing std::nullopt cancels the dialog. The request is recorded all the same, and that
        // record is all this test needs.
        if (action == "target")
            desk.ClickLoad(desk.Target(), std::nullopt);
        else if (action == "starter")
            desk.ClickLoad(desk.Attractor(), std::nullopt);
        else
            desk.RunCommand(action == "open" ? ID_FILE_OPEN : action == "save" ? ID_FILE_SAVE : ID_FILE_SAVE_AS);
        // The size is checked first because a failed QCOMPARE leaves the function, which keeps
        // front() from being called on an empty list.
        QCOMPARE(desk.Dialogs().size(), std::size_t(1));
        const Asked& asked = desk.Dialogs().front();
        QCOMPARE(QString::fromStdString(asked.title), title);
        QCOMPARE(QString::fromStdString(asked.filter), filter);
        QCOMPARE(asked.open, open);
        QCOMPARE(QString::fromStdString(asked.defExt), defExt);
        // Cancelling is not an error, so no message may appear.
        QVERIFY(desk.Messages().empty());
    }

    void filtersInTheQtForm()
    {
        QCOMPARE(CFileDialog::QtFilter(kDocumentFilter), QString("Transform documents (*.ifs);;All files (*)"));
        // Descriptions and patterns alternate between the bars: "Pictures" with "*.bmp;*.dib"
        // becomes "Pictures (*.bmp *.dib)", semicolons turning into spaces. Entries are joined by
        // two semicolons, and the closing bars add no entry of their own.
        QCOMPARE(CFileDialog::QtFilter("Pictures|*.bmp;*.dib|Any|*||"), QString("Pictures (*.bmp *.dib);;Any (*)"));
        // An empty filter must not produce a stray entry such as "()". A null and an empty QString
        // compare equal, so either result passes.
        QCOMPARE(CFileDialog::QtFilter(""), QString());
    }

    // A name typed without an extension is saved as a .ifs document; a name with one
    // keeps it.
    void savedDocumentsGetTheSuffix_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::newRow("no extension") << "coins" << "coins.ifs";
        QTest::newRow(".ifs typed") << "coins.ifs" << "coins.ifs";
        // Any extension counts, not just the known one: .v2 stays and does not become
        // coins.v2.ifs.
        QTest::newRow("another extension") << "coins.v2" << "coins.v2";
        // Only the last part of the path is searched for a dot. Looking at the whole path would
        // take ".b/coins" for an extension and leave the suffix off.
        QTest::newRow("dotted folder, plain name") << "a.b/coins" << "a.b/coins.ifs";
    }
    void savedDocumentsGetTheSuffix()
    {
        QFETCH(QString, typed);
        QFETCH(QString, written);
        test::TempDir dir;
        // Needed by the row with the dotted folder; the other rows leave it empty.
        std::filesystem::create_directory(dir / "a.b");
        Desk desk;
        QVERIFY(desk.Start());
        // The answer has to be waiting before the command runs, because the dialog is asked for
        // inside RunCommand.
        desk.Answer((dir / typed.toStdString()).string());
        desk.RunCommand(ID_FILE_SAVE_AS);
        QVERIFY(desk.Messages().empty());
        const std::filesystem::path expected = dir / written.toStdString();
        QVERIFY(std::filesystem::exists(expected));
        // The document must remember the name really written, suffix included, not the one typed.
        // The existence check above has to come first, since Canonical throws for a missing file.
        QCOMPARE(desk.doc->GetPathName(), Canonical(expected));
        QVERIFY(test::ReadFileBytes(expected) == ModelBytes(*desk.doc->m_pIFSM));
        // Where a suffix was added, no second file may be left under the bare name. The condition
        // skips rows where both names are the same file, which of course exists.
        if (typed != written)
            QVERIFY(!std::filesystem::exists(dir / typed.toStdString()));
    }

    // Image dialogs and document dialogs each start where a file of their kind was
    // last chosen, in this run and the next.
    void foldersRememberedPerKind()
    {
        test::TempDir images;
        test::TempDir documents;
        // The sample is copied so that the image is chosen from a folder other than the one
        // dialogs start in at first.
        test::WriteFileBytes(images / "a.bmp", test::ReadFileBytes(Sample("coins.bmp")));
        {
            // The inner block ends the first run before the second begins, while the temporary
            // folders outlive both, so the remembered paths still exist when the second run asks
            // for them.
            Desk desk;
            QVERIFY(desk.Start());
            desk.ClickLoad(desk.Target(), (images / "a.bmp").string());
            desk.Answer((documents / "t.ifs").string());
            desk.RunCommand(ID_FILE_SAVE_AS);
            desk.ClickLoad(desk.Attractor(), std::nullopt);
            desk.RunCommand(ID_FILE_OPEN);
            // Four dialogs in order: load target, save document, load attractor, open document.
            // The indexes below rely on this order.
            QCOMPARE(desk.Dialogs().size(), std::size_t(4));
            QCOMPARE(desk.Dialogs()[0].startFolder, SamplesFolder());
            QCOMPARE(desk.Dialogs()[1].startFolder, SamplesFolder());  // images chosen elsewhere do not count
            // The folder was chosen through the target's dialog and is met again in the
            // attractor's: both image windows share one remembered place.
            QCOMPARE(desk.Dialogs()[2].startFolder, Canonical(images.path()));
            QCOMPARE(desk.Dialogs()[3].startFolder, Canonical(documents.path()));
            QCOMPARE(desk.Dialogs()[2].folderKey, std::string("images"));
            QCOMPARE(desk.Dialogs()[3].folderKey, std::string("documents"));
        }
        // The second run makes no choice before its dialogs open, so the start folders can only
        // come from the stored settings.
        Desk next(true);
        QVERIFY(next.Start());
        next.ClickLoad(next.Target(), std::nullopt);
        next.RunCommand(ID_FILE_OPEN);
        QCOMPARE(next.Dialogs().size(), std::size_t(2));
        QCOMPARE(next.Dialogs()[0].startFolder, Canonical(images.path()));
        QCOMPARE(next.Dialogs()[1].startFolder, Canonical(documents.path()));
    }

    // The check mark has to follow the window whichever way it is opened or closed: by command, by
    // the window manager or from the menu.
    void viewTogglesShowCheckMarks()
    {
        Desk desk;
        QVERIFY(desk.Start());
        QAction* attractor = desk.frame->Action(ID_VIEW_SHOW_ATTRACTOR);
        QAction* image = desk.frame->Action(ID_VIEW_SHOW_IMAGE);
        QVERIFY(attractor->isCheckable() && image->isCheckable());
        QVERIFY(attractor->isChecked() && image->isChecked());
        desk.RunCommand(ID_VIEW_SHOW_ATTRACTOR);
        QVERIFY(!desk.AttractorWindow());
        QVERIFY(!attractor->isChecked() && image->isChecked());
        desk.RunCommand(ID_VIEW_SHOW_ATTRACTOR);
        QVERIFY(desk.AttractorWindow());
        QVERIFY(attractor->isChecked());
        // Closed by the window manager: the mark goes too.
        desk.TargetWindow()->close();
        // Lets work that the close has left in the event queue finish before the window and its
        // mark are examined.
        QCoreApplication::processEvents();
        QVERIFY(!desk.TargetWindow());
        QVERIFY(!image->isChecked());
        // Triggered from the menu as the user does (the action toggles itself first).
        image->trigger();
        // A checkable action flips its mark before the command runs. A command that flipped it
        // once more would leave the window open and the mark off, which the next two checks would
        // show.
        QVERIFY(desk.TargetWindow());
        QVERIFY(image->isChecked());
    }

    // Show Image and Show Attractor bring a minimised window back with its image
    // instead of closing it.
    void togglesRestoreMinimisedWindows_data()
    {
        QTest::addColumn<uint>("id");
        // The cast matters: Qt Test insists that a value has exactly the type of its column, here
        // uint.
        QTest::newRow("Show Image") << uint(ID_VIEW_SHOW_IMAGE);
        QTest::newRow("Show Attractor") << uint(ID_VIEW_SHOW_ATTRACTOR);
    }
    void togglesRestoreMinimisedWindows()
    {
        QFETCH(uint, id);
        Desk desk;
        QVERIFY(desk.Start());
        const bool isTarget = id == ID_VIEW_SHOW_IMAGE;
        CView* view = isTarget ? static_cast<CView*>(desk.Target()) : desk.Attractor();
        desk.ClickLoad(view, Sample("coins.bmp"));
        QWidget* window = isTarget ? desk.TargetWindow() : desk.AttractorWindow();
        window->showMinimized();
        QVERIFY(window->isMinimized());
        desk.RunCommand(id);
        // The pointer must be the same as before, which tells a restored window from one that was
        // closed and created anew.
        QCOMPARE(isTarget ? desk.TargetWindow() : desk.AttractorWindow(), window);
        QVERIFY(!window->isMinimized() && window->isVisible());
        CDib coins;
        QVERIFY(LoadFile(coins, Sample("coins.bmp")));
        // The picture must have survived as well, so the view's rendering is compared with the
        // sample loaded afresh.
        QCOMPARE(view->Grab(), Expected(coins));
        QVERIFY(desk.frame->Action(id)->isChecked());
        desk.RunCommand(id);  // not minimised: the toggle closes it as before
        QVERIFY(!(isTarget ? desk.TargetWindow() : desk.AttractorWindow()));
    }

    // Copy takes the picture of the image window that was active last.
    void copyTakesTheActiveImageWindow()
    {
        Desk desk;
        QVERIFY(desk.Start());
        // Sends the activation event straight to the window, so the result does not depend on
        // whether the platform grants focus. sendEvent delivers before it returns, which is why
        // the event can live on the stack; UpdateCommands then refreshes the enabled states.
        auto activate = [&](QWidget* window) {
            QEvent event(QEvent::WindowActivate);
            QCoreApplication::sendEvent(window, &event);
            desk.frame->UpdateCommands();
        };
        activate(desk.TargetWindow());
        // With no image in the active window there is nothing to copy, so the command is disabled.
        QVERIFY(!desk.Enabled(ID_EDIT_COPY));
        desk.ClickLoad(desk.Target(), Sample("coins.bmp"));
        desk.ClickLoad(desk.Attractor(), Sample("camera.bmp"));
        CDib coins;
        CDib camera;
        QVERIFY(LoadFile(coins, Sample("coins.bmp")));
        QVERIFY(LoadFile(camera, Sample("camera.bmp")));

        activate(desk.TargetWindow());
        QVERIFY(desk.Enabled(ID_EDIT_COPY));
        desk.RunCommand(ID_EDIT_COPY);
        // The clipboard may hand the image back in another pixel format, and QImage comparison
        // takes the format into account, so it is converted first.
        QCOMPARE(QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), Expected(coins));

        activate(desk.AttractorWindow());
        desk.RunCommand(ID_EDIT_COPY);
        QCOMPARE(QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), Expected(camera));
        desk.RunCommand(ID_FRACTAL_APPLY_TRANSFORM);
        desk.RunCommand(ID_EDIT_COPY);
        // Looked up only after the Apply command, because m_nCurrent selects the image now shown
        // and an iteration can change it. The copy must be this iterate, no longer the loaded
        // camera picture.
        const CDib& shown = *desk.Attractor()->m_images[desk.Attractor()->m_nCurrent];
        QCOMPARE(QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), Expected(shown));

        // The active window closed: the target is copied.
        desk.RunCommand(ID_VIEW_SHOW_ATTRACTOR);
        desk.RunCommand(ID_EDIT_COPY);
        QCOMPARE(QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), Expected(coins));
        QVERIFY(desk.Messages().empty());
    }

    // Image > Save Target as BMP and Save Attractor as BMP write the shown picture as
    // the 8-bit gray BMP the writer makes.
    void imagesSavedAsBmp_data()
    {
        QTest::addColumn<uint>("id");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        QTest::newRow("target") << uint(ID_IMAGE_SAVE_TARGET_BMP) << "Save Target Image as BMP" << "target.bmp";
        QTest::newRow("attractor") << uint(ID_IMAGE_SAVE_ATTRACTOR_BMP) << "Save Attractor as BMP"
                                   << "attractor.bmp";
    }
    void imagesSavedAsBmp()
    {
        QFETCH(uint, id);
        QFETCH(QString, title);
        QFETCH(QString, name);
        test::TempDir dir;
        Desk desk;
        QVERIFY(desk.Start());
        // Neither window has an image yet, so there is nothing to save.
        QVERIFY(!desk.Enabled(id));
        desk.ClickLoad(desk.Target(), Sample("coins.bmp"));
        desk.ClickLoad(desk.Attractor(), Sample("camera.bmp"));
        // Makes the attractor's picture differ from the loaded file, so saving the starter image
        // by mistake would be noticed.
        desk.RunCommand(ID_FRACTAL_APPLY_TRANSFORM);
        QVERIFY(desk.Enabled(id));
        // Taken after the Apply command so that it refers to the picture on show; nothing below
        // iterates again, so it stays the right one to compare with.
        const CDib& shown = id == ID_IMAGE_SAVE_TARGET_BMP
                                ? desk.Target()->m_dib
                                : *desk.Attractor()->m_images[desk.Attractor()->m_nCurrent];

        desk.Answer((dir / "out").string());  // typed without an extension
        desk.RunCommand(id);
        QVERIFY(desk.Messages().empty());
        // Loading the two images asked for dialogs too, so the save request is the last one, not
        // the first.
        const Asked& asked = desk.Dialogs().back();
        QVERIFY(!asked.open);
        QCOMPARE(QString::fromStdString(asked.title), title);
        QCOMPARE(QString::fromStdString(asked.fileName), name);
        QCOMPARE(asked.defExt, std::string("bmp"));
        QCOMPARE(asked.filter, std::string(kImageFilter));
        QCOMPARE(asked.flags, DWORD(OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT));
        // The answer "out" has become out.bmp, and the content must match the writer's output byte
        // for byte.
        QVERIFY(test::ReadFileBytes(dir / "out.bmp") == EncodeGrayBmp(shown));
        CDib back;
        QVERIFY(LoadFile(back, (dir / "out.bmp").string()));
        // Reading the file back shows that the program's own loader recovers the same pixels.
        QVERIFY(SamePixels(back, shown));

        // Cancel writes nothing; a folder that does not exist is named in the message.
        desk.Answer(std::nullopt);
        desk.RunCommand(id);
        desk.Answer((dir / "missing" / "x.bmp").string());
        desk.RunCommand(id);
        // One message for two commands: the cancelled save was silent and the failed one spoke
        // once.
        QCOMPARE(desk.Messages().size(), std::size_t(1));
        // rfind with position 0 tests for a prefix. The reason after the colon is left open, since
        // its wording can differ between systems.
        QVERIFY2(desk.Messages()[0].rfind("Cannot save x.bmp: ", 0) == 0, desk.Messages()[0].c_str());
        // The single entry is out.bmp, so the failed save did not create the folder "missing"
        // either.
        QCOMPARE(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }

    // The options and the grid of the last Define Blocks come back in the next run;
    // a document on the command line keeps its own grid.
    void searchSettingsRemembered_data()
    {
        QTest::addColumn<bool>("document");
        QTest::newRow("untitled") << false;
        QTest::newRow("document on the command line") << true;
    }
    void searchSettingsRemembered()
    {
        QFETCH(bool, document);
        test::TempDir dir;
        const std::string path = (dir / "fine.ifs").string();
        {
            Desk desk;
            QVERIFY(desk.Start());
            // Levels 1 and 4 differ from both the default 3 and 5 and the 2 and 6 stored below, so
            // it is plain which source the second run used.
            if (document) {
                std::unique_ptr<CIFSM> model = FreshModel(1, 4);
                test::WriteFileBytes(path, ModelBytes(*model));
            }
            // Set up before the command, because a modal dialog holds RunCommand until it is
            // closed; the last click in the handler is what lets it return.
            WhenModal([](QDialog* d) {
                // The cast is unchecked and holds only because Define Blocks opens this dialog;
                // another dialog here would be undefined behaviour.
                auto* dialog = static_cast<CTransformDlg*>(d);
                // From the default levels 3 and 5, one step down and one step up give parent 2 and
                // child 6.
                dialog->OnDeltaPosParentSpin(-1);
                dialog->OnDeltaPosChildSpin(+1);
                dialog->m_checkOrientation->click();
                dialog->m_pOk->click();
            });
            desk.RunCommand(ID_FRACTAL_DEFINE_BLOCKS);
            QCOMPARE(desk.doc->m_pIFSM->m_nChildLevel, 6);
        }
        Desk next(true);
        QVERIFY(next.Start(document ? std::vector<std::string>{path} : std::vector<std::string>{}));
        // The options come from the settings in both rows; only the grid yields to a document.
        QCOMPARE(next.doc->m_bFindBestParent, 0);
        QCOMPARE(next.doc->m_bFindBestOrientation, 1);
        CIFSM& model = *next.doc->m_pIFSM;
        const int parent = document ? 1 : 2;
        const int child = document ? 4 : 6;
        QCOMPARE(model.m_nParentLevel, parent);
        QCOMPARE(model.m_nChildLevel, child);
        // Comparing all the bytes shows that the whole grid was built for these levels, not merely
        // that the two numbers were set.
        QVERIFY(ModelBytes(model) == ModelBytes(*FreshModel(parent, child)));
        QVERIFY(next.Messages().empty());
    }

    // Kept values that make no grid are passed over without a word.
    void badKeptSettingsIgnored()
    {
        {
            // Going out of scope makes QSettings write its values, so they are in place before the
            // Desk reads them.
            QSettings settings(kOrganisation, kApplication);
            settings.clear();
            settings.setValue("Settings/ParentLevel", 5);
            // At level 9 a side of 256 pixels would be cut into 512 blocks of half a pixel, so no
            // grid is possible.
            settings.setValue("Settings/ChildLevel", 9);
            settings.setValue("Settings/FindBestParent", "yes");
            settings.setValue("Settings/FindBestOrientation", 7);
        }
        Desk desk(true);
        QVERIFY(desk.Start());
        // Parent level 5 is dropped together with the bad child level: the pair falls back to the
        // defaults as a whole.
        QCOMPARE(desk.doc->m_pIFSM->m_nParentLevel, 3);
        QCOMPARE(desk.doc->m_pIFSM->m_nChildLevel, 5);
        // Neither "yes" nor 7 is a plain 0 or 1, and both options are expected to be off.
        QCOMPARE(desk.doc->m_bFindBestParent, 0);
        QCOMPARE(desk.doc->m_bFindBestOrientation, 0);
        QVERIFY(desk.Messages().empty());
    }

    void pageDescriptions()
    {
        // A level L cuts each side of 256 pixels into 2^L blocks: level 3 gives 8 blocks of 256 /
        // 8 = 32 pixels, level 5 gives 32 blocks of 8.
        QCOMPARE(GridDescription(3, 5),
                 std::string("Parent grid 8 \u00d7 8 blocks of 32 \u00d7 32 pixels, child grid 32 \u00d7 32 blocks of 8 "
                             "\u00d7 8 pixels"));
        // The two ends of the range: level 0 is one block covering the image, level 8 has blocks
        // of a single pixel.
        QCOMPARE(GridDescription(0, 8),
                 std::string("Parent grid 1 \u00d7 1 blocks of 256 \u00d7 256 pixels, child grid 256 \u00d7 256 blocks "
                             "of 1 \u00d7 1 pixels"));
        QCOMPARE(OptionsDescription(false, false), std::string("Search options: none"));
        QCOMPARE(OptionsDescription(true, false), std::string("Search options: find best parent block"));
        QCOMPARE(OptionsDescription(false, true), std::string("Search options: find best orientation"));
        QCOMPARE(OptionsDescription(true, true),
                 std::string("Search options: find best parent block, find best orientation"));
    }

    // The printed page holds both images, the grid, the options and whatever lines the
    // main view draws, in its order.
    void printedPageContents()
    {
        Desk desk;
        QVERIFY(desk.Start());
        desk.doc->m_bFindBestOrientation = 1;
        desk.ClickLoad(desk.Target(), Sample("coins.bmp"));
        desk.ClickLoad(desk.Attractor(), Sample("camera.bmp"));
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
        desk.RunCommand(ID_FRACTAL_APPLY_TRANSFORM);
        const PrintPage page = desk.view->PageContents();
        QCOMPARE(page.heading, std::string("Untitled - Korvane"));
        // Addresses are compared, not pixels: the page points at the views' own images, so it
        // should be used before those images change or their windows close.
        QCOMPARE(page.target, &desk.Target()->m_dib);
        QCOMPARE(page.attractor, desk.Attractor()->m_images[desk.Attractor()->m_nCurrent].get());
        QCOMPARE(page.details, std::vector<std::string>({GridDescription(3, 5), OptionsDescription(false, true)}));
        std::vector<std::string> drawn;
        for (const Text& t : DrawnTexts(desk.view))
            drawn.push_back(t.text);
        // Guards the access to lines[0] and keeps the comparison below from passing on two empty
        // lists.
        QVERIFY(drawn.size() >= 2);
        QCOMPARE(page.lines, drawn);
        QVERIFY(page.lines[0].rfind("Total Error = ", 0) == 0);

        // Closed windows print as empty places.
        desk.RunCommand(ID_VIEW_SHOW_ATTRACTOR);
        // The contents are fetched again because the earlier page still points at the image of the
        // window now closed.
        QVERIFY(!desk.view->PageContents().attractor);
    }

    // On the sheet every image pixel becomes the same square of printer pixels.
    void printedPageDrawsTheImages()
    {
        Desk desk;
        QVERIFY(desk.Start());
        desk.ClickLoad(desk.Target(), Sample("coins.bmp"));
        desk.ClickLoad(desk.Attractor(), Sample("camera.bmp"));
        QImage sheet(2000, 2800, QImage::Format_RGB32);
        sheet.fill(Qt::white);
        const QRect page(0, 0, sheet.width(), sheet.height());
        {
            // The painter ends with this block, so the drawing is complete before the sheet is
            // read.
            QPainter painter(&sheet);
            DrawPrintPage(painter, page, desk.view->PageContents());
        }
        const PrintLayout layout = LayOutPrintPage(page);
        // A width that is a multiple of 256 gives each image pixel a whole number of printer
        // pixels; 768, for example, makes squares of 3 by 3.
        QCOMPARE(layout.target.width() % 256, 0);
        QVERIFY(layout.target.width() >= 512);
        QVERIFY(!layout.target.intersects(layout.attractor) && page.contains(layout.attractor));
        CDib coins;
        CDib camera;
        QVERIFY(LoadFile(coins, Sample("coins.bmp")));
        QVERIFY(LoadFile(camera, Sample("camera.bmp")));
        // Undoes the enlargement by picking one printer pixel per square. Smooth scaling would
        // blend neighbours and could hide uneven squares, so the fast mode is used for an exact
        // comparison.
        auto back = [&](const QRect& place) {
            return sheet.copy(place).scaled(256, 256, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        };
        QCOMPARE(back(layout.target), Expected(coins));
        QCOMPARE(back(layout.attractor), Expected(camera));
        // Something is written below the images: the details and the lines.
        const QImage text = sheet.copy(layout.text.left(), layout.text.top(), layout.text.width(), 4 * layout.lineHeight);
        // The corner must be bare paper, so that dark pixels found below mean writing and not a
        // filled background.
        QVERIFY(text.pixelColor(0, 0) == Qt::white);
        // Smoothed letters have gray edges, so anything darker than middle gray counts as ink; the
        // loops stop at the first such pixel.
        bool inked = false;
        for (int y = 0; y < text.height() && !inked; ++y)
            for (int x = 0; x < text.width() && !inked; ++x)
                inked = qGray(text.pixel(x, y)) < 128;
        QVERIFY(inked);
    }

    void printSetupOpensPageSetup()
    {
        Desk desk;
        QVERIFY(desk.Start());
        QString kind;
        WhenModal([&](QDialog* dialog) {
            // For any other dialog the class name is kept, so a failure shows what was opened. If
            // none opens, the string stays empty and the comparison fails too.
            kind = qobject_cast<QPageSetupDialog*>(dialog) ? "page setup" : dialog->metaObject()->className();
            dialog->reject();
        });
        desk.RunCommand(ID_FILE_PRINT_SETUP);
        QCOMPARE(kind, QString("page setup"));
        // A dialog left open would block the input of the tests that follow.
        QVERIFY(!QApplication::activeModalWidget());
    }

    // Print Preview opens the preview of that page (the same drawing as printing).
    void printPreviewOpens()
    {
        Desk desk;
        QVERIFY(desk.Start());
        desk.ClickLoad(desk.Target(), Sample("coins.bmp"));
        bool preview = false;
        WhenModal([&](QDialog* dialog) {
            // qobject_cast gives null for a dialog of another type, so the flag turns true only
            // for a real preview.
            preview = qobject_cast<QPrintPreviewDialog*>(dialog) != nullptr;
            dialog->reject();
        });
        desk.RunCommand(ID_FILE_PRINT_PREVIEW);
        QVERIFY(preview);
        QVERIFY(desk.Messages().empty());
    }

    // The specified places hold where the screen has room for them; elsewhere the
    // window moves onto the screen, keeping its size.
    void windowsMovedOntoTheScreen_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("placed");
        const QRect full(0, 0, 1280, 900);
        const QRect scaled(0, 0, 640, 450);  // 1280 x 900 at a display scale of 2
        QTest::newRow("main window fits") << QRect(95, 291, 400, 200) << full << QRect(95, 291, 400, 200);
        // The bottom edge would be at 291 + 200 = 491, beyond 450, so the top moves up to 450 -
        // 200 = 250. Across, 95 + 400 = 495 fits within 640 and x stays.
        QTest::newRow("main window at scale 2") << QRect(95, 291, 400, 200) << scaled << QRect(95, 250, 400, 200);
        QTest::newRow("attractor at scale 2") << QRect(366, 30, 256, 256) << scaled << QRect(366, 30, 256, 256);
        // 600 + 100 = 700 passes the right edge at 640, so x becomes 640 - 100 = 540.
        QTest::newRow("past the right edge") << QRect(600, 10, 100, 100) << scaled << QRect(540, 10, 100, 100);
        QTest::newRow("above and left of it") << QRect(-50, -20, 100, 100) << scaled << QRect(0, 0, 100, 100);
        // Aligning the far edges alone would give x = 640 - 800 = -160 and y = 450 - 500 = -50.
        // The top left corner takes precedence, so the window starts at 0, 0 and runs off the far
        // sides.
        QTest::newRow("larger than the screen") << QRect(10, 10, 800, 500) << scaled << QRect(0, 0, 800, 500);
        // The usable area need not start at 0: here its top is 24, and y moves from 10 to 24.
        QTest::newRow("below a top panel") << QRect(95, 10, 400, 200) << QRect(0, 24, 1280, 876)
                                           << QRect(95, 24, 400, 200);
        // The limits count from the screen's own origin: x = 1300 lies inside 1280 to 2304 and
        // stays, while y becomes 768 - 200 = 568.
        QTest::newRow("second screen") << QRect(1300, 700, 400, 200) << QRect(1280, 0, 1024, 768)
                                       << QRect(1300, 568, 400, 200);
    }
    void windowsMovedOntoTheScreen()
    {
        QFETCH(QRect, rect);
        QFETCH(QRect, screen);
        QFETCH(QRect, placed);
        // The function takes the screen as a plain rectangle, so sizes and layouts other than
        // those of the machine running the test can be tried.
        QCOMPARE(AfxFitRect(rect, screen), placed);
    }

    // On this screen every window keeps its specified place and lies on the screen.
    void windowsStartOnTheScreen()
    {
        Desk desk;
        QVERIFY(desk.Start());
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // frameGeometry includes the title bar and borders, so the decorations have to fit on the
        // usable screen too, while the places checked below are those of the inner area.
        for (QWidget* window : {desk.frame->Widget(), desk.TargetWindow(), desk.AttractorWindow()})
            QVERIFY2(available.contains(window->frameGeometry()), qPrintable(window->windowTitle()));
        QCOMPARE(desk.TargetWindow()->geometry(), QRect(100, 30, 256, 256));
        // The attractor stands 10 pixels to the right of the target: 100 + 256 + 10 = 366.
        QCOMPARE(desk.AttractorWindow()->geometry(), QRect(366, 30, 256, 256));
    }
};

REGISTER_SUITE(ConventionsTest)
#include "ConventionsTest.moc"
