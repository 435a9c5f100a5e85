// A bound of its own for a step that may hold this thread for good: a click
// whose libusb call never returns cannot be interrupted from this thread, so
// QtTest's checks would never run. Another thread watches the steps armed and,
// once one has outlived its bound, says which step of which test never came
// back and ends the test binary (exit status 3).
#pragma once

#include <QString>

#include <chrono>

namespace testsupport {

// Under valgrind every step takes several times as long: the bounds grow alike.
std::chrono::milliseconds scaledBound(std::chrono::milliseconds onAnyMachine);

// The bound of a click, or of closing the window: a few times the longest
// wait a click may make (the 1 s time-out of a synchronous transfer, or
// closing's wait for the cancelled transfers), on a loaded 2-core machine.
constexpr std::chrono::milliseconds kClickBound{10000};

// The bound of a wait in the event loop for what the device or the emulator
// does next (a late completion, an unplug): what takes milliseconds, on a
// loaded 2-core machine.
constexpr std::chrono::milliseconds kEventBound{5000};

// Lets the event loop run until expr holds, for at most the bound, then fails
// the test saying that step, what it waited for, never came. (QTRY_* waits
// three times its time-out before it fails, to say how long it would have
// needed.)
#define USBWB_WAIT_WITHIN(expr, bound, step)                                                            \
    do {                                                                                                \
        if (!QTest::qWaitFor([&] { return bool(expr); }, int(testsupport::scaledBound(bound).count()))) \
            QFAIL(qPrintable(QStringLiteral("%1 never came within %2 s")                                \
                                 .arg(QLatin1String(step))                                              \
                                 .arg(double(testsupport::scaledBound(bound).count()) / 1000)));        \
    } while (false)
#define USBWB_WAIT(expr, step) USBWB_WAIT_WITHIN(expr, testsupport::kEventBound, step)

// Armed while it lives; steps nest, and each has its own bound.
class StepBound
{
public:
    StepBound(const QString &step, std::chrono::milliseconds bound);
    ~StepBound();
    StepBound(const StepBound &) = delete;
    StepBound &operator=(const StepBound &) = delete;

private:
    int id;
};

} // namespace testsupport
