// Whether the window holds on to memory over many Refresh/Open/Check/Close
// cycles: its resident size after 100 cycles and after 10,000, each run in a
// process of its own.
#include "child.h"
#include "rig.h"

#include "usbemu/testbed.h"
#include "workbench.h"

#include <QLocale>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <unistd.h>

using namespace bench;

namespace {

constexpr int kRuns = 5;
constexpr int kWarmCycles = 100;
constexpr int kCycles = 10000;
constexpr double kTargetKb = 64;
const char kCycleOption[] = "--cycles";
constexpr int kReportFd = 3;

// VmRSS of this process, in kB. Allocates nothing, so that reading it does
// not change it.
long residentKb()
{
    char text[4096];
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    const char *line = strstr(text, "\nVmRSS:");
    return line ? strtol(line + strlen("\nVmRSS:"), nullptr, 10) : -1;
}

// One run, in a child process: the two resident sizes on descriptor 3.
bool cycle(Report &)
{
    usbemu::Testbed testbed;
    testbed.addDevice(loopbackDevice());
    long warm = -1;
    long end = -1;
    {
        testsupport::Workbench window;
        QPushButton *buttons[] = {window.button(QStringLiteral("Refresh")), window.button(QStringLiteral("Open")),
                                  window.button(QStringLiteral("Check")), window.button(QStringLiteral("Close"))};
        for (int i = 1; i <= kCycles; ++i) {
            for (QPushButton *b : buttons)
                click(b);
            if (i == kWarmCycles)
                warm = residentKb();
        }
        end = residentKb();
        if (!window.logPane().isEmpty() || window.entries(QStringLiteral("endpoints")).size() != 2)
            return false; // a click failed: the cycles did not do what they should
    }
    dprintf(kReportFd, "%ld %ld\n", warm, end);
    return true;
}

bool drive(Report &report)
{
    // The runs measure memory, not time: they may share the machine. One
    // malloc arena for all threads: the emulator's threads (umockdev's and
    // GLib's) would otherwise warm up arenas of their own over the first
    // thousand cycles, up to some 70 KB that are neither the program's nor a leak.
    std::vector<std::unique_ptr<Child>> runs;
    for (int run = 0; run < kRuns; ++run)
        runs.push_back(std::make_unique<Child>(std::vector<std::string>{selfPath(), kCycleOption},
                                               std::vector<std::string>{"MALLOC_ARENA_MAX=1"}));
    std::vector<double> growth;
    std::vector<double> warm;
    for (const auto &child : runs) {
        long before = -1;
        long after = -1;
        const bool finished = child->finish();
        std::istringstream in(child->report());
        if (!finished || !(in >> before >> after) || before < 0 || after < 0) {
            Report::say(QStringLiteral("bench_memory: a run failed"));
            return false;
        }
        warm.push_back(double(before));
        growth.push_back(double(after - before));
    }
    const Summary kb = summarize(growth);
    report.add(Row{QStringLiteral("Resident memory growth, %1 → %2 Refresh/Open/Check/Close cycles (KB)")
                       .arg(kWarmCycles)
                       .arg(QLocale(QLocale::English).toString(kCycles)),
                   kb, 0, QStringLiteral("≤ %1").arg(kTargetKb, 0, 'f', 0), kb.median <= kTargetKb,
                   QStringLiteral("VmRSS after %1 cycles: %2 KB").arg(kWarmCycles).arg(summarize(warm).median, 0, 'f', 0)});
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const bool child = argc > 1 && strcmp(argv[1], kCycleOption) == 0;
    return benchMain(argc, argv, child ? cycle : drive);
}
