// What the program's start-up is compared with: a main window with the
// program's own form (mainwindow.ui, fonts and all) and a libusb context,
// nothing else, ended at the first turn of the event loop. With --stay it
// runs until its window is closed, for what the program's exit is compared with.
#include "firstturn.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QMainWindow>

#include <libusb.h>

#include <cstring>

int main(int argc, char *argv[])
{
    QApplication a(argc, argv);
    QMainWindow w;
    Ui::MainWindow ui;
    ui.setupUi(&w);
    libusb_context *context = nullptr;
    if (libusb_init(&context) != 0)
        return 1;
    w.show();
    if (!(argc > 1 && strcmp(argv[1], "--stay") == 0))
        reportFirstTurn();
    const int status = a.exec();
    libusb_exit(context);
    return status;
}
