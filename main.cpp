/*
 * Runs the main window until Qt's event loop ends.
 */
#include "log.h"
#include "mainwindow.h"

#include <QApplication>

FILE *log_output = stdout;

int main(int argc, char *argv[])
{
    QApplication a(argc, argv);
    // Declared after the QApplication, so destroyed before it.
    MainWindow w;
    w.show();
    return a.exec();
}
