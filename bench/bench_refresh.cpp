// How long a click on "Refresh" takes at 16, 128 and 500 devices, from the
// press to the repainted window, against lsusb (usbutils) listing the same
// devices, from its start to its end, in the same run and in turn with it.
//
// On the emulator one run measures the three counts, each on a testbed of its
// own, which lsusb sees through the same preload; or with --devices N that
// one count. On the real kernel (--kernel --devices N) a run measures the
// devices that are there, which must be N.
#include "child.h"
#include "rig.h"

#include "workbench.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cstring>

using namespace bench;

namespace {

constexpr int kEmulatedCounts[] = {16, 128, 500};
constexpr int kRounds = 21;

// The devices' "vendor:product" identifiers in the listing's order, sorted:
// the window's entries ("0:Vendor ID: 0x1d6b,Product ID: 0x2") or lsusb's
// lines ("Bus 001 Device 001: ID 1d6b:0002 ...").
QStringList identifiers(const QStringList &lines, const QRegularExpression &pattern)
{
    QStringList out;
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = pattern.match(line);
        const auto id = [&m](int n) { return QStringLiteral("%1").arg(m.captured(n).toUInt(nullptr, 16), 4, 16, QLatin1Char('0')); };
        if (m.hasMatch())
            out.append(id(1) + QLatin1Char(':') + id(2));
    }
    out.sort();
    return out;
}

QStringList windowListing(testsupport::Workbench &window)
{
    static const QRegularExpression entry(QStringLiteral("Vendor ID: 0x([0-9a-f]+),Product ID: 0x([0-9a-f]+)$"));
    return identifiers(window.entries(QStringLiteral("devices")), entry);
}

// lsusb's run in milliseconds, and what it listed; a negative time when it failed.
double lsusbMs(const std::string &lsusb, QStringList *listed)
{
    static const QRegularExpression line(QStringLiteral("^Bus \\d+ Device \\d+: ID ([0-9a-f]{4}):([0-9a-f]{4})"));
    Child child({lsusb}, {}, Child::Report::OnStandardOutput);
    if (!child.finish())
        return -1;
    *listed = identifiers(QString::fromStdString(child.report()).split(QLatin1Char('\n')), line);
    return milliseconds(child.ended() - child.launched());
}

// The devices there now, listed by the window and by lsusb in turn.
bool measure(Report &report, int devices, const std::string &lsusb)
{
    testsupport::Workbench window;
    QPushButton *refresh = window.button(QStringLiteral("Refresh"));
    click(refresh);
    const QStringList listed = windowListing(window);
    QStringList byLsusb;
    if (lsusbMs(lsusb, &byLsusb) < 0 || byLsusb != listed || int(listed.size()) != devices) {
        Report::say(QStringLiteral("bench_refresh: %1 devices expected; the window listed %2, lsusb %3 (%4)")
                        .arg(devices)
                        .arg(listed.size())
                        .arg(byLsusb.size())
                        .arg(byLsusb == listed ? QStringLiteral("the same") : QStringLiteral("others")));
        return false;
    }

    std::vector<double> clicks, floors;
    for (int round = 0; round < kRounds; ++round) {
        // Each goes first in turn, so that both see the same machine.
        for (int k = 0; k < 2; ++k) {
            if ((round + k) % 2 == 0) {
                const Clock::time_point start = Clock::now();
                click(refresh);
                clicks.push_back(milliseconds(Clock::now() - start));
            } else {
                floors.push_back(lsusbMs(lsusb, &byLsusb));
                if (floors.back() < 0 || byLsusb != listed) {
                    Report::say(QStringLiteral("bench_refresh: lsusb failed or listed other devices"));
                    return false;
                }
            }
        }
    }
    if (windowListing(window) != listed || !window.logPane().isEmpty()) {
        Report::say(QStringLiteral("bench_refresh: a listing failed"));
        return false;
    }
    const Summary ms = summarize(clicks);
    const double floor = summarize(floors).median;
    report.add(Row{QStringLiteral("refresh-%1").arg(devices),
                   QStringLiteral("\"Refresh\" of %1 devices, against lsusb listing them (ms)").arg(devices), ms, 1,
                   QString::number(floor, 'f', 1), QStringLiteral("≤ lsusb"), ms.median <= floor});
    return true;
}

int devicesOption(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--devices") == 0)
            return atoi(argv[i + 1]);
    }
    return 0;
}

int requested = 0;

bool run(Report &report)
{
    const std::string lsusb = QStandardPaths::findExecutable(QStringLiteral("lsusb")).toStdString();
    if (lsusb.empty()) {
        Report::say(QStringLiteral("bench_refresh: lsusb is not installed (Debian's package usbutils)"));
        return false;
    }
    if (column() == Column::Kernel)
        return requested > 0 && measure(report, requested, lsusb);
    std::vector<int> counts(std::begin(kEmulatedCounts), std::end(kEmulatedCounts));
    if (requested > 0)
        counts = {requested};
    for (int devices : counts) {
        usbemu::Testbed testbed;
        for (int i = 0; i < devices; ++i)
            testbed.addDevice(usbemu::deviceWith(kVendorId, uint16_t(0x100 + i)));
        if (!measure(report, devices, lsusb))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    requested = devicesOption(argc, argv);
    return benchMain(argc, argv, run);
}
