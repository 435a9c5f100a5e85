#include "rig.h"

#include "usbemu/testbed.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

namespace bench {

double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

double milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    {
        // umockdev only tells once a testbed has redirected /sys.
        usbemu::Testbed probe;
        if (!usbemu::inMockEnvironment()) {
            Report::say(QStringLiteral("The benchmarks must run with libumockdev-preload.so loaded."));
            return 2;
        }
    }
    Report report;
    return run(report) ? 0 : 1;
}

} // namespace bench
