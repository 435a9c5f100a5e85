// "Open" lists a device's interfaces, "Check" the endpoints of one interface:
// what the two list boxes show for configurations of every shape.
#include "console.h"
#include "qtmessages.h"
#include "testmain.h"
#include "workbench.h"

using namespace testsupport;
using namespace usbemu;

// The tests put devices into a testbed, build the window afterwards and go through Refresh, Open
// and Check. The number before the first colon of an entry is its position in the list, which the
// program reads back to know what was chosen, so the expected entries include it.
class ConfigurationBrowsingTest : public QObject
{
    Q_OBJECT

private slots:
    void massStorageInterfaceAndEndpoints()
    {
        Testbed testbed;
        testbed.addDevice(deviceWith(0x0781, 0x5567, {massStorageInterface()}));
        // Declared after the testbed and therefore destroyed before it: the window goes away while
        // the devices still exist.
        Workbench bench;
        bench.click(QStringLiteral("Refresh"));

        // Capturing starts after Refresh, so that only the lines of Open are compared. The third
        // of them gives the total number of interfaces.
        ConsoleCapture open;
        bench.click(QStringLiteral("Open"));
        QCOMPARE(open.stop(), (QStringList{QStringLiteral("open deviceindex 0 success"),
                                           QStringLiteral("try to open device,index is 0"),
                                           QStringLiteral("接口总数: 1"),
                                           QStringLiteral("list length is 1")}));
        // The numbers are decimal: class 8 is mass storage, and protocol 80 is 0x50, its bulk-only
        // transport.
        QCOMPARE(bench.entries(QStringLiteral("interfaces")),
                 QStringList{QStringLiteral("0:Interface #[0]: 0, Class: 8, SubClass: 6, Protocol: 80")});
        QVERIFY(bench.entries(QStringLiteral("endpoints")).isEmpty()); // "Open" leaves them alone

        ConsoleCapture check;
        bench.click(QStringLiteral("Check"));
        QCOMPARE(check.stop(), (QStringList{QStringLiteral("devivceIdx is 0,interfaceiIdx is 0"),
                                            QStringLiteral("list length is 2")}));
        QCOMPARE(bench.entries(QStringLiteral("endpoints")),
                 (QStringList{QStringLiteral("0:Endpoint 0x81 (IN, Bulk), MaxPacketSize: 512"),
                              QStringLiteral("1:Endpoint 0x02 (OUT, Bulk), MaxPacketSize: 512")}));
        QVERIFY(bench.logPane().isEmpty());
    }

    void alternateSettings()
    {
        Testbed testbed;
        // Interface 0 has two settings with different endpoints, interface 1 two settings with
        // none. The last three arguments are class, subclass and protocol; left out, they show as
        // 255, 0 and 0.
        testbed.addDevice(deviceWith(0x1000, 0x0001,
                                     {altSetting(0, 0, {bulkIn(1), bulkOut(2)}),
                                      altSetting(0, 1, {bulkIn(3)}),
                                      altSetting(1, 0, {}, 1, 2, 0),
                                      altSetting(1, 1, {}, 1, 2, 0)}));
        Workbench bench;
        bench.click(QStringLiteral("Refresh"));
        bench.click(QStringLiteral("Open"));
        const QString setting0 = QStringLiteral("Interface #[0]: 0, Class: 255, SubClass: 0, Protocol: 0");
        const QString setting1 = QStringLiteral("Interface #[1]: 1, Class: 1, SubClass: 2, Protocol: 0");
        // An interface gets one entry however many settings it has, with the text repeated once
        // per setting. The alternate number is not part of the text, so both halves are equal.
        QCOMPARE(bench.entries(QStringLiteral("interfaces")),
                 (QStringList{QStringLiteral("0:") + setting0 + setting0, QStringLiteral("1:") + setting1 + setting1}));

        // Both settings write into one map: 0x83 of setting 1 replaces 0x81 at position 0.
        bench.click(QStringLiteral("Check"));
        // Setting 1 has a single endpoint and so overwrites position 0 alone; 0x02 at position 1
        // is still the one from setting 0.
        QCOMPARE(bench.entries(QStringLiteral("endpoints")),
                 (QStringList{QStringLiteral("0:Endpoint 0x83 (IN, Bulk), MaxPacketSize: 512"),
                              QStringLiteral("1:Endpoint 0x02 (OUT, Bulk), MaxPacketSize: 512")}));

        // Settings without endpoints empty the list.
        bench.pick(QStringLiteral("interfaces"), 1);
        // The list holds two endpoints at this point, so finding it empty afterwards shows that
        // Check cleared it.
        ConsoleCapture console;
        bench.click(QStringLiteral("Check"));
        QCOMPARE(console.stop(), (QStringList{QStringLiteral("devivceIdx is 0,interfaceiIdx is 1"),
                                              QStringLiteral("list length is 0")}));
        QVERIFY(bench.entries(QStringLiteral("endpoints")).isEmpty());
        QCOMPARE(bench.current(QStringLiteral("endpoints")), QString());
    }

    void everyEndpointType()
    {
        Testbed testbed;
        // Only the low two bits of the attributes give the transfer type: 0x0d is binary 1101,
        // whose 01 means isochronous, and the 0x30 added to Interrupt must change nothing. The
        // packet size is shown as the raw field, 0x1400 = 5120, although its low eleven bits alone
        // would be 1024.
        testbed.addDevice(deviceWith(0x1000, 0x0002,
                                     {altSetting(0, 0,
                                                 {Endpoint{0x01, Interrupt, 64},
                                                  Endpoint{0x83, 0x0d, 0x1400},
                                                  Endpoint{0x8a, Bulk, 512},
                                                  Endpoint{0x04, Control, 8},
                                                  Endpoint{0x85, Interrupt | 0x30, 1024}})}));
        Workbench bench;
        bench.click(QStringLiteral("Refresh"));
        bench.click(QStringLiteral("Open"));
        bench.click(QStringLiteral("Check"));
        QCOMPARE(bench.entries(QStringLiteral("endpoints")),
                 (QStringList{QStringLiteral("0:Endpoint 0x01 (OUT, Interrupt), MaxPacketSize: 64"),
                              QStringLiteral("1:Endpoint 0x83 (IN, Isochronous), MaxPacketSize: 5120"),
                              QStringLiteral("2:Endpoint 0x8a (IN, Bulk), MaxPacketSize: 512"),
                              QStringLiteral("3:Endpoint 0x04 (OUT, Control), MaxPacketSize: 8"),
                              QStringLiteral("4:Endpoint 0x85 (IN, Interrupt), MaxPacketSize: 1024")}));
    }

    void configurationWithoutInterfaces()
    {
        Testbed testbed;
        testbed.addDevice(deviceWith(0x1000, 0x0001, {massStorageInterface()}));
        testbed.addDevice(deviceWith(0x1000, 0x0002, {}));
        Workbench bench;
        bench.click(QStringLiteral("Refresh"));
        // With two devices the listing order is not assumed, so the device is picked by its
        // identifiers.
        QVERIFY(bench.pickDevice(0x1000, 0x0001));
        bench.click(QStringLiteral("Open"));
        // Fills the interface list first; otherwise its being empty after the second Open would
        // prove nothing.
        QCOMPARE(bench.entries(QStringLiteral("interfaces")).size(), 1);

        QVERIFY(bench.pickDevice(0x1000, 0x0002));
        ConsoleCapture console;
        bench.click(QStringLiteral("Open"));
        const QStringList lines = console.stop();
        // The first two lines carry the device's index, which depends on the listing order, so
        // they are skipped. The other two report a total of 0 interfaces and a list length of 0.
        QCOMPARE(lines.mid(2), (QStringList{QStringLiteral("接口总数: 0"), QStringLiteral("list length is 0")}));
        QVERIFY(bench.entries(QStringLiteral("interfaces")).isEmpty());

        // With no interface entry, every interface number is out of range.
        QtMessages qt;
        bench.click(QStringLiteral("Check"));
        // The message says that the interface number is invalid. It goes to Qt's debug output and
        // not to the log pane.
        QCOMPARE(qt.debug(), QStringList{QStringLiteral("无效的接口编号")});
        QVERIFY(bench.logPane().isEmpty());
    }

    void moreInterfacesAnnouncedThanDescribed()
    {
        // Faulty firmware: bNumInterfaces promises a second interface that has no
        // descriptor. libusb keeps the interfaces it could read.
        Device device = deviceWith(0x1000, 0x0003, {massStorageInterface()});
        // Changes only the announced count; the configuration still describes one interface.
        device.configurations.front().numInterfaces = 2;
        Testbed testbed;
        testbed.addDevice(device);
        Workbench bench;
        bench.click(QStringLiteral("Refresh"));
        bench.click(QStringLiteral("Open"));
        QCOMPARE(bench.entries(QStringLiteral("interfaces")),
                 QStringList{QStringLiteral("0:Interface #[0]: 0, Class: 8, SubClass: 6, Protocol: 80")});
        bench.click(QStringLiteral("Check"));
        // Both endpoints of the interface that could be read are still listed.
        QCOMPARE(bench.entries(QStringLiteral("endpoints")).size(), 2);
        QVERIFY(bench.logPane().isEmpty());
    }

    void unconfiguredDevice()
    {
        Testbed testbed;
        DeviceOptions unconfigured;
        unconfigured.configurationValue = "";
        testbed.addDevice(deviceWith(0x1000, 0x0004, {massStorageInterface()}), unconfigured);
        testbed.addDevice(deviceWith(0x1000, 0x0005, {massStorageInterface()}));
        Workbench bench;
        bench.click(QStringLiteral("Refresh"));
        // Browses a configured device first, so that both lists have entries that the failures
        // below could wrongly clear.
        QVERIFY(bench.pickDevice(0x1000, 0x0005));
        bench.click(QStringLiteral("Open"));
        bench.click(QStringLiteral("Check"));

        QVERIFY(bench.pickDevice(0x1000, 0x0004));
        bench.click(QStringLiteral("Open"));
        QCOMPARE(bench.logPane().size(), 1);
        // The message says that getting the configuration descriptor failed. Only the end of the
        // line is compared because a timestamp precedes the arrow.
        QVERIFY2(bench.logPane()[0].endsWith(QStringLiteral("-->获取配置描述符失败")), qPrintable(bench.logPane()[0]));
        QCOMPARE(bench.entries(QStringLiteral("interfaces")).size(), 1); // kept

        QtMessages qt;
        ConsoleCapture console;
        bench.click(QStringLiteral("Check"));
        // Just one line, where a successful Check prints a second one with the list length.
        QCOMPARE(console.stop().size(), 1);
        QCOMPARE(qt.debug(), QStringList{QStringLiteral("获取配置描述符失败")});
        QCOMPARE(bench.entries(QStringLiteral("endpoints")).size(), 2); // kept
        // Check reports the same failure through Qt's debug output, so the pane still holds only
        // the line from Open.
        QCOMPARE(bench.logPane().size(), 1);
    }

    void keysOfTenAndMore()
    {
        Testbed testbed;
        // Thirteen devices; each one's only interface carries its product ID as protocol.
        for (uint8_t i = 0; i < 13; ++i)
            testbed.addDevice(deviceWith(0x2000, i, {altSetting(0, 0, {}, 0xff, 0, i)}));
        // Eleven interfaces; the one at position 10 has its own endpoint.
        std::vector<AltSetting> many;
        // Endpoint addresses run from 0x81 at position 0 to 0x8b at position 10, so an endpoint
        // tells which interface was read.
        for (uint8_t i = 0; i < 11; ++i)
            many.push_back(altSetting(i, 0, {Endpoint{uint8_t(0x81 + i), Bulk, 64}}));
        testbed.addDevice(deviceWith(0x3000, 0x0001, many));
        Workbench bench;
        bench.click(QStringLiteral("Refresh"));
        // Thirteen devices with one interface each, and the one with eleven.
        QCOMPARE(bench.entries(QStringLiteral("devices")).size(), 14);

        // Any of the fourteen devices may be listed at position 12, so the checks below work out
        // from the entry which one it is.
        bench.pick(QStringLiteral("devices"), 12);
        const QString entry = bench.current(QStringLiteral("devices"));
        QVERIFY(entry.startsWith(QLatin1String("12:")));
        ConsoleCapture console;
        bench.click(QStringLiteral("Open"));
        const QStringList lines = console.stop();
        // Both digits of the prefix must count: reading only the first would open device 1.
        QCOMPARE(lines.mid(0, 2), (QStringList{QStringLiteral("open deviceindex 12 success"),
                                               QStringLiteral("try to open device,index is 12")}));
        // The interfaces shown are those of the device at position 12.
        if (entry.contains(QLatin1String("0x3000"))) {
            QCOMPARE(bench.entries(QStringLiteral("interfaces")).size(), 11);
        } else {
            // Takes what follows the second "0x": "12:Vendor ID: 0x2000,Product ID: 0xc" gives
            // "c", which is 12, the protocol that this device's interface must show.
            const QString product = entry.section(QStringLiteral("0x"), 2);
            QCOMPARE(bench.entries(QStringLiteral("interfaces")),
                     QStringList{QStringLiteral("0:Interface #[0]: 0, Class: 255, SubClass: 0, Protocol: %1")
                                     .arg(product.toInt(nullptr, 16))});
        }

        QVERIFY(bench.pickDevice(0x3000, 0x0001));
        bench.click(QStringLiteral("Open"));
        bench.pick(QStringLiteral("interfaces"), 10);
        QVERIFY(bench.current(QStringLiteral("interfaces")).startsWith(QLatin1String("10:Interface #[10]: 10,")));
        ConsoleCapture check;
        bench.click(QStringLiteral("Check"));
        // The line starts with the device's index, which is not fixed here, so only its end is
        // checked.
        QVERIFY(check.stop().first().endsWith(QLatin1String(",interfaceiIdx is 10")));
        // 0x81 + 10 is 0x8b. Position 1, which a prefix cut to one digit would give, has 0x82.
        QCOMPARE(bench.entries(QStringLiteral("endpoints")),
                 QStringList{QStringLiteral("0:Endpoint 0x8b (IN, Bulk), MaxPacketSize: 64")});
    }

    void sameResultWhicheverDeviceIsOpen()
    {
        Testbed testbed;
        testbed.addDevice(deviceWith(0x1000, 0x0001, {massStorageInterface(), altSetting(1, 0, {Endpoint{0x83, Interrupt, 16}})}));
        testbed.addDevice(deviceWith(0x1000, 0x0002, {altSetting(0, 0, {bulkOut(1)})}));
        Workbench bench;
        bench.click(QStringLiteral("Refresh"));

        // Chooses the second interface, because the first is mass storage with two endpoints and
        // the second has just 0x83.
        auto browse = [&bench] {
            QVERIFY(bench.pickDevice(0x1000, 0x0001));
            bench.click(QStringLiteral("Open"));
            bench.pick(QStringLiteral("interfaces"), 1);
            bench.click(QStringLiteral("Check"));
        };
        auto shown = [&bench] {
            return bench.entries(QStringLiteral("interfaces")) + bench.entries(QStringLiteral("endpoints"));
        };

        browse(); // the device itself open
        const QStringList expected = shown();
        // Two interfaces and one endpoint. Checking the count keeps the later comparisons from
        // passing on empty lists.
        QCOMPARE(expected.size(), 3);
        bench.click(QStringLiteral("Close"));
        browse();
        QCOMPARE(shown(), expected);

        QVERIFY(bench.pickDevice(0x1000, 0x0002));
        bench.click(QStringLiteral("Open")); // another device open
        QVERIFY(bench.pickDevice(0x1000, 0x0001));
        bench.pick(QStringLiteral("interfaces"), 1);
        bench.click(QStringLiteral("Check"));
        // Entries 0 and 1 of the expected list are the interfaces, so mid(2) leaves the endpoint.
        QCOMPARE(bench.entries(QStringLiteral("endpoints")), expected.mid(2));

        // With no device open at all, "Check" still reads the listing.
        bench.click(QStringLiteral("Close"));
        bench.click(QStringLiteral("Check"));
        QCOMPARE(bench.entries(QStringLiteral("endpoints")), expected.mid(2));
        QVERIFY(bench.logPane().isEmpty());
    }
};

// Expands to main(), which returns 2 without running a test when the umockdev preload is not
// active.
USBWB_TEST_MAIN(ConfigurationBrowsingTest)
#include "tst_configuration_browsing.moc"
