#include "usertext.h"

#include <QRegularExpression>
#include <QStringBuilder>

#include <algorithm>

// Qt's own number formatting: writing the digits by hand saved some 0.1 µs a
// device on Refresh, which no user feels (docs/development.md, Benchmarks).
QString deviceText(const libusb_device_descriptor &device)
{
    return QLatin1String("Vendor ID: 0x") % QString::number(device.idVendor, 16) % QLatin1String(",Product ID: 0x")
         % QString::number(device.idProduct, 16);
}

QString entryText(int key, const QString &text)
{
    return QString::number(key) % QLatin1Char(':') % text;
}

QString interfaceText(int position, const libusb_interface_descriptor &alt)
{
    return QStringLiteral("Interface #[%1]: %2, Class: %3, SubClass: %4, Protocol: %5")
        .arg(position)
        .arg(alt.bInterfaceNumber)
        .arg(alt.bInterfaceClass)
        .arg(alt.bInterfaceSubClass)
        .arg(alt.bInterfaceProtocol);
}

QString endpointText(const libusb_endpoint_descriptor &ep)
{
    static const char *const types[] = {"Control", "Isochronous", "Bulk", "Interrupt"};
    const QString epTypeStr = QLatin1String(types[ep.bmAttributes & 3]);
    const QString direction = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) ? QStringLiteral("IN")
                                                                         : QStringLiteral("OUT");
    return QStringLiteral("Endpoint 0x%1 (%2, %3), MaxPacketSize: %4")
        .arg(ep.bEndpointAddress, 2, 16, QLatin1Char('0'))
        .arg(direction)
        .arg(epTypeStr)
        .arg(ep.wMaxPacketSize);
}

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

namespace {

// The value of the first "0x" that hexadecimal digits follow, read with all
// of them; 0 without one, or when they are too many for an unsigned int. A
// regular expression: a scan by hand saved about 1 µs of a send click's 500.
uint firstHexNumber(const QString &text)
{
    static const QRegularExpression hex(QStringLiteral("0x([0-9a-fA-F]+)"));
    const QRegularExpressionMatch match = hex.match(text);
    return match.hasMatch() ? match.capturedView(1).toUInt(nullptr, 16) : 0;
}

} // namespace

Payload payloadFrom(const QString &endpointEntry, const QString &dataText)
{
    const auto endpointValue = static_cast<uint8_t>(firstHexNumber(endpointEntry));
    const auto data = static_cast<uint8_t>(dataText.toUInt(nullptr, 10));
    const int len = static_cast<int>(dataText.length());
    // The transfer gets as many bytes as it is told, never fewer.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::max(len, 1)), 0);
    buffer[0] = data;
    return Payload{endpointValue, std::move(buffer), len};
}
