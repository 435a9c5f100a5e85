// "Open", "Close" and "Check": what each click reports, on every channel,
// when things go right and when they go wrong.
#include "console.h"
#include "qtmessages.h"
#include "testmain.h"
#include "workbench.h"

#include <QComboBox>

using namespace testsupport;
using namespace usbemu;

namespace {

// One mass storage interface per device is what the tests count on: "Open" then lists a single
// interface, and 0 is the only interface key in range. The product number keeps two devices apart.
Device storage(uint16_t product)
{
    return deviceWith(0x0781, product, {massStorageInterface()});
}

} // namespace

// Each test clicks the window's buttons against emulated devices and compares what comes out on
// the console, in the log pane or as Qt debug messages. The testbed is declared before the
// workbench, so the window is destroyed first, while the emulated devices still exist.
class DeviceActionsTest : public QObject
{
    Q_OBJECT

private slots:
    // A null entry stands for a list with nothing in it, for which the key is -1.
    void keyReadBackFromTheEntry_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("key");
        // The rule's every case is in tst_user_text.
        QTest::newRow("empty list") << QString() << -1;
        QTest::newRow("12:x") << QStringLiteral("12:x") << 12;
    }

    void keyReadBackFromTheEntry()
    {
        QFETCH(QString, entry);
        QFETCH(int, key);
        Testbed testbed;
        Workbench bench;
        // The test is for null, so the first row leaves the device list without an item. No device
        // is plugged in either: the key is printed before "Open" can fail on it.
        if (!entry.isNull())
            bench.list(QStringLiteral("devices"))->addItem(entry);
        ConsoleCapture console;
        bench.click(QStringLiteral("Open"));
        QCOMPARE(console.stop(), QStringList{QStringLiteral("try to open device,index is %1").arg(key)});

        // The interface list gets an item in both rows. In the first it has empty text, so -1 is
        // expected from an entry without a key as well as from an empty list.
        bench.list(QStringLiteral("interfaces"))->addItem(entry.isNull() ? QString() : entry);
        ConsoleCapture check;
        bench.click(QStringLiteral("Check"));
        // arg() replaces both places of %1, so the row "12:x" expects 12 for the device and 12 for
        // the interface.
        QCOMPARE(check.stop(), QStringList{QStringLiteral("devivceIdx is %1,interfaceiIdx is %1").arg(key)});
    }

    // The device is plugged in but "Refresh" is never clicked, so the window has no entry for it
    // and the index is -1.
    void openWithAnEmptyDeviceList()
    {
        Testbed testbed;
        testbed.addDevice(storage(1));
        Workbench bench;
        QtMessages qt;
        ConsoleCapture console;
        bench.click(QStringLiteral("Open"));
        QCOMPARE(console.stop(), QStringList{QStringLiteral("try to open device,index is -1")});
        // Opening and then listing the interfaces each report the bad index, in that order, and
        // both reports go to the pane.
        QCOMPARE(bench.logMessages(), (QStringList{QStringLiteral("Invalid device index."), QStringLiteral("无效的设备索引")}));
        QVERIFY(bench.entries(QStringLiteral("interfaces")).isEmpty());
        QVERIFY(qt.debug().isEmpty());
    }

    void openRefusedStillListsTheInterfaces()
    {
        Testbed testbed;
        EmulatedDevice &device = testbed.addDevice(storage(1));
        Workbench bench;
        bench.click(QStringLiteral("Refresh"));
        ConsoleCapture console;
        {
            // Held in a named variable to last through the click; an unnamed result would be gone
            // at the end of its own statement.
            const auto denied = device.denyAccess();
            bench.click(QStringLiteral("Open"));
        }
        // Listing the interfaces needs no open handle: the one interface is counted and listed
        // although the open failed.
        QCOMPARE(console.stop(), (QStringList{QStringLiteral("try to open device,index is 0"),
                                              QStringLiteral("接口总数: 1"), QStringLiteral("list length is 1")}));
        QCOMPARE(bench.logMessages(), QStringList{QStringLiteral("Failed to open USB device.")});
        QCOMPARE(bench.entries(QStringLiteral("interfaces")).size(), 1);
        QCOMPARE(device.openHandles(), 0);
    }

    void openTwiceKeepsOneHandle()
    {
        Testbed testbed;
        EmulatedDevice &device = testbed.addDevice(storage(1));
        Workbench bench;
        bench.click(QStringLiteral("Refresh"));
        ConsoleCapture console;
        bench.click(QStringLiteral("Open"));
        bench.click(QStringLiteral("Open"));
        // The second "Open" lists the interfaces again, hence two such lines, yet adds no handle.
        // A single "Close" must then bring the count from 1 to 0, which a leaked handle would
        // prevent.
        QCOMPARE(console.stop().count(QStringLiteral("list length is 1")), 2);
        QCOMPARE(device.openHandles(), 1);
        ConsoleCapture close;
        bench.click(QStringLiteral("Close"));
        QCOMPARE(close.stop(), QStringList{QStringLiteral("设备关闭成功")});
        QCOMPARE(device.openHandles(), 0);
    }

    void closeReportsOnlyOnTheConsole()
    {
        Testbed testbed;
        testbed.addDevice(storage(1));
        Workbench bench;
        ConsoleCapture none;
        bench.click(QStringLiteral("Close"));
        // Nothing has been opened yet; the second of the two later clicks on "Close" must give
        // this same answer.
        QCOMPARE(none.stop(), QStringList{QStringLiteral("无打开的设备")});

        bench.click(QStringLiteral("Refresh"));
        bench.click(QStringLiteral("Open"));
        bench.click(QStringLiteral("Check"));
        const QStringList interfaces = bench.entries(QStringLiteral("interfaces"));
        const QStringList endpoints = bench.entries(QStringLiteral("endpoints"));
        ConsoleCapture close;
        bench.click(QStringLiteral("Close"));
        bench.click(QStringLiteral("Close"));
        QCOMPARE(close.stop(), (QStringList{QStringLiteral("设备关闭成功"), QStringLiteral("无打开的设备")}));
        // Closing leaves both lists as they were, and the pane has stayed empty since the window
        // came up.
        QCOMPARE(bench.entries(QStringLiteral("interfaces")), interfaces);
        QCOMPARE(bench.entries(QStringLiteral("endpoints")), endpoints);
        QVERIFY(bench.logPane().isEmpty());

        // A closed device still has its endpoints listed.
        bench.list(QStringLiteral("endpoints"))->clear();
        // The list was emptied first, so the entries compared next come from this click and are
        // not left over from the "Check" before closing.
        bench.click(QStringLiteral("Check"));
        QCOMPARE(bench.entries(QStringLiteral("endpoints")), endpoints);
    }

    void checkFailuresGoToQtDebugOnly_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("console");
        QTest::addColumn<QString>("debug");
        // Both keys are -1 here, but only the device index is reported: it is checked first, and
        // the failure ends the check.
        QTest::newRow("both lists empty") << QStringLiteral("none") << QStringLiteral("devivceIdx is -1,interfaceiIdx is -1")
                                          << QStringLiteral("无效的设备索引");
        QTest::newRow("before Open") << QStringLiteral("listed") << QStringLiteral("devivceIdx is 0,interfaceiIdx is -1")
                                     << QStringLiteral("无效的接口编号");
        QTest::newRow("interface key out of range") << QStringLiteral("other device")
                                                    << QStringLiteral("devivceIdx is 0,interfaceiIdx is 1")
                                                    << QStringLiteral("无效的接口编号");
    }

    void checkFailuresGoToQtDebugOnly()
    {
        QFETCH(QString, situation);
        QFETCH(QString, console);
        QFETCH(QString, debug);
        Testbed testbed;
        testbed.addDevice(storage(1));
        Workbench bench;
        // "Refresh" alone fills the device list, so the device key is 0 while the interface list
        // stays empty and gives -1.
        if (situation != QLatin1String("none"))
            bench.click(QStringLiteral("Refresh"));
        if (situation == QLatin1String("other device")) {
            // The interface list of a two-interface device, then "Check" on a one-interface device.
            bench.list(QStringLiteral("interfaces"))->addItems({QStringLiteral("0:a"), QStringLiteral("1:b")});
            // Picks "1:b", so the key is 1, one past the only interface of the device.
            bench.pick(QStringLiteral("interfaces"), 1);
        }
        // Starts after the setup, so that only messages from "Check" are counted. The total of one
        // below also rules out a warning or other kind of message beside the debug one.
        QtMessages qt;
        ConsoleCapture capture;
        bench.click(QStringLiteral("Check"));
        QCOMPARE(capture.stop(), QStringList{console});
        QCOMPARE(qt.debug(), QStringList{debug});
        QCOMPARE(qt.all().size(), 1);
        QVERIFY(bench.entries(QStringLiteral("endpoints")).isEmpty());
        QVERIFY(bench.logPane().isEmpty());
    }

    void unpluggedAfterRefresh()
    {
        Testbed testbed;
        EmulatedDevice &device = testbed.addDevice(storage(1));
        Workbench bench;
        bench.click(QStringLiteral("Refresh"));
        device.unplug();
        bench.click(QStringLiteral("Open"));
        // The stale entry still gives a valid index, so the failures are those of the missing
        // device, not of the index.
        QCOMPARE(bench.logMessages(), (QStringList{QStringLiteral("Failed to open USB device."),
                                                   QStringLiteral("获取配置描述符失败")}));
        QVERIFY(bench.entries(QStringLiteral("interfaces")).isEmpty());
        QtMessages qt;
        // The failed "Open" listed nothing, so an entry with key 0 is put in by hand for "Check"
        // to read. The same text that "Open" wrote to the pane now arrives as a Qt debug message.
        bench.list(QStringLiteral("interfaces"))->addItem(QStringLiteral("0:stale"));
        bench.click(QStringLiteral("Check"));
        QCOMPARE(qt.debug(), QStringList{QStringLiteral("获取配置描述符失败")});

        // The next listing no longer shows it, and its old index is gone.
        bench.click(QStringLiteral("Refresh"));
        QVERIFY(bench.entries(QStringLiteral("devices")).isEmpty());
    }

    // "Check" and a second "Open" on the vanished device may fail, but must not lose track of the
    // handle: "Close" still finds it, reports success and leaves none open.
    void unpluggedWhileOpen()
    {
        Testbed testbed;
        EmulatedDevice &device = testbed.addDevice(storage(1));
        Workbench bench;
        bench.click(QStringLiteral("Refresh"));
        bench.click(QStringLiteral("Open"));
        device.unplug();
        bench.click(QStringLiteral("Check"));
        bench.click(QStringLiteral("Open"));
        ConsoleCapture console;
        bench.click(QStringLiteral("Close"));
        QCOMPARE(console.stop(), QStringList{QStringLiteral("设备关闭成功")});
        QCOMPARE(device.openHandles(), 0);
    }

    // The lists are filled from the device before the second "Refresh", so a refresh that cleared
    // or rebuilt them would show up as a difference.
    void refreshLeavesTheOtherListsAlone()
    {
        Testbed testbed;
        testbed.addDevice(storage(1));
        testbed.addDevice(storage(2));
        Workbench bench;
        bench.click(QStringLiteral("Refresh"));
        bench.click(QStringLiteral("Open"));
        bench.click(QStringLiteral("Check"));
        const QStringList interfaces = bench.entries(QStringLiteral("interfaces"));
        const QStringList endpoints = bench.entries(QStringLiteral("endpoints"));
        bench.click(QStringLiteral("Refresh"));
        QCOMPARE(bench.entries(QStringLiteral("interfaces")), interfaces);
        QCOMPARE(bench.entries(QStringLiteral("endpoints")), endpoints);
    }
};

USBWB_TEST_MAIN(DeviceActionsTest)
#include "tst_device_actions.moc"
