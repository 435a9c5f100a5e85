// The longest time the GUI thread goes without turning its event loop when a
// button is clicked while the device never answers on its bulk IN endpoint
// (nothing is ever there to read) and one asynchronous read of the window's is
// in flight. On the emulator the device leaves every URB pending, the control
// pipe's too; on the real kernel the loopback gadget answers control requests.
// The asynchronous send's stall is compared with the same click's on the
// same device when it answers at once, measured in the same round: beyond
// that, it may hold the window for the program's wait and no longer.
#include "rig.h"

#include "workbench.h"

#include <QEventLoop>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <map>

using namespace bench;
using namespace std::chrono_literals;

namespace {

constexpr int kRounds = 5;
// The probe: a timer this fine that notes the widest gap between its firings.
constexpr std::chrono::milliseconds kTick = 1ms;
// How long the loop keeps running after a click, for stalls that come later.
constexpr std::chrono::milliseconds kSettle = 200ms;
constexpr double kTimeoutMs = 1000;  // the program's synchronous transfer time-out
constexpr double kAsyncWaitMs = 100; // how long it waits for an asynchronous transfer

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

bool run(Report &report)
{
    // In an order that renews the transfer in flight only once, after Open
    // (which cancels it), and that gives "Clear" the failures to clear.
    const QString buttons[] = {
        QStringLiteral("Refresh"),
        QStringLiteral("Check"),
        QStringLiteral("Send ViaControlTrans"),
        QStringLiteral("Send ViaBulkTrans"),
        kAsync,
        QStringLiteral("Clear"),
        QStringLiteral("Open"),
        QStringLiteral("Close"),
    };
    std::map<QString, std::vector<double>> stalls;
    std::vector<double> answered; // the asynchronous send answered at once
    for (int round = 0; round < kRounds; ++round) {
        Session session;
        if (!session.ready()) {
            Report::say(QStringLiteral("bench_stalls: the window cannot open the loopback device"));
            return false;
        }
        // The device answers at once: bulk OUT, what it took read back from bulk IN.
        answered.push_back(longestStallMs(session.window().button(kAsync)));
        session.choose(session.inEndpoint());
        session.window().type(QStringLiteral("1"));
        session.window().click(QStringLiteral("Send ViaBulkTrans"));
        if (!session.window().logPane().isEmpty()) {
            Report::say(QStringLiteral("bench_stalls: the loopback device did not answer"));
            return false;
        }
        if (usbemu::EmulatedDevice *device = session.emulated()) {
            for (uint8_t endpoint : {uint8_t(0), session.inEndpoint(), session.outEndpoint()})
                device->setReply(endpoint, usbemu::Reply::Never);
        }
        bool inFlight = false;
        for (const QString &text : buttons) {
            if (!inFlight) {
                session.window().click(kAsync);
                inFlight = true;
            }
            if (usbemu::EmulatedDevice *device = session.emulated(); device && device->pendingUrbs() == 0) {
                Report::say(QStringLiteral("bench_stalls: no transfer stays in flight"));
                return false;
            }
            stalls[text].push_back(longestStallMs(session.window().button(text)));
            // Opening and closing cancel what is in flight.
            if (text == QLatin1String("Open") || text == QLatin1String("Close"))
                inFlight = false;
        }
    }
    for (const QString &text : buttons) {
        const Summary ms = summarize(stalls[text]);
        const QString id = QStringLiteral("stall-") + QString(text).toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
        const QString figure = QStringLiteral("Longest GUI stall on \"%1\" (ms)").arg(text);
        if (text == kAsync) {
            // Every round within the wait, beyond its own click answered at
            // once, give or take the probe's tick.
            double beyond = 0;
            for (size_t i = 0; i < answered.size(); ++i)
                beyond = std::max(beyond, stalls[text][i] - answered[i]);
            const double tickMs = std::chrono::duration<double, std::milli>(kTick).count();
            report.add(Row{id, figure, ms, 0, QStringLiteral("≤ %1 beyond the click").arg(kAsyncWaitMs, 0, 'f', 0),
                           beyond <= kAsyncWaitMs + tickMs,
                           QStringLiteral("the same click answered at once %1 ms, at most %2 ms beyond it")
                               .arg(summarize(answered).median, 0, 'f', 0)
                               .arg(beyond, 0, 'f', 0)});
            continue;
        }
        const bool sync = text.contains(QLatin1String("Send Via"));
        const double targetMs = kTimeoutMs + 100;
        report.add(Row{id, figure, ms, 0, QStringLiteral("≤ %1").arg(targetMs, 0, 'f', 0), ms.max <= targetMs,
                       sync ? QStringLiteral("%1 × its %2 ms time-out").arg(ms.median / kTimeoutMs, 0, 'f', 2).arg(kTimeoutMs)
                            : QString()});
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    return benchMain(argc, argv, run);
}
