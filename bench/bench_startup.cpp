// Start-up, from process creation to the first event-loop turn with the
// window shown: the program's (startup_window) against a window with the
// program's form and a libusb context and nothing else (startup_form), built
// alike and started in turn, on a machine with a few (emulated) USB devices.
// A bare QMainWindow (startup_bare), which loads no fonts, is given for reference.
#include "child.h"
#include "rig.h"

#include "usbemu/testbed.h"

#include <array>
#include <sstream>

using namespace bench;

namespace {

constexpr int kRounds = 40;
constexpr int kDevices = 4;
constexpr double kTarget = 1.05;

enum Start { Program,
             Form,
             Bare,
             kStarts };

// Milliseconds from just before the helper's creation to its first event-loop turn; < 0 on failure.
double startupMs(Start start, const std::string &umockdevDir)
{
    const char *helper = start == Program ? "startup_window" : start == Form ? "startup_form"
                                                                             : "startup_bare";
    std::vector<std::string> argv{besideSelf(helper)};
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
    std::vector<double> toForm, toBare;
    for (int round = 0; round < kRounds; ++round) {
        std::array<double, kStarts> now{};
        // Each of the three goes first as often as the others.
        for (int i = 0; i < kStarts; ++i) {
            const Start start = Start((round + i) % kStarts);
            now[start] = startupMs(start, dir);
            if (now[start] < 0) {
                Report::say(QStringLiteral("bench_startup: a helper failed"));
                return false;
            }
            ms[start].push_back(now[start]);
        }
        toForm.push_back(now[Program] / now[Form]);
        toBare.push_back(now[Program] / now[Bare]);
    }
    const auto median = [&ms](Start s) { return QString::number(summarize(ms[s]).median, 'f', 1); };
    const Summary form = summarize(toForm);
    report.add(Row{QStringLiteral("startup"),
                   QStringLiteral("Start-up to first event-loop turn, program / the same form + libusb_init"), form, 2,
                   QStringLiteral("≤ %1").arg(kTarget, 0, 'f', 2), form.median <= kTarget,
                   QStringLiteral("%1 ms / %2 ms").arg(median(Program), median(Form))});
    const Summary bare = summarize(toBare);
    report.add(Row{QStringLiteral("startup-bare"), QStringLiteral("… program / a bare QMainWindow, which loads no fonts"),
                   bare, 2, QString(), false, QStringLiteral("%1 ms / %2 ms").arg(median(Program), median(Bare))});
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    return benchMain(argc, argv, run);
}
