// Devices that serve malformed descriptors, each row the raw bytes a device
// sends. What reaches libusb is what a kernel keeps of them (the emulator's
// kernelKeeps): some devices it refuses outright, others it cuts. Each row
// shows one of the kernel's rules or takes libusb 1.0.26 down another path of
// its parser (the complaints it logs show which). Every row goes through the
// whole window: Refresh, Open, Check on every interface listed, Send
// ViaControlTrans. What the window and the console show is whatever libusb
// yields, nothing more: no entry invented, none dropped, and no crash.
//
// bLength 0 and 1 meet the same test wherever libusb checks a length (below 2,
// or below the descriptor's size), so each level has one of the two.
#include "console.h"
#include "libusblog.h"
#include "opened.h"
#include "qtmessages.h"
#include "recording.h"
#include "testmain.h"
#include "workbench.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace testsupport;
using namespace usbemu;

namespace {

// 1209:product with this many configurations.
std::string dev(int configurations, int product = 9)
{
    char text[80];
    snprintf(text, sizeof text, "12 01 00 02 00 00 00 40 09 12 %02x 00 00 01 00 00 00 %02x", product, configurations);
    return text;
}

std::string config(int totalLength, int interfaces, int value = 1)
{
    char text[64];
    snprintf(text, sizeof text, " 09 02 %02x %02x %02x %02x 00 80 32", totalLength & 0xff, totalLength >> 8,
             interfaces, value);
    return text;
}

std::string iface(int number, int setting, int endpoints, int cls = 0xff)
{
    char text[64];
    snprintf(text, sizeof text, " 09 04 %02x %02x %02x %02x 00 00 00", number, setting, endpoints, cls);
    return text;
}

const std::string kIn = " 07 05 81 02 00 02 00";
const std::string kOut = " 07 05 02 02 00 02 00";
// One interface with bulk 0x81 IN and 0x02 OUT: 32 bytes in all.
const std::string kBody = iface(0, 0, 2) + kIn + kOut;

const QString kDeviceEntry = QStringLiteral("0:Vendor ID: 0x1209,Product ID: 0x9");
const QString kIf0 = QStringLiteral("Interface #[0]: 0, Class: 255, SubClass: 0, Protocol: 0");
const QString kIf1 = QStringLiteral("Interface #[1]: 1, Class: 255, SubClass: 0, Protocol: 0");
const QString kEpIn = QStringLiteral("Endpoint 0x81 (IN, Bulk), MaxPacketSize: 512");
const QString kEpOut = QStringLiteral("Endpoint 0x02 (OUT, Bulk), MaxPacketSize: 512");
const QString kNoConfig = QStringLiteral("获取配置描述符失败");

QString libusbError(const char *function, const QString &text)
{
    return QStringLiteral("libusb: error [%1] %2").arg(QLatin1String(function), text);
}

QString libusbWarning(const char *function, const QString &text)
{
    return QStringLiteral("libusb: warning [%1] %2").arg(QLatin1String(function), text);
}

QString parseFailed()
{
    return libusbError("raw_desc_to_config", QStringLiteral("parse_configuration failed with error -1"));
}

QString bytesLeft(int bytes)
{
    return libusbWarning("raw_desc_to_config", QStringLiteral("still %1 bytes of descriptor data left").arg(bytes));
}

QString shortRead(int total, int real)
{
    return libusbWarning("get_active_config_descriptor",
                         QStringLiteral("short config descriptor read %1/%2").arg(real).arg(total));
}

QString lengthMismatch(int total, int real)
{
    return libusbWarning("parse_config_descriptors",
                         QStringLiteral("config length mismatch wTotalLength %1 real %2").arg(total).arg(real));
}

// What a row expects; the console lines follow from it.
struct Expect {
    bool listed = true;
    QStringList scan;       // libusb's complaints while it enumerates, once
    QStringList read;       // its complaints at every read of the active configuration
    bool configured = true; // the active configuration could be read
    QStringList interfaces; // the interface entries after "Open"
    // The endpoint entries after each "Check", one interface after the other
    // (one "Check" with no interface chosen when none is listed).
    QList<QStringList> endpoints;
};

struct Row {
    Bytes bytes;
    Expect expect;
    // libusb itself loses memory on these bytes, which the leak checks must
    // not lay at the program's door (tests/valgrind.supp names the same).
    bool libusbLeaks = false;
    // Also run on a real kernel (tests/kernel/hostile.sh), by a device of the
    // tests' own through "gadgetfs" or "usbip"; empty: on the emulator only.
    QString via;
};

// The rows that run on a real kernel too, so that each of its rules shows
// there at least once. gadgetfs takes one configuration of a sound header,
// sent as exactly wTotalLength bytes; USB/IP takes any bytes.
const QList<QPair<const char *, const char *>> kKernelRows{
    {"device descriptor of 10 bytes", "usbip"},
    {"wTotalLength below the configuration header", "usbip"},
    {"configuration bLength 0", "usbip"},
    {"configuration bLength 255", "usbip"},
    {"two configurations announced, one there", "usbip"},
    {"no configuration", "usbip"},
    {"device descriptor of type 2", "usbip"},
    {"configuration of type 4", "usbip"},
    {"nine configurations", "usbip"},
    {"a 10-byte header in the first of two configurations", "usbip"},
    {"33 interfaces announced", "gadgetfs"},
    {"endpoint bLength 5", "gadgetfs"},
    {"endpoint bLength 0", "gadgetfs"},
    {"wTotalLength 19: one byte of the first endpoint", "gadgetfs"},
    {"bytes end inside the second endpoint", "usbip"},
    {"two configurations, the first with an endpoint of bLength 0", "usbip"},
    {"interface bLength 1", "gadgetfs"},
    {"interface bLength 255", "gadgetfs"},
    {"interface bLength 5", "gadgetfs"},
    {"a device descriptor between an interface and its endpoints", "gadgetfs"},
    // Sound, with a bulk transfer looped back by the device.
    {"two configurations", "usbip"},
};

// What the window showed in one session.
struct Seen {
    QStringList devices;
    QStringList interfaces;
    QList<QStringList> endpoints;
    QStringList pane;
    QStringList console;
    QStringList debug;
    QStringList libusb;
};

QStringList entries(const QStringList &texts)
{
    QStringList out;
    for (int i = 0; i < texts.size(); ++i)
        out.append(QString::number(i) + QLatin1Char(':') + texts[i]);
    return out;
}

Seen session(const Bytes &bytes, bool libusbLeaks)
{
#if defined(__SANITIZE_ADDRESS__)
    // What this thread allocates meanwhile is no leak to LeakSanitizer.
    struct LeaksIgnored {
        bool on;
        explicit LeaksIgnored(bool on)
            : on(on)
        {
            if (on)
                __lsan_disable();
        }
        ~LeaksIgnored()
        {
            if (on)
                __lsan_enable();
        }
    } ignored(libusbLeaks);
#else
    Q_UNUSED(libusbLeaks);
#endif
    Testbed testbed;
    testbed.addDevice(rawDevice(bytes));
    LibusbLog libusb;
    QtMessages qt;
    ConsoleCapture console;
    Seen seen;
    {
        Workbench bench;
        bench.click(QStringLiteral("Refresh"));
        seen.devices = bench.entries(QStringLiteral("devices"));
        bench.click(QStringLiteral("Open"));
        seen.interfaces = bench.entries(QStringLiteral("interfaces"));
        // Every interface the window lists, or none chosen when it lists none.
        const int checks = std::max<int>(1, static_cast<int>(seen.interfaces.size()));
        for (int i = 0; i < checks; ++i) {
            bench.pick(QStringLiteral("interfaces"), seen.interfaces.isEmpty() ? -1 : i);
            bench.click(QStringLiteral("Check"));
            seen.endpoints.append(bench.entries(QStringLiteral("endpoints")));
        }
        bench.click(kControl);
        seen.pane = bench.logMessages();
    }
    seen.console = console.stop();
    seen.debug = qt.debug();
    seen.libusb = libusb.complaints();
    return seen;
}

Seen expected(const Bytes &bytes, const Expect &e)
{
    Seen out;
    out.libusb = e.scan;
    if (!e.listed) {
        out.console = QStringList{QStringLiteral("list length is 0"), QStringLiteral("try to open device,index is -1"),
                                  QStringLiteral("devivceIdx is -1,interfaceiIdx is -1"),
                                  QStringLiteral("Defalut: Acquire device description")}
                    + descriptorLines({});
        out.endpoints = {QStringList()};
        out.debug = QStringList{QStringLiteral("无效的设备索引")};
        out.pane = QStringList{QStringLiteral("Invalid device index."), QStringLiteral("无效的设备索引"),
                               QStringLiteral("No device handle.")};
        return out;
    }
    out.devices = QStringList{kDeviceEntry};
    out.interfaces = e.interfaces;
    out.endpoints = e.endpoints;
    out.console = QStringList{QStringLiteral("Vendor ID: 0x1209, Product ID: 0x9"), QStringLiteral("list length is 1"),
                              QStringLiteral("open deviceindex 0 success"), QStringLiteral("try to open device,index is 0")};
    out.libusb += e.read;
    if (e.configured) {
        out.console += QStringList{QStringLiteral("接口总数: %1").arg(e.interfaces.size()),
                                   QStringLiteral("list length is %1").arg(e.interfaces.size())};
    } else {
        out.pane.append(kNoConfig);
    }
    for (int i = 0; i < e.endpoints.size(); ++i) {
        out.libusb += e.read;
        out.console.append(QStringLiteral("devivceIdx is 0,interfaceiIdx is %1").arg(e.interfaces.isEmpty() ? -1 : i));
        if (!e.configured)
            out.debug.append(kNoConfig);
        else if (e.interfaces.isEmpty())
            out.debug.append(QStringLiteral("无效的接口编号"));
        else
            out.console.append(QStringLiteral("list length is %1").arg(e.endpoints[i].size()));
    }
    out.console.append(QStringLiteral("Defalut: Acquire device description"));
    out.console += descriptorLines(Bytes(bytes.begin(), bytes.begin() + 18));
    return out;
}

// The rows' shapes that are built rather than written: at libusb's limits.
Row atTheLimits()
{
    // 32 interfaces (libusb's most); the first has 32 endpoints (its most) in
    // setting 0 and two in setting 1, the second 40 alternate settings.
    std::vector<AltSetting> alts;
    std::vector<Endpoint> many;
    for (int k = 0; k < 32; ++k)
        many.push_back(Endpoint{uint8_t((k & 1 ? 0x80 : 0) | (k / 2 + 1)), Interrupt, uint16_t(k + 1), 1});
    alts.push_back(AltSetting{0, 0, 0xff, 0, 0, many});
    alts.push_back(AltSetting{0, 1, 0xff, 0, 0, {bulkIn(7), bulkOut(7)}});
    for (uint8_t s = 0; s < 40; ++s)
        alts.push_back(AltSetting{1, s, 3, 1, 1, {}});
    for (uint8_t i = 2; i < 32; ++i)
        alts.push_back(AltSetting{i, 0, 8, 6, 80, {}});
    Device built = deviceWith(0x1209, 0x0009, alts);

    Expect e;
    e.interfaces.append(kIf0 + kIf0);
    e.interfaces.append(QStringLiteral("Interface #[1]: 1, Class: 3, SubClass: 1, Protocol: 1").repeated(40));
    for (int i = 2; i < 32; ++i)
        e.interfaces.append(QStringLiteral("Interface #[%1]: %1, Class: 8, SubClass: 6, Protocol: 80").arg(i));
    e.interfaces = entries(e.interfaces);
    QStringList first;
    for (int k = 0; k < 32; ++k)
        first.append(QStringLiteral("Endpoint 0x%1 (%2, Interrupt), MaxPacketSize: %3")
                         .arg(many[k].address, 2, 16, QLatin1Char('0'))
                         .arg(k & 1 ? QStringLiteral("IN") : QStringLiteral("OUT"))
                         .arg(k + 1));
    // Setting 1's two endpoints take positions 0 and 1.
    first[0] = QStringLiteral("Endpoint 0x87 (IN, Bulk), MaxPacketSize: 512");
    first[1] = QStringLiteral("Endpoint 0x07 (OUT, Bulk), MaxPacketSize: 512");
    e.endpoints.append(entries(first));
    for (int i = 1; i < 32; ++i)
        e.endpoints.append(QStringList());
    return Row{sysfsDescriptors(built), e, false, {}};
}

// Real devices, recorded on a real kernel by usbworkbench-record
// (tests/recordings, made by tests/kernel/recording.sh): what the window
// listed there is what it lists here. Their product becomes the table's 0x9.
QList<QPair<QString, Row>> recordedRows()
{
    QList<QPair<QString, Row>> rows;
    const QDir dir(QStringLiteral(USBWB_RECORDINGS));
    for (const QString &file : dir.entryList({QStringLiteral("*.usbrec")}, QDir::Files, QDir::Name)) {
        demo::Recording recording;
        std::string error;
        if (!demo::readRecording(dir.filePath(file).toStdString(), recording, error))
            qFatal("%s: %s", qPrintable(file), error.c_str());
        Row r;
        r.bytes = recording.descriptors;
        r.bytes[10] = 0x09;
        r.bytes[11] = 0x00;
        QFile state(dir.filePath(QFileInfo(file).completeBaseName() + QStringLiteral(".state")));
        if (!state.open(QIODevice::ReadOnly))
            qFatal("%s: no window contents beside it", qPrintable(file));
        QStringList endpoints;
        for (const QString &line : QString::fromUtf8(state.readAll()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("comboBox_2 ")))
                r.expect.interfaces.append(line.mid(11));
            else if (line.startsWith(QLatin1String("comboBox_3 ")))
                endpoints.append(line.mid(11));
        }
        r.expect.endpoints = {endpoints};
        rows.append({QStringLiteral("recorded on a real kernel: ") + QFileInfo(file).completeBaseName(), r});
    }
    return rows;
}

QList<QPair<QString, Row>> table()
{
    QList<QPair<QString, Row>> rows;
    const auto row = [&rows](const char *name, const std::string &hex, Expect e) {
        Row r;
        r.bytes = fromHex(hex);
        r.expect = std::move(e);
        rows.append({QLatin1String(name), r});
    };
    // Never listed: refused by the kernel (so libusb never hears of it), or by libusb.
    const auto absent = [] { return Expect{false, {}, {}, false, {}, {}}; };
    const auto refused = [](const QString &complaint) { return Expect{false, {complaint}, {}, false, {}, {}}; };
    const QStringList bothEndpoints = entries({kEpIn, kEpOut});
    const QStringList one = entries({kIf0});

    // Refused by the kernel, each for another of its rules: no user ever sees
    // these devices, nor does libusb.
    row("device descriptor of 10 bytes", dev(1).substr(0, 29), absent());
    row("wTotalLength below the configuration header", dev(1) + config(5, 1) + kBody, absent());
    row("configuration bLength 0", dev(1) + " 00" + config(32, 1).substr(3) + kBody, absent());
    row("configuration bLength 255", dev(1) + " ff" + config(32, 1).substr(3) + kBody, absent());
    row("two configurations announced, one there", dev(2) + config(32, 1) + kBody, absent());
    row("no configuration", dev(0), absent());
    row("device descriptor of type 2", " 12 02" + dev(1).substr(5) + config(32, 1) + kBody, absent());
    row("configuration of type 4", dev(1) + " 09 04" + config(32, 1).substr(6) + kBody, absent());
    // Kept, but it reads eight configurations at most, and says so in the
    // device descriptor it keeps.
    std::string nine = dev(9);
    for (int value = 1; value <= 9; ++value)
        nine += config(9, 0, value);
    row("nine configurations", nine, {true, {}, {}, true, {}, {{}}});
    // Kept by the kernel, dropped by libusb while it enumerates: in the first
    // of two configurations a 10-byte header, whose last byte libusb reads as
    // the bLength of a descriptor (it walks from the ninth byte, the kernel
    // from the header's bLength).
    row("a 10-byte header in the first of two configurations",
        dev(2) + " 0a 02 0a 00 00 01 00 80 32 ff" + config(9, 0, 2),
        refused(libusbError("seek_to_next_config", QStringLiteral("bLength overflow by 245 bytes"))));

    // Listed, but the active configuration cannot be read.
    row("33 interfaces announced", dev(1) + config(32, 33) + kBody,
        {true, {}, {libusbError("parse_configuration", QStringLiteral("too many interfaces (33)")), parseFailed()}, false, {}, {{}}});
    row("33 endpoints announced", dev(1) + config(32, 1) + iface(0, 0, 33) + kIn + kOut,
        {true, {}, {libusbError("parse_interface", QStringLiteral("too many endpoints (33)")), parseFailed()}, false, {}, {{}}});
    row("endpoint bLength 5", dev(1) + config(32, 1) + iface(0, 0, 2) + " 05" + kIn.substr(3) + kOut,
        {true, {}, {libusbError("parse_endpoint", QStringLiteral("invalid endpoint bLength (5)")), parseFailed()}, false, {}, {{}}});
    // The kernel cuts these where an endpoint that the interface announces
    // should begin, and libusb finds it missing.
    const auto endpointMissing = [](int total, int real) {
        return Expect{true, {lengthMismatch(total, real)}, {shortRead(total, real), libusbError("parse_endpoint", QStringLiteral("short endpoint descriptor read 0/2")), parseFailed()}, false, {}, {{}}};
    };
    row("endpoint bLength 0", dev(1) + config(32, 1) + iface(0, 0, 2) + " 00" + kIn.substr(3) + kOut,
        endpointMissing(32, 18));
    row("wTotalLength 19: one byte of the first endpoint", dev(1) + config(19, 1) + kBody, endpointMissing(19, 18));
    row("wTotalLength 22: four bytes of the first endpoint", dev(1) + config(22, 1) + kBody, endpointMissing(22, 18));
    row("bytes end inside the second endpoint", dev(1) + config(32, 1) + kBody.substr(0, 3 * 18),
        endpointMissing(32, 25));
    row("class descriptor of bLength 255 after an endpoint", dev(1) + config(34, 1) + iface(0, 0, 2) + kIn + " ff 25" + kOut,
        endpointMissing(34, 25));
    // The bad one first: libusb 1.0.26 walks a configuration that is not the
    // last up to the next one, and on a bLength of 0 it steps in place for
    // ever. The kernel has cut the configuration there: libusb never meets it.
    row("two configurations, the first with an endpoint of bLength 0",
        dev(2) + config(32, 1) + iface(0, 0, 2) + " 00" + kIn.substr(3) + kOut + config(25, 1, 2) + iface(0, 0, 1) + kOut,
        endpointMissing(32, 18));
    row("endpoint of bLength 255 in alternate setting 1",
        dev(1) + config(48, 1) + iface(0, 0, 1) + kIn + iface(0, 1, 2) + " ff" + kIn.substr(3) + kOut,
        endpointMissing(48, 34));

    // Read, with less than the descriptors announce: the kernel has cut the
    // configuration at a descriptor whose bLength leads nowhere.
    row("interface bLength 1", dev(1) + config(32, 1) + " 01" + kBody.substr(3),
        {true, {lengthMismatch(32, 9)}, {shortRead(32, 9)}, true, {}, {{}}});
    row("interface bLength 255", dev(1) + config(32, 1) + " ff" + kBody.substr(3),
        {true, {lengthMismatch(32, 9)}, {shortRead(32, 9)}, true, {}, {{}}});
    // A 5-byte interface the kernel keeps; the cut comes after it.
    row("interface bLength 5", dev(1) + config(32, 1) + " 05" + kBody.substr(3),
        {true, {lengthMismatch(32, 14)}, {shortRead(32, 14), bytesLeft(5)}, true, {}, {{}}});
    row("alternate setting 1 of bLength 255", dev(1) + config(41, 1) + iface(0, 0, 1) + kIn + " ff" + iface(0, 1, 1).substr(3) + kOut,
        {true, {lengthMismatch(41, 25)}, {shortRead(41, 25)}, true, one, {entries({kEpIn})}});
    row("class descriptor of bLength 1 after an endpoint", dev(1) + config(34, 1) + kBody + " 01 25",
        {true, {lengthMismatch(34, 32)}, {shortRead(34, 32)}, true, one, {bothEndpoints}});
    // The kernel reads no more than wTotalLength.
    row("wTotalLength 9: the header alone", dev(1) + config(9, 1) + kBody, {true, {}, {}, true, {}, {{}}});
    row("three endpoints announced, one there", dev(1) + config(41, 2) + iface(0, 0, 3) + kIn + iface(1, 0, 1) + kOut,
        {true, {}, {libusbError("parse_endpoint", QStringLiteral("unexpected descriptor 0x4 (expected 0x5)"))}, true, entries({kIf0, kIf1}), {entries({kEpIn}), entries({kEpOut})}});
    // libusb starts an alternate setting array for the interface position and
    // loses it (40 bytes) at every read: a fault of libusb 1.0.26's.
    row("an endpoint where the interface should be", dev(1) + config(32, 1) + kIn + iface(0, 0, 1) + kOut,
        {true, {}, {libusbError("parse_interface", QStringLiteral("unexpected descriptor 0x5 (expected 0x4)")), bytesLeft(23)}, true, {}, {{}}});
    rows.last().second.libusbLeaks = true;
    row("a device descriptor between an interface and its endpoints",
        dev(1) + config(50, 1) + iface(0, 0, 2) + " " + dev(1) + kIn + kOut,
        {true, {}, {libusbError("parse_endpoint", QStringLiteral("unexpected descriptor 0x1 (expected 0x5)")), bytesLeft(32)}, true, one, {{}}});

    // Everything there, and more than announced or usual.
    row("wTotalLength 65535", dev(1) + config(0xffff, 1) + kBody,
        {true, {lengthMismatch(0xffff, 32)}, {libusbWarning("get_active_config_descriptor", QStringLiteral("short config descriptor read 32/65535"))}, true, one, {bothEndpoints}});
    row("class and vendor descriptors everywhere",
        dev(1) + config(64, 1) + " 08 0b 00 01 03 00 00 00" // an interface association
            + " 0c 04 00 00 02 03 01 02 00 aa bb cc"        // a 12-byte interface descriptor
            + " 09 21 11 01 00 01 22 3f 00"                 // HID
            + " 09 05 81 05 c0 00 01 00 00"                 // a 9-byte (audio) endpoint
            + " 07 25 01 00 00 00 00"                       // a class's endpoint descriptor
            + kOut + " 03 ff 00",                           // a vendor's own
        {true, {}, {}, true, entries({QStringLiteral("Interface #[0]: 0, Class: 3, SubClass: 1, Protocol: 2")}), {entries({QStringLiteral("Endpoint 0x81 (IN, Isochronous), MaxPacketSize: 192"), kEpOut})}});
    rows.append({QStringLiteral("32 interfaces, 32 endpoints, 40 alternate settings"), atTheLimits()});

    // Sound devices, for the seed corpus too.
    row("two interfaces, two alternate settings",
        dev(1) + config(64, 2) + kBody + iface(0, 1, 1) + kIn + iface(1, 0, 1, 3) + kOut,
        {true, {}, {}, true, entries({kIf0 + kIf0, QStringLiteral("Interface #[1]: 1, Class: 3, SubClass: 0, Protocol: 0")}), {entries({kEpIn, kEpOut}), entries({kEpOut})}});
    row("two configurations", dev(2) + config(32, 1) + kBody + config(25, 1, 2) + iface(0, 0, 1) + kOut,
        {true, {}, {}, true, one, {bothEndpoints}});
    rows.append(recordedRows());
    for (const auto &[name, via] : kKernelRows) {
        for (auto &[rowName, r] : rows) {
            if (rowName == QLatin1String(name))
                r.via = QLatin1String(via);
        }
    }
    return rows;
}

// Two configurations, the first with a 10-byte header whose last byte is 0:
// where libusb 1.0.26 looks for the first configuration's end, it steps in
// place for ever. The kernel keeps them whole (the kernel pass shows it, and
// starts no window on them).
Bytes libusbLoop()
{
    return fromHex(dev(2) + " 0a 02 0a 00 00 01 00 80 32 00" + config(9, 0, 2));
}

QString spacedHex(const Bytes &bytes)
{
    QStringList out;
    for (const uint8_t b : bytes)
        out.append(QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')));
    return out.join(QLatin1Char(' '));
}

// The rows that run on a real kernel, with what the emulator predicts for
// them, as tests/kernel/hostile.sh reads them: a "row NAME" line, then one
// "KEY TEXT" line per item, up to "end"; "kept" is what the emulator's kernel
// keeps in sysfs (nothing: refused). Of a device that is not listed it can
// check the list and libusb's complaints only: the window's current entry is
// then another device (a host controller's root hub).
QString kernelRows()
{
    QString out = QStringLiteral(
        "# The hostile table's rows that run on a real kernel (tests/kernel/hostile.sh), with the\n"
        "# window that the emulator shows for them. Written by tst_hostile_descriptors from its\n"
        "# table (USBWB_UPDATE_CORPUS=1), which checks this file against it at every run.\n");
    for (const auto &[name, row] : table()) {
        if (row.via.isEmpty())
            continue;
        const Seen want = expected(row.bytes, row.expect);
        const auto put = [&out](const char *key, const QString &text) {
            out += QLatin1String(key) + (text.isEmpty() ? QString() : QLatin1Char(' ') + text) + QLatin1Char('\n');
        };
        put("row", name);
        put("via", row.via);
        put("sent", spacedHex(row.bytes));
        put("kept", spacedHex(sysfsDescriptors(rawDevice(row.bytes))));
        put("listed", row.expect.listed ? QStringLiteral("yes") : QStringLiteral("no"));
        for (const QString &line : want.libusb)
            put("libusb", line);
        if (row.expect.listed) {
            for (const QString &entry : want.interfaces)
                put("interface", entry);
            for (int i = 0; i < want.endpoints.size(); ++i) {
                put("check", want.interfaces.isEmpty() ? QString() : want.interfaces[i]);
                for (const QString &entry : want.endpoints[i])
                    put("endpoint", entry);
            }
            for (const QString &line : want.pane)
                put("pane", line);
            for (const QString &line : want.console)
                put("console", line);
        }
        put("end", QString());
    }
    out += QStringLiteral("row libusb's endless walk, still within reach\nvia usbip\n");
    out += QStringLiteral("sent %1\nkept %1\nwindow no\nend\n").arg(spacedHex(libusbLoop()));
    return out;
}

// The row's file in the fuzzer's seed corpus.
QString corpusFile(const QString &name)
{
    QString slug = name.toLower();
    slug.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
    return QStringLiteral(USBWB_SOURCE_DIR "/tests/fuzz/corpus/") + slug;
}

} // namespace

Q_DECLARE_METATYPE(Row)

class HostileDescriptorsTest : public QObject
{
    Q_OBJECT

private slots:
    void wholeWindow_data()
    {
        QTest::addColumn<Row>("row");
        for (const auto &[name, row] : table())
            QTest::newRow(qPrintable(name)) << row;
    }

    void wholeWindow()
    {
        QFETCH(Row, row);
        const Seen seen = session(row.bytes, row.libusbLeaks);
        const Seen want = expected(row.bytes, row.expect);
        const auto same = [](const char *what, const QStringList &got, const QStringList &wanted) {
            if (got == wanted)
                return true;
            qWarning("%s:\n  got      [%s]\n  expected [%s]", what, qPrintable(got.join(QLatin1String(" | "))),
                     qPrintable(wanted.join(QLatin1String(" | "))));
            return false;
        };
        bool ok = same("device list", seen.devices, want.devices);
        ok &= same("interface list", seen.interfaces, want.interfaces);
        ok &= seen.endpoints.size() == want.endpoints.size();
        for (int i = 0; i < std::min(seen.endpoints.size(), want.endpoints.size()); ++i)
            ok &= same(qPrintable(QStringLiteral("endpoint list after Check %1").arg(i + 1)), seen.endpoints[i],
                       want.endpoints[i]);
        ok &= same("log pane", seen.pane, want.pane);
        ok &= same("console", seen.console, want.console);
        ok &= same("Qt debug messages", seen.debug, want.debug);
        ok &= same("libusb's complaints", seen.libusb, want.libusb);
        QVERIFY(ok);
    }

    // Among sound devices, one that the kernel refuses and one whose
    // configuration libusb cannot read: the others list and open as ever.
    void oneBadDeviceAmongMany()
    {
        Testbed testbed;
        testbed.addDevice(rawDevice(fromHex(dev(1, 1) + config(32, 1) + kBody)));
        testbed.addDevice(rawDevice(fromHex(dev(1, 2).substr(0, 29))));
        testbed.addDevice(rawDevice(fromHex(dev(1, 3) + config(32, 33) + kBody)));
        testbed.addDevice(rawDevice(fromHex(dev(1, 4) + config(32, 1) + kBody)));
        Workbench bench;
        bench.click(QStringLiteral("Refresh"));
        QStringList products;
        for (const QString &entry : bench.entries(QStringLiteral("devices")))
            products.append(entry.section(QStringLiteral("Product ID: "), 1));
        products.sort();
        QCOMPARE(products, (QStringList{QStringLiteral("0x1"), QStringLiteral("0x3"), QStringLiteral("0x4")}));

        QtMessages qt;
        for (const uint16_t product : {1, 3, 4}) {
            QVERIFY(bench.pickDevice(0x1209, product));
            const int paneBefore = bench.logMessages().size();
            bench.click(QStringLiteral("Open"));
            bench.click(QStringLiteral("Check"));
            if (product == 3) {
                QCOMPARE(bench.logMessages().mid(paneBefore), QStringList{kNoConfig});
                QCOMPARE(qt.debug(), QStringList{kNoConfig});
                continue;
            }
            QCOMPARE(bench.logMessages().mid(paneBefore), QStringList());
            QCOMPARE(bench.entries(QStringLiteral("interfaces")), entries({kIf0}));
            QCOMPARE(bench.entries(QStringLiteral("endpoints")), entries({kEpIn, kEpOut}));
            ConsoleCapture console;
            bench.click(kControl);
            QCOMPARE(console.stop().mid(1), descriptorLines(fromHex(dev(1, product))));
        }
    }

    // libusb 1.0.26 steps in place for ever on a descriptor of bLength 0 where
    // it walks a configuration that is not the last (from its ninth byte).
    // The kernel walks from the header's bLength: a longer header reaches
    // sysfs whole, with a 0 where libusb looks. So a device can still hang
    // libusb's scan; no window row can show it, and the fuzzer skips such
    // bytes (usbemu::libusbListingNeverEnds), and playback refuses them.
    void libusbLoopStillReachable()
    {
        const Bytes sent = libusbLoop();
        QCOMPARE(sysfsDescriptors(rawDevice(sent)), sent);
        // Where libusb looks for the next descriptor of the first configuration.
        QCOMPARE(int(sent[18 + 9]), 0);
    }

    // The kernel pass reads its rows and their expected windows from a file
    // made from this table, so that both worlds expect the same.
    void kernelRowsFileMatchesTable()
    {
        const auto rows = table();
        for (const auto &[name, via] : kKernelRows) {
            QVERIFY2(std::any_of(rows.begin(), rows.end(), [&](const auto &r) { return r.first == QLatin1String(name); }),
                     name);
        }
        QFile file(QStringLiteral(USBWB_SOURCE_DIR "/tests/kernel/hostile-rows"));
        const QByteArray text = kernelRows().toUtf8();
        if (!qEnvironmentVariableIsEmpty("USBWB_UPDATE_CORPUS")) {
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text);
            return;
        }
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        QVERIFY2(file.readAll() == text, qPrintable(file.fileName() + QStringLiteral(" differs from the table: "
                                                                                     "USBWB_UPDATE_CORPUS=1 writes it anew")));
    }

    // Each row, the regressions among them, seeds the fuzzer. USBWB_UPDATE_CORPUS=1
    // writes the files anew.
    void seedCorpusHoldsEveryRow()
    {
        const bool update = !qEnvironmentVariableIsEmpty("USBWB_UPDATE_CORPUS");
        for (const auto &[name, row] : table()) {
            QFile file(corpusFile(name));
            const QByteArray bytes(reinterpret_cast<const char *>(row.bytes.data()), int(row.bytes.size()));
            if (update) {
                QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write(bytes);
                continue;
            }
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
            QVERIFY2(file.readAll() == bytes, qPrintable(file.fileName() + QStringLiteral(" differs from its row")));
        }
    }
};

USBWB_TEST_MAIN(HostileDescriptorsTest)
#include "tst_hostile_descriptors.moc"
