// What a click shows, on the console and in the log pane, given whether the
// program holds a handle, whether the device is there to take the click's URB
// and what the endpoint then does with it: one model for the tests that pull
// devices out and make them misbehave.
#pragma once

#include "usbemu/descriptors.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace testsupport {

// What becomes of the URB of a click's transfer.
enum class Fate { Answered,
                  Stalled,
                  Failed,
                  AnsweredLate,
                  PulledOut,
                  Overflow,
                  Never };

const char *nameOf(Fate fate);

struct Outcome {
    QStringList console;
    QStringList pane;
};

// "Send ViaControlTrans". answer: the bytes of the device descriptor that the
// device sends back (possibly fewer than 18); none when the request fails.
Outcome controlOutcome(bool handle, const std::optional<usbemu::Bytes> &answer);

// "Send ViaBulkTrans" or "send ViaAsyncTrans" (the button's text) to the
// endpoint. accepted: the device is there and takes a bulk URB on that
// endpoint; fate: what it does with that URB. An answer that comes late still
// comes within the click's wait; an asynchronous transfer that is never
// answered stays in flight, its completion still to come.
Outcome sendOutcome(const QString &button, uint8_t endpoint, bool handle, bool accepted, Fate fate);

// "Close".
Outcome closeOutcome(bool handle);

} // namespace testsupport
