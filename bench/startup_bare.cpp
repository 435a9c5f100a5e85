// The least a Qt Widgets program does to show a main window, ended at the
// first turn of the event loop. With no text to show it never loads the font
// database, which every window with text does.
#include "firstturn.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication a(argc, argv);
    QMainWindow w;
    w.show();
    reportFirstTurn();
    return a.exec();
}
