// korvane: the desktop workbench.
#include <QApplication>
#include <QCommandLineParser>

#include <csignal>

#include "app/Icons.h"
#include "app/KorvaneApp.h"
#include "app/framework/AfxDlg.h"

int main(int argc, char** argv)
{
    // A save past the file size limit then fails with a message like a full disk,
    // instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);

    QApplication qtApp(argc, argv);
    QApplication::setApplicationName("Korvane");
    QApplication::setApplicationVersion(KORVANE_VERSION);
    QApplication::setWindowIcon(MainIcon());
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription("Fractal image coding workbench");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument("document", "A transform document to open.", "[document]");
    parser.process(qtApp);

    std::vector<std::string> args;
    for (const QString& a : parser.positionalArguments())
        args.push_back(a.toStdString());

    InstallMessageBoxSink();
    CKorvaneApp app;
    if (!app.InitInstance(args))
        return 1;
    return QApplication::exec();
}
