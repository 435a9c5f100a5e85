// The three send buttons against emulated devices whose node blocks libusb as
// hardware does: what the device receives, and what the user is told.
#include "console.h"
#include "libusbfailure.h"
#include "libusblog.h"
#include "opened.h"
#include "testmain.h"
#include "watchdog.h"
#include "workbench.h"

#include <QComboBox>

#include <linux/usbdevice_fs.h>

using namespace testsupport;
using namespace usbemu;

class TransfersTest : public QObject
{
    Q_OBJECT

private slots:
    void controlReadsTheDeviceDescriptor_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("bytesShown");
        QTest::addColumn<QStringList>("pane");
        QTest::newRow("whole descriptor") << QStringLiteral("all") << 18 << QStringList();
        QTest::newRow("short answer") << QStringLiteral("short") << 8 << QStringList();
        // A data stage of no bytes is an answer too: the request succeeded.
        QTest::newRow("empty answer") << QStringLiteral("empty") << 0 << QStringList();
        QTest::newRow("answer after 0.6 s, within the time-out") << QStringLiteral("late") << 18 << QStringList();
        QTest::newRow("stall") << QStringLiteral("stall") << 0 << QStringList{QStringLiteral("Control transfer failed.")};
        // The request's 1 s time-out gives the window back, the request taken back.
        QTest::newRow("never answers") << QStringLiteral("never") << 0 << QStringList{QStringLiteral("Control transfer failed.")};
    }

    void controlReadsTheDeviceDescriptor()
    {
        QFETCH(QString, answer);
        QFETCH(int, bytesShown);
        QFETCH(QStringList, pane);
        Opened o;
        if (answer == QLatin1String("short"))
            o.device.setControlAnswerLength(8);
        if (answer == QLatin1String("empty"))
            o.device.setControlAnswerLength(0);
        if (answer == QLatin1String("stall"))
            o.device.setReply(0, Reply::Stall);
        if (answer == QLatin1String("never"))
            o.device.setReply(0, Reply::Never);
        if (answer == QLatin1String("late")) {
            o.device.setReply(0, Reply::Never);
            o.device.answerLater(0, std::chrono::milliseconds(600));
        }
        ConsoleCapture console;
        o.bench->click(kControl);
        const QStringList lines = console.stop();

        const Bytes descriptor = deviceDescriptor(loopbackDevice());
        QCOMPARE(descriptor[0], uint8_t(0x12));
        QCOMPARE(lines, QStringList{QStringLiteral("Defalut: Acquire device description")}
                            + descriptorLines(Bytes(descriptor.begin(), descriptor.begin() + bytesShown)));
        QCOMPARE(o.bench->logMessages(), pane);

        const std::vector<Urb> urbs = o.device.urbs();
        QCOMPARE(urbs.size(), size_t(1));
        QCOMPARE(urbs[0].type, uint8_t(USBDEVFS_URB_TYPE_CONTROL));
        QCOMPARE(urbs[0].data, (Bytes{0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00}));
        QCOMPARE(urbs[0].length, 8 + 18);
        QCOMPARE(o.device.pendingUrbs(), 0);
    }

    // Without a handle, control still prints its heading and the lines for an empty descriptor,
    // while bulk and async print nothing. The log pane message is the same for all three.
    void noDeviceHandle_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("console");
        QTest::newRow("control") << kControl
                                 << QStringList{QStringLiteral("Defalut: Acquire device description")} + descriptorLines({});
        QTest::newRow("bulk") << kBulk << QStringList();
        QTest::newRow("async") << kAsync << QStringList();
    }

    void noDeviceHandle()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, console);
        Opened o;
        // Closing comes before the capture starts, so the line that Close prints is not mixed with
        // the button's output.
        o.bench->click(QStringLiteral("Close"));
        o.bench->type(QStringLiteral("7"));
        ConsoleCapture capture;
        o.bench->click(button);
        QCOMPARE(capture.stop(), console);
        QCOMPARE(o.bench->logMessages(), QStringList{QStringLiteral("No device handle.")});
        QVERIFY(o.device.urbs().empty());
    }

    void asyncWithoutATransferToBeHad()
    {
        Opened o;
        ConsoleCapture console;
        {
            // The failure lives only inside this block. Its end restores normal allocation, which
            // the second click below depends on.
            LibusbFailure failure(LibusbFailure::Call::AllocTransfer);
            o.send(kAsync, 0x02, QStringLiteral("7"));
            // One failed call shows that the click got as far as asking for a transfer and did not
            // ask again.
            QCOMPARE(failure.failedCalls(), 1);
        }
        QCOMPARE(console.stop(), QStringList());
        QCOMPARE(o.bench->logMessages(), QStringList{QStringLiteral("Failed to allocate transfer.")});
        QVERIFY(o.device.urbs().empty());

        // The next click has its transfer.
        ConsoleCapture next;
        o.send(kAsync, 0x02, QStringLiteral("7"));
        // The device answers at once here, so the completion line comes out during the click,
        // ahead of the click's own line.
        QCOMPARE(next.stop(), (QStringList{QStringLiteral("Async Transfer completed successfully."),
                                           QStringLiteral("Send endPoint 0x2 via AsyncTransfer success.")}));
        QCOMPARE(o.device.urbsTo(0x02).size(), size_t(1));
    }

    // For an IN endpoint the typed text only sets the size of the read: "123" makes room for 3
    // bytes, exactly what is queued. "9" makes room for 1 byte against 5 queued, so the transfer
    // fails.
    void bulkFromAnInEndpoint()
    {
        Opened o;
        o.device.queueIn(0x81, {0xaa, 0xbb, 0xcc});
        ConsoleCapture console;
        o.send(kBulk, 0x81, QStringLiteral("123"));
        QCOMPARE(console.stop(), QStringList{QStringLiteral("Send endPoint 0x81 via BulkTransfer success.")});
        const std::vector<Urb> urbs = o.device.urbsTo(0x81);
        QCOMPARE(urbs.size(), size_t(1));
        QCOMPARE(urbs[0].length, 3); // room for len bytes
        QVERIFY(urbs[0].data.empty());

        // More than len bytes do not fit: the kernel reports an overflow.
        o.device.queueIn(0x81, {1, 2, 3, 4, 5});
        ConsoleCapture overflow;
        o.send(kBulk, 0x81, QStringLiteral("9"));
        QVERIFY(overflow.stop().isEmpty());
        // This is the only message in the pane, so it also shows that the first, successful read
        // left none.
        QCOMPARE(o.bench->logMessages(), QStringList{QStringLiteral("Bulk transfer failed.")});
    }

    // The synchronous time-out is a second: a device that takes 0.6 s is
    // waited for, and what it was sent is not taken back.
    void bulkWaitsForALateAnswer()
    {
        Opened o;
        o.device.setReply(0x02, Reply::Never);
        o.device.answerLater(0x02, std::chrono::milliseconds(600));
        ConsoleCapture console;
        o.send(kBulk, 0x02, QStringLiteral("7"));
        QCOMPARE(console.stop(), QStringList{QStringLiteral("Send endPoint 0x2 via BulkTransfer success.")});
        QVERIFY(o.bench->logPane().isEmpty());
        const std::vector<Urb> urbs = o.device.urbsTo(0x02);
        QCOMPARE(urbs.size(), size_t(1));
        // The digit typed as text reaches the device as the byte value 7, not as the character
        // code.
        QCOMPARE(urbs[0].data, Bytes{7});
    }

    void bulkFailures_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("stall") << QStringLiteral("stall");
        QTest::newRow("error") << QStringLiteral("error");
        QTest::newRow("never answers") << QStringLiteral("never");
        QTest::newRow("no endpoint entry") << QStringLiteral("no endpoint");
        QTest::newRow("kernel driver holds the interface") << QStringLiteral("busy");
    }

    // Each situation must end the same way: no console line, one pane message and exactly one URB
    // at the device. The "never" row runs until the synchronous time-out expires.
    void bulkFailures()
    {
        QFETCH(QString, situation);
        Opened o;
        uint8_t endpoint = 0x02;
        if (situation == QLatin1String("stall"))
            o.device.setReply(0x02, Reply::Stall);
        if (situation == QLatin1String("error"))
            o.device.setReply(0x02, Reply::Error);
        if (situation == QLatin1String("never"))
            o.device.setReply(0x02, Reply::Never);
        if (situation == QLatin1String("busy"))
            o.device.setBusy(true);
        if (situation == QLatin1String("no endpoint")) {
            // With the endpoint list emptied, the transfer is expected to go to endpoint 0x00,
            // which is why the URB is looked up there afterwards.
            o.bench->list(QStringLiteral("endpoints"))->clear();
            endpoint = 0x00;
        }
        ConsoleCapture console;
        o.send(kBulk, endpoint, QStringLiteral("7"));
        QVERIFY(console.stop().isEmpty());
        QCOMPARE(o.bench->logMessages(), QStringList{QStringLiteral("Bulk transfer failed.")});
        const std::vector<Urb> urbs = o.device.urbsTo(endpoint);
        QCOMPARE(urbs.size(), size_t(1));    // it was tried
        QCOMPARE(o.device.pendingUrbs(), 0); // a timed-out transfer was taken back
    }

    // Status 0x4 is libusb's LIBUSB_TRANSFER_STALL. The click's success line still follows,
    // because it reports that the transfer was submitted and not how it ended.
    void asyncStallReportsOnTheConsoleOnly()
    {
        Opened o;
        o.device.setReply(0x02, Reply::Stall);
        ConsoleCapture console;
        o.send(kAsync, 0x02, QStringLiteral("7"));
        // The full lines are taken before the capture stops, since the level is needed as well as
        // the text. Indexing the first one below is sound because a failed QCOMPARE leaves the
        // test.
        const QList<ConsoleLine> lines = console.lines();
        console.stop();
        QCOMPARE(messagesOf(lines), (QStringList{QStringLiteral("Async Transfer failed with status:0x4"),
                                                 QStringLiteral("Send endPoint 0x2 via AsyncTransfer success.")}));
        QCOMPARE(lines[0].level, QByteArray("[ERROR]"));
        QVERIFY(o.bench->logPane().isEmpty());
    }

    void asyncCompletesLaterWithoutAClick_data()
    {
        QTest::addColumn<int>("endpoint");
        QTest::newRow("OUT") << 0x02;
        QTest::newRow("IN") << 0x81;
    }

    void asyncCompletesLaterWithoutAClick()
    {
        QFETCH(int, endpoint);
        Opened o;
        o.device.setReply(uint8_t(endpoint), Reply::Never);
        ConsoleCapture console;
        o.send(kAsync, uint8_t(endpoint), QStringLiteral("123"));
        // The click came back with the transfer still pending.
        QCOMPARE(console.messages(),
                 QStringList{QStringLiteral("Send endPoint 0x%1 via AsyncTransfer success.").arg(endpoint, 0, 16)});
        QCOMPARE(o.device.pendingUrbs(), 1);

        // The device answers; the window's event loop alone completes the transfer.
        o.device.queueIn(0x81, {9, 8, 7});
        o.device.setReply(uint8_t(endpoint), Reply::Answer);
        USBWB_WAIT(console.messages().size() >= 2, "the completion line, from the event loop, once the device answered");
        QCOMPARE(console.messages().size(), 2);
        QCOMPARE(console.stop().last(), QStringLiteral("Async Transfer completed successfully."));
        QCOMPARE(o.device.pendingUrbs(), 0);
        QCOMPARE(o.device.urbsTo(uint8_t(endpoint)).front().length, 3);
    }

    // The click holds the window for its 100 ms wait and no longer; the
    // transfer has no time-out of its own and waits for the device however
    // long it takes. The device answers a while after it took the URB: past
    // the click's wait, and before a second, or past the synchronous
    // transfers' second. A click that waited for the answer would show the
    // completion line before its own.
    void asyncClickHoldsTheWindowForItsWaitOnly_data()
    {
        QTest::addColumn<int>("answerAfterMs");
        QTest::newRow("answers 0.4 s after its URB, within a second") << 400;
        QTest::newRow("answers 1.5 s after its URB, past the bulk time-out") << 1500;
    }

    void asyncClickHoldsTheWindowForItsWaitOnly()
    {
        QFETCH(int, answerAfterMs);
        Opened o;
        o.device.setReply(0x02, Reply::Never);
        // The delay counts from the URB's arrival, not from the click's start:
        // however slowly the click reaches libusb, its wait begins after that.
        struct Late {
            EmulatedDevice *device;
            std::chrono::milliseconds after;
        } late{&o.device, std::chrono::milliseconds(answerAfterMs)};
        o.device.setObserver(
            [](const EmulatedDevice &, const Urb &urb, void *context) {
                const auto *l = static_cast<const Late *>(context);
                if (urb.endpoint == 0x02 && !urb.refused)
                    l->device->answerLater(0x02, l->after);
            },
            &late);
        ConsoleCapture console;
        o.send(kAsync, 0x02, QStringLiteral("7"));
        USBWB_WAIT_WITHIN(console.messages().size() >= 2, std::chrono::milliseconds(answerAfterMs) + kEventBound,
                          "the transfer's completion line once the device answered");
        QCOMPARE(console.stop(), (QStringList{QStringLiteral("Send endPoint 0x2 via AsyncTransfer success."),
                                              QStringLiteral("Async Transfer completed successfully.")}));
        o.device.setObserver(nullptr, nullptr);
    }

    // A click waits for its own transfer and no longer: another transfer,
    // whose device answers once the click's own has come back, completes after
    // the click's line, from the event loop.
    void asyncClickWaitsForItsOwnTransferOnly_data()
    {
        QTest::addColumn<int>("endpoint");
        QTest::newRow("OUT") << 0x02;
        QTest::newRow("IN") << 0x81;
    }

    void asyncClickWaitsForItsOwnTransferOnly()
    {
        QFETCH(int, endpoint);
        const uint8_t other = endpoint == 0x81 ? 0x02 : 0x81;
        Opened o;
        o.device.setReply(other, Reply::Never);
        o.device.queueIn(0x81, {1});
        o.send(kAsync, other, QStringLiteral("1"));
        QCOMPARE(o.device.pendingUrbs(), 1);

        o.device.answerAfterIdleReap(other);
        ConsoleCapture console;
        o.send(kAsync, uint8_t(endpoint), QStringLiteral("1"));
        USBWB_WAIT(console.messages().size() >= 3, "the other transfer's completion line, from the event loop");
        QCOMPARE(console.stop(), (QStringList{QStringLiteral("Async Transfer completed successfully."),
                                              sendSuccess(kAsync, endpoint),
                                              QStringLiteral("Async Transfer completed successfully.")}));
        QCOMPARE(o.device.pendingUrbs(), 0);
    }

    // Status 0x3 is LIBUSB_TRANSFER_CANCELLED. Both pending transfers must report it before the
    // close line, which means their callbacks have run by the time the device counts as closed,
    // leaving no URB and no handle.
    void closeWithATransferInFlight()
    {
        Opened o;
        o.device.setReply(0x02, Reply::Never);
        o.send(kAsync, 0x02, QStringLiteral("1"));
        o.send(kAsync, 0x02, QStringLiteral("2"));
        QCOMPARE(o.device.pendingUrbs(), 2);
        LibusbLog libusb;
        ConsoleCapture console;
        o.bench->click(QStringLiteral("Close"));
        QCOMPARE(console.stop(), (QStringList{QStringLiteral("Async Transfer failed with status:0x3"),
                                              QStringLiteral("Async Transfer failed with status:0x3"),
                                              QStringLiteral("设备关闭成功")}));
        QCOMPARE(o.device.pendingUrbs(), 0);
        QCOMPARE(libusb.complaints(), QStringList());
        QCOMPARE(o.device.openHandles(), 0);
    }

    // Clicking Open while a device is already open must first cancel the pending transfer. One
    // open handle at the end shows that the old one was given up and not leaked.
    void reopenWithATransferInFlight()
    {
        Opened o;
        o.device.setReply(0x81, Reply::Never);
        o.send(kAsync, 0x81, QStringLiteral("1"));
        LibusbLog libusb;
        ConsoleCapture console;
        o.bench->click(QStringLiteral("Open"));
        const QStringList lines = console.stop();
        // Only the first two lines are compared, because their order is the point here and
        // anything printed after them is left open.
        QCOMPARE(lines.mid(0, 2), (QStringList{QStringLiteral("Async Transfer failed with status:0x3"),
                                               QStringLiteral("open deviceindex 0 success")}));
        QCOMPARE(o.device.openHandles(), 1);
        QCOMPARE(libusb.complaints(), QStringList());
    }

    void windowClosedWithATransferInFlight()
    {
        Opened o;
        o.device.setReply(0x02, Reply::Never);
        o.send(kAsync, 0x02, QStringLiteral("5"));
        LibusbLog libusb;
        ConsoleCapture console;
        o.bench.reset();
        // Read without stopping the capture, so that a line printed after the window's destruction
        // would still be counted below.
        QCOMPARE(console.messages(), QStringList{QStringLiteral("Async Transfer failed with status:0x3")});
        // Nothing is left to run once the window is gone, whatever the device does.
        o.device.setReply(0x02, Reply::Answer);
        // Runs the event loop for a moment to give a stray completion the chance to show itself.
        QTest::qWait(50);
        QCOMPARE(console.stop().size(), 1);
        // Ending a context with a handle still open or devices still referenced
        // makes libusb complain.
        QCOMPARE(libusb.complaints(), QStringList());
        QCOMPARE(o.device.openHandles(), 0);
    }

    void unpluggedWithATransferInFlight()
    {
        Opened o;
        o.device.setReply(0x81, Reply::Never);
        o.send(kAsync, 0x81, QStringLiteral("64"));
        ConsoleCapture console;
        o.device.unplug();
        USBWB_WAIT(!console.messages().isEmpty(), "the failure line of the read whose device was pulled out");
        QCOMPARE(console.messages(), QStringList{QStringLiteral("Async Transfer failed with status:0x5")});
        console.stop();

        // Later submissions are refused by the vanished device.
        ConsoleCapture after;
        o.send(kAsync, 0x02, QStringLiteral("1"));
        o.send(kBulk, 0x02, QStringLiteral("1"));
        QVERIFY(after.stop().isEmpty());
        QCOMPARE(o.bench->logMessages(), (QStringList{QStringLiteral("Failed to submit async transfer."),
                                                      QStringLiteral("Bulk transfer failed.")}));
        ConsoleCapture close;
        o.bench->click(QStringLiteral("Close"));
        QCOMPARE(close.stop(), QStringList{QStringLiteral("设备关闭成功")});
    }
};

USBWB_TEST_MAIN(TransfersTest)
#include "tst_transfers.moc"
