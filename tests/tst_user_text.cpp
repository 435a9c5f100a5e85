// The texts a user reads and types, without a device or a window: the list
// texts made of descriptors, the key read back from a list entry, and the
// payload a send button makes of the endpoint entry and the data text. The
// payload byte is the data text read as an unsigned decimal number (0 when it
// is not one) modulo 256, followed by zeros up to the text's length in UTF-16
// code units; the endpoint is the first "0x..." of the entry modulo 256, 0x00
// without one. The transfer tests show that these reach the device.
#include "usertext.h"

#include <QTest>

#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

// Must stay even: one row builds its text by repeating a two-character string half as many times
// and expects exactly this many bytes.
constexpr int kLongText = 100000;

// The braces zero the whole descriptor first, so the fields not set here, such as the pointer to
// extra descriptors, are null or zero.
libusb_endpoint_descriptor endpoint(uint8_t address, uint8_t attributes, uint16_t maxPacketSize)
{
    libusb_endpoint_descriptor ep{};
    ep.bLength = LIBUSB_DT_ENDPOINT_SIZE;
    ep.bDescriptorType = LIBUSB_DT_ENDPOINT;
    ep.bEndpointAddress = address;
    ep.bmAttributes = attributes;
    ep.wMaxPacketSize = maxPacketSize;
    return ep;
}

} // namespace

// Several slots bear the name of the function they test. Inside the class the plain name finds the
// slot, so those calls need the leading :: to reach the function in usertext.h.
class UserTextTest : public QObject
{
    Q_OBJECT

private slots:
    // IDs are written in lower-case hex without padding, so 0x0abc becomes 0xabc and zero becomes
    // 0x0. The columns are int and are narrowed to the descriptor's 16-bit fields in the test.
    void deviceText_data()
    {
        QTest::addColumn<int>("vendor");
        QTest::addColumn<int>("product");
        QTest::addColumn<QString>("text");
        QTest::newRow("no leading zeros") << 0x0abc << 0x0012 << QStringLiteral("Vendor ID: 0xabc,Product ID: 0x12");
        QTest::newRow("lower case") << 0x1D6B << 0xC52B << QStringLiteral("Vendor ID: 0x1d6b,Product ID: 0xc52b");
        QTest::newRow("zeros") << 0 << 0 << QStringLiteral("Vendor ID: 0x0,Product ID: 0x0");
        QTest::newRow("four digits each") << 0xffff << 0x1000 << QStringLiteral("Vendor ID: 0xffff,Product ID: 0x1000");
    }

    void deviceText()
    {
        QFETCH(int, vendor);
        QFETCH(int, product);
        QFETCH(QString, text);
        libusb_device_descriptor desc{};
        desc.idVendor = uint16_t(vendor);
        desc.idProduct = uint16_t(product);
        QCOMPARE(::deviceText(desc), text);
    }

    // Every number differs, so two swapped fields would show. The 10 in brackets is the first
    // argument, not the descriptor's interface number 3, and the alternate setting is set but does
    // not appear in the text.
    void interfaceText()
    {
        libusb_interface_descriptor alt{};
        alt.bInterfaceNumber = 3;
        alt.bAlternateSetting = 1;
        alt.bInterfaceClass = 8;
        alt.bInterfaceSubClass = 6;
        alt.bInterfaceProtocol = 80;
        QCOMPARE(::interfaceText(10, alt), QStringLiteral("Interface #[10]: 3, Class: 8, SubClass: 6, Protocol: 80"));
    }

    // The direction comes from bit 7 of the address and the type from the low two bits of the
    // attributes: 0x0d & 3 is 1, isochronous, and 0x33 & 3 is 3, interrupt. The higher bits must
    // not disturb the type. Unlike the IDs of a device, the address is padded to two digits.
    void endpointText_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("attributes");
        QTest::addColumn<int>("maxPacketSize");
        QTest::addColumn<QString>("text");
        QTest::newRow("bulk IN") << 0x81 << 2 << 512 << QStringLiteral("Endpoint 0x81 (IN, Bulk), MaxPacketSize: 512");
        QTest::newRow("two digits") << 0x02 << 2 << 64 << QStringLiteral("Endpoint 0x02 (OUT, Bulk), MaxPacketSize: 64");
        QTest::newRow("control") << 0x04 << 0 << 8 << QStringLiteral("Endpoint 0x04 (OUT, Control), MaxPacketSize: 8");
        // The packet size is the raw field in decimal. 0x1400 holds 1024 in its low 11 bits and
        // extra-transaction bits above them, and the text shows the whole value, 5120.
        QTest::newRow("isochronous, sync bits") << 0x83 << 0x0d << 0x1400
                                                << QStringLiteral("Endpoint 0x83 (IN, Isochronous), MaxPacketSize: 5120");
        QTest::newRow("interrupt, usage bits") << 0x85 << 0x33 << 1024
                                               << QStringLiteral("Endpoint 0x85 (IN, Interrupt), MaxPacketSize: 1024");
    }

    void endpointText()
    {
        QFETCH(int, address);
        QFETCH(int, attributes);
        QFETCH(int, maxPacketSize);
        QFETCH(QString, text);
        QCOMPARE(::endpointText(endpoint(uint8_t(address), uint8_t(attributes), uint16_t(maxPacketSize))), text);
    }

    void entryText_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("entry");
        QTest::newRow("0") << 0 << QStringLiteral("Vendor ID: 0x1209,Product ID: 0x1")
                           << QStringLiteral("0:Vendor ID: 0x1209,Product ID: 0x1");
        QTest::newRow("10") << 10 << QStringLiteral("x") << QStringLiteral("10:x");
        QTest::newRow("empty text") << 7 << QString() << QStringLiteral("7:");
        QTest::newRow("a colon in the text") << 3 << QStringLiteral("a:b") << QStringLiteral("3:a:b");
        QTest::newRow("largest int") << 2147483647 << QStringLiteral("x") << QStringLiteral("2147483647:x");
        QTest::newRow("negative") << -12 << QStringLiteral("x") << QStringLiteral("-12:x");
        // Written as a cast because the literal 0x80000000 is unsigned, while the column needs an
        // int; the conversion gives -2147483648.
        QTest::newRow("smallest int") << int(0x80000000) << QStringLiteral("x") << QStringLiteral("-2147483648:x");
    }

    // The entry that the window lists, and the key that the actions read back from it.
    void entryText()
    {
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(QString, entry);
        QCOMPARE(::entryText(key, text), entry);
        // Negative keys are left out of the round trip, since entryKey accepts no sign before the
        // colon and answers -1 for an entry without a usable key.
        if (key >= 0)
            QCOMPARE(::entryKey(::entryText(key, text)), key);
    }

    // The key is the run of ASCII digits before the first colon; anything else gives -1. So
    // "0:a:b" gives 0 and leading zeros are harmless, but a sign, a leading space, a stray letter
    // or a missing colon spoils the entry. 2147483647 is the largest key that fits an int, and one
    // more is refused instead of wrapping to a negative number.
    void entryKey_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("key");
        QTest::newRow("empty list") << QString() << -1;
        QTest::newRow("12:x") << QStringLiteral("12:x") << 12;
        QTest::newRow("0:a:b") << QStringLiteral("0:a:b") << 0;
        QTest::newRow("007:x") << QStringLiteral("007:x") << 7;
        QTest::newRow("2147483647:x") << QStringLiteral("2147483647:x") << 2147483647;
        QTest::newRow("1a:x") << QStringLiteral("1a:x") << -1;
        QTest::newRow(":x") << QStringLiteral(":x") << -1;
        QTest::newRow("-1:x") << QStringLiteral("-1:x") << -1;
        QTest::newRow("+1:x") << QStringLiteral("+1:x") << -1;
        QTest::newRow("99999999999:x") << QStringLiteral("99999999999:x") << -1;
        QTest::newRow("2147483648:x") << QStringLiteral("2147483648:x") << -1;
        QTest::newRow(" 1:x") << QStringLiteral(" 1:x") << -1;
        QTest::newRow("no colon") << QStringLiteral("12") << -1;
        QTest::newRow("full-width digit") << QStringLiteral("\uff11:x") << -1;
    }

    void entryKey()
    {
        QFETCH(QString, entry);
        QFETCH(int, key);
        QCOMPARE(::entryKey(entry), key);
    }

    // Each row separates the value of the first byte from the length. For "300" the byte is 300 -
    // 256 = 44, or 0x2c, and its three characters make three bytes. White space around a number is
    // ignored for the value but still counts towards the length, so "  7 " gives 0x07 and three
    // zeros.
    void payloadOfTheDataText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Bytes>("sent"); // what an OUT endpoint receives
        QTest::newRow("7") << QStringLiteral("7") << Bytes{0x07};
        QTest::newRow("empty: zero-length transfer") << QString() << Bytes{};
        QTest::newRow("x") << QStringLiteral("x") << Bytes{0x00};
        QTest::newRow("300") << QStringLiteral("300") << Bytes{0x2c, 0x00, 0x00};
        QTest::newRow("256") << QStringLiteral("256") << Bytes{0x00, 0x00, 0x00};
        QTest::newRow("255") << QStringLiteral("255") << Bytes{0xff, 0x00, 0x00};
        QTest::newRow("a space") << QStringLiteral(" ") << Bytes{0x00};
        QTest::newRow("spaces around 7") << QStringLiteral("  7 ") << Bytes{0x07, 0x00, 0x00, 0x00};
        QTest::newRow("tab before 7") << QStringLiteral("\t7") << Bytes{0x07, 0x00};
        // A minus sign makes the text no unsigned number, so the byte is 0 and not 0xff; a plus
        // sign is accepted.
        QTest::newRow("-1") << QStringLiteral("-1") << Bytes{0x00, 0x00};
        QTest::newRow("+5") << QStringLiteral("+5") << Bytes{0x05, 0x00};
        // Read in base ten only, so the x makes this not a number: four characters, four zeros.
        QTest::newRow("0x10") << QStringLiteral("0x10") << Bytes{0x00, 0x00, 0x00, 0x00};
        QTest::newRow("1 2") << QStringLiteral("1 2") << Bytes{0x00, 0x00, 0x00};
        QTest::newRow("full-width 12") << QStringLiteral("\uff11\uff12") << Bytes{0x00, 0x00};
        // The character lies outside the 16-bit range, so QString stores it as a surrogate pair
        // and its length is 2.
        QTest::newRow("emoji: two code units") << QStringLiteral("\U0001F600") << Bytes{0x00, 0x00};
        QTest::newRow("a newline") << QStringLiteral("\n") << Bytes{0x00};
        QTest::newRow("7 and a newline") << QStringLiteral("7\n") << Bytes{0x07, 0x00};
        QTest::newRow("largest unsigned int") << QStringLiteral("4294967295")
                                              << Bytes{0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        // One above the largest 32-bit value, so the number is rejected. The parentheses matter:
        // they ask for ten zero bytes, where braces would make a vector of the two bytes 10 and 0.
        QTest::newRow("one more: not a number") << QStringLiteral("4294967296") << Bytes(10, 0x00);
        // Digits separated by spaces are not one number, so even the first byte is 0.
        QTest::newRow("100,000 characters") << QStringLiteral("9 ").repeated(kLongText / 2) << Bytes(kLongText, 0x00);
        Bytes longNumber(kLongText, 0x00);
        // 42 is 0x2a. The spaces after it do not spoil the number and only add zeros, up to the
        // full length.
        longNumber[0] = 0x2a;
        QTest::newRow("42 and 99,998 spaces") << QStringLiteral("42") + QString(kLongText - 2, QLatin1Char(' '))
                                              << longNumber;
    }

    void payloadOfTheDataText()
    {
        QFETCH(QString, text);
        QFETCH(Bytes, sent);
        // The entry is the same for every row, so that only the data text varies; its endpoint
        // must come out as 0x02 whatever the text is.
        const Payload p = payloadFrom(QStringLiteral("1:Endpoint 0x02 (OUT, Bulk), MaxPacketSize: 512"), text);
        QCOMPARE(p.endpoint, uint8_t(0x02));
        QCOMPARE(p.len, int(sent.size()));
        // The transfer reads len bytes of the buffer, and always has one to point at.
        QCOMPARE(p.buffer.size(), std::max(sent.size(), size_t(1)));
        // With a length of 0 both iterators are equal and the copy is empty, which matches the
        // empty row although the buffer itself holds one byte.
        QCOMPARE(Bytes(p.buffer.begin(), p.buffer.begin() + p.len), sent);
        if (sent.empty())
            QCOMPARE(p.buffer, Bytes{0x00});
    }

    // The prefix must be a lower-case ASCII "0x", while the hex digits may be in either case.
    // Digits from other scripts do not count, and an entry without a usable address gives 0x00.
    void endpointOfTheEntry_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("endpoint");
        QTest::newRow("empty list") << QString() << 0x00;
        QTest::newRow("as listed") << QStringLiteral("0:Endpoint 0x81 (IN, Bulk), MaxPacketSize: 512") << 0x81;
        QTest::newRow("no address") << QStringLiteral("0:Endpoint (OUT, Bulk), MaxPacketSize: 512") << 0x00;
        QTest::newRow("capital X") << QStringLiteral("0:Endpoint 0X02") << 0x00;
        QTest::newRow("0x without digits") << QStringLiteral("0:Endpoint 0x") << 0x00;
        QTest::newRow("0x then not a digit") << QStringLiteral("0:Endpoint 0xg2") << 0x00;
        QTest::newRow("full-width zero") << QStringLiteral("0:Endpoint \uff10x02") << 0x00;
        QTest::newRow("Arabic-Indic digits") << QStringLiteral("0:Endpoint 0x\u0660\u0662") << 0x00;
        // Nine hex digits exceed 32 bits. The result is 0x00 and not the low byte 0x02, so an
        // overflow is a failed read and is not cut down to size, unlike 0x102, which fits and is
        // reduced to 0x02.
        QTest::newRow("too large for an unsigned int") << QStringLiteral("0:Endpoint 0x1FFFFFF02") << 0x00;
        QTest::newRow("0x102: modulo 256") << QStringLiteral("0:Endpoint 0x102") << 0x02;
        // Ten digits, but the value is small: what counts is the number, not how many digits it
        // has.
        QTest::newRow("leading zeros") << QStringLiteral("0:0x0000000081") << 0x81;
        QTest::newRow("upper-case digits") << QStringLiteral("0:Endpoint 0xFF81") << 0x81;
        QTest::newRow("the first of two") << QStringLiteral("0:Endpoint 0x02, not 0x81") << 0x02;
        QTest::newRow("inside a word") << QStringLiteral("x0x81y") << 0x81;
    }

    void endpointOfTheEntry()
    {
        QFETCH(QString, entry);
        QFETCH(int, endpoint);
        const Payload p = payloadFrom(entry, QStringLiteral("7"));
        QCOMPARE(int(p.endpoint), endpoint);
        QCOMPARE(p.buffer, Bytes{0x07}); // the entry does not touch the data
        QCOMPARE(p.len, 1);
    }
};

// Runs the tests without creating an application object, which is enough because they only pass
// strings and descriptors to plain functions.
QTEST_APPLESS_MAIN(UserTextTest)
#include "tst_user_text.moc"
