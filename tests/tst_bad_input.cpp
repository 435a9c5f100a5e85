// Whatever is typed into the data field, and whatever an endpoint entry says:
// the bytes the device receives, and what the user is told. The payload byte
// is the text read as an unsigned decimal number (0 when it is not one) modulo
// 256, followed by zeros up to the text's length in UTF-16 code units; the
// endpoint is the first "0x..." of the entry modulo 256, 0x00 without one.
#include "console.h"
#include "libusblog.h"
#include "opened.h"
#include "testmain.h"
#include "workbench.h"

#include <QComboBox>

#include <linux/usbdevice_fs.h>

using namespace testsupport;
using namespace usbemu;

namespace {

constexpr int kLongText = 100000;

QString successLine(const QString &button, int endpoint)
{
    return QStringLiteral("Send endPoint 0x%1 via %2 success.")
        .arg(endpoint, 0, 16)
        .arg(button == kBulk ? QLatin1String("BulkTransfer") : QLatin1String("AsyncTransfer"));
}

} // namespace

class BadInputTest : public QObject
{
    Q_OBJECT

private slots:
    void dataFieldToDevice_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Bytes>("received"); // what endpoint 0x02 receives
        QTest::newRow("empty") << QString() << Bytes{};
        QTest::newRow("a space") << QStringLiteral(" ") << Bytes{0x00};
        QTest::newRow("spaces around 7") << QStringLiteral("  7 ") << Bytes{0x07, 0x00, 0x00, 0x00};
        QTest::newRow("tab before 7") << QStringLiteral("\t7") << Bytes{0x07, 0x00};
        QTest::newRow("-1") << QStringLiteral("-1") << Bytes{0x00, 0x00};
        QTest::newRow("+5") << QStringLiteral("+5") << Bytes{0x05, 0x00};
        QTest::newRow("0x10") << QStringLiteral("0x10") << Bytes{0x00, 0x00, 0x00, 0x00};
        QTest::newRow("1 2") << QStringLiteral("1 2") << Bytes{0x00, 0x00, 0x00};
        QTest::newRow("full-width 12") << QStringLiteral("\uff11\uff12") << Bytes{0x00, 0x00};
        QTest::newRow("emoji: two code units") << QStringLiteral("\U0001F600") << Bytes{0x00, 0x00};
        QTest::newRow("a newline") << QStringLiteral("\n") << Bytes{0x00};
        QTest::newRow("7 and a newline") << QStringLiteral("7\n") << Bytes{0x07, 0x00};
        QTest::newRow("largest unsigned int") << QStringLiteral("4294967295")
                                              << Bytes{0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        QTest::newRow("one more: not a number") << QStringLiteral("4294967296") << Bytes(10, 0x00);
        // Words: the text field lays out one unbreakable 100,000-character line
        // for seconds, and for minutes under valgrind.
        QTest::newRow("100,000 characters") << QStringLiteral("9 ").repeated(kLongText / 2) << Bytes(kLongText, 0x00);
        Bytes longNumber(kLongText, 0x00);
        longNumber[0] = 0x2a;
        QTest::newRow("42 and 99,998 spaces") << QStringLiteral("42") + QString(kLongText - 2, QLatin1Char(' '))
                                              << longNumber;
    }

    void dataFieldToDevice()
    {
        QFETCH(QString, text);
        QFETCH(Bytes, received);
        for (const QString &button : {kBulk, kAsync}) {
            Opened o;
            LibusbLog libusb;
            o.bench->pickContaining(QStringLiteral("endpoints"), QStringLiteral("Endpoint 0x02"));
            o.bench->type(text);
            ConsoleCapture console;
            o.bench->click(button);
            QStringList expected{successLine(button, 0x02)};
            if (button == kAsync)
                expected.prepend(QStringLiteral("Async Transfer completed successfully."));
            QCOMPARE(console.stop(), expected);
            QVERIFY(o.bench->logPane().isEmpty());

            const std::vector<Urb> urbs = o.device.urbsTo(0x02);
            QCOMPARE(urbs.size(), size_t(1)); // one URB, however long
            QCOMPARE(urbs[0].type, uint8_t(USBDEVFS_URB_TYPE_BULK));
            QCOMPARE(urbs[0].length, int(received.size()));
            QVERIFY2(urbs[0].data == received, qPrintable(button));
            QCOMPARE(libusb.complaints(), QStringList());
        }
    }

    // A long text reads up to its length from an IN endpoint, and no further.
    void longTextReadsIntoABufferOfItsLength_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("sent");
        QTest::addColumn<QStringList>("console");
        QTest::addColumn<QStringList>("pane");
        QTest::newRow("bulk, as much as asked") << kBulk << kLongText << QStringList{successLine(kBulk, 0x81)} << QStringList();
        QTest::newRow("bulk, one byte more") << kBulk << kLongText + 1 << QStringList()
                                             << QStringList{QStringLiteral("Bulk transfer failed.")};
        QTest::newRow("async, as much as asked")
            << kAsync << kLongText
            << QStringList{QStringLiteral("Async Transfer completed successfully."), successLine(kAsync, 0x81)}
            << QStringList();
        QTest::newRow("async, one byte more: overflow")
            << kAsync << kLongText + 1
            << QStringList{QStringLiteral("Async Transfer failed with status:0x6"), successLine(kAsync, 0x81)}
            << QStringList();
    }

    void longTextReadsIntoABufferOfItsLength()
    {
        QFETCH(QString, button);
        QFETCH(int, sent);
        QFETCH(QStringList, console);
        QFETCH(QStringList, pane);
        Opened o;
        o.device.queueIn(0x81, Bytes(size_t(sent), 0xa5));
        o.bench->pickContaining(QStringLiteral("endpoints"), QStringLiteral("Endpoint 0x81"));
        o.bench->type(QStringLiteral("x ").repeated(kLongText / 2));
        ConsoleCapture capture;
        o.bench->click(button);
        QCOMPARE(capture.stop(), console);
        QCOMPARE(o.bench->logMessages(), pane);
        const std::vector<Urb> urbs = o.device.urbsTo(0x81);
        QCOMPARE(urbs.size(), size_t(1));
        QCOMPARE(urbs[0].length, kLongText);
        QCOMPARE(o.device.pendingUrbs(), 0);
    }

    void endpointFromTheEntry_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("endpoint"); // where the URB goes
        QTest::newRow("no address") << QStringLiteral("0:Endpoint (OUT, Bulk), MaxPacketSize: 512") << 0x00;
        QTest::newRow("capital X") << QStringLiteral("0:Endpoint 0X02") << 0x00;
        QTest::newRow("0x without digits") << QStringLiteral("0:Endpoint 0x") << 0x00;
        QTest::newRow("0x then not a digit") << QStringLiteral("0:Endpoint 0xg2") << 0x00;
        QTest::newRow("full-width zero") << QStringLiteral("0:Endpoint \uff10x02") << 0x00;
        QTest::newRow("Arabic-Indic digits") << QStringLiteral("0:Endpoint 0x\u0660\u0662") << 0x00;
        QTest::newRow("too large for an unsigned int") << QStringLiteral("0:Endpoint 0x1FFFFFF02") << 0x00;
        QTest::newRow("0x102: modulo 256") << QStringLiteral("0:Endpoint 0x102") << 0x02;
        QTest::newRow("leading zeros") << QStringLiteral("0:0x0000000081") << 0x81;
        QTest::newRow("upper-case digits") << QStringLiteral("0:Endpoint 0xFF81") << 0x81;
        QTest::newRow("the first of two") << QStringLiteral("0:Endpoint 0x02, not 0x81") << 0x02;
        QTest::newRow("inside a word") << QStringLiteral("x0x81y") << 0x81;
    }

    void endpointFromTheEntry()
    {
        QFETCH(QString, entry);
        QFETCH(int, endpoint);
        const bool exists = endpoint == 0x02 || endpoint == 0x81;
        for (const QString &button : {kBulk, kAsync}) {
            Opened o;
            o.device.queueIn(0x81, {0x42});
            QComboBox *endpoints = o.bench->list(QStringLiteral("endpoints"));
            endpoints->clear();
            endpoints->addItem(entry);
            o.bench->type(QStringLiteral("7"));
            ConsoleCapture console;
            o.bench->click(button);
            const QStringList lines = console.stop();

            const std::vector<Urb> urbs = o.device.urbs();
            QCOMPARE(urbs.size(), size_t(1));
            QCOMPARE(int(urbs[0].endpoint), endpoint);
            QCOMPARE(urbs[0].length, 1);
            if (exists) {
                QCOMPARE(lines.last(), successLine(button, endpoint));
                QVERIFY(o.bench->logPane().isEmpty());
            } else {
                // This device has no endpoint 0x00 for bulk transfers: refused.
                QVERIFY(urbs[0].refused != 0);
                QVERIFY(lines.isEmpty());
                QCOMPARE(o.bench->logMessages(), QStringList{button == kBulk ? QStringLiteral("Bulk transfer failed.")
                                                                         : QStringLiteral("Failed to submit async transfer.")});
            }
        }
    }
};

USBWB_TEST_MAIN(BadInputTest)
#include "tst_bad_input.moc"
