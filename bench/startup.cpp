// The start-ups that bench_startup compares, from one source built twice
// alike, each ended at the first turn of its event loop, where it writes the
// steady-clock time in nanoseconds to descriptor 3 (a pipe from the benchmark):
//   STARTUP_PROGRAM  the program's own, as main.cpp does it;
//   STARTUP_FORM     a main window with the program's own form (mainwindow.ui,
//                    fonts and all) and a libusb context, nothing else; with
//                    --stay it runs until its window is closed, for what
//                    bench_exit compares the program's exit with.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>

#if defined(STARTUP_PROGRAM)
#include "log.h"
#include "mainwindow.h"
FILE *log_output = stdout;
#elif defined(STARTUP_FORM)
#include "ui_mainwindow.h"
#include <libusb.h>
#endif

namespace {

void reportFirstTurn()
{
    constexpr int kReportFd = 3;
    QTimer::singleShot(0, [] {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        dprintf(kReportFd, "%lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        QCoreApplication::quit();
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication a(argc, argv);
#if defined(STARTUP_PROGRAM)
    MainWindow w;
#else
    QMainWindow w;
#endif
#if defined(STARTUP_FORM)
    Ui::MainWindow ui;
    ui.setupUi(&w);
    libusb_context *context = nullptr;
    if (libusb_init(&context) != 0)
        return 1;
#endif
    w.show();
    if (!(argc > 1 && strcmp(argv[1], "--stay") == 0))
        reportFirstTurn();
    const int status = a.exec();
#if defined(STARTUP_FORM)
    libusb_exit(context);
#endif
    return status;
}
