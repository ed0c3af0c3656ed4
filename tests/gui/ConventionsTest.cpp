// What users expect of a desktop program: file dialogs that say what they are for,
// remembered folders and settings, copying, saving images, window toggles, printing
// and windows that fit the screen.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrinter>
#include <QTest>
#include <filesystem>

#include "Desk.h"
#include "Suites.h"
#include "app/TransformDlg.h"
#include "image/BmpWrite.h"

using namespace gui;

namespace {

std::string Canonical(const std::filesystem::path& p)
{
    return std::filesystem::canonical(p).string();
}

}  // namespace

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
        QTest::newRow("target") << "target" << "Open Target Image" << kImageFilter << true << "bmp";
        QTest::newRow("starter") << "starter" << "Open Starter Image" << kImageFilter << true << "bmp";
        QTest::newRow("File > Open") << "open" << "Open Transform" << kDocumentFilter << true << "ifs";
        QTest::newRow("File > Save As") << "saveas" << "Save Transform As" << kDocumentFilter << false << "ifs";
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
        if (action == "target")
            desk.ClickLoad(desk.Target(), std::nullopt);
        else if (action == "starter")
            desk.ClickLoad(desk.Attractor(), std::nullopt);
        else
            desk.RunCommand(action == "open" ? ID_FILE_OPEN : action == "save" ? ID_FILE_SAVE : ID_FILE_SAVE_AS);
        QCOMPARE(desk.Dialogs().size(), std::size_t(1));
        const Asked& asked = desk.Dialogs().front();
        QCOMPARE(QString::fromStdString(asked.title), title);
        QCOMPARE(QString::fromStdString(asked.filter), filter);
        QCOMPARE(asked.open, open);
        QCOMPARE(QString::fromStdString(asked.defExt), defExt);
        QVERIFY(desk.Messages().empty());
    }

    void filtersInTheQtForm()
    {
        QCOMPARE(CFileDialog::QtFilter(kDocumentFilter), QString("Transform documents (*.ifs);;All files (*)"));
        QCOMPARE(CFileDialog::QtFilter("Pictures|*.bmp;*.dib|Any|*||"), QString("Pictures (*.bmp *.dib);;Any (*)"));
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
        QTest::newRow("another extension") << "coins.v2" << "coins.v2";
        QTest::newRow("dotted folder, plain name") << "a.b/coins" << "a.b/coins.ifs";
    }
    void savedDocumentsGetTheSuffix()
    {
        QFETCH(QString, typed);
        QFETCH(QString, written);
        test::TempDir dir;
        std::filesystem::create_directory(dir / "a.b");
        Desk desk;
        QVERIFY(desk.Start());
        desk.Answer((dir / typed.toStdString()).string());
        desk.RunCommand(ID_FILE_SAVE_AS);
        QVERIFY(desk.Messages().empty());
        const std::filesystem::path expected = dir / written.toStdString();
        QVERIFY(std::filesystem::exists(expected));
        QCOMPARE(desk.doc->GetPathName(), Canonical(expected));
        QVERIFY(test::ReadFileBytes(expected) == ModelBytes(*desk.doc->m_pIFSM));
        if (typed != written)
            QVERIFY(!std::filesystem::exists(dir / typed.toStdString()));
    }

    // Image dialogs and document dialogs each start where a file of their kind was
    // last chosen, in this run and the next.
    void foldersRememberedPerKind()
    {
        test::TempDir images;
        test::TempDir documents;
        test::WriteFileBytes(images / "a.bmp", test::ReadFileBytes(Sample("coins.bmp")));
        {
            Desk desk;
            QVERIFY(desk.Start());
            desk.ClickLoad(desk.Target(), (images / "a.bmp").string());
            desk.Answer((documents / "t.ifs").string());
            desk.RunCommand(ID_FILE_SAVE_AS);
            desk.ClickLoad(desk.Attractor(), std::nullopt);
            desk.RunCommand(ID_FILE_OPEN);
            QCOMPARE(desk.Dialogs().size(), std::size_t(4));
            QCOMPARE(desk.Dialogs()[0].startFolder, SamplesFolder());
            QCOMPARE(desk.Dialogs()[1].startFolder, SamplesFolder());  // images chosen elsewhere do not count
            QCOMPARE(desk.Dialogs()[2].startFolder, Canonical(images.path()));
            QCOMPARE(desk.Dialogs()[3].startFolder, Canonical(documents.path()));
            QCOMPARE(desk.Dialogs()[2].folderKey, std::string("images"));
            QCOMPARE(desk.Dialogs()[3].folderKey, std::string("documents"));
        }
        Desk next(true);
        QVERIFY(next.Start());
        next.ClickLoad(next.Target(), std::nullopt);
        next.RunCommand(ID_FILE_OPEN);
        QCOMPARE(next.Dialogs().size(), std::size_t(2));
        QCOMPARE(next.Dialogs()[0].startFolder, Canonical(images.path()));
        QCOMPARE(next.Dialogs()[1].startFolder, Canonical(documents.path()));
    }
};

REGISTER_SUITE(ConventionsTest)
#include "ConventionsTest.moc"
