// What the "Refresh" slot costs against its floor at 16, 128 and 500 devices:
// the bare listing (libusb_get_device_list, a device descriptor each,
// libusb_free_device_list of the listing before), the console lines the
// program must write (one per device, then the count), and a plain list box,
// with the list view it has once its list has been opened, filled in one call
// with the same texts. Measured call by call in the same run, on the window's
// own libusb context (windowusb.h).
//
// On the emulator one run measures the three counts, each on a testbed of its
// own, or with --devices N that one count. On the real kernel (--kernel
// --devices N) a run measures the devices that are there, which must be N.
#include "floorconsole.h"
#include "rig.h"
#include "windowusb.h"

#include "workbench.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <libusb.h>

#include <cstring>
#include <functional>

using namespace bench;

namespace {

constexpr int kEmulatedCounts[] = {16, 128, 500};
constexpr int kRounds = 15;
// Listed devices per round and side, about the same for every count.
constexpr int kDevicesPerRound = 8000;
constexpr int kWarmUpCalls = 5;
constexpr double kTarget = 1.2;

class RefreshFloor
{
public:
    RefreshFloor()
    {
        auto *layout = new QVBoxLayout(&top);
        box = new QComboBox;
        layout->addWidget(box);
        // A box whose list has been opened: QComboBox makes its list view when
        // first needed, and a box the user picks from has one, which follows
        // every refill.
        box->view();
        top.show();
    }
    ~RefreshFloor()
    {
        if (kept)
            libusb_free_device_list(kept, 1);
    }
    RefreshFloor(const RefreshFloor &) = delete;
    RefreshFloor &operator=(const RefreshFloor &) = delete;

    bool learn(const QList<testsupport::ConsoleLine> &program)
    {
        device = FloorLine(Level::Debug, whereOf(program, "Vendor ID:"), "Vendor ID: 0x%x, Product ID: 0x%x");
        length = FloorLine(Level::Debug, whereOf(program, "list length is"), "list length is %d");
        return !whereOf(program, "Vendor ID:").isEmpty() && !whereOf(program, "list length is").isEmpty();
    }

    bool run(libusb_context *context)
    {
        libusb_device **list = nullptr;
        const ssize_t count = libusb_get_device_list(context, &list);
        if (count < 0)
            return false;
        if (kept)
            libusb_free_device_list(kept, 1);
        kept = list;
        QStringList entries;
        entries.reserve(count);
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor desc;
            libusb_get_device_descriptor(list[i], &desc);
            device.write(static_cast<unsigned>(desc.idVendor), static_cast<unsigned>(desc.idProduct));
            char text[64];
            const int n = snprintf(text, sizeof text, "%d:Vendor ID: 0x%x,Product ID: 0x%x", static_cast<int>(i),
                                   static_cast<unsigned>(desc.idVendor), static_cast<unsigned>(desc.idProduct));
            entries.append(QString::fromLatin1(text, n));
        }
        length.write(static_cast<int>(count));
        box->clear();
        box->addItems(entries);
        return true;
    }

    QStringList entries() const
    {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out.append(box->itemText(i));
        return out;
    }

private:
    QWidget top;
    QComboBox *box = nullptr;
    FloorLine device, length;
    libusb_device **kept = nullptr;
};

double timed(const std::function<void()> &call)
{
    const Clock::time_point start = Clock::now();
    call();
    return microseconds(Clock::now() - start);
}

QList<testsupport::ConsoleLine> linesOf(const std::function<void()> &call)
{
    testsupport::ConsoleCapture console;
    call();
    console.stop();
    return console.lines();
}

// The devices listed now, with the window and the floor side by side.
bool measure(Report &report, int devices)
{
    testsupport::Workbench window;
    QPushButton *refresh = window.button(QStringLiteral("Refresh"));
    RefreshFloor floor;
    bool failed = false;
    const auto slot = [&] { emit refresh->clicked(); };
    const auto bare = [&] { failed = !floor.run(windowContext()) || failed; };

    const QList<testsupport::ConsoleLine> program = linesOf(slot);
    if (!floor.learn(program)) {
        Report::say(QStringLiteral("bench_refresh: \"Refresh\" did not write its lines"));
        return false;
    }
    const QList<testsupport::ConsoleLine> floorLines = linesOf(bare);
    if (withoutTimestamps(floorLines) != withoutTimestamps(program) || floor.entries() != window.entries(QStringLiteral("devices"))) {
        Report::say(QStringLiteral("bench_refresh: the floor does not write or list what the program does"));
        return false;
    }
    const int listed = int(window.entries(QStringLiteral("devices")).size());
    if (listed != devices) {
        Report::say(QStringLiteral("bench_refresh: %1 devices listed, %2 expected").arg(listed).arg(devices));
        return false;
    }
    for (int i = 0; i < kWarmUpCalls; ++i) {
        slot();
        bare();
        QCoreApplication::processEvents();
    }

    const int calls = std::max(3, kDevicesPerRound / devices);
    std::vector<double> ratios, slotCosts, floorCosts;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<double> slotTimes, floorTimes;
        for (int i = 0; i < calls; ++i) {
            // Each goes first in turn; what the two leave to the event loop
            // (repaints) is handled between the calls.
            for (int k = 0; k < 2; ++k) {
                if ((i + k) % 2 == 0)
                    slotTimes.push_back(timed(slot));
                else
                    floorTimes.push_back(timed(bare));
                QCoreApplication::processEvents();
            }
        }
        const double slotCost = summarize(slotTimes).median;
        const double floorCost = summarize(floorTimes).median;
        slotCosts.push_back(slotCost / devices);
        floorCosts.push_back(floorCost / devices);
        ratios.push_back(slotCost / floorCost);
    }
    if (failed || !window.logPane().isEmpty()) {
        Report::say(QStringLiteral("bench_refresh: a listing failed"));
        return false;
    }
    const Summary ratio = summarize(ratios);
    report.add(Row{QStringLiteral("refresh-%1").arg(devices),
                   QStringLiteral("\"Refresh\" slot / floor, %1 devices").arg(devices), ratio, 2,
                   QStringLiteral("≤ %1").arg(kTarget, 0, 'f', 2), ratio.median <= kTarget,
                   QStringLiteral("%1 µs / %2 µs per device")
                       .arg(summarize(slotCosts).median, 0, 'f', 2)
                       .arg(summarize(floorCosts).median, 0, 'f', 2)});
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
    if (column() == Column::Kernel)
        return requested > 0 && measure(report, requested);
    std::vector<int> counts(std::begin(kEmulatedCounts), std::end(kEmulatedCounts));
    if (requested > 0)
        counts = {requested};
    for (int devices : counts) {
        usbemu::Testbed testbed;
        for (int i = 0; i < devices; ++i)
            testbed.addDevice(usbemu::deviceWith(kVendorId, uint16_t(0x100 + i)));
        if (!measure(report, devices))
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
