// How a device answers a URB: as its endpoint's reply says, from the IN data
// queued for it, and the standard GET_DESCRIPTOR requests from its descriptors.
#include "emulateddevice.h"

#include "internal.h"

#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>

namespace usbemu {

bool EmulatedDevice::settle(InFlight &urb)
{
    if (replaying)
        return answerFromRecording(urb);
    const bool control = urb.type == USBDEVFS_URB_TYPE_CONTROL;
    const auto found = replies.find(control ? 0 : urb.endpoint);
    const Reply reply = found == replies.end() ? Reply::Answer : found->second;
    switch (reply) {
    case Reply::Stall:
        urb.status = -EPIPE;
        return true;
    case Reply::Error:
        urb.status = -EPROTO;
        return true;
    case Reply::Never:
        return false;
    case Reply::Answer:
        break;
    }

    if (control) {
        answerControl(urb, urb.sent);
        return true;
    }
    if (urb.endpoint & 0x80) {
        std::deque<Bytes> &queue = inQueues[urb.endpoint];
        if (queue.empty())
            return false; // the device has nothing to send yet: it NAKs
        Bytes chunk = std::move(queue.front());
        queue.pop_front();
        const size_t room = static_cast<size_t>(urb.bufferLength);
        // More than the buffer holds is babble: the kernel reports an overflow.
        urb.status = chunk.size() > room ? -EOVERFLOW : 0;
        chunk.resize(std::min(chunk.size(), room));
        urb.actualLength = static_cast<int>(chunk.size());
        urb.answer = std::move(chunk);
        return true;
    }
    urb.status = 0;
    urb.actualLength = urb.bufferLength;
    const auto loop = loopbacks.find(urb.endpoint);
    if (loop != loopbacks.end())
        inQueues[loop->second].push_back(urb.sent);
    return true;
}

void EmulatedDevice::answerControl(InFlight &urb, const Bytes &setup)
{
    const bool in = setup[0] & 0x80;
    const int wLength = setup[6] | (setup[7] << 8);
    if (!in) {
        urb.status = 0;
        urb.actualLength = std::min(wLength, urb.bufferLength - int(kSetupSize));
        return;
    }
    Bytes answer;
    const bool standard = (setup[0] & 0x60) == 0;
    if (standard && setup[1] == 6 && setup[3] == 1)
        answer = deviceDescriptor(desc);
    else if (standard && setup[1] == 6 && setup[3] == 2)
        answer = configurationAnswer(desc, setup[2]);
    if (answer.empty()) {
        urb.status = -EPIPE; // a request the device does not know
        return;
    }
    size_t length = std::min<size_t>(answer.size(), std::min(wLength, urb.bufferLength - int(kSetupSize)));
    if (controlAnswerLength >= 0)
        length = std::min<size_t>(length, controlAnswerLength);
    answer.resize(length);
    urb.status = 0;
    urb.actualLength = static_cast<int>(length);
    urb.answer = std::move(answer);
}

} // namespace usbemu
