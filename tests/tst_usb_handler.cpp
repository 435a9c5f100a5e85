// UsbHandler on its own: opening and closing by device index, as the window
// calls it, and what it reports on its signal and on the console.
#include "console.h"
#include "testmain.h"
#include "usbhandler.h"

#include <QSignalSpy>

using namespace testsupport;
using usbemu::deviceWith;

namespace {

// Takes the first argument of each recorded emission, in the order they came. Comparing the result
// with a one-entry list therefore checks both the message and that the signal fired exactly once.
QStringList errors(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &args : spy)
        out.append(args.at(0).toString());
    return out;
}

// The sum over the whole testbed, so a handle opened on the wrong device counts as well. A result
// of 1 says that one handle is open, not on which device.
int openHandles(const usbemu::Testbed &testbed)
{
    int n = 0;
    for (const auto &device : testbed.devices())
        n += device->openHandles();
    return n;
}

} // namespace

// Each test declares its testbed before its handler. Locals are destroyed in reverse order, so the
// emulated devices still exist when the handler goes, even in a test that ends with a device open.
class UsbHandlerTest : public QObject
{
    Q_OBJECT

private slots:
    // In the first row two devices are attached but never listed, so even index 0 has to be
    // refused: an index counts in the handler's own listing. With two devices listed the valid
    // indexes are 0 and 1, which makes 2 the first one past the end.
    void openRejectsInvalidIndexes_data()
    {
        QTest::addColumn<int>("devices");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<int>("index");
        QTest::newRow("before any listing") << 2 << false << 0;
        QTest::newRow("no device attached") << 0 << true << 0;
        QTest::newRow("-1") << 2 << true << -1;
        QTest::newRow("deviceCount") << 2 << true << 2;
        QTest::newRow("far beyond") << 2 << true << 1000000;
    }

    void openRejectsInvalidIndexes()
    {
        QFETCH(int, devices);
        QFETCH(bool, listed);
        QFETCH(int, index);
        usbemu::Testbed testbed;
        for (int i = 0; i < devices; ++i)
            testbed.addDevice(deviceWith(0x1000, uint16_t(i)));
        UsbHandler handler;
        if (listed)
            handler.listDevices();
        // The spy and the capture start after the listing, because listDevices prints a line for a
        // device it finds and the console is expected to stay empty here.
        QSignalSpy spy(&handler, &UsbHandler::errorOccurred);
        ConsoleCapture console;
        QCOMPARE(handler.openDevice(index), false);
        QVERIFY(console.stop().isEmpty());
        QCOMPARE(errors(spy), QStringList{QStringLiteral("Invalid device index.")});
        QCOMPARE(openHandles(testbed), 0);
    }

    void opensTheDeviceAtTheIndex()
    {
        usbemu::Testbed testbed;
        testbed.addDevice(deviceWith(0x1000, 1));
        testbed.addDevice(deviceWith(0x1000, 2));
        UsbHandler handler;
        handler.listDevices();
        QSignalSpy spy(&handler, &UsbHandler::errorOccurred);
        ConsoleCapture console;
        QVERIFY(handler.openDevice(1));
        QCOMPARE(console.stop(), QStringList{QStringLiteral("open deviceindex 1 success")});
        QVERIFY(spy.isEmpty());
        QCOMPARE(openHandles(testbed), 1);
    }

    void openRefusedByTheNode_data()
    {
        QTest::addColumn<bool>("unplugged");
        QTest::newRow("access denied") << false;
        QTest::newRow("device gone") << true;
    }

    // The device is listed before it is unplugged or denied, so index 0 is still valid and the
    // failure comes from the open itself. That is why the message differs from the one for an
    // invalid index.
    void openRefusedByTheNode()
    {
        QFETCH(bool, unplugged);
        usbemu::Testbed testbed;
        usbemu::EmulatedDevice &device = testbed.addDevice(deviceWith(0x1000, 1));
        UsbHandler handler;
        handler.listDevices();
        QSignalSpy spy(&handler, &UsbHandler::errorOccurred);
        bool opened;
        if (unplugged) {
            device.unplug();
            opened = handler.openDevice(0);
        } else {
            // Kept in a named variable so that the returned object lives until the end of the
            // block, past the open attempt.
            const auto denied = device.denyAccess();
            opened = handler.openDevice(0);
        }
        QCOMPARE(opened, false);
        QCOMPARE(errors(spy), QStringList{QStringLiteral("Failed to open USB device.")});
        QCOMPARE(device.openHandles(), 0);
        QCOMPARE(handler.closeDevice(), false); // nothing was stored
    }

    // One capture spans the whole sequence, so the five lines are checked in order: a close with
    // nothing open, the listing, the open, the close that works, and a second close that again
    // finds nothing.
    void closeReportsOnTheConsoleOnly()
    {
        usbemu::Testbed testbed;
        usbemu::EmulatedDevice &device = testbed.addDevice(deviceWith(0x1000, 1));
        UsbHandler handler;
        QSignalSpy spy(&handler, &UsbHandler::errorOccurred);
        ConsoleCapture console;
        QCOMPARE(handler.closeDevice(), false); // before any open
        handler.listDevices();
        QVERIFY(handler.openDevice(0));
        QCOMPARE(device.openHandles(), 1);
        QCOMPARE(handler.closeDevice(), true);
        QCOMPARE(device.openHandles(), 0);
        QCOMPARE(handler.closeDevice(), false);
        QCOMPARE(console.stop(), (QStringList{QStringLiteral("无打开的设备"),
                                              QStringLiteral("Vendor ID: 0x1000, Product ID: 0x1"),
                                              QStringLiteral("open deviceindex 0 success"),
                                              QStringLiteral("设备关闭成功"),
                                              QStringLiteral("无打开的设备")}));
        QVERIFY(spy.isEmpty());
    }

    // Lists twice more while the handle is open. The count must stay at 1, and the final close
    // must still find the handle.
    void newListingLeavesTheDeviceOpen()
    {
        usbemu::Testbed testbed;
        usbemu::EmulatedDevice &device = testbed.addDevice(deviceWith(0x1000, 1));
        UsbHandler handler;
        handler.listDevices();
        QVERIFY(handler.openDevice(0));
        handler.listDevices();
        handler.listDevices();
        QCOMPARE(device.openHandles(), 1);
        QVERIFY(handler.closeDevice());
    }
};

USBWB_TEST_MAIN(UsbHandlerTest)
#include "tst_usb_handler.moc"
