// Thousands of random clicks on the real window, in rounds, against emulated
// devices whose endpoints answer, stall, fail, answer late or never, and that
// are unplugged and plugged in again (at a new address or at the one a device
// left) along the way. Every click must show what the devices' state says it
// should. At the end of each round, once the window and its libusb context are
// gone, the process holds exactly the descriptors it held before the window,
// no device has a handle open, and libusb complained of nothing but the
// devices' own refusals. The sanitizer build adds its own verdict on every
// click and at exit.
//
// USBWB_SOAK_SEED sets the seed of the random sequence (printed on failure);
// USBWB_SOAK_STEPS the number of steps: clicks, unplugs and plugs.
#include "console.h"
#include "libusblog.h"
#include "opened.h"
#include "outcome.h"
#include "qtmessages.h"
#include "testmain.h"
#include "watchdog.h"
#include "workbench.h"

#include <QComboBox>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>

#include <array>
#include <deque>
#include <random>
#include <thread>

using namespace testsupport;
using namespace usbemu;

namespace {

constexpr quint32 kDefaultSeed = 20261222;
constexpr int kDefaultSteps = 5000;
constexpr int kRounds = 6;
constexpr int kMaxPlugged = 5;
constexpr int kMaxDevicesPerRound = 40; // each one that was ever plugged in keeps a FIFO
// A transfer that nobody answers costs a full second: the synchronous
// time-out, or the asynchronous action's bounded wait.
constexpr int kMaxTimeouts = 3;

quint32 envNumber(const char *name, quint32 fallback)
{
    bool ok = false;
    const quint32 value = qEnvironmentVariable(name).toUInt(&ok);
    return ok ? value : fallback;
}

enum class Shape { Loopback,
                   TwoInterfaces,
                   Isochronous,
                   NoInterfaces };

Device deviceOf(Shape shape, uint16_t product)
{
    switch (shape) {
    case Shape::Loopback:
        return bulkDevice(product);
    case Shape::TwoInterfaces:
        return deviceWith(kTestVendor, product,
                          {altSetting(0, 0, {Endpoint{0x83, Interrupt, 8, 10}}, 3),
                           altSetting(1, 0, {bulkOut(4), bulkIn(5)})});
    case Shape::Isochronous:
        // Alternate setting 1 adds an endpoint that the selected setting 0 lacks.
        return deviceWith(kTestVendor, product,
                          {altSetting(0, 0, {Endpoint{0x01, Isochronous, 64, 1}, bulkIn(2)}),
                           altSetting(0, 1, {Endpoint{0x01, Isochronous, 256, 1}, bulkIn(2), bulkOut(3)})});
    case Shape::NoInterfaces:
        return deviceWith(kTestVendor, product);
    }
    return {};
}

// A data text and the payload byte it stands for; its length is the text's.
struct Sample {
    QString text;
    uint8_t byte;
};

const QList<Sample> &samples()
{
    static const QList<Sample> all{
        {QString(), 0},
        {QStringLiteral("7"), 7},
        {QStringLiteral("300"), 0x2c},
        {QStringLiteral("x"), 0},
        {QStringLiteral("-1"), 0},
        {QStringLiteral("+5"), 5},
        {QStringLiteral("0x10"), 0},
        {QStringLiteral("\uff17"), 0},
        {QStringLiteral("\U0001F600"), 0},
        {QStringLiteral("\n"), 0},
        {QStringLiteral(" 42 "), 42},
        {QStringLiteral("4294967295"), 0xff},
        {QStringLiteral("9 ").repeated(256), 0},
        {QStringLiteral("5 ").repeated(2000), 0},
    };
    return all;
}

// How the emulated endpoint is set up for that fate.
usbemu::Reply replyFor(Fate f)
{
    switch (f) {
    case Fate::Answered:
    case Fate::Overflow:
        return usbemu::Reply::Answer;
    case Fate::Stalled:
        return usbemu::Reply::Stall;
    case Fate::Failed:
        return usbemu::Reply::Error;
    case Fate::AnsweredLate: // until the emulator answers
    case Fate::PulledOut:    // until it is unplugged
    case Fate::Never:
        return usbemu::Reply::Never;
    }
    return usbemu::Reply::Answer;
}

// One emulated device of a round, plugged in or not.
struct Unit {
    EmulatedDevice *device;
    Device descriptors;
    uint16_t product;
};

int interfaceCount(const Device &d)
{
    QSet<int> numbers;
    for (const AltSetting &alt : d.configurations.front().altSettings)
        numbers.insert(alt.interfaceNumber);
    return numbers.size();
}

// Endpoint entries that "Check" lists for an interface: all its alternate
// settings share the positions.
int endpointEntries(const Device &d, int interface)
{
    int most = 0;
    for (const AltSetting &alt : d.configurations.front().altSettings) {
        if (alt.interfaceNumber == interface)
            most = std::max(most, int(alt.endpoints.size()));
    }
    return most;
}

// Whether the selected setting has the endpoint for a bulk transfer.
bool takesBulk(const Device &d, uint8_t endpoint)
{
    for (const AltSetting &alt : d.configurations.front().altSettings) {
        if (alt.alternateSetting != 0)
            continue;
        for (const Endpoint &ep : alt.endpoints) {
            if (ep.address == endpoint)
                return (ep.attributes & 3) == Bulk || (ep.attributes & 3) == Interrupt;
        }
    }
    return false;
}

bool isCompletion(const QString &line)
{
    static const QRegularExpression completion(
        QStringLiteral("^Async Transfer (completed successfully\\.|failed with status:0x[0-9a-f]+)$"));
    return completion.match(line).hasMatch();
}

// The emulator's timer thread unplugs a device within milliseconds; QTRY's
// steps of 50 ms would make waiting for it the soak's main cost.
bool waitUntilUnplugged(const Unit &u)
{
    for (int i = 0; i < 10000; ++i) {
        if (u.device->unplugged())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

QString join(const QStringList &lines)
{
    return QLatin1Char('[') + lines.join(QLatin1String(" | ")) + QLatin1Char(']');
}

// The descriptors that one listing has and the other has not.
QString difference(const std::map<int, std::string> &before, const std::map<int, std::string> &after)
{
    QStringList out;
    for (const auto &[fd, target] : before) {
        const auto found = after.find(fd);
        if (found == after.end() || found->second != target)
            out.append(QStringLiteral("closed %1 -> %2").arg(fd).arg(QString::fromStdString(target)));
    }
    for (const auto &[fd, target] : after) {
        const auto found = before.find(fd);
        if (found == before.end() || found->second != target)
            out.append(QStringLiteral("opened %1 -> %2").arg(fd).arg(QString::fromStdString(target)));
    }
    return out.join(QLatin1String(", "));
}

class Soak
{
public:
    Soak(quint32 seed, int steps)
        : random(seed)
        , steps(steps)
    {
    }

    void runRound(int round);
    QStringList lastSteps() const { return QStringList(trace.begin(), trace.end()); }

private:
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }
    bool chance(int percent) { return below(100) < percent; }
    // An index drawn with these weights.
    template <size_t N>
    size_t weighted(const std::array<int, N> &weights)
    {
        return std::discrete_distribution<size_t>(weights.begin(), weights.end())(random);
    }

    Unit &plugIn(int bus = 0, int address = 0);
    const Unit *presentAt(int bus, int address) const;
    const Unit *listed(int row) const;
    void note(const QString &what);

    // One click each; a failed check ends the round through QtTest.
    void refresh(bool racing);
    void open();
    void check();
    void control();
    void send(const QString &button);
    void close();
    void unplugOne();
    void plugOne();

    // What the click showed since the last one.
    struct Seen {
        QStringList pane;
        QStringList console;
        QStringList debug;
    };
    Seen seen();
    // Compares the step's console lines, leaving out the completions of
    // transfers still in flight from earlier clicks, which may come at any click.
    void expectConsole(const QStringList &lines, const QStringList &expected);
    void expectHandles();

    std::mt19937 random;
    int steps;
    std::deque<QString> trace;
    QString where;

    Testbed *testbed = nullptr;
    Workbench *bench = nullptr;
    ConsoleCapture *console = nullptr;
    QtMessages *qt = nullptr;
    qsizetype consoleSeen = 0;
    qsizetype debugSeen = 0;
    int paneSeen = 0;

    std::deque<Unit> units;            // stable addresses: the model refers to them
    const Unit *handleOn = nullptr;    // the device whose node the program holds open
    QSet<const Unit *> everOpened;     // every device the program has held open
    const Unit *endpointsOf = nullptr; // whose endpoints the endpoint list shows
    int inFlight = 0;                  // asynchronous transfers not completed yet
    int timeoutsLeft = kMaxTimeouts;
    uint16_t nextProduct = 1;
};

void Soak::note(const QString &what)
{
    where = what;
    trace.push_back(what);
    if (trace.size() > 20)
        trace.pop_front();
}

Unit &Soak::plugIn(int bus, int address)
{
    const auto shape = static_cast<Shape>(weighted(std::array<int, 4>{4, 3, 2, 1}));
    const uint16_t product = nextProduct++;
    const Device descriptors = deviceOf(shape, product);
    EmulatedDevice &device = testbed->addDevice(descriptors, DeviceOptions{bus, address});
    units.push_back(Unit{&device, descriptors, product});
    return units.back();
}

const Unit *Soak::presentAt(int bus, int address) const
{
    for (const Unit &u : units) {
        if (u.device->bus() == bus && u.device->address() == address && !u.device->unplugged())
            return &u;
    }
    return nullptr;
}

// The device that a device entry names: the one listed with that product.
const Unit *Soak::listed(int row) const
{
    static const QRegularExpression product(QStringLiteral("Product ID: 0x([0-9a-f]+)$"));
    const QStringList entries = bench->entries(QStringLiteral("devices"));
    if (row < 0 || row >= entries.size())
        return nullptr;
    const uint16_t id = uint16_t(product.match(entries[row]).captured(1).toUInt(nullptr, 16));
    for (const Unit &u : units) {
        if (u.product == id)
            return &u;
    }
    return nullptr;
}

Soak::Seen Soak::seen()
{
    const QByteArray bytes = console->bytes();
    Seen out;
    out.console = messagesOf(parseConsole(bytes.mid(consoleSeen))); // a malformed line fails any comparison
    consoleSeen = bytes.size();
    const QStringList debug = qt->debug();
    out.debug = debug.mid(debugSeen);
    debugSeen = debug.size();
    const QStringList pane = bench->logMessages();
    out.pane = pane.mid(paneSeen);
    paneSeen = pane.size();
    return out;
}

void Soak::expectConsole(const QStringList &lines, const QStringList &expected)
{
    qsizetype matched = 0;
    int completions = 0;
    for (const QString &line : lines) {
        if (matched < expected.size() && line == expected[matched])
            ++matched;
        else if (isCompletion(line))
            ++completions;
        else
            break;
    }
    const QString why = QStringLiteral("%1: console %2, expected %3 with %4 transfer(s) in flight")
                            .arg(where, join(lines), join(expected))
                            .arg(inFlight);
    QVERIFY2(matched == expected.size() && matched + completions == lines.size() && completions <= inFlight,
             qPrintable(why));
    inFlight -= completions;
}

void Soak::expectHandles()
{
    for (const Unit *unit : everOpened) {
        const Unit &u = *unit;
        const int expected = &u == handleOn ? 1 : 0;
        QVERIFY2(u.device->openHandles() == expected,
                 qPrintable(QStringLiteral("%1: %2 open handles on %3").arg(where).arg(u.device->openHandles()).arg(u.product)));
    }
    QCOMPARE(hostDeviceNodesOpen(), 0);
}

void Soak::refresh(bool racing)
{
    const Unit *pulled = nullptr;
    if (racing) {
        // Pulled out at about the time libusb lists the devices.
        std::vector<const Unit *> plugged;
        for (const Unit &u : units) {
            if (!u.device->unplugged())
                plugged.push_back(&u);
        }
        if (!plugged.empty()) {
            pulled = plugged[size_t(below(int(plugged.size())))];
            pulled->device->unplugLater(std::chrono::milliseconds(below(3)));
        }
    }
    note(QStringLiteral("Refresh%1").arg(pulled ? QStringLiteral(", %1 pulled out meanwhile").arg(pulled->product) : QString()));
    bench->click(QStringLiteral("Refresh"));
    if (pulled)
        QVERIFY2(waitUntilUnplugged(*pulled), "the device pulled out during Refresh never left within 10 s");
    const Seen s = seen();

    QList<uint16_t> present;
    for (const Unit &u : units) {
        if (!u.device->unplugged())
            present.append(u.product);
    }
    QList<uint16_t> shown;
    for (int row = 0; row < bench->entries(QStringLiteral("devices")).size(); ++row) {
        const Unit *u = listed(row);
        QVERIFY2(u, qPrintable(where));
        shown.append(u->product);
    }
    std::sort(present.begin(), present.end());
    std::sort(shown.begin(), shown.end());
    if (pulled && shown != present) {
        present.append(pulled->product); // listed just before it went
        std::sort(present.begin(), present.end());
    }
    QVERIFY2(shown == present, qPrintable(where));

    QStringList expected;
    for (uint16_t product : shown)
        expected.append(QStringLiteral("Vendor ID: 0x1209, Product ID: 0x%1").arg(product, 0, 16));
    expected.append(QStringLiteral("list length is %1").arg(shown.size()));
    QStringList lines = s.console;
    // libusb lists in an order of its own.
    if (!lines.isEmpty())
        std::sort(lines.begin(), lines.end() - 1);
    std::sort(expected.begin(), expected.end() - 1);
    expectConsole(lines, expected);
    QVERIFY2(s.pane.isEmpty() && s.debug.isEmpty(), qPrintable(where));
}

void Soak::open()
{
    const int rows = bench->entries(QStringLiteral("devices")).size();
    if (rows > 0)
        bench->pick(QStringLiteral("devices"), below(rows));
    const int row = rows > 0 ? bench->list(QStringLiteral("devices"))->currentIndex() : -1;
    const Unit *entry = listed(row);
    note(QStringLiteral("Open row %1 (%2)").arg(row).arg(entry ? entry->product : 0));
    bench->click(QStringLiteral("Open"));
    const Seen s = seen();
    if (QTest::currentTestFailed())
        return;

    if (!entry) {
        expectConsole(s.console, {QStringLiteral("try to open device,index is -1")});
        QCOMPARE(s.pane, (QStringList{QStringLiteral("Invalid device index."), QStringLiteral("无效的设备索引")}));
        return;
    }
    const Unit *there = presentAt(entry->device->bus(), entry->device->address());
    const int interfaces = interfaceCount(entry->descriptors);
    const QStringList listing{QStringLiteral("接口总数: %1").arg(interfaces), QStringLiteral("list length is %1").arg(interfaces)};
    const QString tried = QStringLiteral("try to open device,index is %1").arg(row);
    const QString opened = QStringLiteral("open deviceindex %1 success").arg(row);
    if (there == entry) {
        expectConsole(s.console, QStringList{opened, tried} + listing);
        QVERIFY2(s.pane.isEmpty(), qPrintable(where + join(s.pane)));
        handleOn = entry;
        everOpened.insert(handleOn);
    } else if (!there) {
        expectConsole(s.console, {tried});
        QCOMPARE(s.pane, (QStringList{QStringLiteral("Failed to open USB device."), QStringLiteral("获取配置描述符失败")}));
    } else {
        // Another device at the address of a listed one that has gone: libusb
        // refuses the gone one, or, not told yet, opens what is there now. The
        // configuration is the listed device's, read while one is plugged in there.
        if (s.console.contains(opened)) {
            expectConsole(s.console, QStringList{opened, tried} + listing);
            QVERIFY2(s.pane.isEmpty(), qPrintable(where + join(s.pane)));
            handleOn = there;
            everOpened.insert(handleOn);
        } else {
            expectConsole(s.console, QStringList{tried} + listing);
            QCOMPARE(s.pane, QStringList{QStringLiteral("Failed to open USB device.")});
        }
    }
    QVERIFY(s.debug.isEmpty());
    expectHandles();
}

void Soak::check()
{
    const int rows = bench->entries(QStringLiteral("devices")).size();
    if (rows > 0 && chance(30))
        bench->pick(QStringLiteral("devices"), below(rows));
    const int interfaceRows = bench->entries(QStringLiteral("interfaces")).size();
    if (interfaceRows > 0)
        bench->pick(QStringLiteral("interfaces"), below(interfaceRows));
    const int row = rows > 0 ? bench->list(QStringLiteral("devices"))->currentIndex() : -1;
    const int interface = interfaceRows > 0 ? bench->list(QStringLiteral("interfaces"))->currentIndex() : -1;
    const Unit *entry = listed(row);
    note(QStringLiteral("Check row %1 (%2) interface %3").arg(row).arg(entry ? entry->product : 0).arg(interface));
    const QStringList endpointsBefore = bench->entries(QStringLiteral("endpoints"));
    bench->click(QStringLiteral("Check"));
    const Seen s = seen();
    if (QTest::currentTestFailed())
        return;

    QStringList expected{QStringLiteral("devivceIdx is %1,interfaceiIdx is %2").arg(row).arg(interface)};
    QStringList debug;
    if (!entry)
        debug = QStringList{QStringLiteral("无效的设备索引")};
    else if (!presentAt(entry->device->bus(), entry->device->address()))
        debug = QStringList{QStringLiteral("获取配置描述符失败")};
    else if (interface < 0 || interface >= interfaceCount(entry->descriptors))
        debug = QStringList{QStringLiteral("无效的接口编号")};
    else
        expected.append(QStringLiteral("list length is %1").arg(endpointEntries(entry->descriptors, interface)));
    if (debug.isEmpty())
        endpointsOf = entry;
    expectConsole(s.console, expected);
    QVERIFY2(s.debug == debug, qPrintable(where + join(s.debug)));
    QVERIFY2(s.pane.isEmpty(), qPrintable(where + join(s.pane)));
    if (!debug.isEmpty())
        QCOMPARE(bench->entries(QStringLiteral("endpoints")), endpointsBefore);
}

void Soak::control()
{
    const bool live = handleOn && !handleOn->device->unplugged();
    Fate fate = Fate::Answered;
    bool shortAnswer = false;
    if (live) {
        const int roll = below(100);
        fate = roll < 55 ? Fate::Answered : roll < 70 ? Fate::Stalled
                                      : roll < 85     ? Fate::AnsweredLate
                                      : roll < 92     ? Fate::PulledOut
                                                      : Fate::Answered;
        shortAnswer = roll >= 92;
        EmulatedDevice &device = *handleOn->device;
        device.setControlAnswerLength(shortAnswer ? 8 : -1);
        device.setReply(0, replyFor(fate));
        if (fate == Fate::AnsweredLate)
            device.answerLater(0, std::chrono::milliseconds(1 + below(20)));
        if (fate == Fate::PulledOut)
            device.unplugOnUrb(0);
    }
    note(QStringLiteral("control, device %1 %2").arg(handleOn ? handleOn->product : 0).arg(QLatin1String(nameOf(fate))));
    bench->click(QStringLiteral("Send ViaControlTrans"));
    if (live && fate == Fate::PulledOut)
        QVERIFY2(waitUntilUnplugged(*handleOn), "the device pulled out on its control request never left within 10 s");
    const Seen s = seen();
    if (QTest::currentTestFailed())
        return;

    std::optional<Bytes> answer;
    if (live && (fate == Fate::Answered || fate == Fate::AnsweredLate)) {
        answer = deviceDescriptor(handleOn->descriptors);
        if (shortAnswer)
            answer->resize(8);
    }
    const Outcome expected = controlOutcome(handleOn != nullptr, answer);
    expectConsole(s.console, expected.console);
    QVERIFY2(s.pane == expected.pane, qPrintable(where + join(s.pane)));
    if (live)
        handleOn->device->setControlAnswerLength(-1);
}

void Soak::send(const QString &button)
{
    const bool async = button == kAsync;
    const int rows = bench->entries(QStringLiteral("endpoints")).size();
    if (rows > 0)
        bench->pick(QStringLiteral("endpoints"), below(rows));
    static const QRegularExpression address(QStringLiteral("Endpoint 0x([0-9a-f]{2}) "));
    const uint8_t endpoint = uint8_t(address.match(bench->current(QStringLiteral("endpoints"))).captured(1).toUInt(nullptr, 16));
    const Sample &sample = samples()[below(int(samples().size()))];
    const int len = int(sample.text.size());
    bench->type(sample.text);

    const bool live = handleOn && !handleOn->device->unplugged();
    const bool accepted = live && takesBulk(handleOn->descriptors, endpoint);
    const bool in = endpoint & 0x80;
    Fate fate = Fate::Answered;
    if (accepted) {
        const int roll = below(1000);
        fate = roll < 450 ? Fate::Answered
             : roll < 600 ? Fate::Stalled
             : roll < 700 ? Fate::Failed
             : roll < 850 ? Fate::AnsweredLate
             : roll < 930 ? Fate::PulledOut
             : roll < 995 ? (in ? Fate::Overflow : Fate::Answered)
                          : Fate::Never;
        // A transfer left in flight must not take data queued for a later one.
        if (fate == Fate::Never && (timeoutsLeft == 0 || (async && in)))
            fate = Fate::Answered;
        if (fate == Fate::Never)
            --timeoutsLeft;
        EmulatedDevice &device = *handleOn->device;
        device.setReply(endpoint, replyFor(fate));
        if (in && (fate == Fate::Answered || fate == Fate::AnsweredLate || fate == Fate::Overflow)) {
            const int size = fate == Fate::Overflow ? len + 1 + below(4) : below(len + 1);
            Bytes chunk(static_cast<size_t>(size));
            for (uint8_t &b : chunk)
                b = uint8_t(below(256));
            device.queueIn(endpoint, chunk);
        }
        if (fate == Fate::AnsweredLate)
            device.answerLater(endpoint, std::chrono::milliseconds(1 + below(30)));
        if (fate == Fate::PulledOut)
            device.unplugOnUrb(endpoint);
    }
    note(QStringLiteral("%1 to 0x%2 of device %3, %4 characters, device %5")
             .arg(async ? QLatin1String("async") : QLatin1String("bulk"))
             .arg(endpoint, 2, 16, QLatin1Char('0'))
             .arg(handleOn ? handleOn->product : 0)
             .arg(len)
             .arg(QLatin1String(accepted ? nameOf(fate) : live ? "refuses"
                                                               : "is not there")));
    const size_t urbsBefore = accepted ? handleOn->device->urbsTo(endpoint).size() : 0;
    bench->click(button);
    if (accepted && fate == Fate::PulledOut)
        QVERIFY2(waitUntilUnplugged(*handleOn), "the device pulled out on its transfer never left within 10 s");
    const Seen s = seen();
    if (QTest::currentTestFailed())
        return;

    const Outcome expected = sendOutcome(button, endpoint, handleOn != nullptr, accepted, fate);
    expectConsole(s.console, expected.console);
    QVERIFY2(s.pane == expected.pane, qPrintable(where + join(s.pane)));
    QVERIFY2(s.debug.isEmpty(), qPrintable(where));
    if (async && accepted && fate == Fate::Never)
        ++inFlight;

    if (accepted) {
        // The one URB of this click, with the payload byte and zeros up to len.
        const std::vector<Urb> urbs = handleOn->device->urbsTo(endpoint);
        QVERIFY2(urbs.size() == urbsBefore + 1, qPrintable(where));
        const Urb &urb = urbs.back();
        QCOMPARE(urb.length, len);
        Bytes sent;
        if (!in && len > 0) {
            sent.assign(size_t(len), 0);
            sent[0] = sample.byte;
        }
        QVERIFY2(urb.data == sent, qPrintable(where));
    }
}

void Soak::close()
{
    note(QStringLiteral("Close (device %1)").arg(handleOn ? handleOn->product : 0));
    bench->click(QStringLiteral("Close"));
    const Seen s = seen();
    if (QTest::currentTestFailed())
        return;
    expectConsole(s.console, closeOutcome(handleOn != nullptr).console);
    QVERIFY2(s.pane.isEmpty() && s.debug.isEmpty(), qPrintable(where));
    handleOn = nullptr;
    expectHandles();
}

void Soak::unplugOne()
{
    std::vector<const Unit *> plugged;
    for (const Unit &u : units) {
        if (!u.device->unplugged())
            plugged.push_back(&u);
    }
    if (plugged.empty())
        return;
    const Unit *u = plugged[size_t(below(int(plugged.size())))];
    note(QStringLiteral("unplug %1").arg(u->product));
    u->device->unplug();
    expectHandles();
}

void Soak::plugOne()
{
    const auto plugged = std::count_if(units.begin(), units.end(), [](const Unit &u) { return !u.device->unplugged(); });
    if (plugged >= kMaxPlugged || int(units.size()) >= kMaxDevicesPerRound)
        return;
    std::vector<const Unit *> freed;
    for (const Unit &u : units) {
        if (u.device->unplugged() && !presentAt(u.device->bus(), u.device->address()))
            freed.push_back(&u);
    }
    if (!freed.empty() && chance(60)) {
        const Unit *old = freed[size_t(below(int(freed.size())))];
        const Unit &u = plugIn(old->device->bus(), old->device->address());
        note(QStringLiteral("plug %1 in where %2 was").arg(u.product).arg(old->product));
    } else {
        const Unit &u = plugIn();
        note(QStringLiteral("plug %1 in").arg(u.product));
    }
}

void Soak::runRound(int round)
{
    Testbed bed;
    testbed = &bed;
    units.clear();
    handleOn = endpointsOf = nullptr;
    everOpened.clear();
    const int initial = 2 + below(3);
    for (int i = 0; i < initial; ++i)
        plugIn();

    const std::map<int, std::string> before = bed.clientDescriptors();
    LibusbLog libusb;
    ConsoleCapture capture;
    QtMessages messages;
    console = &capture;
    qt = &messages;
    consoleSeen = debugSeen = 0;
    paneSeen = 0;
    inFlight = 0;
    {
        Workbench workbench;
        bench = &workbench;
        const int perRound = steps / kRounds;
        for (int step = 0; step < perRound && !QTest::currentTestFailed(); ++step) {
            // Mostly listing and opening while no device is open, mostly
            // sending while one is.
            const bool live = handleOn && !handleOn->device->unplugged();
            if (live && endpointsOf != handleOn && chance(50)) {
                check(); // as a user does after opening
                continue;
            }
            const bool nonePlugged = std::all_of(units.begin(), units.end(), [](const Unit &u) { return u.device->unplugged(); });
            if (nonePlugged && chance(50)) {
                plugOne();
                continue;
            }
            // Refresh, Open, Check, control, bulk, async, Close, unplug, plug, Clear
            static constexpr std::array<int, 10> idle{25, 30, 6, 4, 6, 6, 3, 2, 8, 2};
            static constexpr std::array<int, 10> working{3, 3, 8, 8, 30, 30, 4, 3, 3, 2};
            switch (weighted(live ? working : idle)) {
            case 0:
                refresh(chance(5));
                break;
            case 1:
                open();
                break;
            case 2:
                check();
                break;
            case 3:
                control();
                break;
            case 4:
                send(kBulk);
                break;
            case 5:
                send(kAsync);
                break;
            case 6:
                close();
                break;
            case 7:
                unplugOne();
                break;
            case 8:
                plugOne();
                break;
            default:
                note(QStringLiteral("Clear"));
                bench->click(QStringLiteral("Clear"));
                QVERIFY(bench->logPane().isEmpty());
                paneSeen = 0;
            }
        }
        if (QTest::currentTestFailed())
            return;
        note(QStringLiteral("round %1 ends: the window closes").arg(round));
    }
    bench = nullptr;

    // Closing cancelled what was still in flight.
    expectConsole(messagesOf(parseConsole(capture.bytes().mid(consoleSeen))), {});
    QCOMPARE(inFlight, 0);
    capture.stop();

    // Qt paints large areas on its global thread pool, whose idle threads
    // (each with an eventfd of its own) would live on for half a minute.
    QThreadPool::globalInstance()->waitForDone();
    // A descriptor that another thread closes (umockdev's worker, libusb's
    // event thread) may come back a moment late on a loaded machine; one that
    // leaked stays.
    std::map<int, std::string> after;
    const bool cameBack = QTest::qWaitFor([&] { return (after = bed.clientDescriptors()) == before; },
                                          int(testsupport::scaledBound(testsupport::kEventBound).count()));
    QVERIFY2(cameBack, qPrintable(QStringLiteral("round %1: descriptors %2").arg(round).arg(difference(before, after))));
    for (const Unit &u : units)
        QVERIFY2(u.device->openHandles() == 0, qPrintable(QString::number(u.product)));
    QCOMPARE(hostDeviceNodesOpen(), 0);
    QCOMPARE(libusb.unexplained(LibusbLog::Refusals::Expected), QStringList());
}

} // namespace

class SoakTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Qt opens what it keeps for the process's life with the first window.
        Testbed testbed;
        Workbench warmUp;
    }

    void randomClicks()
    {
        const int steps = int(envNumber("USBWB_SOAK_STEPS", kDefaultSteps));
        // A few times what the steps take on a loaded 2-core machine: a step
        // that holds the window far longer than it should (a close that waits
        // its whole second at every turn) shows here, with the seed.
        const StepBound bound(QStringLiteral("the soak's %1 steps of seed %2 (rerun with USBWB_SOAK_SEED=%2)").arg(steps).arg(seed),
                              std::chrono::milliseconds(30000 + 15 * steps));
        Soak soak(seed, steps);
        for (int round = 1; round <= kRounds && !QTest::currentTestFailed(); ++round)
            soak.runRound(round);
        if (QTest::currentTestFailed())
            fprintf(stderr, "Last steps:\n  %s\n", qPrintable(soak.lastSteps().join(QLatin1String("\n  "))));
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            fprintf(stderr, "Soak seed %u: rerun with USBWB_SOAK_SEED=%u\n", seed, seed);
    }

private:
    const quint32 seed = envNumber("USBWB_SOAK_SEED", kDefaultSeed);
};

USBWB_TEST_MAIN(SoakTest)
#include "tst_soak.moc"
