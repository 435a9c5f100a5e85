#include "rig.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <cstring>

namespace bench {

namespace {

Column measured = Column::Emulator;

} // namespace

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
