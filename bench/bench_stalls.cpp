// The longest time the GUI thread goes without turning its event loop when a
// button is clicked while the device never answers: every endpoint, the
// control pipe included, leaves its URBs pending, and one asynchronous bulk
// transfer of the window's is in flight.
#include "rig.h"

#include "usbemu/testbed.h"
#include "workbench.h"

#include <QEventLoop>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <map>
#include <memory>

using namespace bench;
using namespace std::chrono_literals;

namespace {

constexpr int kRounds = 5;
// The probe: a timer this fine that notes the widest gap between its firings.
constexpr std::chrono::milliseconds kTick = 2ms;
// How long the loop keeps running after a click, for stalls that come later.
constexpr std::chrono::milliseconds kSettle = 200ms;
constexpr double kTimeoutMs = 1000; // the program's synchronous transfer time-out
constexpr double kTargetMs = kTimeoutMs + 100;

const QString kAsync = QStringLiteral("send ViaAsyncTrans");

class StallProbe : public QObject
{
public:
    StallProbe()
    {
        tick.setTimerType(Qt::PreciseTimer);
        connect(&tick, &QTimer::timeout, this, [this] { note(); });
    }
    void start()
    {
        worst = {};
        last = Clock::now();
        tick.start(kTick);
    }
    Clock::duration stop()
    {
        tick.stop();
        note();
        return worst;
    }

private:
    void note()
    {
        const Clock::time_point now = Clock::now();
        worst = std::max(worst, now - last);
        last = now;
    }

    QTimer tick;
    Clock::time_point last;
    Clock::duration worst{};
};

// Clicks the button from inside the running event loop and gives the widest
// gap between two turns of the loop, from just before the click until kSettle after it.
double longestStallMs(QPushButton *button)
{
    StallProbe probe;
    QEventLoop loop;
    probe.start();
    QTimer::singleShot(0, button, [&] {
        QTest::mouseClick(button, Qt::LeftButton);
        QTimer::singleShot(kSettle, &loop, &QEventLoop::quit);
    });
    loop.exec();
    return milliseconds(probe.stop());
}

// The window with the device open and its endpoints listed, bulk OUT chosen.
struct Session {
    usbemu::Testbed testbed;
    usbemu::EmulatedDevice &device;
    std::unique_ptr<testsupport::Workbench> window;

    Session()
        : device(testbed.addDevice(loopbackDevice()))
        , window(std::make_unique<testsupport::Workbench>())
    {
        window->click(QStringLiteral("Refresh"));
        window->click(QStringLiteral("Open"));
        window->click(QStringLiteral("Check"));
        window->pickContaining(QStringLiteral("endpoints"), QStringLiteral("Endpoint 0x02"));
        window->type(QStringLiteral("7"));
        for (uint8_t endpoint : {uint8_t(0), kBulkIn, kBulkOut})
            device.setReply(endpoint, usbemu::Reply::Never);
    }
    ~Session() { window.reset(); } // the libusb context ends before the testbed

    // One asynchronous transfer of the window's left pending, as the device
    // never answers; false when there is none.
    bool keepOneInFlight()
    {
        if (device.pendingUrbs() == 0)
            window->click(kAsync);
        return device.pendingUrbs() > 0;
    }
};

bool run(Report &report)
{
    // In an order that renews the transfer in flight only once, after Open
    // (which cancels it), and that gives "Clear" the failures to clear.
    const QString buttons[] = {
        QStringLiteral("Refresh"), QStringLiteral("Check"), QStringLiteral("Send ViaControlTrans"),
        QStringLiteral("Send ViaBulkTrans"), kAsync, QStringLiteral("Clear"),
        QStringLiteral("Open"), QStringLiteral("Close"),
    };
    std::map<QString, std::vector<double>> stalls;
    for (int round = 0; round < kRounds; ++round) {
        Session session;
        for (const QString &text : buttons) {
            if (!session.keepOneInFlight()) {
                Report::say(QStringLiteral("bench_stalls: no transfer stays in flight"));
                return false;
            }
            stalls[text].push_back(longestStallMs(session.window->button(text)));
        }
    }
    for (const QString &text : buttons) {
        const Summary ms = summarize(stalls[text]);
        report.add(Row{QStringLiteral("Longest GUI stall on \"%1\" (ms)").arg(text), ms, 0,
                       QStringLiteral("≤ %1").arg(kTargetMs, 0, 'f', 0), ms.max <= kTargetMs,
                       QStringLiteral("%1 × the time-out").arg(ms.median / kTimeoutMs, 0, 'f', 2)});
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    return benchMain(argc, argv, run);
}
