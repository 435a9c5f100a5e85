// The program's own start-up, as main.cpp does it, ended at the first turn of
// the event loop.
#include "firstturn.h"
#include "log.h"
#include "mainwindow.h"

#include <QApplication>

FILE *log_output = stdout;

int main(int argc, char *argv[])
{
    QApplication a(argc, argv);
    MainWindow w;
    w.show();
    reportFirstTurn();
    return a.exec();
}
