// What each send button's slot costs against its floor: the same prescribed
// work and nothing else, done on the window's own device handle (windowusb.h)
// in the same run, call by call. The floor is the bare libusb call for the
// transfer with the console lines that the click must write, written and
// flushed one by one (floorconsole.h). Qt's share of a real click, pressing,
// releasing and repainting the button, is given apart, for reference; and so,
// for the two sends, is the slot against the floor with the slot's reading of
// the endpoint entry and the data field added, which each click does anew.
#include "floorconsole.h"
#include "rig.h"
#include "windowusb.h"

#include "usertext.h"
#include "workbench.h"

#include <QComboBox>
#include <QPushButton>
#include <QTextEdit>

#include <libusb.h>

#include <array>
#include <functional>

using namespace bench;
using namespace std::chrono_literals;

namespace {

constexpr int kRounds = 21;
constexpr int kCallsPerRound = 100;
constexpr int kWarmUpCalls = 20;
constexpr double kTarget = 1.05;
constexpr unsigned int kTimeoutMs = 1000;               // the program's synchronous time-out
constexpr std::chrono::microseconds kAsyncWait = 100ms; // the program's wait for an asynchronous transfer
constexpr uint16_t kDescriptorSize = 18;
constexpr uint8_t kData = 7; // the data field's "7"

// One floor per button: what its click must do, on the window's handle.
class Floor
{
public:
    virtual ~Floor() = default;
    // Takes the locations of the console lines from the program's own lines.
    virtual bool learn(const QList<testsupport::ConsoleLine> &program) = 0;
    // One click's work; false when the transfer failed.
    virtual bool run(libusb_device_handle *handle) = 0;
};

// "Send ViaControlTrans": GET_DESCRIPTOR for the device descriptor, and its
// 19 lines, the one before the transfer and one per byte.
class ControlFloor : public Floor
{
public:
    bool learn(const QList<testsupport::ConsoleLine> &program) override
    {
        intro = FloorLine(Level::Debug, whereOf(program, "Defalut:"), "Defalut: Acquire device description");
        byte = FloorLine(Level::Debug, whereOf(program, "data["), "data[%d] is 0x%x");
        return !whereOf(program, "data[").isEmpty();
    }
    bool run(libusb_device_handle *handle) override
    {
        intro.write();
        unsigned char data[kDescriptorSize] = {};
        const int r = libusb_control_transfer(handle,
                                              LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_STANDARD | LIBUSB_RECIPIENT_DEVICE,
                                              LIBUSB_REQUEST_GET_DESCRIPTOR, LIBUSB_DT_DEVICE << 8, 0, data,
                                              kDescriptorSize, kTimeoutMs);
        for (int i = 0; i < kDescriptorSize; ++i)
            byte.write(i, static_cast<unsigned>(data[i]));
        return r == kDescriptorSize;
    }

private:
    FloorLine intro, byte;
};

// "Send ViaBulkTrans": one byte to bulk OUT, and the success line.
class BulkFloor : public Floor
{
public:
    explicit BulkFloor(uint8_t endpoint)
        : endpoint(endpoint)
    {
    }
    bool learn(const QList<testsupport::ConsoleLine> &program) override
    {
        success = FloorLine(Level::Debug, whereOf(program, "Send endPoint"), "Send endPoint 0x%x via BulkTransfer success.");
        return !whereOf(program, "Send endPoint").isEmpty();
    }
    bool run(libusb_device_handle *handle) override
    {
        unsigned char data = kData;
        int done = 0;
        if (libusb_bulk_transfer(handle, endpoint, &data, 1, &done, kTimeoutMs) != 0 || done != 1)
            return false;
        success.write(static_cast<unsigned>(endpoint));
        return true;
    }

private:
    uint8_t endpoint;
    FloorLine success;
};

// "send ViaAsyncTrans": one byte to bulk OUT submitted, its completion waited
// for at most as long as the program waits, the completion handler's line,
// then the success line.
class AsyncFloor : public Floor
{
public:
    explicit AsyncFloor(uint8_t endpoint)
        : endpoint(endpoint)
    {
    }
    bool learn(const QList<testsupport::ConsoleLine> &program) override
    {
        completed = FloorLine(Level::Debug, whereOf(program, "Async Transfer completed"),
                              "Async Transfer completed successfully.");
        success = FloorLine(Level::Debug, whereOf(program, "Send endPoint"), "Send endPoint 0x%x via AsyncTransfer success.");
        return !whereOf(program, "Async Transfer completed").isEmpty() && !whereOf(program, "Send endPoint").isEmpty();
    }
    bool run(libusb_device_handle *handle) override
    {
        libusb_transfer *transfer = libusb_alloc_transfer(0);
        if (!transfer)
            return false;
        unsigned char data = kData;
        ended = 0;
        libusb_fill_bulk_transfer(transfer, handle, endpoint, &data, 1, onCompletion, this, 0);
        bool ok = libusb_submit_transfer(transfer) == 0;
        if (ok) {
            while (!ended) {
                timeval wait{0, static_cast<suseconds_t>(kAsyncWait.count())};
                libusb_handle_events_timeout_completed(windowContext(), &wait, &ended);
            }
            success.write(static_cast<unsigned>(endpoint));
        }
        ok = ok && transfer->status == LIBUSB_TRANSFER_COMPLETED;
        libusb_free_transfer(transfer);
        return ok;
    }

private:
    static void LIBUSB_CALL onCompletion(libusb_transfer *transfer)
    {
        auto *self = static_cast<AsyncFloor *>(transfer->user_data);
        if (transfer->status == LIBUSB_TRANSFER_COMPLETED)
            self->completed.write();
        self->ended = 1;
    }

    uint8_t endpoint;
    int ended = 0;
    FloorLine completed, success;
};

struct Case {
    QString id;
    QString button;
    QString floorText; // what the floor does, for the table
    std::unique_ptr<Floor> floor;
    bool drains; // what it sends comes back on the IN endpoint, and the slot reads the widgets
};

// Microseconds that one call takes.
double timed(const std::function<void()> &call)
{
    const Clock::time_point start = Clock::now();
    call();
    return microseconds(Clock::now() - start);
}

QString us(const std::vector<double> &samples)
{
    return QString::number(summarize(samples).median, 'f', 0);
}

// The lines that a call writes on the console.
QList<testsupport::ConsoleLine> linesOf(const std::function<void()> &call)
{
    testsupport::ConsoleCapture console;
    call();
    console.stop();
    return console.lines();
}

bool run(Report &report)
{
    Session session;
    if (!session.ready() || !windowHandle()) {
        Report::say(QStringLiteral("bench_clicks: the window cannot open the loopback device and list its endpoints"));
        return false;
    }
    testsupport::Workbench &window = session.window();
    const uint8_t out = session.outEndpoint();
    const uint8_t in = session.inEndpoint();

    // Reads back what an OUT transfer sent, outside the measurement: the
    // loopback gadget stops taking data once its queue towards the host is full.
    bool failed = false;
    const auto drain = [&] {
        unsigned char back[512];
        int got = 0;
        if (libusb_bulk_transfer(windowHandle(), in, back, sizeof back, &got, kTimeoutMs) != 0 || got != 1
            || back[0] != kData)
            failed = true;
    };

    Case cases[] = {
        {QStringLiteral("control"), QStringLiteral("Send ViaControlTrans"),
         QStringLiteral("libusb_control_transfer, 19 lines"), std::make_unique<ControlFloor>(), false},
        {QStringLiteral("bulk"), QStringLiteral("Send ViaBulkTrans"), QStringLiteral("libusb_bulk_transfer, 1 line"),
         std::make_unique<BulkFloor>(out), true},
        {QStringLiteral("async"), QStringLiteral("send ViaAsyncTrans"),
         QStringLiteral("submit, wait, completion, 2 lines"), std::make_unique<AsyncFloor>(out), true},
    };
    for (Case &c : cases) {
        QPushButton *button = window.button(c.button);
        const std::function<void()> slot = [&] { emit button->clicked(); };
        const std::function<void()> floor = [&] { failed = !c.floor->run(windowHandle()) || failed; };
        const auto afterwards = [&] {
            if (c.drains)
                drain();
        };

        // The floor writes what the program writes, byte for byte but the time.
        const QList<testsupport::ConsoleLine> program = linesOf(slot);
        afterwards();
        if (!c.floor->learn(program)) {
            Report::say(QStringLiteral("bench_clicks: \"%1\" did not write its lines").arg(c.button));
            return false;
        }
        const QList<testsupport::ConsoleLine> floorLines = linesOf(floor);
        afterwards();
        if (withoutTimestamps(floorLines) != withoutTimestamps(program)) {
            Report::say(QStringLiteral("bench_clicks: the floor of \"%1\" does not write what the program writes")
                            .arg(c.button));
            return false;
        }
        for (int i = 0; i < kWarmUpCalls; ++i) {
            for (const auto &call : {slot, floor}) {
                call();
                afterwards();
            }
        }

        // The floor with what the slot reads from the window first.
        QComboBox *endpoints = window.list(QStringLiteral("endpoints"));
        QTextEdit *data = window.window().findChild<QTextEdit *>(QStringLiteral("textEdit"));
        const std::function<void()> withReads = [&] {
            const Payload read = payloadFrom(endpoints->currentText(), data->toPlainText());
            failed = read.endpoint != out || failed;
            floor();
        };

        std::vector<double> ratios, readRatios, press, clicks, slotCosts, floorCosts, readCosts;
        for (int round = 0; round < kRounds; ++round) {
            // Interleaved call by call, so that all see the same machine: a
            // click, then the slot and the floors in turn, so that each
            // follows the click as often as the others (what ran just before
            // costs on a real kernel in an emulated guest). The medians of a
            // round leave out the calls that were preempted.
            std::array<std::vector<double>, 4> times;
            const std::array<std::function<void()>, 4> calls{[&] { click(button); }, slot, floor, withReads};
            const int contenders = c.drains ? 3 : 2;
            for (int i = 0; i < kCallsPerRound; ++i) {
                times[0].push_back(timed(calls[0]));
                afterwards();
                for (int k = 0; k < contenders; ++k) {
                    const int which = 1 + (i + k) % contenders;
                    times[which].push_back(timed(calls[which]));
                    afterwards();
                }
            }
            const double clickCost = summarize(times[0]).median;
            const double slotCost = summarize(times[1]).median;
            const double floorCost = summarize(times[2]).median;
            clicks.push_back(clickCost);
            slotCosts.push_back(slotCost);
            floorCosts.push_back(floorCost);
            ratios.push_back(slotCost / floorCost);
            press.push_back(clickCost - slotCost);
            if (c.drains) {
                const double readCost = summarize(times[3]).median;
                readCosts.push_back(readCost);
                readRatios.push_back(slotCost / readCost);
            }
        }
        const Summary ratio = summarize(ratios);
        report.add(Row{QStringLiteral("slot-") + c.id, QStringLiteral("\"%1\" slot / floor").arg(c.button), ratio, 2,
                       QStringLiteral("≤ %1").arg(kTarget, 0, 'f', 2), ratio.median <= kTarget,
                       QStringLiteral("%1 µs / %2 µs (%3)").arg(us(slotCosts), us(floorCosts), c.floorText)});
        if (c.drains)
            report.add(Row{QStringLiteral("reads-") + c.id,
                           QStringLiteral("… for reference: slot / floor with the slot's reading of the endpoint entry "
                                          "and the data field"),
                           summarize(readRatios), 2, QString(), false,
                           QStringLiteral("%1 µs / %2 µs").arg(us(slotCosts), us(readCosts))});
        report.add(Row{QStringLiteral("press-") + c.id, QStringLiteral("… Qt's press, release and repaint around it (µs)"),
                       summarize(press), 0, QString(), false, QStringLiteral("whole click %1 µs").arg(us(clicks))});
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
