// Whether the window holds on to memory over many cycles of every button:
// the heap it has in use after 100 cycles and after 10,000, each run in a
// process of its own with the allocator's default settings. The emulated
// device lives in this process, so that the emulator's threads and their
// allocations are not in the measured one; the window talks to it as the real
// program does to the demo's devices.
//
// The heap in use, not the resident size: the resident size of the run moves
// by a megabyte either way as the allocator gives pages back or takes them
// (it came out 220 KB to 1.2 MB lower after 10,000 cycles than after 100),
// which hides a leak of 64 KB. The bytes that the process has allocated and
// not freed grow by what it keeps, and by nothing else; the window driver's
// own allocations in a click are freed with it.
#include "child.h"
#include "rig.h"

#include "workbench.h"

#include <QLocale>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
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

// The bytes allocated and not freed in this process, every arena and the
// blocks mapped on their own included, in KB. Allocates nothing, so that
// reading it does not change it.
long heapInUseKb()
{
    const struct mallinfo2 heap = mallinfo2();
    return static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
}

// One run, in a child process, on the parent's emulated device: the two
// heap sizes on descriptor 3.
bool cycle(Report &)
{
    long warm = -1;
    long end = -1;
    {
        testsupport::Workbench window;
        const auto button = [&window](const char *text) { return window.button(QString::fromUtf8(text)); };
        QPushButton *refresh = button("Refresh");
        QPushButton *open = button("Open");
        QPushButton *check = button("Check");
        QPushButton *sends[] = {button("Send ViaControlTrans"), button("Send ViaBulkTrans"), button("send ViaAsyncTrans")};
        QPushButton *close = button("Close");
        for (int i = 1; i <= kCycles; ++i) {
            click(refresh);
            window.pickDevice(kVendorId, kProductId);
            click(open);
            click(check);
            window.pickContaining(QStringLiteral("endpoints"), QStringLiteral("Endpoint 0x02"));
            window.type(QStringLiteral("7"));
            for (QPushButton *send : sends)
                click(send);
            click(close);
            if (i == kWarmCycles)
                warm = heapInUseKb();
        }
        end = heapInUseKb();
        // A click that failed: the cycles did not do what they should.
        if (!window.logPane().isEmpty() || window.entries(QStringLiteral("endpoints")).size() != 2) {
            dprintf(kReportFd, "a click failed: %s\n", qPrintable(window.logPane().value(0)));
            return false;
        }
    }
    dprintf(kReportFd, "%ld %ld\n", warm, end);
    return true;
}

bool drive(Report &report)
{
    if (column() != Column::Emulator)
        return false;
    // The runs measure memory, not time: they may share the machine. Each has
    // a testbed of its own: umockdev names each process's emulated udev socket
    // after its descriptor number, the same in every run, so that runs at once
    // on one testbed would take each other's and fail in libusb_init.
    std::vector<std::unique_ptr<usbemu::Testbed>> testbeds;
    std::vector<std::unique_ptr<Child>> runs;
    for (int run = 0; run < kRuns; ++run) {
        testbeds.push_back(std::make_unique<usbemu::Testbed>(usbemu::Testbed::Clients::InOtherProcesses));
        testbeds.back()->addDevice(loopbackDevice());
        runs.push_back(std::make_unique<Child>(std::vector<std::string>{selfPath(), kCycleOption},
                                               std::vector<std::string>{"UMOCKDEV_DIR=" + testbeds.back()->rootDir()}));
    }
    std::vector<double> growth;
    for (const auto &child : runs) {
        long before = -1;
        long after = -1;
        const bool finished = child->finish();
        std::istringstream in(child->report());
        if (!finished || !(in >> before >> after) || before < 0 || after < 0) {
            Report::say(QStringLiteral("bench_memory: a run failed: %1").arg(QString::fromStdString(child->report())));
            return false;
        }
        growth.push_back(double(after - before));
    }
    const Summary kb = summarize(growth);
    report.add(Row{QStringLiteral("memory"),
                   QStringLiteral("Heap growth, %1 → %2 cycles of every button (KB)")
                       .arg(kWarmCycles)
                       .arg(QLocale(QLocale::English).toString(kCycles)),
                   kb, 0, QString(), QStringLiteral("≤ %1").arg(kTargetKb, 0, 'f', 0), kb.median <= kTargetKb});
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const bool child = argc > 1 && strcmp(argv[1], kCycleOption) == 0;
    return benchMain(argc, argv, child ? cycle : drive);
}
