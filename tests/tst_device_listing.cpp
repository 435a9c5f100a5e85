// "Refresh": the device list box and the console lines it brings.
#include "console.h"
#include "libusbfailure.h"
#include "testmain.h"
#include "workbench.h"

#include <QComboBox>
#include <QSet>

using namespace testsupport;
using usbemu::deviceWith;

namespace {

using Ids = QList<QPair<int, int>>;

// Width 0 in base 16 means no zero padding and lowercase digits, so 0x0012 comes out as "0x12".
// This is the entry without its "N:" key, and the comma has no space after it.
QString entryText(uint16_t vendor, uint16_t product)
{
    return QStringLiteral("Vendor ID: 0x%1,Product ID: 0x%2").arg(vendor, 0, 16).arg(product, 0, 16);
}

// Differs from entryText only by the space after the comma, which listsEveryDevice strips again
// when it pairs console lines with entries.
QString consoleText(uint16_t vendor, uint16_t product)
{
    return QStringLiteral("Vendor ID: 0x%1, Product ID: 0x%2").arg(vendor, 0, 16).arg(product, 0, 16);
}

} // namespace

// Each test builds its own emulated devices first, then the window, and then drives the window
// through button clicks. Nothing carries over from one test to the next.
class DeviceListingTest : public QObject
{
    Q_OBJECT

private slots:
    void listsEveryDevice_data()
    {
        QTest::addColumn<Ids>("ids");
        // The empty row exercises the edge values: just the count line on the console, current
        // index -1 and an empty current text.
        QTest::newRow("no device") << Ids{};
        QTest::newRow("one device") << Ids{{0x0abc, 0x0012}};
        QTest::newRow("several devices")
            << Ids{{0x1d6b, 0x0002}, {0x046d, 0xc52b}, {0x0781, 0x5567}, {0x8087, 0x0a2b}};
    }

    void listsEveryDevice()
    {
        QFETCH(Ids, ids);
        usbemu::Testbed testbed;
        // Sets leave out the order, which libusb decides. They also merge duplicates, so the
        // identifier pairs within a row should stay distinct.
        QSet<QString> expectedTexts;
        QSet<QString> expectedConsole;
        for (const auto &id : ids) {
            testbed.addDevice(deviceWith(uint16_t(id.first), uint16_t(id.second)));
            expectedTexts.insert(entryText(uint16_t(id.first), uint16_t(id.second)));
            expectedConsole.insert(consoleText(uint16_t(id.first), uint16_t(id.second)));
        }
        Workbench bench;
        // Created after the window and just before the click, so that the exact line count below
        // covers the refresh alone.
        ConsoleCapture console;
        bench.click(QStringLiteral("Refresh"));
        const QStringList lines = console.stop();
        const QStringList entries = bench.entries(QStringLiteral("devices"));

        // Keys 0..n-1 in order; libusb's order of the devices is its own.
        QCOMPARE(entries.size(), ids.size());
        QSet<QString> texts;
        for (int i = 0; i < entries.size(); ++i) {
            // The key's own length is cut off below, so this also holds for keys of two digits,
            // such as "10:".
            const QString prefix = QString::number(i) + QLatin1Char(':');
            QVERIFY2(entries[i].startsWith(prefix), qPrintable(entries[i]));
            texts.insert(entries[i].mid(prefix.size()));
        }
        QCOMPARE(texts, expectedTexts);

        // One console line per device, in the order of the entries, then the count.
        QCOMPARE(lines.size(), ids.size() + 1);
        for (int i = 0; i < entries.size(); ++i) {
            QVERIFY(expectedConsole.contains(lines[i]));
            // Both sides lose all their spaces, giving for example
            // "VendorID:0xabc,ProductID:0x12". Only the first colon ends the key; the later ones
            // belong to the text. The exact spacing is covered by the set lookup above.
            QCOMPARE(QString(lines[i]).remove(QLatin1Char(' ')),
                     entries[i].mid(entries[i].indexOf(QLatin1Char(':')) + 1).remove(QLatin1Char(' ')));
        }
        QCOMPARE(lines.last(), QStringLiteral("list length is %1").arg(ids.size()));

        QCOMPARE(bench.list(QStringLiteral("devices"))->currentIndex(), ids.isEmpty() ? -1 : 0);
        // value(0) gives an empty string for an empty list, where entries[0] would be out of
        // range.
        QCOMPARE(bench.current(QStringLiteral("devices")), entries.value(0));
        QVERIFY(bench.logPane().isEmpty());
    }

    // Spells the texts out as literals, because listsEveryDevice builds its expectations with the
    // helpers above and would follow any change made to them.
    void displayTextHasNoLeadingZeros()
    {
        usbemu::Testbed testbed;
        testbed.addDevice(deviceWith(0x0abc, 0x0012));
        Workbench bench;
        ConsoleCapture console;
        bench.click(QStringLiteral("Refresh"));
        QCOMPARE(console.stop(), (QStringList{QStringLiteral("Vendor ID: 0xabc, Product ID: 0x12"),
                                              QStringLiteral("list length is 1")}));
        QCOMPARE(bench.entries(QStringLiteral("devices")),
                 QStringList{QStringLiteral("0:Vendor ID: 0xabc,Product ID: 0x12")});
    }

    void nothingListedAtStart()
    {
        usbemu::Testbed testbed;
        // The device is present before the window exists, so empty lists show that nothing is
        // listed without a click.
        testbed.addDevice(deviceWith(0x1234, 0x5678));
        Workbench bench;
        for (const char *which : {"devices", "interfaces", "endpoints"}) {
            QVERIFY(bench.entries(QLatin1String(which)).isEmpty());
            QCOMPARE(bench.list(QLatin1String(which))->currentIndex(), -1);
        }
    }

    void secondRefreshReplacesTheEntries()
    {
        usbemu::Testbed testbed;
        testbed.addDevice(deviceWith(0x1111, 0x0001));
        usbemu::EmulatedDevice &leaving = testbed.addDevice(deviceWith(0x2222, 0x0002));
        testbed.addDevice(deviceWith(0x3333, 0x0003));
        Workbench bench;
        bench.click(QStringLiteral("Refresh"));
        QCOMPARE(bench.entries(QStringLiteral("devices")).size(), 3);
        // Selects the last of three entries. Index 2 no longer exists after the unplugging, and
        // the refresh is expected to select entry 0.
        bench.pick(QStringLiteral("devices"), 2);

        leaving.unplug();
        bench.click(QStringLiteral("Refresh"));
        const QStringList entries = bench.entries(QStringLiteral("devices"));
        QCOMPARE(entries.size(), 2);
        // Keys are numbered afresh: whichever position the unplugged device had, the two that
        // remain get 0 and 1.
        QVERIFY(entries[0].startsWith(QLatin1String("0:")));
        QVERIFY(entries[1].startsWith(QLatin1String("1:")));
        QVERIFY(!entries.join(QString()).contains(QLatin1String("0x2222")));
        QCOMPARE(bench.list(QStringLiteral("devices"))->currentIndex(), 0);
    }

    // A listing that fails says so, leaves the list box as it was, and no
    // entry of it reaches a device until a later listing succeeds.
    void failedListingKeepsTheEntries()
    {
        usbemu::Testbed testbed;
        testbed.addDevice(deviceWith(0x1111, 0x0001));
        testbed.addDevice(deviceWith(0x2222, 0x0002));
        Workbench bench;
        bench.click(QStringLiteral("Refresh"));
        const QStringList listed = bench.entries(QStringLiteral("devices"));
        QCOMPARE(listed.size(), 2);
        {
            // The inner scope confines the failure to one click, since the last Refresh of this
            // test needs a working listing. The count of 1 proves that the click did run into it.
            LibusbFailure failure(LibusbFailure::Call::GetDeviceList);
            ConsoleCapture console;
            bench.click(QStringLiteral("Refresh"));
            QCOMPARE(console.stop(), QStringList());
            QCOMPARE(failure.failedCalls(), 1);
        }
        QCOMPARE(bench.entries(QStringLiteral("devices")), listed);
        QCOMPARE(bench.logMessages(), QStringList{QStringLiteral("Failed to get USB device list.")});

        // Entry 0 is still shown and its index is still passed on, yet opening is refused. The
        // pane accumulates, so the listing's message stays ahead of the two new ones.
        ConsoleCapture console;
        bench.click(QStringLiteral("Open"));
        QCOMPARE(console.stop(), QStringList{QStringLiteral("try to open device,index is 0")});
        QCOMPARE(bench.logMessages(), (QStringList{QStringLiteral("Failed to get USB device list."),
                                                   QStringLiteral("Invalid device index."),
                                                   QStringLiteral("无效的设备索引")}));
        for (const auto &device : testbed.devices())
            QCOMPARE(device->openHandles(), 0);

        bench.click(QStringLiteral("Refresh"));
        bench.click(QStringLiteral("Open"));
        // Still the three earlier messages: neither the successful listing nor the opening adds
        // one.
        QCOMPARE(bench.logMessages().size(), 3);
        // Summed because libusb's order decides which of the two devices is entry 0; exactly one
        // of them must be open.
        QCOMPARE(testbed.devices()[0]->openHandles() + testbed.devices()[1]->openHandles(), 1);
    }
};

USBWB_TEST_MAIN(DeviceListingTest)
#include "tst_device_listing.moc"
