#include "mainwindow.h"

#include "datafield.h"
#include "emptypaste.h"
#include "fullentries.h"
#include "log.h"
#include "screenfit.h"
#include "ui_mainwindow.h"
#include "usbhandler.h"
#include "usertext.h"

#include <QDateTime>
#include <QStringList>

#include <memory>

// The console and log pane texts written here are frozen: scripts read them (docs/frozen-texts.md).
namespace {

// One "key:text" entry per map entry (entryText), in key order; the actions
// read the key back from the entry text, as no item data is attached. Added in
// one call: the list model then announces one insertion, not one per entry.
void fill(QComboBox *box, const QMap<int, QString> *map)
{
    QStringList entries;
    entries.reserve(map->size());
    for (auto it = map->cbegin(); it != map->cend(); ++it)
        entries.append(entryText(it.key(), it.value()));
    box->addItems(entries);
}

// The standard device descriptor's size (USB 2.0, 9.6.1).
constexpr uint16_t kDeviceDescriptorSize = 18;

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    // The form's 814 x 613 where it fits; on a smaller screen, within it.
    keepWithinScreen(this);
    for (QComboBox *box : {ui->comboBox, ui->comboBox_2, ui->comboBox_3})
        showEntriesInFull(box);
    uh = new UsbHandler(this);
    connect(uh, &UsbHandler::productListUpdate, this, &MainWindow::comboxUpdate);
    connect(uh, &UsbHandler::errorOccurred, this, &MainWindow::onLogPrint);
    connect(uh, &UsbHandler::interfaceListUpdate, this, &MainWindow::comboxUpdate_interface);
    connect(uh, &UsbHandler::endPointListUpdate, this, &MainWindow::comboxUpdate_endpoint);

    // Tab leaves the data field as it leaves every other control: a tab typed
    // into it would trap a keyboard user there and count in the transfer.
    ui->textEdit->setTabChangesFocus(true);
    ignoreEmptyPaste(ui->textEdit);
    keepDataFieldAnswering(ui->textEdit);
    // What a screen reader announces: each list by the caption beside it, the
    // two text panes by a plain name of their own.
    ui->label->setBuddy(ui->comboBox);
    ui->label_3->setBuddy(ui->comboBox_2);
    ui->label_4->setBuddy(ui->comboBox_3);
    ui->textEdit->setAccessibleName(tr("Data to send"));
    ui->textBrowser->setAccessibleName(tr("Log"));
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::on_pushButton_clicked()
{
    uh->listDevices();
}

void MainWindow::comboxUpdate(QMap<int, QString> *__productList)
{
    ui->comboBox->clear();
    LOG_DEBUG("list length is %d", static_cast<int>(__productList->size()));
    fill(ui->comboBox, __productList);
}

void MainWindow::comboxUpdate_interface(QMap<int, QString> *__interfaceList)
{
    ui->comboBox_2->clear();
    LOG_DEBUG("list length is %d", static_cast<int>(__interfaceList->size()));
    fill(ui->comboBox_2, __interfaceList);
}

void MainWindow::comboxUpdate_endpoint(QMap<int, QString> *__endPointList)
{
    ui->comboBox_3->clear();
    LOG_DEBUG("list length is %d", static_cast<int>(__endPointList->size()));
    fill(ui->comboBox_3, __endPointList);
}

void MainWindow::onLogPrint(QString err)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    ui->textBrowser->append(stamp + QStringLiteral("-->") + err);
}

void MainWindow::on_pushButton_6_clicked()
{
    const QString tmp = ui->comboBox->currentText();
    const int deviceIdx = entryKey(tmp);
    uh->openDevice(deviceIdx);
    LOG_DEBUG("try to open device,index is %d", deviceIdx);
    // The interfaces come from the listing, so they show even when the open failed.
    uh->listInterfaces(deviceIdx);
}

void MainWindow::on_pushButton_7_clicked()
{
    uh->closeDevice();
}

void MainWindow::on_pushButton_2_clicked()
{
    LOG_DEBUG("Defalut: Acquire device description");
    auto data = std::make_unique<unsigned char[]>(kDeviceDescriptorSize); // zero-filled
    uh->sendControlTransfer(LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_STANDARD | LIBUSB_RECIPIENT_DEVICE,
                            LIBUSB_REQUEST_GET_DESCRIPTOR, LIBUSB_DT_DEVICE << 8, 0, data.get(),
                            kDeviceDescriptorSize);
    // Printed whatever the result: bytes the device did not send stay 0.
    for (int i = 0; i < kDeviceDescriptorSize; ++i)
        LOG_DEBUG("data[%d] is 0x%x", i, static_cast<unsigned>(data[i]));
}

void MainWindow::on_pushButton_8_clicked()
{
    QString tmp = ui->comboBox->currentText();
    const int deviceIdx = entryKey(tmp);
    tmp = ui->comboBox_2->currentText();
    const int interfaceIdx = entryKey(tmp);
    uh->listInterfaceEndpoints(deviceIdx, interfaceIdx);
}

void MainWindow::on_pushButton_4_clicked()
{
    Payload p = payloadFrom(ui->comboBox_3->currentText(), ui->textEdit->toPlainText());
    if (uh->sendBulkTransfer(p.endpoint, p.buffer.data(), p.len))
        LOG_DEBUG("Send endPoint 0x%x via BulkTransfer success.", static_cast<unsigned>(p.endpoint));
}

void MainWindow::on_pushButton_3_clicked()
{
    Payload p = payloadFrom(ui->comboBox_3->currentText(), ui->textEdit->toPlainText());
    if (uh->sendAsyncTransfer(p.endpoint, p.buffer.data(), p.len))
        LOG_DEBUG("Send endPoint 0x%x via AsyncTransfer success.", static_cast<unsigned>(p.endpoint));
}

void MainWindow::on_pushButton_5_clicked()
{
    ui->textBrowser->clear();
}
