// What a click on each send button costs, against what the bare libusb call
// for the same transfer costs on the same emulated device. A second ratio
// leaves out Qt's share of a click (pressing, releasing and repainting the
// button): the button's clicked() signal emitted directly runs just the
// program's slot.
#include "rig.h"

#include "usbemu/testbed.h"
#include "workbench.h"

#include <QPushButton>

#include <libusb.h>

#include <functional>

using namespace bench;

namespace {

constexpr int kRounds = 21;
constexpr int kCallsPerRound = 100;
constexpr double kTarget = 1.10;
constexpr unsigned int kTimeoutMs = 1000; // as the program's synchronous transfers
constexpr uint16_t kDescriptorSize = 18;

// A libusb context and a handle of its own on the emulated device.
class BareDevice
{
public:
    BareDevice()
    {
        if (libusb_init(&context) != 0)
            return;
        libusb_device **list = nullptr;
        const ssize_t count = libusb_get_device_list(context, &list);
        for (ssize_t i = 0; i < count && !handle; ++i) {
            libusb_device_descriptor desc;
            if (libusb_get_device_descriptor(list[i], &desc) == 0 && desc.idVendor == kVendorId
                && desc.idProduct == kProductId)
                libusb_open(list[i], &handle);
        }
        if (count >= 0)
            libusb_free_device_list(list, 1);
    }
    ~BareDevice()
    {
        if (handle)
            libusb_close(handle);
        if (context)
            libusb_exit(context);
    }
    BareDevice(const BareDevice &) = delete;
    BareDevice &operator=(const BareDevice &) = delete;

    bool ok() const { return handle != nullptr; }

    // GET_DESCRIPTOR for the device descriptor, as "Send ViaControlTrans" asks.
    bool control()
    {
        unsigned char data[kDescriptorSize] = {};
        return libusb_control_transfer(handle, LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_STANDARD | LIBUSB_RECIPIENT_DEVICE,
                                       LIBUSB_REQUEST_GET_DESCRIPTOR, LIBUSB_DT_DEVICE << 8, 0, data,
                                       kDescriptorSize, kTimeoutMs)
            == kDescriptorSize;
    }

    // One byte to bulk OUT, as the send buttons do with the data text "7".
    bool bulk()
    {
        unsigned char data = 7;
        int done = 0;
        return libusb_bulk_transfer(handle, kBulkOut, &data, 1, &done, kTimeoutMs) == 0 && done == 1;
    }

    bool async()
    {
        libusb_transfer *transfer = libusb_alloc_transfer(0);
        if (!transfer)
            return false;
        unsigned char data = 7;
        int completed = 0;
        libusb_fill_bulk_transfer(
            transfer, handle, kBulkOut, &data, 1,
            [](libusb_transfer *t) { *static_cast<int *>(t->user_data) = 1; }, &completed, 0);
        bool ok = libusb_submit_transfer(transfer) == 0;
        while (ok && !completed)
            ok = libusb_handle_events_completed(context, &completed) == 0;
        ok = ok && transfer->status == LIBUSB_TRANSFER_COMPLETED;
        libusb_free_transfer(transfer);
        return ok;
    }

private:
    libusb_context *context = nullptr;
    libusb_device_handle *handle = nullptr;
};

// Microseconds that one call takes.
double timed(const std::function<void()> &call)
{
    const Clock::time_point start = Clock::now();
    call();
    return microseconds(Clock::now() - start);
}

struct Case {
    QString button;
    QString bareCall;
    bool (BareDevice::*bare)();
};

QString targetText()
{
    return QStringLiteral("≤ %1").arg(kTarget, 0, 'f', 2);
}

QString us(const std::vector<double> &samples)
{
    return QString::number(summarize(samples).median, 'f', 0);
}

bool run(Report &report)
{
    usbemu::Testbed testbed;
    testbed.addDevice(loopbackDevice());
    testsupport::Workbench window;
    window.click(QStringLiteral("Refresh"));
    window.click(QStringLiteral("Open"));
    window.click(QStringLiteral("Check"));
    window.pickContaining(QStringLiteral("endpoints"), QStringLiteral("Endpoint 0x02"));
    window.type(QStringLiteral("7"));
    BareDevice bare; // made after the testbed, ended before it
    if (!bare.ok()) {
        Report::say(QStringLiteral("bench_clicks: cannot open the emulated device"));
        return false;
    }

    const Case cases[] = {
        {QStringLiteral("Send ViaControlTrans"), QStringLiteral("libusb_control_transfer"), &BareDevice::control},
        {QStringLiteral("Send ViaBulkTrans"), QStringLiteral("libusb_bulk_transfer"), &BareDevice::bulk},
        {QStringLiteral("send ViaAsyncTrans"), QStringLiteral("libusb submit + wait"), &BareDevice::async},
    };
    bool failed = false;
    for (const Case &c : cases) {
        QPushButton *button = window.button(c.button);
        std::vector<double> clickRatios, slotRatios, clicks, slotCalls, bareCalls;
        for (int round = 0; round < kRounds; ++round) {
            // Interleaved call by call, so that the three see the same machine;
            // the medians of a round leave out the calls that were preempted.
            std::vector<double> clickTimes, slotTimes, bareTimes;
            for (int i = 0; i < kCallsPerRound; ++i) {
                clickTimes.push_back(timed([&] { click(button); }));
                slotTimes.push_back(timed([&] { emit button->clicked(); }));
                bareTimes.push_back(timed([&] { failed = !(bare.*c.bare)() || failed; }));
            }
            const double clickCost = summarize(clickTimes).median;
            const double slotCost = summarize(slotTimes).median;
            const double bareCost = summarize(bareTimes).median;
            clicks.push_back(clickCost);
            slotCalls.push_back(slotCost);
            bareCalls.push_back(bareCost);
            clickRatios.push_back(clickCost / bareCost);
            slotRatios.push_back(slotCost / bareCost);
        }
        const Summary clickRatio = summarize(clickRatios);
        report.add(Row{QStringLiteral("\"%1\" click / %2").arg(c.button, c.bareCall), clickRatio, 2, targetText(),
                       clickRatio.median <= kTarget,
                       QStringLiteral("%1 µs / %2 µs").arg(us(clicks), us(bareCalls))});
        const Summary slotRatio = summarize(slotRatios);
        report.add(Row{QStringLiteral("… the same without Qt's press, release and repaint"), slotRatio, 2,
                       targetText(), slotRatio.median <= kTarget,
                       QStringLiteral("%1 µs / %2 µs").arg(us(slotCalls), us(bareCalls))});
    }
    // Every transfer must have gone through, or the figures would compare failures.
    if (failed || !window.logPane().isEmpty()) {
        Report::say(QStringLiteral("bench_clicks: a transfer failed"));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    return benchMain(argc, argv, run);
}
