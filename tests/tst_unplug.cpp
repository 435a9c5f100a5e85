// The device pulled out at every step of a session, and another one plugged in
// at the same address: every click either reports a failure or works on the
// device that is there now, and nothing ever reaches a device node of the host.
#include "console.h"
#include "libusblog.h"
#include "opened.h"
#include "outcome.h"
#include "qtmessages.h"
#include "testmain.h"
#include "watchdog.h"
#include "workbench.h"

using namespace testsupport;
using namespace usbemu;

namespace {

enum class Step { Refresh,
                  Open,
                  Check,
                  Control,
                  BulkOut,
                  BulkIn,
                  AsyncOut,
                  AsyncIn,
                  Close };

// What one click showed: new log pane messages, console lines and Qt debug messages.
struct Seen {
    QStringList pane;
    QStringList console;
    QStringList debug;
};

} // namespace

Q_DECLARE_METATYPE(Step)

class UnplugTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The emulator's buses are ones the host does not have, so an open that
        // missed the testbed would find no node instead of a real device.
        Testbed testbed;
        const EmulatedDevice &device = testbed.addDevice(bulkDevice(1));
        QVERIFY(device.bus() >= 200);
        QVERIFY2(!hostHasBus(device.bus()), device.devnode().c_str());
    }

    void unplugAtEveryStep_data()
    {
        QTest::addColumn<Step>("step");
        // true: while that step's transfer waits for the device; false: right after the step.
        QTest::addColumn<bool>("during");
        QTest::newRow("after Refresh") << Step::Refresh << false;
        QTest::newRow("after Open") << Step::Open << false;
        QTest::newRow("after Check") << Step::Check << false;
        QTest::newRow("during control") << Step::Control << true;
        QTest::newRow("during bulk OUT") << Step::BulkOut << true;
        QTest::newRow("during bulk IN") << Step::BulkIn << true;
        QTest::newRow("during async OUT") << Step::AsyncOut << true;
        QTest::newRow("during async IN") << Step::AsyncIn << true;
        QTest::newRow("after Close") << Step::Close << false;
    }

    // One session, every step in turn, with the device pulled out at one of
    // them; each step is compared with what it shows with the device there,
    // or gone.
    void unplugAtEveryStep()
    {
        QFETCH(Step, step);
        QFETCH(bool, during);
        const Bytes descriptor = deviceDescriptor(bulkDevice(1));
        const QString entry = QStringLiteral("0:Vendor ID: 0x1209,Product ID: 0x1");

        Testbed testbed;
        EmulatedDevice &device = testbed.addDevice(bulkDevice(1));
        LibusbLog libusb;
        auto bench = std::make_unique<Workbench>();
        bool gone = false;
        bool handle = false;     // the program holds a handle, on the device or on its remains
        bool interfaces = false; // the interface list has entries
        size_t sent = 0;         // URBs the device took on its OUT endpoint

        const auto click = [&](Step s) {
            const bool pulledNow = during && s == step;
            const uint8_t endpoint = s == Step::Control                      ? 0x00
                                   : s == Step::BulkIn || s == Step::AsyncIn ? 0x81
                                                                             : 0x02;
            if (pulledNow) {
                device.setReply(endpoint, Reply::Never);
                device.unplugOnUrb(endpoint);
            } else if (endpoint == 0x81 && !gone) {
                device.queueIn(0x81, {0x5a});
            }
            if (s == Step::BulkOut || s == Step::BulkIn || s == Step::AsyncOut || s == Step::AsyncIn) {
                bench->pickContaining(QStringLiteral("endpoints"), QStringLiteral("Endpoint 0x%1").arg(endpoint, 2, 16, QLatin1Char('0')));
                bench->type(QStringLiteral("7"));
            }
            const int paneBefore = bench->logMessages().size();
            QtMessages qt;
            ConsoleCapture console;
            switch (s) {
            case Step::Refresh:
                bench->click(QStringLiteral("Refresh"));
                break;
            case Step::Open:
                bench->click(QStringLiteral("Open"));
                break;
            case Step::Check:
                bench->click(QStringLiteral("Check"));
                break;
            case Step::Control:
                bench->click(QStringLiteral("Send ViaControlTrans"));
                break;
            case Step::BulkOut:
            case Step::BulkIn:
                bench->click(kBulk);
                break;
            case Step::AsyncOut:
            case Step::AsyncIn:
                bench->click(kAsync);
                break;
            case Step::Close:
                bench->click(QStringLiteral("Close"));
                break;
            }
            return Seen{bench->logMessages().mid(paneBefore), console.stop(), qt.debug()};
        };

        const QList<Step> session{Step::Refresh, Step::Open, Step::Check, Step::Control, Step::BulkOut,
                                  Step::BulkIn, Step::AsyncOut, Step::AsyncIn, Step::Close, Step::Refresh,
                                  Step::Open};
        for (int i = 0; i < session.size(); ++i) {
            const Step s = session[i];
            const bool listed = !bench->entries(QStringLiteral("devices")).isEmpty();
            const bool pulledNow = during && s == step;
            const bool there = !gone && !pulledNow;
            const Seen seen = click(s);
            if (pulledNow) {
                USBWB_WAIT(device.unplugged(), "the unplug of the device once it took the step's URB");
                gone = true;
            }
            Seen expected;
            // The device takes the step's URB, and then is pulled out, or answers.
            const bool accepted = there || pulledNow;
            const Fate fate = pulledNow ? Fate::PulledOut : Fate::Answered;
            switch (s) {
            case Step::Refresh:
                expected.console = there ? QStringList{QStringLiteral("Vendor ID: 0x1209, Product ID: 0x1"), QStringLiteral("list length is 1")}
                                         : QStringList{QStringLiteral("list length is 0")};
                QCOMPARE(bench->entries(QStringLiteral("devices")), there ? QStringList{entry} : QStringList());
                break;
            case Step::Open:
                if (!listed) {
                    expected.pane = QStringList{QStringLiteral("Invalid device index."), QStringLiteral("无效的设备索引")};
                    expected.console = QStringList{QStringLiteral("try to open device,index is -1")};
                } else if (there) {
                    expected.console = QStringList{QStringLiteral("open deviceindex 0 success"), QStringLiteral("try to open device,index is 0"),
                                                   QStringLiteral("接口总数: 1"), QStringLiteral("list length is 1")};
                    handle = interfaces = true;
                } else {
                    expected.pane = QStringList{QStringLiteral("Failed to open USB device."), QStringLiteral("获取配置描述符失败")};
                    expected.console = QStringList{QStringLiteral("try to open device,index is 0")};
                }
                break;
            case Step::Check:
                expected.console = QStringList{QStringLiteral("devivceIdx is 0,interfaceiIdx is %1").arg(interfaces ? 0 : -1)};
                if (there)
                    expected.console.append(QStringLiteral("list length is 2"));
                else
                    expected.debug = QStringList{QStringLiteral("获取配置描述符失败")};
                break;
            case Step::Control: {
                const Outcome o = controlOutcome(handle, there ? std::optional<Bytes>(descriptor) : std::nullopt);
                expected.console = o.console;
                expected.pane = o.pane;
                break;
            }
            case Step::BulkOut:
            case Step::BulkIn:
            case Step::AsyncOut:
            case Step::AsyncIn: {
                const bool async = s == Step::AsyncOut || s == Step::AsyncIn;
                const uint8_t address = s == Step::BulkIn || s == Step::AsyncIn ? 0x81 : 0x02;
                const Outcome o = sendOutcome(async ? kAsync : kBulk, address, handle, accepted, fate);
                expected.console = o.console;
                expected.pane = o.pane;
                sent += handle && accepted && address == 0x02;
                break;
            }
            case Step::Close:
                expected.console = closeOutcome(handle).console;
                handle = false;
                break;
            }
            const auto differ = [i](const char *channel, const QStringList &got, const QStringList &want) {
                return QStringLiteral("step %1, %2: got [%3], expected [%4]")
                    .arg(i + 1)
                    .arg(QLatin1String(channel), got.join(QLatin1String(" | ")), want.join(QLatin1String(" | ")))
                    .toUtf8();
            };
            QVERIFY2(seen.pane == expected.pane, differ("log pane", seen.pane, expected.pane).constData());
            QVERIFY2(seen.console == expected.console, differ("console", seen.console, expected.console).constData());
            QVERIFY2(seen.debug == expected.debug, differ("Qt debug", seen.debug, expected.debug).constData());
            QCOMPARE(hostDeviceNodesOpen(), 0);

            if (!during && s == step && !gone) {
                device.unplug();
                gone = true;
            }
        }

        // Whatever reached the device before it went is all that it took.
        std::vector<Urb> taken;
        for (const Urb &urb : device.urbsTo(0x02)) {
            if (!urb.refused)
                taken.push_back(urb);
        }
        QCOMPARE(taken.size(), sent);
        for (const Urb &urb : taken)
            QCOMPARE(urb.data, Bytes{0x07});
        bench.reset();
        QCOMPARE(device.openHandles(), 0);
        QCOMPARE(device.pendingUrbs(), 0);
        QCOMPARE(libusb.unexplained(LibusbLog::Refusals::NotExpected), QStringList());
        QCOMPARE(hostDeviceNodesOpen(), 0);
    }

    // Another device at the same bus and address while the program still holds
    // a handle on the first: the old handle fails, the new device gets nothing
    // until it is listed and opened, and then works.
    void backAtTheSameAddressWhileOpen()
    {
        Testbed testbed;
        EmulatedDevice &first = testbed.addDevice(bulkDevice(1));
        LibusbLog libusb;
        Workbench bench;
        bench.click(QStringLiteral("Refresh"));
        bench.click(QStringLiteral("Open"));
        bench.click(QStringLiteral("Check"));
        first.unplug();
        EmulatedDevice &second = testbed.addDevice(bulkDevice(2), DeviceOptions{first.bus(), first.address()});
        QCOMPARE(second.devnode(), first.devnode());

        bench.pickContaining(QStringLiteral("endpoints"), QStringLiteral("Endpoint 0x02"));
        bench.type(QStringLiteral("7"));
        ConsoleCapture stale;
        bench.click(kBulk);
        bench.click(kAsync);
        QVERIFY(stale.stop().isEmpty());
        QCOMPARE(bench.logMessages(), (QStringList{QStringLiteral("Bulk transfer failed."), QStringLiteral("Failed to submit async transfer.")}));
        QVERIFY(second.urbs().empty());
        QCOMPARE(first.openHandles(), 1);
        QCOMPARE(second.openHandles(), 0);

        // libusb learnt of the removal and of the new device from their uevents.
        bench.click(QStringLiteral("Refresh"));
        QCOMPARE(bench.entries(QStringLiteral("devices")), QStringList{QStringLiteral("0:Vendor ID: 0x1209,Product ID: 0x2")});
        ConsoleCapture reopen;
        bench.click(QStringLiteral("Open"));
        QCOMPARE(reopen.stop().first(), QStringLiteral("open deviceindex 0 success"));
        QCOMPARE(first.openHandles(), 0);
        QCOMPARE(second.openHandles(), 1);

        bench.click(QStringLiteral("Check"));
        bench.pickContaining(QStringLiteral("endpoints"), QStringLiteral("Endpoint 0x02"));
        bench.type(QStringLiteral("9"));
        second.queueIn(0x81, {0x11, 0x22});
        ConsoleCapture works;
        bench.click(kBulk);
        bench.click(kAsync);
        bench.pickContaining(QStringLiteral("endpoints"), QStringLiteral("Endpoint 0x81"));
        bench.type(QStringLiteral("12"));
        bench.click(kBulk);
        QCOMPARE(works.stop(), (QStringList{QStringLiteral("Send endPoint 0x2 via BulkTransfer success."),
                                            QStringLiteral("Async Transfer completed successfully."),
                                            QStringLiteral("Send endPoint 0x2 via AsyncTransfer success."),
                                            QStringLiteral("Send endPoint 0x81 via BulkTransfer success.")}));
        const std::vector<Urb> out = second.urbsTo(0x02);
        QCOMPARE(out.size(), size_t(2));
        QCOMPARE(out[0].data, Bytes{0x09});
        QCOMPARE(out[1].data, Bytes{0x09});
        QCOMPARE(second.urbsTo(0x81).size(), size_t(1));
        QCOMPARE(second.pendingUrbs(), 0);

        // The re-added node blocks libusb as the first one did: a transfer the
        // device does not answer stays pending until it does.
        second.setReply(0x02, Reply::Never);
        bench.pickContaining(QStringLiteral("endpoints"), QStringLiteral("Endpoint 0x02"));
        bench.type(QStringLiteral("3"));
        ConsoleCapture waits;
        second.answerLater(0x02, std::chrono::milliseconds(100));
        bench.click(kBulk);
        QCOMPARE(waits.stop(), QStringList{QStringLiteral("Send endPoint 0x2 via BulkTransfer success.")});
        QCOMPARE(second.urbsTo(0x02).back().data, Bytes{0x03});

        ConsoleCapture close;
        bench.click(QStringLiteral("Close"));
        QCOMPARE(close.stop(), QStringList{QStringLiteral("设备关闭成功")});
        QCOMPARE(second.openHandles(), 0);
        QCOMPARE(bench.logMessages().size(), 2); // nothing since the stale handle's two failures
        QCOMPARE(libusb.unexplained(LibusbLog::Refusals::NotExpected), QStringList());
        QCOMPARE(hostDeviceNodesOpen(), 0);
    }

    // "Open" on the entry of a listing made before the device went: libusb
    // either knows that device is gone, or opens what is at its address now.
    void backAtTheSameAddressBeforeOpen()
    {
        Testbed testbed;
        EmulatedDevice &first = testbed.addDevice(bulkDevice(1));
        LibusbLog libusb;
        Workbench bench;
        bench.click(QStringLiteral("Refresh"));
        first.unplug();
        EmulatedDevice &second = testbed.addDevice(bulkDevice(2), DeviceOptions{first.bus(), first.address()});

        ConsoleCapture console;
        bench.click(QStringLiteral("Open"));
        const QStringList lines = console.stop();
        if (lines.first() == QLatin1String("open deviceindex 0 success")) {
            QVERIFY(bench.logMessages().isEmpty());
            QCOMPARE(second.openHandles(), 1);
        } else {
            QCOMPARE(bench.logMessages(), QStringList{QStringLiteral("Failed to open USB device.")});
            QCOMPARE(second.openHandles(), 0);
        }
        QCOMPARE(first.openHandles(), 0);
        QCOMPARE(lines.mid(lines.size() - 3), (QStringList{QStringLiteral("try to open device,index is 0"),
                                                           QStringLiteral("接口总数: 1"), QStringLiteral("list length is 1")}));

        // Once listed anew, it is the new device that opens.
        bench.click(QStringLiteral("Refresh"));
        QCOMPARE(bench.entries(QStringLiteral("devices")), QStringList{QStringLiteral("0:Vendor ID: 0x1209,Product ID: 0x2")});
        ConsoleCapture reopen;
        bench.click(QStringLiteral("Open"));
        QCOMPARE(reopen.stop().first(), QStringLiteral("open deviceindex 0 success"));
        QCOMPARE(second.openHandles(), 1);
        bench.click(QStringLiteral("Close"));
        QCOMPARE(second.openHandles(), 0);
        QVERIFY(first.urbs().empty());
        QCOMPARE(libusb.unexplained(LibusbLog::Refusals::NotExpected), QStringList());
        QCOMPARE(hostDeviceNodesOpen(), 0);
    }
};

USBWB_TEST_MAIN(UnplugTest)
#include "tst_unplug.moc"
