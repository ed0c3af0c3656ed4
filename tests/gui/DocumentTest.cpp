// Documents through the File menu: saving and opening, damaged files, the recent-file
// list and its profile, the command line, and printing the main view.
#include <QFileInfo>
#include <QMenuBar>
#include <QPrinter>
#include <QSettings>
#include <QTest>
#include <filesystem>

#include "Desk.h"
#include "Suites.h"
#include "model/DocumentFile.h"

using namespace gui;

namespace {

// A modified window whose title holds Qt's mark shows a star, so comparing the plain title also
// tells that nothing is marked as changed.
QString Title(Desk& desk)
{
    return ShownTitle(desk.frame->Widget());
}

// The texts of the visible recent-file items of the File menu.
QStringList RecentItems(Desk& desk)
{
    // The loop relies on the four recent-file ids being consecutive. With an empty list just one
    // grayed placeholder is visible, and the hidden items are skipped.
    QStringList items;
    for (UINT id = ID_FILE_MRU_FILE1; id <= ID_FILE_MRU_FILE4; ++id) {
        QAction* a = desk.frame->Action(id);
        if (a->isVisible())
            items << a->text() + (a->isEnabled() ? "" : " (grayed)");
    }
    return items;
}

// Makes the path absolute but follows no links, and the file need not exist. The test with a link
// uses std::filesystem::canonical instead.
std::string Canonical(const std::filesystem::path& p)
{
    return QFileInfo(QString::fromStdString(p.string())).absoluteFilePath().toStdString();
}

}  // namespace

// Every test makes its temporary folder before its desk. Locals are destroyed in reverse order, so
// the desk closes while the folder object is still there.
class DocumentTest : public QObject {
    Q_OBJECT

private slots:
    // One desk goes through the whole chain of find, save, new and open, so each step starts from
    // the state the last one left.
    void saveAndOpenRoundTrip()
    {
        test::TempDir dir;
        const std::string path = (dir / "coins.kvn").string();
        Desk desk;
        QVERIFY(desk.Start());
        CIFSM& model = *desk.doc->m_pIFSM;
        model.m_nParentLevel = 2;
        model.m_nChildLevel = 4;
        QVERIFY(model.RebuildGrid());
        desk.doc->m_bFindBestOrientation = 1;
        desk.ClickLoad(desk.Target(), Sample("coins.bmp"));
        desk.RunCommand(ID_FRACTAL_FIND_TRANSFORM);
        const float totalError = desk.doc->m_fTotalError;
        // These bytes are the reference for the rest of the test: the saved file, the model after
        // New and the model after Open must all equal them.
        const std::vector<BYTE> found = DocumentBytes(model);

        // Save on an untitled document asks for a name.
        desk.Answer(path);
        // The name is queued before the command because the dialog asks for it while the command
        // runs.
        desk.RunCommand(ID_FILE_SAVE);
        QCOMPARE(desk.Dialogs().back().open, false);
        QVERIFY(test::ReadFileBytes(path) == found);
        // Two 4-byte levels come first, then 11 bytes for each mapping. Child level 4 gives 1 << 8
        // = 256 mappings, so the file has 8 + 2816 = 2824 bytes.
        QCOMPARE(test::ReadFileBytes(path).size(), std::size_t(8 + 11 * 256));
        QCOMPARE(Title(desk), QString("coins.kvn - Korvane"));
        // The count is kept so that the second save can be seen to ask nothing.
        const std::size_t dialogs = desk.Dialogs().size();
        desk.RunCommand(ID_FILE_SAVE);  // now saved in place, without a dialog
        QCOMPARE(desk.Dialogs().size(), dialogs);

        // New keeps the model, the options and the total error; only the title changes.
        desk.RunCommand(ID_FILE_NEW);
        QCOMPARE(Title(desk), QString("Untitled - Korvane"));
        QVERIFY(DocumentBytes(model) == found);
        QCOMPARE(desk.doc->m_fTotalError, totalError);
        QCOMPARE(desk.doc->m_bFindBestOrientation, 1);

        // Open refills the same model and keeps options and total error.
        model.m_nParentLevel = 3;
        // Levels 3 and 5 differ from the saved 2 and 4, so the match after Open can come only from
        // reading the file.
        model.m_nChildLevel = 5;
        QVERIFY(model.RebuildGrid());
        // The model reference above is bound to this object. Were Open to put another in its
        // place, the later checks through that reference would look at the wrong one.
        CIFSM* const same = desk.doc->m_pIFSM;
        desk.Answer(path);
        desk.RunCommand(ID_FILE_OPEN);
        QCOMPARE(desk.doc->m_pIFSM, same);
        QVERIFY(DocumentBytes(model) == found);
        QCOMPARE(model.m_nChildLevel, 4);
        QCOMPARE(Title(desk), QString("coins.kvn - Korvane"));
        QCOMPARE(desk.doc->m_fTotalError, totalError);
        QCOMPARE(desk.doc->m_bFindBestOrientation, 1);
        // Nothing ever asked whether to save.
        QVERIFY(desk.Messages().empty());
        // Neither the search nor the rebuilt grid has marked the document as modified, which fits
        // with no question having been asked.
        QVERIFY(!desk.doc->IsModified());
        // The windows with their images survive New and Open.
        QVERIFY(desk.Target() && desk.Target()->m_bLoaded);
    }

    // Each row fails at a different point of reading, from a file that does not exist to one that
    // stops among its entries.
    void damagedDocumentIsReported_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("exists");
        QTest::newRow("empty") << QByteArray() << true;
        // The length is given because the data contains zero bytes, where a plain string would
        // end. Three bytes do not fill even the first level.
        QTest::newRow("ends inside the levels") << QByteArray("\x02\x00\x00", 3) << true;
        // The levels are 9 and 10. The parent is below the child, so only the range is wrong.
        QTest::newRow("levels out of range") << QByteArray("\x09\x00\x00\x00\x0a\x00\x00\x00", 8) << true;
        // The levels are 5 and 3. Each is within range by itself, so only their order is wrong.
        QTest::newRow("parent above child") << QByteArray("\x05\x00\x00\x00\x03\x00\x00\x00", 8) << true;
        // Levels 0 and 1 call for 1 << 2 = 4 mappings, or 44 bytes. Only 38 follow, so the data
        // ends inside the fourth entry.
        QTest::newRow("ends inside the entries") << QByteArray("\x00\x00\x00\x00\x01\x00\x00\x00", 8)
                                                            .append(QByteArray(11 * 3 + 5, '\0'))
                                                 << true;
        QTest::newRow("missing file") << QByteArray() << false;
    }
    // The file is first loaded directly into a scratch model to get the reason. The message box
    // must contain that text, so the test does not depend on its wording.
    void damagedDocumentIsReported()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, exists);
        test::TempDir dir;
        const std::string path = (dir / "bad.kvn").string();
        if (exists)
            test::WriteFileBytes(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        std::string reason;
        CIFSM scratch;
        QVERIFY(!LoadDocument(scratch, path, &reason));

        Desk desk;
        QVERIFY(desk.Start());
        CIFSM& model = *desk.doc->m_pIFSM;
        // The changed entry sets this model apart from a fresh one, so an Open that fell back to a
        // new grid would not pass for one that changed nothing.
        model.m_glMaps[3]->m_nBrightness = 77;
        const std::vector<BYTE> before = DocumentBytes(model);
        desk.Answer(path);
        desk.RunCommand(ID_FILE_OPEN);

        QCOMPARE(desk.Messages().size(), std::size_t(1));
        const QString message = QString::fromStdString(desk.Messages()[0]);
        QVERIFY2(message.contains("bad.kvn") && message.contains(QString::fromStdString(reason)),
                 qPrintable(message + " / " + QString::fromStdString(reason)));
        QVERIFY(DocumentBytes(model) == before);
        QCOMPARE(Title(desk), QString("Untitled - Korvane"));
        // A document that could not be read must not enter the recent-file list either.
        QVERIFY(desk.app->RecentFiles().empty());
        QCOMPARE(VisibleWindows(), QStringList({"IFS Attractor", "Target Image", "Untitled - Korvane"}));
    }

    void failedSaveIsReported()
    {
        test::TempDir dir;
        Desk desk;
        QVERIFY(desk.Start());
        // The parent folder is never created, so the file cannot be written, whatever rights the
        // user has.
        desk.Answer((dir / "no-such-folder" / "a.kvn").string());
        desk.RunCommand(ID_FILE_SAVE_AS);
        QCOMPARE(desk.Messages().size(), std::size_t(1));
        QVERIFY2(QString::fromStdString(desk.Messages()[0]).contains("a.kvn"), desk.Messages()[0].c_str());
        QCOMPARE(Title(desk), QString("Untitled - Korvane"));
        QVERIFY(desk.app->RecentFiles().empty());
        // Cancelling Save As changes nothing and says nothing.
        desk.RunCommand(ID_FILE_SAVE_AS);
        // No answer was queued for this second command, so the chooser cancels it. The one message
        // is still that of the failed save.
        QCOMPARE(desk.Messages().size(), std::size_t(1));
        QCOMPARE(Title(desk), QString("Untitled - Korvane"));
    }

    void recentFileList()
    {
        test::TempDir dir;
        const char* names[] = {"a.kvn", "b.kvn", "c.kvn", "d.kvn", "e.kvn"};
        {
            // The inner block ends the first desk before the second begins. Otherwise the first
            // one's destructor would take away the chooser that the second had just installed.
            Desk desk;
            QVERIFY(desk.Start());
            QCOMPARE(RecentItems(desk), QStringList({"Recent File (grayed)"}));
            // The list holds four entries, so after five saves it reads e, d, c, b and the oldest,
            // a, has dropped out.
            for (const char* name : names) {
                desk.Answer((dir / name).string());
                desk.RunCommand(ID_FILE_SAVE_AS);
            }
            desk.Answer((dir / "c.kvn").string());  // opening one moves it to the top
            desk.RunCommand(ID_FILE_OPEN);
            const std::vector<std::string> expected{Canonical(dir / "c.kvn"), Canonical(dir / "e.kvn"),
                                                    Canonical(dir / "d.kvn"), Canonical(dir / "b.kvn")};
            // Opening c moves it from third place to the front without a second entry, which gives
            // c, e, d, b.
            QVERIFY(desk.app->RecentFiles() == expected);
            QCOMPARE(RecentItems(desk), QStringList({"&1 c.kvn", "&2 e.kvn", "&3 d.kvn", "&4 b.kvn"}));
            // The profile is read while the first desk is still open, so the list has to be stored
            // by then and not only when the program ends.
            QSettings profile(kOrganisation, kApplication);
            QCOMPARE(profile.value("Recent File List/File1").toString(), QString::fromStdString(expected[0]));
            QCOMPARE(profile.value("Recent File List/File4").toString(), QString::fromStdString(expected[3]));
            QVERIFY(!profile.contains("Recent File List/File5"));
        }
        // The next start reads the list back; choosing an entry opens that document.
        Desk desk(true);
        // This desk was made with keepProfile set. The default would have emptied the profile and
        // the list with it.
        QVERIFY(desk.Start());
        QCOMPARE(desk.app->RecentFiles().size(), std::size_t(4));
        QCOMPARE(RecentItems(desk), QStringList({"&1 c.kvn", "&2 e.kvn", "&3 d.kvn", "&4 b.kvn"}));
        // The third entry is d. Opening it moves it to the front, so the list becomes d, c, e, b.
        desk.RunCommand(ID_FILE_MRU_FILE3);
        QCOMPARE(Title(desk), QString("d.kvn - Korvane"));
        QCOMPARE(desk.app->RecentFiles().front(), Canonical(dir / "d.kvn"));
        QVERIFY(desk.Messages().empty());
        // An entry whose file has gone is reported and leaves the list.
        std::filesystem::remove(dir / "b.kvn");
        // After that move b is still fourth, so this command picks the file that was just removed.
        // Three entries remain, and the open document stays d.
        desk.RunCommand(ID_FILE_MRU_FILE4);
        QCOMPARE(desk.Messages().size(), std::size_t(1));
        QCOMPARE(desk.app->RecentFiles().size(), std::size_t(3));
        QCOMPARE(Title(desk), QString("d.kvn - Korvane"));
    }

    // A document opened through a link and by its own name is one entry, under its own name.
    void recentFileThroughALink()
    {
        test::TempDir dir;
        Desk desk;
        QVERIFY(desk.Start());
        desk.Answer((dir / "real.kvn").string());
        desk.RunCommand(ID_FILE_SAVE_AS);
        std::filesystem::create_symlink(dir / "real.kvn", dir / "link.kvn");
        desk.Answer((dir / "link.kvn").string());
        desk.RunCommand(ID_FILE_OPEN);
        // Links in the path of the temporary folder itself are resolved as well, so the comparison
        // also holds where that folder is reached through one.
        const std::string real = std::filesystem::canonical(dir / "real.kvn").string();
        // Comparing the whole list checks both that there is a single entry and which name it has.
        QVERIFY(desk.app->RecentFiles() == std::vector<std::string>{real});
        QVERIFY(desk.Messages().empty());
    }

    void commandLineDocument_data()
    {
        QTest::addColumn<bool>("good");
        QTest::newRow("opens") << true;
        QTest::newRow("damaged goes on untitled") << false;
    }
    // A damaged document on the command line must not stop the program, so Start has to succeed in
    // both rows.
    void commandLineDocument()
    {
        QFETCH(bool, good);
        test::TempDir dir;
        const std::string path = (dir / "start.kvn").string();
        std::unique_ptr<CIFSM> model = FreshModel(1, 2);
        std::vector<BYTE> bytes = DocumentBytes(*model);
        // Levels 1 and 2 give 16 mappings and 8 + 11 * 16 = 184 bytes. Without the last byte the
        // file ends inside its final entry.
        if (!good)
            bytes.resize(bytes.size() - 1);
        test::WriteFileBytes(path, bytes);

        Desk desk;
        QVERIFY(desk.Start({path}));
        if (!good) {
            // The reason is shown, then the program starts as it does without a document.
            QCOMPARE(desk.Messages().size(), std::size_t(1));
            QVERIFY2(QString::fromStdString(desk.Messages()[0]).contains("start.kvn"), desk.Messages()[0].c_str());
            QCOMPARE(Title(desk), QString("Untitled - Korvane"));
            // Levels 3 and 5 are those of a start without a document, so nothing of the damaged
            // file's 1 and 2 may remain in the model.
            QVERIFY(ModelBytes(*desk.doc->m_pIFSM) == ModelBytes(*FreshModel(3, 5)));
            QVERIFY(desk.app->RecentFiles().empty());
            QCOMPARE(VisibleWindows(), QStringList({"IFS Attractor", "Target Image", "Untitled - Korvane"}));
            QVERIFY(desk.Enabled(ID_FILE_OPEN));
            return;
        }
        QVERIFY(desk.Messages().empty());
        QCOMPARE(Title(desk), QString("start.kvn - Korvane"));
        QVERIFY(DocumentBytes(*desk.doc->m_pIFSM) == bytes);
        QCOMPARE(VisibleWindows(), QStringList({"IFS Attractor", "Target Image", "start.kvn - Korvane"}));
    }

    void printsTheMainViewToPdf_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::newRow("total error") << false;
        QTest::newRow("progress bar") << true;
    }
    // The document's fields are set directly, so the view has something to print without a search
    // being run.
    void printsTheMainViewToPdf()
    {
        QFETCH(bool, busy);
        test::TempDir dir;
        const QString file = QString::fromStdString((dir / "view.pdf").string());
        Desk desk;
        QVERIFY(desk.Start());
        desk.doc->m_fTotalError = 4321.5f;
        // This flag decides which of the two the view prints. The progress of 60 is set in both
        // rows but is meant for the busy one.
        desk.doc->m_bBusy = busy;
        desk.doc->m_nProgress = 60;
        QPrinter printer;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(file);
        desk.view->PrintTo(printer);
        // Cleared before the desk closes, so that the shutdown does not meet a document still
        // marked as busy.
        desk.doc->m_bBusy = 0;
        QFile pdf(file);
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        const QByteArray content = pdf.readAll();
        // The checks cover the form of the PDF: some content, the header, the end marker and a
        // page object. They do not look for the printed texts.
        QVERIFY(content.size() > 500);
        QVERIFY(content.startsWith("%PDF-"));
        // Trimmed first because a line end may follow the end marker.
        QVERIFY(content.trimmed().endsWith("%%EOF"));
        QVERIFY(content.contains("/Type /Page"));
    }
};

REGISTER_SUITE(DocumentTest)
#include "DocumentTest.moc"
