// Start-up, from process creation to the first event-loop turn with the
// window shown: the program's (startup_window) against a window with the
// program's form and a libusb context and nothing else (startup_form), built
// alike and started in turn, on a machine with a few (emulated) USB devices.
#include "child.h"
#include "rig.h"

#include "usbemu/testbed.h"

#include <array>
#include <sstream>

using namespace bench;

namespace {

constexpr int kRounds = 100;
constexpr int kDevices = 4;
constexpr double kTarget = 1.05;

enum Start { Program,
             Form,
             kStarts };

// Milliseconds from just before the helper's creation to its first event-loop turn; < 0 on failure.
double startupMs(Start start, const std::string &umockdevDir)
{
    std::vector<std::string> argv{besideSelf(start == Program ? "startup_window" : "startup_form")};
    Child child(argv, {"UMOCKDEV_DIR=" + umockdevDir});
    long long turnNs = 0;
    if (!child.finish() || !(std::istringstream(child.report()) >> turnNs))
        return -1;
    const Clock::time_point turn{std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(turnNs))};
    return milliseconds(turn - child.launched());
}

bool run(Report &report)
{
    usbemu::Testbed testbed(usbemu::Testbed::Clients::InOtherProcesses);
    for (int i = 0; i < kDevices; ++i)
        testbed.addDevice(usbemu::deviceWith(kVendorId, uint16_t(0x100 + i)));
    const std::string dir = testbed.rootDir();

    std::array<std::vector<double>, kStarts> ms;
    for (int round = 0; round < kRounds; ++round) {
        // Each of the two goes first as often as the other.
        for (int i = 0; i < kStarts; ++i) {
            const Start start = Start((round + i) % kStarts);
            const double t = startupMs(start, dir);
            if (t < 0) {
                Report::say(QStringLiteral("bench_startup: a helper failed"));
                return false;
            }
            ms[start].push_back(t);
        }
    }
    const Summary program = summarize(ms[Program]);
    const double form = summarize(ms[Form]).median;
    report.add(Row{QStringLiteral("startup"),
                   QStringLiteral("Start-up to the first event-loop turn, against the same form + libusb_init (ms)"),
                   program, 1, QString::number(form, 'f', 1), QStringLiteral("≤ %1 × the form's").arg(kTarget, 0, 'f', 2),
                   program.median <= kTarget * form});
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    return benchMain(argc, argv, run);
}
