// The descriptor fuzzer's entry point: one emulated device sends the input as
// its descriptors, what a kernel keeps of them is its sysfs "descriptors" (an
// input that a kernel refuses is skipped: no user can meet it), and the real
// window goes through Refresh, Open, Check on every interface listed, Send
// ViaControlTrans and Close. Built with libFuzzer (scripts/fuzz), or with the
// small main of replay.cpp, which runs it over the seed corpus in the tests.
//
// One testbed and one device for the whole run: a testbed that is destroyed
// keeps file descriptors of the process. Each input gets a window of its own,
// and so a libusb context of its own, which enumerates the new bytes.
#include "usbemu/testbed.h"
#include "workbench.h"

#include <QApplication>
#include <QRegularExpression>
#include <QSet>

#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern FILE *log_output;

namespace {

usbemu::Testbed *testbed = nullptr;
usbemu::EmulatedDevice *device = nullptr;
int descriptorsAfterFirst = -1;

[[noreturn]] void fail(const QString &what)
{
    fprintf(stderr, "fuzz_descriptors: %s\n", qPrintable(what));
    abort();
}

int openDescriptors()
{
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (const dirent *entry = dir ? readdir(dir) : nullptr)
        count += entry->d_name[0] != '.';
    if (dir)
        closedir(dir);
    return count;
}

// The entry texts the window may show; anything else was made up.
const QRegularExpression interfaceEntry(QStringLiteral(
    "^(Interface #\\[(\\d+)\\]: \\d+, Class: \\d+, SubClass: \\d+, Protocol: \\d+)*$"));
const QRegularExpression endpointEntry(QStringLiteral(
    "^Endpoint 0x[0-9a-f]{2} \\((IN|OUT), (Control|Isochronous|Bulk|Interrupt)\\), MaxPacketSize: \\d+$"));

// Each entry is "key:text" with the keys 0, 1, 2, ... in order.
QStringList textsOf(const QStringList &entries, const char *which)
{
    QStringList out;
    for (int i = 0; i < entries.size(); ++i) {
        const QString prefix = QString::number(i) + QLatin1Char(':');
        if (!entries[i].startsWith(prefix))
            fail(QStringLiteral("%1 entry %2 is \"%3\"").arg(QLatin1String(which)).arg(i).arg(entries[i]));
        out.append(entries[i].mid(prefix.size()));
    }
    return out;
}

void checkWindow(testsupport::Workbench &bench, const uint8_t *data, size_t size)
{
    const QStringList devices = textsOf(bench.entries(QStringLiteral("devices")), "device");
    if (devices.size() > 1 || (devices.size() == 1 && size < 18))
        fail(QStringLiteral("device list [%1]").arg(devices.join(QLatin1String(" | "))));
    if (devices.size() == 1) {
        const QString text = QStringLiteral("Vendor ID: 0x%1,Product ID: 0x%2")
                                 .arg(data[8] | data[9] << 8, 0, 16)
                                 .arg(data[10] | data[11] << 8, 0, 16);
        if (devices[0] != text)
            fail(QStringLiteral("device entry \"%1\", expected \"%2\"").arg(devices[0], text));
    }
}

void checkInterfaces(const QStringList &texts)
{
    if (texts.size() > 32)
        fail(QStringLiteral("%1 interfaces listed").arg(texts.size()));
    for (int i = 0; i < texts.size(); ++i) {
        const QRegularExpressionMatch match = interfaceEntry.match(texts[i]);
        const QString position = QStringLiteral("Interface #[%1]:").arg(i);
        if (!match.hasMatch() || (!texts[i].isEmpty() && !texts[i].startsWith(position))
            || texts[i].count(QStringLiteral("Interface #[")) != texts[i].count(position))
            fail(QStringLiteral("interface entry %1 is \"%2\"").arg(i).arg(texts[i]));
    }
}

void checkEndpoints(const QStringList &texts)
{
    if (texts.size() > 32)
        fail(QStringLiteral("%1 endpoints listed").arg(texts.size()));
    for (const QString &text : texts) {
        if (!endpointEntry.match(text).hasMatch())
            fail(QStringLiteral("endpoint entry \"%1\"").arg(text));
    }
}

void checkPane(const QStringList &messages)
{
    static const QSet<QString> known{
        QStringLiteral("Invalid device index."),
        QStringLiteral("无效的设备索引"),
        QStringLiteral("Failed to open USB device."),
        QStringLiteral("获取配置描述符失败"),
        QStringLiteral("No device handle."),
        QStringLiteral("Control transfer failed."),
    };
    for (const QString &message : messages) {
        if (!known.contains(message))
            fail(QStringLiteral("log pane says \"%1\"").arg(message));
    }
}

// The window's Qt debug messages and the offscreen platform's warnings would
// fill standard error at every input; only what is worse than a warning shows.
void quiet(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        fprintf(stderr, "%s\n", qPrintable(text));
}

std::string configurationValueOf(const usbemu::Bytes &sysfs)
{
    // That of the first configuration, so that libusb finds an active one.
    return sysfs.size() > 23 ? std::to_string(sysfs[23]) : std::string("1");
}

void runWindow(const usbemu::Device &sent);

} // namespace

// Leaks that are not the program's, for the leak check libFuzzer makes after
// an input:
// - fontconfig links its patterns by offsets that LeakSanitizer cannot follow,
//   so while the process runs the fonts Qt holds look leaked (Qt frees them at
//   exit, where the tests' leak check finds nothing);
// - libusb 1.0.26 (parse_interface) loses the alternate setting array it has
//   begun for an interface position where it then finds no interface
//   descriptor. The configuration descriptor itself is still checked: leaving
//   it unfreed shows as its own leak, from raw_desc_to_config.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:parse_interface\n";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_descriptors";
    static char *argv[] = {name, nullptr};
    // Under libFuzzer, never destroyed: at its exit Qt's own globals may be
    // gone before it. The replay makes its own and ends it.
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
    qInstallMessageHandler(quiet);
    testbed = new usbemu::Testbed;
    if (!usbemu::inMockEnvironment())
        fail(QStringLiteral("libumockdev-preload.so is not loaded"));
    device = &testbed->addDevice(usbemu::bulkDevice(0x0001));
    atexit([] {
        delete testbed;
        testbed = nullptr;
    });
    // The console log is not what this looks at; it still writes every line.
    log_output = fopen("/dev/null", "w");
    // Qt sets up its fonts and styles, and the fallback fonts for the Chinese
    // messages, the first time it shows them, for good: not in an input, where
    // the leak check would take that for a leak. A sound device, one whose
    // configuration cannot be read, one that libusb does not list (the first
    // of two configurations has a 10-byte header, whose last byte libusb
    // reads as a descriptor's bLength, beyond the end).
    runWindow(usbemu::bulkDevice(0x0001));
    usbemu::Device unreadable = usbemu::bulkDevice(0x0001);
    unreadable.configurations.front().numInterfaces = 33;
    runWindow(unreadable);
    runWindow(usbemu::rawDevice(usbemu::fromHex("12 01 00 02 00 00 00 40 09 12 01 00 00 01 00 00 00 02"
                                                "0a 02 0a 00 00 01 00 80 32 ff 09 02 09 00 00 02 00 80 32")));
    descriptorsAfterFirst = -1;
    return 0;
}

namespace {

void runWindow(const usbemu::Device &sent)
{
    const usbemu::Bytes sysfs = usbemu::sysfsDescriptors(sent);
    device->replaceDescriptors(sent, configurationValueOf(sysfs));
    {
        testsupport::Workbench bench;
        bench.click(QStringLiteral("Refresh"));
        checkWindow(bench, sysfs.data(), sysfs.size());
        bench.click(QStringLiteral("Open"));
        const QStringList interfaces = textsOf(bench.entries(QStringLiteral("interfaces")), "interface");
        checkInterfaces(interfaces);
        for (int i = 0; i < std::max<int>(1, static_cast<int>(interfaces.size())); ++i) {
            bench.pick(QStringLiteral("interfaces"), interfaces.isEmpty() ? -1 : i);
            bench.click(QStringLiteral("Check"));
            checkEndpoints(textsOf(bench.entries(QStringLiteral("endpoints")), "endpoint"));
        }
        bench.click(QStringLiteral("Send ViaControlTrans"));
        bench.click(QStringLiteral("Close"));
        checkPane(bench.logMessages());
    }
    // Whatever the window left to the event loop goes now, not at the end of the run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();

    const int descriptors = openDescriptors();
    if (descriptorsAfterFirst < 0)
        descriptorsAfterFirst = descriptors;
    else if (descriptors > descriptorsAfterFirst + 8)
        fail(QStringLiteral("%1 file descriptors open, %2 after the first input").arg(descriptors).arg(descriptorsAfterFirst));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const usbemu::Device sent = usbemu::rawDevice(usbemu::Bytes(data, data + size));
    // A device can still hang libusb's listing (the hostile table shows such
    // bytes reaching sysfs): those bytes are skipped.
    if (!usbemu::kernelKeeps(sent) || usbemu::libusbListingNeverEnds(usbemu::sysfsDescriptors(sent)))
        return -1;
    runWindow(sent);
    return 0;
}
