// The least a Qt Widgets program does to show a main window, ended at the
// first turn of the event loop: what the program's start-up is compared with.
// With --label the window shows one line of text, which needs the font
// database, as every window with text does.
#include "firstturn.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include <cstring>

int main(int argc, char *argv[])
{
    const bool label = argc > 1 && strcmp(argv[1], "--label") == 0;
    QApplication a(argc, argv);
    QMainWindow w;
    if (label)
        w.setCentralWidget(new QLabel(QStringLiteral("Refresh")));
    w.show();
    reportFirstTurn();
    return a.exec();
}
