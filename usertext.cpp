#include "usertext.h"

#include <algorithm>

namespace {

// Writes the number at the end of the text as QString::number(value, base)
// writes it (lower-case digits, no leading zeros, a '-' before a negative
// one), with no string of its own: the listing writes two per device.
void appendNumber(QString &text, qint64 value, unsigned base)
{
    char16_t digits[64];
    int count = 0;
    quint64 magnitude = value < 0 ? 0 - quint64(value) : quint64(value);
    do {
        digits[count++] = u"0123456789abcdef"[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);
    if (value < 0)
        text.append(QLatin1Char('-'));
    while (count > 0)
        text.append(QChar(digits[--count]));
}

} // namespace

QString deviceText(const libusb_device_descriptor &device)
{
    QString text;
    text.reserve(36); // the longest: four digits each
    text.append(QLatin1String("Vendor ID: 0x"));
    appendNumber(text, device.idVendor, 16);
    text.append(QLatin1String(",Product ID: 0x"));
    appendNumber(text, device.idProduct, 16);
    return text;
}

QString entryText(int key, const QString &text)
{
    QString entry;
    entry.reserve(12 + text.size());
    appendNumber(entry, key, 10);
    entry.append(QLatin1Char(':'));
    entry.append(text);
    return entry;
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

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// The value of the first "0x" that hexadecimal digits follow, read with all
// of them; 0 without one, or when they are too many for an unsigned int. A
// scan, not a regular expression: a send click reads it every time, and
// matching cost it more than the rest of its work but the transfer.
uint firstHexNumber(QStringView text)
{
    for (qsizetype i = 0; i + 2 < text.size(); ++i) {
        if (text[i] != QLatin1Char('0') || text[i + 1] != QLatin1Char('x') || !isHexDigit(text[i + 2]))
            continue;
        qsizetype end = i + 2;
        while (end < text.size() && isHexDigit(text[end]))
            ++end;
        return text.mid(i + 2, end - i - 2).toUInt(nullptr, 16);
    }
    return 0;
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
