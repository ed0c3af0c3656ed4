// korvane: the desktop workbench.
#include <QApplication>
#include <QCommandLineParser>

#include "app/Icons.h"
#include "app/KorvaneApp.h"
#include "app/framework/AfxDlg.h"

int main(int argc, char** argv)
{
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
