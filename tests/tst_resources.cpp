// What the program holds stays bounded: listings, handles and a missing libusb
// context. The sanitizer build adds LeakSanitizer's verdict at exit.
#include "console.h"
#include "libusblog.h"
#include "testmain.h"
#include "usbhandler.h"
#include "workbench.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace testsupport;
using usbemu::deviceWith;

namespace {

size_t heapInUse()
{
    return mallinfo2().uordblks;
}

// While it lives, no new file descriptor can be had: libusb cannot create a context.
class NoFreeDescriptors
{
public:
    NoFreeDescriptors()
    {
        getrlimit(RLIMIT_NOFILE, &saved);
        const int lowestFree = dup(0);
        close(lowestFree);
        rlimit starved = saved;
        starved.rlim_cur = static_cast<rlim_t>(lowestFree);
        setrlimit(RLIMIT_NOFILE, &starved);
    }
    ~NoFreeDescriptors() { setrlimit(RLIMIT_NOFILE, &saved); }

private:
    rlimit saved{};
};

} // namespace

class ResourcesTest : public QObject
{
    Q_OBJECT

private slots:
    // What a cycle of clicks allocates, it gives back: the window's lists, the
    // handle, and the configuration descriptor that Open and Check each read
    // anew. Not the sends: the emulator, in this process, keeps every URB it
    // received (bench_memory measures them with the device in another process).
    void clicksHoldNothingPerCycle_data()
    {
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<int>("cycles");
        QTest::newRow("Refresh") << QStringList{QStringLiteral("Refresh")} << 1000;
        QTest::newRow("Refresh, Open, Check, Close")
            << QStringList{QStringLiteral("Refresh"), QStringLiteral("Open"), QStringLiteral("Check"),
                           QStringLiteral("Close")}
            << 200;
    }

    void clicksHoldNothingPerCycle()
    {
        QFETCH(QStringList, buttons);
        QFETCH(int, cycles);
        usbemu::Testbed testbed;
        for (int i = 0; i < 3; ++i)
            testbed.addDevice(deviceWith(0x1000, uint16_t(i)));
        // Eight interfaces of two settings each: a descriptor kept would weigh.
        std::vector<usbemu::AltSetting> settings{usbemu::vendorBulkInterface()};
        for (uint8_t i = 1; i < 8; ++i) {
            for (uint8_t setting = 0; setting < 2; ++setting)
                settings.push_back(usbemu::altSetting(i, setting, {usbemu::bulkIn(uint8_t(i + 2)), usbemu::bulkOut(uint8_t(i + 2))}));
        }
        testbed.addDevice(deviceWith(usbemu::kTestVendor, 0x0005, settings));
        LibusbLog libusb;
        {
            Workbench bench;
            ConsoleCapture quiet; // thousands of console lines are not worth reading
            const auto cycle = [&] {
                for (const QString &button : buttons) {
                    bench.click(button);
                    if (button == QLatin1String("Refresh"))
                        bench.pickDevice(usbemu::kTestVendor, 0x0005);
                }
            };
            for (int i = 0; i < cycles / 10; ++i)
                cycle();
            const size_t warm = heapInUse();
            for (int i = 0; i < cycles; ++i)
                cycle();
            const size_t grown = heapInUse() > warm ? heapInUse() - warm : 0;
            quiet.stop();
#ifndef __SANITIZE_ADDRESS__ // the sanitizer's allocator keeps no such count; LeakSanitizer judges there
            QVERIFY2(grown < 64 * 1024, qPrintable(QStringLiteral("%1 bytes more").arg(grown)));
#else
            Q_UNUSED(grown);
#endif
            QCOMPARE(bench.entries(QStringLiteral("devices")).size(), 4);
            QCOMPARE(bench.logPane(), QStringList()); // every click did what it should
        }
        // libusb names every device whose reference was never given back.
        QCOMPARE(libusb.complaints(), QStringList());
    }

    void secondOpenClosesTheFirstHandle()
    {
        usbemu::Testbed testbed;
        usbemu::EmulatedDevice &first = testbed.addDevice(deviceWith(0x1000, 1));
        usbemu::EmulatedDevice &second = testbed.addDevice(deviceWith(0x1000, 2));
        LibusbLog libusb;
        UsbHandler handler;
        handler.listDevices();
        QVERIFY(handler.openDevice(0));
        QVERIFY(handler.openDevice(0));
        QCOMPARE(first.openHandles() + second.openHandles(), 1);
        QVERIFY(handler.openDevice(1));
        QCOMPARE(first.openHandles() + second.openHandles(), 1);
        // A refused open keeps the handle that is open.
        {
            const auto firstDenied = first.denyAccess();
            const auto secondDenied = second.denyAccess();
            QVERIFY(!handler.openDevice(0));
        }
        QCOMPARE(first.openHandles() + second.openHandles(), 1);
        QVERIFY(handler.closeDevice());
        QCOMPARE(first.openHandles() + second.openHandles(), 0);
    }

    void withoutContextNothingReachesLibusb()
    {
        usbemu::Testbed testbed;
        testbed.addDevice(deviceWith(0x1000, 1));
        // A default context of libusb's own: the handler must never fall back on it.
        QCOMPARE(libusb_init(nullptr), 0);

        std::unique_ptr<Workbench> bench;
        {
            NoFreeDescriptors starve;
            bench = std::make_unique<Workbench>();
        }
        ConsoleCapture console;
        bench->click(QStringLiteral("Refresh"));
        bench->click(QStringLiteral("Refresh"));
        QVERIFY(console.stop().isEmpty());
        QVERIFY(bench->entries(QStringLiteral("devices")).isEmpty());
        const QStringList pane = bench->logPane();
        QCOMPARE(pane.size(), 2);
        for (const QString &line : pane)
            QVERIFY2(line.endsWith(QLatin1String("-->Failed to initialize libusb.")), qPrintable(line));
        bench.reset();

        // Destroying that handler ended no context: the default one still lists.
        libusb_device **list = nullptr;
        QCOMPARE(libusb_get_device_list(nullptr, &list), ssize_t(1));
        libusb_free_device_list(list, 1);
        libusb_exit(nullptr);
    }
};

USBWB_TEST_MAIN(ResourcesTest)
#include "tst_resources.moc"
