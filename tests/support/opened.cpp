/*
 * Builds the expected console lines and drives the window for the transfer tests. An Opened plugs
 * in its device first, then creates the Workbench and clicks through to a checked device, after
 * which send() can be called repeatedly.
 */
#include "opened.h"

namespace testsupport {

const QString kControl = QStringLiteral("Send ViaControlTrans");
const QString kBulk = QStringLiteral("Send ViaBulkTrans");
const QString kAsync = QStringLiteral("send ViaAsyncTrans");

usbemu::Device loopbackDevice()
{
    return usbemu::bulkDevice(0x0001);
}

QStringList descriptorLines(const usbemu::Bytes &bytes)
{
    QStringList out;
    // Gives 18 lines whatever the size, in unpadded hex: bytes 12 01 give 0x12, 0x1, then sixteen
    // times 0x0.
    for (int i = 0; i < 18; ++i)
        out.append(QStringLiteral("data[%1] is 0x%2").arg(i).arg(i < int(bytes.size()) ? bytes[i] : 0, 0, 16));
    return out;
}

QString sendSuccess(const QString &button, int endpoint)
{
    return QStringLiteral("Send endPoint 0x%1 via %2 success.")
        .arg(endpoint, 0, 16)
        .arg(button == kAsync ? QLatin1String("AsyncTransfer") : QLatin1String("BulkTransfer"));
}

Opened::Opened(const usbemu::Device &descriptors)
    : device(testbed.addDevice(descriptors))
    , bench(std::make_unique<Workbench>())
{
    bench->click(QStringLiteral("Refresh"));
    bench->click(QStringLiteral("Open"));
    bench->click(QStringLiteral("Check"));
}

Opened::~Opened()
{
    bench.reset(); // every libusb context ends before its testbed
}

void Opened::send(const QString &button, uint8_t endpoint, const QString &data)
{
    // The entry is padded to two digits, unlike the line from sendSuccess(): endpoint 2 is "0x02"
    // here and "0x2" there.
    bench->pickContaining(QStringLiteral("endpoints"),
                          QStringLiteral("Endpoint 0x%1").arg(endpoint, 2, 16, QLatin1Char('0')));
    bench->type(data);
    bench->click(button);
}

} // namespace testsupport
