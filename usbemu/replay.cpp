// A device that answers as a recorded session says it answered.
#include "emulateddevice.h"

#include "internal.h"

#include <linux/usbdevice_fs.h>

#include <algorithm>

namespace usbemu {

void EmulatedDevice::replay(std::vector<RecordedUrb> session)
{
    std::lock_guard<std::mutex> lock(mutex);
    recorded = std::move(session);
    recordedUsed.assign(recorded.size(), false);
    replaying = true;
}

bool EmulatedDevice::answerFromRecording(InFlight &urb)
{
    const bool control = urb.type == USBDEVFS_URB_TYPE_CONTROL;
    const bool in = urb.toHost();
    for (size_t i = 0; i < recorded.size(); ++i) {
        const RecordedUrb &r = recorded[i];
        if (recordedUsed[i] || r.type != urb.type || r.endpoint != urb.endpoint)
            continue;
        // A control IN is known by its setup packet, an OUT by every byte sent.
        bool same = true;
        if (in && control)
            same = r.sent.size() >= kSetupSize && std::equal(urb.sent.begin(), urb.sent.begin() + kSetupSize, r.sent.begin());
        else if (!in)
            same = r.sent == urb.sent;
        if (!same)
            continue;
        if (in && !control)
            recordedUsed[i] = true;
        urb.source = Answer::Source::Recording;
        urb.status = r.status;
        if (in) {
            const size_t room = size_t(urb.bufferLength) - (control ? kSetupSize : 0);
            urb.answer.assign(r.answer.begin(), r.answer.begin() + std::min(room, r.answer.size()));
            urb.actualLength = int(urb.answer.size());
        } else {
            urb.actualLength = std::min(r.actualLength, urb.bufferLength - int(control ? kSetupSize : 0));
        }
        return true;
    }
    urb.source = Answer::Source::NotRecorded;
    if (control) {
        answerControl(urb, urb.sent);
        return true;
    }
    return false;
}

} // namespace usbemu
