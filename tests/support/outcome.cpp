/*
 * Predicts the console and log pane texts of a click from the state of handle and device. Each
 * function builds a fresh Outcome and touches no device, so tests can compare it with what the
 * window really showed. A list left empty means that nothing is expected there.
 */
#include "outcome.h"

#include "opened.h"

namespace testsupport {

const char *nameOf(Fate fate)
{
    switch (fate) {
    case Fate::Answered:
        return "answers";
    case Fate::Stalled:
        return "stalls";
    case Fate::Failed:
        return "fails";
    case Fate::AnsweredLate:
        return "answers late";
    case Fate::PulledOut:
        return "is pulled out";
    case Fate::Overflow:
        return "sends too much";
    case Fate::Never:
        return "never answers";
    }
    // Reached only by a value outside the enumerators; without a default case, compilers can warn
    // when a new Fate is not handled.
    return "";
}

Outcome controlOutcome(bool handle, const std::optional<usbemu::Bytes> &answer)
{
    Outcome out;
    // The buffer is printed whatever the result; what the device did not send stays 0.
    out.console = QStringList{QStringLiteral("Defalut: Acquire device description")}
                + descriptorLines(handle && answer ? *answer : usbemu::Bytes{});
    if (!handle)
        out.pane = QStringList{QStringLiteral("No device handle.")};
    else if (!answer)
        out.pane = QStringList{QStringLiteral("Control transfer failed.")};
    return out;
}

// The checks run in order: without a handle, accepted and fate do not matter, and without
// acceptance fate does not.
Outcome sendOutcome(const QString &button, uint8_t endpoint, bool handle, bool accepted, Fate fate)
{
    const bool async = button == kAsync;
    Outcome out;
    if (!handle) {
        out.pane = QStringList{QStringLiteral("No device handle.")};
    } else if (!accepted) {
        out.pane = QStringList{async ? QStringLiteral("Failed to submit async transfer.")
                                     : QStringLiteral("Bulk transfer failed.")};
    } else if (!async) {
        if (fate == Fate::Answered || fate == Fate::AnsweredLate)
            out.console = QStringList{sendSuccess(button, endpoint)};
        else
            out.pane = QStringList{QStringLiteral("Bulk transfer failed.")};
    } else {
        // libusb's transfer status: 1 error, 4 stall, 5 no device, 6 overflow.
        const QString status = fate == Fate::Answered || fate == Fate::AnsweredLate
                                 ? QStringLiteral("Async Transfer completed successfully.")
                             : fate == Fate::Stalled   ? QStringLiteral("Async Transfer failed with status:0x4")
                             : fate == Fate::Failed    ? QStringLiteral("Async Transfer failed with status:0x1")
                             : fate == Fate::PulledOut ? QStringLiteral("Async Transfer failed with status:0x5")
                             : fate == Fate::Overflow  ? QStringLiteral("Async Transfer failed with status:0x6")
                                                       : QString(); // still in flight
        // The success line reports the submission, so it appears even when the transfer fails,
        // after the status. A stall on 0x81 gives "...status:0x4", then "Send endPoint 0x81 via
        // AsyncTransfer success.", with an empty pane.
        out.console = status.isEmpty() ? QStringList{sendSuccess(button, endpoint)}
                                       : QStringList{status, sendSuccess(button, endpoint)};
    }
    return out;
}

Outcome closeOutcome(bool handle)
{
    return Outcome{QStringList{handle ? QStringLiteral("设备关闭成功") : QStringLiteral("无打开的设备")}, {}};
}

} // namespace testsupport
