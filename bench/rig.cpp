/*
 * Sets up what a benchmark needs before it measures. benchMain() settles the column first, because
 * Session reads it to decide whether to create an emulated device, then checks the preload and
 * calls run(). Session drives the window through its own buttons and lists, and takes the endpoint
 * addresses from the text of the entries shown there.
 */
#include "rig.h"

#include "workbench.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <cstdlib>
#include <cstring>

namespace bench {

namespace {

Column measured = Column::Emulator;

// The address of the first endpoint entry of this direction and type, e.g.
// "(OUT, Bulk)"; 0 when there is none.
uint8_t endpointListed(const QStringList &entries, const QString &kind)
{
    // "Endpoint 0x81 " yields 0x81; an entry of the right kind without such an address yields 0,
    // the same as no entry.
    static const QRegularExpression address(QStringLiteral("Endpoint 0x([0-9a-f]+) "));
    for (const QString &entry : entries) {
        if (entry.contains(kind))
            return uint8_t(address.match(entry).captured(1).toUInt(nullptr, 16));
    }
    return 0;
}

} // namespace

double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

double milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

Column column()
{
    return measured;
}

usbemu::Device loopbackDevice()
{
    return usbemu::bulkDevice(kProductId);
}

Session::Session()
{
    // The emulated device has to exist before Refresh is clicked, or the window would have nothing
    // to list.
    if (column() == Column::Emulator) {
        testbed = std::make_unique<usbemu::Testbed>();
        device = &testbed->addDevice(loopbackDevice());
        device->setLoopback(0x02, 0x81);
    }
    bench = std::make_unique<testsupport::Workbench>();
    bench->click(QStringLiteral("Refresh"));
    // Returning here leaves both endpoints at 0, so ready() is false.
    if (!bench->pickDevice(kVendorId, kProductId))
        return;
    bench->click(QStringLiteral("Open"));
    bench->click(QStringLiteral("Check"));
    const QStringList endpoints = bench->entries(QStringLiteral("endpoints"));
    out = endpointListed(endpoints, QStringLiteral("(OUT, Bulk)"));
    in = endpointListed(endpoints, QStringLiteral("(IN, Bulk)"));
    if (out)
        choose(out);
    bench->type(QStringLiteral("7"));
}

Session::~Session()
{
    bench.reset(); // the libusb context ends before the testbed
}

void Session::choose(uint8_t endpoint)
{
    // Two hex digits with a leading zero, as in "Endpoint 0x02 ", to match the form of the list's
    // entries.
    bench->pickContaining(QStringLiteral("endpoints"),
                          QStringLiteral("Endpoint 0x%1 ").arg(endpoint, 2, 16, QLatin1Char('0')));
}

void click(QPushButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
}

int benchMain(int argc, char **argv, bool (*run)(Report &report))
{
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--kernel") == 0)
            measured = Column::Kernel;
    }
    // QApplication picks its platform when constructed, so this has to come first; a platform set
    // by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QByteArray preload = qgetenv("LD_PRELOAD");
    if (measured == Column::Kernel) {
        if (preload.contains("umockdev")) {
            Report::say(QStringLiteral("On the real kernel the benchmarks run without umockdev's preload."));
            return 2;
        }
    } else if (qEnvironmentVariableIsSet("UMOCKDEV_DIR")) {
        // A helper run on the devices of a testbed of the process that started it.
        if (!usbemu::inMockEnvironment()) {
            Report::say(QStringLiteral("On emulated devices the benchmarks run with libumockdev-preload.so loaded."));
            return 2;
        }
    } else {
        // umockdev only tells once a testbed has redirected /sys.
        usbemu::Testbed probe;
        // The probe is destroyed at the end of this block, before run() starts.
        if (!usbemu::inMockEnvironment()) {
            Report::say(QStringLiteral("On emulated devices the benchmarks run with libumockdev-preload.so loaded."));
            return 2;
        }
    }
    // Created only after the checks, so a refused setup leaves standard output as it was. That
    // case exits with 2, a failed run with 1.
    Report report;
    return run(report) ? 0 : 1;
}

} // namespace bench
