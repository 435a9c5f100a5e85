#include "mainwindow.h"

#include "fullentries.h"
#include "log.h"
#include "ui_mainwindow.h"
#include "usbhandler.h"

#include <QDateTime>
#include <QRegularExpression>

#include <memory>
#include <vector>

namespace {

// One "key:text" entry per map entry, in key order; the actions read the key
// back from the entry text, as no item data is attached.
void fill(QComboBox *box, const QMap<int, QString> *map)
{
    for (auto it = map->cbegin(); it != map->cend(); ++it)
        box->addItem(QString::number(it.key(), 10) + QLatin1Char(':') + it.value());
}

// The key of a list entry: the decimal digits before its first ':'. -1 for an
// entry without them, or with a number too large for an int.
int entryKey(const QString &entry)
{
    const int colon = entry.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return -1;
    const QStringView digits = QStringView(entry).left(colon);
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    }
    bool ok = false;
    const int key = digits.toInt(&ok, 10);
    return ok ? key : -1;
}

// The standard device descriptor's size (USB 2.0, 9.6.1).
constexpr uint16_t kDeviceDescriptorSize = 18;

// What a send button sends: read from the widgets at each click.
struct Payload {
    uint8_t endpoint;            // taken from the current endpoint entry; 0 without one
    std::vector<uint8_t> buffer; // len bytes: the data byte, then zeros
    int len;                     // the data text's length
};

Payload payloadFrom(const QString &endpointEntry, const QString &dataText)
{
    const QString tmp = endpointEntry;
    // Compiled once, not at every click: compiling costs far more than matching.
    static const QRegularExpression regex(QStringLiteral("0x[0-9A-Fa-f]+"));
    const QRegularExpressionMatch match = regex.match(tmp);
    const QString endpointAddress = match.captured(0);
    const auto endpointValue = static_cast<uint8_t>(endpointAddress.mid(2).toUInt(nullptr, 16));
    const auto data = static_cast<uint8_t>(dataText.toUInt(nullptr, 10));
    const int len = static_cast<int>(dataText.length());
    // The transfer gets as many bytes as it is told, never fewer.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::max(len, 1)), 0);
    buffer[0] = data;
    return Payload{endpointValue, std::move(buffer), len};
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    for (QComboBox *box : {ui->comboBox, ui->comboBox_2, ui->comboBox_3})
        showEntriesInFull(box);
    uh = new UsbHandler(this);
    connect(uh, &UsbHandler::productListUpdate, this, &MainWindow::comboxUpdate);
    connect(uh, &UsbHandler::errorOccurred, this, &MainWindow::onLogPrint);
    connect(uh, &UsbHandler::interfaceListUpdate, this, &MainWindow::comboxUpdate_interface);
    connect(uh, &UsbHandler::endPointListUpdate, this, &MainWindow::comboxUpdate_endpoint);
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
