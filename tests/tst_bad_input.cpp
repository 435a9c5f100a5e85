// Whatever is typed into the data field, and whatever an endpoint entry says:
// the bytes the device receives, and what the user is told. The rules by which
// the text and the entry become a payload are tst_user_text's, case by case;
// here a few cases show that they reach the device, however long the text.
#include "console.h"
#include "libusblog.h"
#include "opened.h"
#include "testmain.h"
#include "workbench.h"

#include <QComboBox>
#include <QTextEdit>

#include <linux/usbdevice_fs.h>

using namespace testsupport;
using namespace usbemu;

namespace {

// Length of the long texts in characters. The payload has one byte per character, so this is also
// the transfer length to expect.
constexpr int kLongText = 100000;

} // namespace

// Every send gets a newly built Opened, so the URB counts of 1 below concern that send alone.
class BadInputTest : public QObject
{
    Q_OBJECT

private slots:
    void dataFieldToDevice_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Bytes>("received"); // what endpoint 0x02 receives
        QTest::newRow("empty: zero-length transfer") << QString() << Bytes{};
        // The number takes two characters but only one byte: 42 becomes 0x2a in byte 0, and 99,999
        // zero bytes follow although the text has 99,998 spaces. The total stays at one byte per
        // character.
        Bytes longNumber(kLongText, 0x00);
        longNumber[0] = 0x2a;
        QTest::newRow("42 and 99,998 spaces") << QStringLiteral("42") + QString(kLongText - 2, QLatin1Char(' '))
                                              << longNumber;
    }

    // Runs each row through both buttons, since either has to deliver the same bytes in a single
    // bulk URB.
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
            QStringList expected{sendSuccess(button, 0x02)};
            // The async path reports the completed transfer before it prints its own success line.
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

    // Enter in the data field is one more character of the text: "5" and
    // Enter send two bytes, as the README says.
    void enterInTheDataFieldAddsAByte()
    {
        Opened o;
        o.bench->pickContaining(QStringLiteral("endpoints"), QStringLiteral("Endpoint 0x02"));
        auto *field = o.bench->window().findChild<QTextEdit *>(QStringLiteral("textEdit"));
        field->setFocus();
        // Key events go through the editor's own handling, which setPlainText would bypass; that
        // is how Enter becomes a line break in the text.
        QTest::keyClicks(field, QStringLiteral("5"));
        QTest::keyClick(field, Qt::Key_Return);
        o.bench->click(kBulk);
        const std::vector<Urb> urbs = o.device.urbsTo(0x02);
        QCOMPARE(urbs.size(), size_t(1));
        // Two characters, two bytes: the digit gives 0x05 and the line break 0x00.
        QVERIFY(urbs[0].data == (Bytes{0x05, 0x00}));
    }

    // A long text reads up to its length from an IN endpoint, and no further.
    void longTextReadsIntoABufferOfItsLength_data()
    {
        QTest::addColumn<QString>("button");
        // How many bytes the device has ready, against a request for kLongText of them.
        QTest::addColumn<int>("sent");
        QTest::addColumn<QStringList>("console");
        QTest::addColumn<QStringList>("pane");
        QTest::newRow("bulk, as much as asked") << kBulk << kLongText << QStringList{sendSuccess(kBulk, 0x81)} << QStringList();
        // 100,001 bytes do not fit a buffer of 100,000, so the bulk transfer fails: the console
        // stays silent and the pane gets one message.
        QTest::newRow("bulk, one byte more") << kBulk << kLongText + 1 << QStringList()
                                             << QStringList{QStringLiteral("Bulk transfer failed.")};
        QTest::newRow("async, as much as asked")
            << kAsync << kLongText
            << QStringList{QStringLiteral("Async Transfer completed successfully."), sendSuccess(kAsync, 0x81)}
            << QStringList();
        // Status 6 is LIBUSB_TRANSFER_OVERFLOW. The async button prints its success line in this
        // row too, so the line before it is the one that tells how the transfer ended.
        QTest::newRow("async, one byte more: overflow")
            << kAsync << kLongText + 1
            << QStringList{QStringLiteral("Async Transfer failed with status:0x6"), sendSuccess(kAsync, 0x81)}
            << QStringList();
    }

    void longTextReadsIntoABufferOfItsLength()
    {
        QFETCH(QString, button);
        QFETCH(int, sent);
        QFETCH(QStringList, console);
        QFETCH(QStringList, pane);
        Opened o;
        // Queued before the click, so that the read has data to complete with.
        o.device.queueIn(0x81, Bytes(size_t(sent), 0xa5));
        o.bench->pickContaining(QStringLiteral("endpoints"), QStringLiteral("Endpoint 0x81"));
        // Two characters repeated 50,000 times. On an IN endpoint the text's length sets the size
        // of the read.
        o.bench->type(QStringLiteral("x ").repeated(kLongText / 2));
        ConsoleCapture capture;
        o.bench->click(button);
        QCOMPARE(capture.stop(), console);
        QCOMPARE(o.bench->logMessages(), pane);
        const std::vector<Urb> urbs = o.device.urbsTo(0x81);
        QCOMPARE(urbs.size(), size_t(1));
        QCOMPARE(urbs[0].length, kLongText);
        // No URB may still be waiting in the device when the click has been handled.
        QCOMPARE(o.device.pendingUrbs(), 0);
    }

    void endpointFromTheEntry_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("endpoint"); // where the URB goes
        // With no 0x number in the entry the URB goes to 0x00; neither the position nor the packet
        // size 512 is taken for the address.
        QTest::newRow("no address") << QStringLiteral("0:Endpoint (OUT, Bulk), MaxPacketSize: 512") << 0x00;
        // Ten hex digits still read as 0x81.
        QTest::newRow("leading zeros") << QStringLiteral("0:0x0000000081") << 0x81;
    }

    void endpointFromTheEntry()
    {
        QFETCH(QString, entry);
        QFETCH(int, endpoint);
        const bool exists = endpoint == 0x02 || endpoint == 0x81;
        for (const QString &button : {kBulk, kAsync}) {
            Opened o;
            // One byte for the read from 0x81, matching the length 1 that the text "7" asks for.
            o.device.queueIn(0x81, {0x42});
            QComboBox *endpoints = o.bench->list(QStringLiteral("endpoints"));
            endpoints->clear();
            // The first item added to an empty combo box becomes its current one, so the entry
            // needs no pick.
            endpoints->addItem(entry);
            o.bench->type(QStringLiteral("7"));
            ConsoleCapture console;
            o.bench->click(button);
            const QStringList lines = console.stop();

            const std::vector<Urb> urbs = o.device.urbs();
            // A refused URB is recorded too, so the count is 1 whether or not the endpoint exists.
            QCOMPARE(urbs.size(), size_t(1));
            QCOMPARE(int(urbs[0].endpoint), endpoint);
            QCOMPARE(urbs[0].length, 1);
            if (exists) {
                // The async button prints a completion line first, so only the last line is the
                // same kind for both.
                QCOMPARE(lines.last(), sendSuccess(button, endpoint));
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
