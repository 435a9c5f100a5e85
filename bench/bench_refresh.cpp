// What "Refresh" costs per listed device with few and with many devices: the
// per-device cost must not grow with the number of devices.
#include "rig.h"

#include "usbemu/testbed.h"
#include "workbench.h"

#include <QPushButton>

#include <map>

using namespace bench;

namespace {

constexpr int kRounds = 7;
constexpr int kDeviceCounts[] = {16, 64, 128};
constexpr int kSmall = 16;
constexpr int kLarge = 128;
// Listed devices per measurement, about the same for every count.
constexpr int kDevicesPerBatch = 128 * 40;
constexpr int kWarmUpClicks = 5;
constexpr double kTarget = 1.2;

// Microseconds per listed device of one batch of clicks, on a fresh testbed.
double perDevice(int devices)
{
    usbemu::Testbed testbed;
    for (int i = 0; i < devices; ++i)
        testbed.addDevice(usbemu::deviceWith(kVendorId, uint16_t(0x100 + i)));
    double cost = 0;
    {
        testsupport::Workbench window;
        QPushButton *refresh = window.button(QStringLiteral("Refresh"));
        for (int i = 0; i < kWarmUpClicks; ++i)
            click(refresh);
        if (window.entries(QStringLiteral("devices")).size() != devices)
            Report::say(QStringLiteral("bench_refresh: the window lists a wrong number of devices"));
        const int clicks = kDevicesPerBatch / devices;
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < clicks; ++i)
            click(refresh);
        cost = microseconds(Clock::now() - start) / clicks / devices;
    }
    return cost;
}

bool run(Report &report)
{
    std::map<int, std::vector<double>> costs;
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
        std::map<int, double> now;
        // Alternating the order so that no count always comes first.
        for (int i = 0; i < 3; ++i) {
            const int devices = kDeviceCounts[round % 2 ? 2 - i : i];
            now[devices] = perDevice(devices);
            costs[devices].push_back(now[devices]);
        }
        ratios.push_back(now[kLarge] / now[kSmall]);
    }
    const Summary ratio = summarize(ratios);
    QStringList detail;
    for (int devices : kDeviceCounts)
        detail.append(QStringLiteral("%1: %2 µs").arg(devices).arg(summarize(costs[devices]).median, 0, 'f', 1));
    report.add(Row{QStringLiteral("\"Refresh\" per device, %1 devices / %2 devices").arg(kLarge).arg(kSmall), ratio, 2,
                   QStringLiteral("≤ %1").arg(kTarget, 0, 'f', 2), ratio.median <= kTarget,
                   detail.join(QStringLiteral(", "))});
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    return benchMain(argc, argv, run);
}
