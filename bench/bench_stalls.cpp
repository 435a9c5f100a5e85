// The longest time the GUI thread goes without turning its event loop when
// "send ViaAsyncTrans" is clicked and its read never gets an answer (nothing
// is ever there to read on the bulk IN endpoint), while the read of an
// earlier click is still in flight; against the same click on the same
// device answering at once (a byte to bulk OUT), measured in the same round.
// Beyond that, the click may hold the window for the program's wait for an
// asynchronous transfer and no longer. On the emulator the device then leaves
// every URB pending, the control pipe's too; on the real kernel the loopback
// gadget answers control requests.
#include "rig.h"

#include "workbench.h"

#include <QEventLoop>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

using namespace bench;
using namespace std::chrono_literals;

namespace {

constexpr int kRounds = 5;
// The probe: a timer this fine that notes the widest gap between its firings.
constexpr std::chrono::milliseconds kTick = 1ms;
// How long the loop keeps running after a click, for stalls that come later.
constexpr std::chrono::milliseconds kSettle = 200ms;
// The program's wait for an asynchronous transfer.
constexpr std::chrono::milliseconds kAsyncWait = 100ms;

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

// Makes the first endpoint entry of this direction and type, e.g.
// "(OUT, Bulk)", the chosen one; its address, or 0 when there is none.
uint8_t chooseEndpoint(testsupport::Workbench &window, const QString &kind)
{
    static const QRegularExpression address(QStringLiteral("Endpoint 0x([0-9a-f]+) "));
    if (!window.pickContaining(QStringLiteral("endpoints"), kind))
        return 0;
    return uint8_t(address.match(window.current(QStringLiteral("endpoints"))).captured(1).toUInt(nullptr, 16));
}

// One round: the stall of the click answered at once, then of the click never answered.
bool measureRound(double *answered, double *unanswered)
{
    std::unique_ptr<usbemu::Testbed> testbed;
    usbemu::EmulatedDevice *device = nullptr;
    if (column() == Column::Emulator) {
        testbed = std::make_unique<usbemu::Testbed>();
        device = &testbed->addDevice(loopbackDevice());
        device->setLoopback(0x02, 0x81);
    }
    testsupport::Workbench window;
    window.click(QStringLiteral("Refresh"));
    if (!window.pickDevice(kVendorId, kProductId)) {
        Report::say(QStringLiteral("bench_stalls: the loopback device is not listed"));
        return false;
    }
    window.click(QStringLiteral("Open"));
    window.click(QStringLiteral("Check"));
    const uint8_t in = chooseEndpoint(window, QStringLiteral("(IN, Bulk)"));
    const uint8_t out = chooseEndpoint(window, QStringLiteral("(OUT, Bulk)"));
    if (!in || !out) {
        Report::say(QStringLiteral("bench_stalls: the window cannot open the loopback device and list its endpoints"));
        return false;
    }
    window.type(QStringLiteral("7"));
    *answered = longestStallMs(window.button(kAsync));

    // What it sent read back, so that nothing is left to read on bulk IN.
    chooseEndpoint(window, QStringLiteral("(IN, Bulk)"));
    window.type(QStringLiteral("1"));
    window.click(QStringLiteral("Send ViaBulkTrans"));
    if (!window.logPane().isEmpty()) {
        Report::say(QStringLiteral("bench_stalls: the loopback device did not answer"));
        return false;
    }
    if (device) {
        for (uint8_t endpoint : {uint8_t(0), in, out})
            device->setReply(endpoint, usbemu::Reply::Never);
    }
    window.click(kAsync); // the earlier click's read, left in flight
    if (device && device->pendingUrbs() == 0) {
        Report::say(QStringLiteral("bench_stalls: no transfer stays in flight"));
        return false;
    }
    *unanswered = longestStallMs(window.button(kAsync));
    return true;
}

bool run(Report &report)
{
    std::vector<double> answered(kRounds), unanswered(kRounds);
    double beyond = 0; // the most a round's unanswered click took beyond its answered one
    for (int round = 0; round < kRounds; ++round) {
        if (!measureRound(&answered[round], &unanswered[round]))
            return false;
        beyond = std::max(beyond, unanswered[round] - answered[round]);
    }
    // Every round within the wait, give or take the probe's tick.
    report.add(Row{QStringLiteral("stall-async"),
                   QStringLiteral("Longest GUI stall on \"%1\" never answered, against the same click answered at once (ms)").arg(kAsync),
                   summarize(unanswered), 0, QString::number(summarize(answered).median, 'f', 0),
                   QStringLiteral("≤ %1 beyond, every round").arg(kAsyncWait.count()),
                   beyond <= milliseconds(kAsyncWait + kTick)});
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    return benchMain(argc, argv, run);
}
