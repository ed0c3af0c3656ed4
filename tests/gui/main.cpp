// Runs every test class on Qt's offscreen platform. With a first argument naming a
// class, runs only that class and hands the remaining arguments to QTest.
#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Desk.h"
#include "Suites.h"

// The list is built on the first call, so code running during static initialisation of another
// source file can already add to it, whatever the order.
std::vector<SuiteMaker>& Suites()
{
    static std::vector<SuiteMaker> suites;
    return suites;
}

int main(int argc, char** argv)
{
    // The platform is chosen when QApplication is constructed, so this has to come first; a value
    // already set wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The recent-file list must never reach the user's own profile.
    QTemporaryDir fallbackHome;
    if (qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME")) {
        qputenv("HOME", fallbackHome.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (fallbackHome.path() + "/.config").toLocal8Bit());
    }
    const QString configHome = QDir::cleanPath(qEnvironmentVariable("XDG_CONFIG_HOME"));
    QDir().mkpath(configHome);
    QDir().mkpath(qEnvironmentVariable("HOME"));

    QApplication qtApp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QString profile = QSettings(gui::kOrganisation, gui::kApplication).fileName();
    // The added slash keeps a sibling from passing: with /tmp/cfg, a profile under /tmp/cfg2 is
    // refused.
    if (!profile.startsWith(configHome + "/")) {
        std::fprintf(stderr, "the profile %s is outside %s; refusing to run\n", qPrintable(profile),
                     qPrintable(configHome));
        return 2;
    }

    // A leading dash marks a QTest option, so every class then runs and receives it.
    const char* only = argc > 1 && argv[1][0] != '-' ? argv[1] : nullptr;
    int failed = 0;
    int ran = 0;
    for (const SuiteMaker& suite : Suites()) {
        if (only && std::strcmp(only, suite.first) != 0)
            continue;
        std::unique_ptr<QObject> object(suite.second());
        // QTest expects the program name first; "prog WorkTest -v2" becomes "prog -v2".
        std::vector<char*> args{argv[0]};
        for (int i = only ? 2 : 1; i < argc; ++i)
            args.push_back(argv[i]);
        // Adds one per failing class, however many of its tests failed.
        failed += QTest::qExec(object.get(), static_cast<int>(args.size()), args.data()) != 0;
        ++ran;
    }
    if (ran == 0) {
        std::fprintf(stderr, "no test class named %s\n", only);
        return 2;
    }
    return failed == 0 ? 0 : 1;
}
