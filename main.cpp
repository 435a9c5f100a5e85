#include "log.h"
#include "mainwindow.h"
#include "nodisplay.h"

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
        sayNoDisplay("usbworkbench");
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
