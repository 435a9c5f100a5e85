// MainWindow: the program's one window. It reads the user's choices from its
// widgets, drives the UsbHandler and shows what the handler reports.
#pragma once

#include <QMainWindow>
#include <QMap>
#include <QString>

class UsbHandler;

QT_BEGIN_NAMESPACE
namespace Ui {
class MainWindow;
}
QT_END_NAMESPACE

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow(QWidget *parent = nullptr);
    ~MainWindow();

private slots:
    void on_pushButton_clicked();
    void comboxUpdate(QMap<int, QString> *__productList);
    void comboxUpdate_interface(QMap<int, QString> *__interfaceList);
    void comboxUpdate_endpoint(QMap<int, QString> *__endPointList);
    void onLogPrint(QString err);
    void on_pushButton_6_clicked();
    void on_pushButton_7_clicked();
    void on_pushButton_2_clicked();
    void on_pushButton_8_clicked();
    void on_pushButton_4_clicked();
    void on_pushButton_3_clicked();
    void on_pushButton_5_clicked();

private:
    Ui::MainWindow *ui;
    UsbHandler *uh;
};
