// The playback's reading of a recording, in-process and without a device: of
// every descriptor set of the descriptor fuzzer's corpus that a kernel keeps,
// the recording that usbworkbench-record writes reads back as the same
// device: the same sysfs bytes, the same configurations answered, the same
// endpoints for URBs, the same active configuration; or, for the bytes that
// would hang libusb 1.0.26's listing, a refusal that says so.
#include "recording.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cstdio>
#include <string>

namespace {

std::string hex(const usbemu::Bytes &bytes)
{
    std::string out;
    char digits[3];
    for (uint8_t b : bytes) {
        snprintf(digits, sizeof digits, "%02X", b);
        out += digits;
    }
    return out;
}

// What usbworkbench-record writes of a device whose sysfs holds these
// descriptors and this bConfigurationValue, plugged in at 1-1 of a dummy_hcd
// as in the kernel pass: its header, then umockdev-record's record of the
// device (the lines of it that playback reads, among others), its hub's, and
// a blank line after each.
std::string recordingOf(const usbemu::Bytes &sysfs, const std::string &configurationValue)
{
    char ids[16];
    snprintf(ids, sizeof ids, "%04x:%04x", sysfs[8] | sysfs[9] << 8, sysfs[10] | sysfs[11] << 8);
    return std::string(demo::kRecordingFormat) + "\n"
         + "# umockdev 0.17.16\n"
           "# device "
         + ids + " /dev/bus/usb/001/002\n"
         + "P: /devices/platform/dummy_hcd.0/usb1/1-1\n"
           "N: bus/usb/001/002="
         + hex(sysfs) + "\n"
         + "E: BUSNUM=001\n"
           "E: DEVNAME=/dev/bus/usb/001/002\n"
           "E: DEVNUM=002\n"
           "E: DEVTYPE=usb_device\n"
           "E: SUBSYSTEM=usb\n"
           "A: bConfigurationValue="
         + configurationValue + "\\n\n"
         + "A: busnum=1\\n\n"
           "A: devnum=2\\n\n"
           "H: descriptors="
         + hex(sysfs) + "\n"
         + "A: idProduct=" + std::string(ids + 5) + "\\n\n"
         + "A: idVendor=" + std::string(ids, 4) + "\\n\n"
         + "A: speed=480\\n\n"
           "\n"
           "P: /devices/platform/dummy_hcd.0/usb1\n"
           "E: DEVTYPE=usb_device\n"
           "E: SUBSYSTEM=usb\n"
           "H: descriptors=12010002090001406B1D020001060302010109021900010100E0000904000001090000000705810304000C\n"
           "\n";
}

QString endpointsText(const std::vector<usbemu::Endpoint> &endpoints)
{
    QStringList out;
    for (const usbemu::Endpoint &e : endpoints)
        out << QStringLiteral("%1/%2/%3/%4").arg(e.address).arg(e.attributes).arg(e.maxPacketSize).arg(e.interval);
    return out.join(QLatin1Char(' '));
}

} // namespace

class RecordingTest : public QObject
{
    Q_OBJECT

private slots:
    void aRecordedDeviceReadsBackAsItself_data()
    {
        QTest::addColumn<QByteArray>("sent");
        const QDir corpus(QStringLiteral(USBWB_FUZZ_CORPUS));
        int kept = 0;
        for (const QString &name : corpus.entryList(QDir::Files, QDir::Name)) {
            QFile file(corpus.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            if (!usbemu::kernelKeeps(usbemu::rawDevice(usbemu::Bytes(bytes.begin(), bytes.end()))))
                continue; // no kernel shows it, so no one records it
            QTest::newRow(qPrintable(name)) << bytes;
            ++kept;
        }
        QVERIFY2(kept > 0, "the corpus holds no device that a kernel keeps");
    }

    void aRecordedDeviceReadsBackAsItself()
    {
        QFETCH(QByteArray, sent);
        const usbemu::Device device = usbemu::rawDevice(usbemu::Bytes(sent.begin(), sent.end()));
        const usbemu::Kept kept = *usbemu::kernelKeeps(device);
        const usbemu::Bytes sysfs = usbemu::sysfsDescriptors(device);
        // The first configuration active, as the descriptor fuzzer has it.
        const uint8_t active = kept.configurations.front()[5];

        demo::Recording recording;
        std::string error;
        const bool read = demo::parseRecording(recordingOf(sysfs, std::to_string(active)), recording, error);
        if (usbemu::libusbListingNeverEnds(sysfs)) {
            QVERIFY(!read);
            QCOMPARE(QString::fromStdString(error),
                     QStringLiteral("its descriptors would hang usbworkbench: seeking where a configuration ends, "
                                    "libusb 1.0.26 meets a descriptor of length 0 and steps in place for ever."));
            return;
        }
        QVERIFY2(read, error.c_str());
        QCOMPARE(recording.node, std::string("/dev/bus/usb/001/002"));
        QCOMPARE(recording.configurationValue, std::to_string(active));
        QVERIFY(recording.session.empty());
        QCOMPARE(recording.descriptors, sysfs);
        QCOMPARE(usbemu::sysfsDescriptors(recording.device), sysfs);
        QCOMPARE(usbemu::deviceDescriptor(recording.device), kept.device);
        for (size_t i = 0; i < kept.configurations.size(); ++i)
            QCOMPARE(usbemu::configurationAnswer(recording.device, uint8_t(i)), kept.configurations[i]);
        QCOMPARE(usbemu::configurationAnswer(recording.device, uint8_t(kept.configurations.size())), usbemu::Bytes{});
        for (const usbemu::Bytes &configuration : kept.configurations) {
            const uint8_t value = configuration[5];
            QCOMPARE(endpointsText(usbemu::activeEndpoints(recording.device, value)),
                     endpointsText(usbemu::activeEndpoints(device, value)));
        }
    }
};

QTEST_APPLESS_MAIN(RecordingTest)
#include "tst_recording.moc"
