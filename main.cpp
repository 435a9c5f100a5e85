#include "log.h"
#include "mainwindow.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

FILE *log_output = stdout;

namespace {

const char kUsage[] = "usage: usbworkbench [QT_OPTION...]\n"
                      "\n"
                      "Opens the window in which to exercise the USB devices of this machine\n"
                      "through libusb: list them, open one, list its interfaces and endpoints,\n"
                      "read its device descriptor and send it bytes. The console log goes to\n"
                      "standard output. Qt's own options (-platform NAME, -style NAME, ...)\n"
                      "reach Qt as they are.\n"
                      "\n"
                      "  --help     prints this and exits\n"
                      "  --version  prints the version and exits\n";

// Qt would abort with a message about its platform plugins: where the
// environment names no display and no platform, and no platform is given on
// the command line (Qt takes "-platform NAME" and "--platform NAME"; the
// scripts also let "-platform=NAME" by), there is nothing to open the window on.
bool displayToOpen(int argc, char *argv[])
{
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char *value = std::getenv(name);
        if (value && *value)
            return true;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0
            || std::strncmp(argv[i], "-platform=", 10) == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("usbworkbench %s\n", USBWB_VERSION);
        return 0;
    }
    if (!displayToOpen(argc, argv)) {
        std::fputs("usbworkbench: no display to open the window on: run it in a desktop session, under xvfb-run "
                   "(xvfb-run -a usbworkbench), or with QT_QPA_PLATFORM=offscreen for a look without a screen.\n",
                   stderr);
        return 1;
    }
    // A console line that cannot be written, its reader gone ("usbworkbench |
    // head -1"), is lost and the window goes on: the write fails instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    QApplication a(argc, argv);
    MainWindow w;
    w.show();
    return a.exec();
}
