// The life of a URB on the emulated usbfs: submitted (or refused as the
// kernel would), pending until the device answers, ready, reaped or discarded;
// and the device node's readiness, which tells libusb when to reap.
#include "emulateddevice.h"

#include "internal.h"

#include <umockdev.h>

#include <linux/usbdevice_fs.h>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace usbemu {

namespace {

// The kernel's view of an endpoint: only alternate setting 0 of each interface
// of the active configuration is selected.
std::optional<Endpoint> findEndpoint(const Device &device, const std::string &configurationValue,
                                     uint8_t address)
{
    const auto value = static_cast<uint8_t>(atoi(configurationValue.c_str()));
    for (const Endpoint &ep : activeEndpoints(device, value)) {
        if (ep.address == address)
            return ep;
    }
    return std::nullopt;
}

} // namespace

// libusb polls the node for POLLOUT, which on usbfs means "a URB can be reaped".
// A full FIFO is not writable, an empty one is.
void EmulatedDevice::syncFifo()
{
    // A URB no descriptor can reap any more must not keep the node writable.
    dropUrbsOfClosedFiles();
    if (fifoFd < 0)
        return;
    static char chunk[kFifoSize];
    if (!ready.empty()) {
        while (read(fifoFd, chunk, sizeof chunk) > 0) {
        }
    } else {
        while (write(fifoFd, chunk, sizeof chunk) > 0) {
        }
        while (write(fifoFd, chunk, 1) > 0) {
        }
    }
}

// The kernel kills the URBs of a usbfs file when it is closed. umockdev 0.17
// tells of no closing, but a descriptor's connection shows it. Caller holds
// the lock.
void EmulatedDevice::dropUrbsOfClosedFiles()
{
    for (std::deque<InFlight> *queue : {&pending, &ready}) {
        for (auto it = queue->begin(); it != queue->end();) {
            if (umockdev_ioctl_client_get_connected(it->client)) {
                ++it;
                continue;
            }
            release(*it);
            it = queue->erase(it);
        }
    }
}

void EmulatedDevice::submit(UMockdevIoctlClient *client)
{
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    InFlight urb;
    urb.client = static_cast<UMockdevIoctlClient *>(g_object_ref(client));
    urb.urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (!urb.urb) {
        release(urb);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    const auto *raw = reinterpret_cast<const usbdevfs_urb *>(urb.urb->data);
    urb.type = raw->type;
    urb.endpoint = raw->endpoint;
    urb.bufferLength = std::max(raw->buffer_length, 0);
    if (urb.bufferLength > 0) {
        urb.buffer = umockdev_ioctl_data_resolve(urb.urb, offsetof(usbdevfs_urb, buffer),
                                                 urb.bufferLength, nullptr);
        if (!urb.buffer) {
            release(urb);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
    }

    const bool control = urb.type == USBDEVFS_URB_TYPE_CONTROL;
    const bool in = (urb.endpoint & 0x80) != 0;
    Urb record{urb.type, urb.endpoint, urb.bufferLength, {}};
    if (urb.buffer) {
        const uint8_t *bytes = urb.buffer->data;
        // A control IN URB carries only its setup packet from the host.
        size_t sent = urb.bufferLength;
        if (control && (bytes[0] & 0x80))
            sent = std::min<size_t>(sent, kSetupSize);
        else if (!control && in)
            sent = 0;
        record.data.assign(bytes, bytes + sent);
    }

    std::unique_lock<std::mutex> lock(mutex);
    int refusal = 0;
    if (gone) {
        refusal = ENODEV;
    } else if (!control) {
        const std::optional<Endpoint> ep = findEndpoint(desc, options.configurationValue, urb.endpoint);
        if (!ep)
            refusal = ENOENT;
        else if ((ep->attributes & 3) == Control || (ep->attributes & 3) == Isochronous)
            refusal = EINVAL;
        else if (busy)
            refusal = EBUSY;
    } else if (urb.bufferLength < int(kSetupSize)) {
        refusal = EINVAL;
    }
    if (refusal) {
        record.refused = refusal;
        received.push_back(record);
        Observer notify = observer;
        void *context = observerContext;
        lock.unlock();
        release(urb);
        umockdev_ioctl_client_complete(client, -1, refusal);
        if (notify)
            notify(*this, record, context);
        return;
    }

    received.push_back(record);
    urb.sent = record.data;
    if (settle(urb))
        ready.push_back(urb);
    else
        pending.push_back(urb);
    resettlePending();
    syncFifo();
    Observer notify = observer;
    void *context = observerContext;
    const bool pullOut = unplugTrigger == (control ? 0 : urb.endpoint);
    if (pullOut)
        unplugTrigger = -1;
    lock.unlock();

    umockdev_ioctl_client_complete(client, 0, 0);
    if (notify)
        notify(*this, record, context);
    // Not from here: this thread serves the testbed, which unplugging calls into.
    if (pullOut)
        unplugLater(std::chrono::milliseconds(0));
}

void EmulatedDevice::resettlePending()
{
    bool changed = true;
    while (changed) {
        changed = false;
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (settle(*it)) {
                ready.push_back(*it);
                pending.erase(it);
                changed = true;
                break;
            }
        }
    }
}

void EmulatedDevice::reap(UMockdevIoctlClient *client)
{
    std::unique_lock<std::mutex> lock(mutex);
    const auto mine = std::find_if(ready.begin(), ready.end(), [client](const InFlight &f) { return f.client == client; });
    if (mine == ready.end()) {
        const int error = gone ? ENODEV : EAGAIN;
        if (idleReapTrigger >= 0) {
            replies[uint8_t(idleReapTrigger)] = Reply::Answer;
            idleReapTrigger = -1;
            resettlePending();
        }
        syncFifo();
        lock.unlock();
        umockdev_ioctl_client_complete(client, -1, error);
        return;
    }
    InFlight urb = *mine;
    ready.erase(mine);
    syncFifo();
    AnswerObserver notify = answerObserver;
    void *context = observerContext;
    lock.unlock();

    checkBufferAlive(urb);
    auto *raw = reinterpret_cast<usbdevfs_urb *>(urb.urb->data);
    raw->status = urb.status;
    raw->actual_length = urb.actualLength;
    raw->error_count = 0;
    if (urb.buffer && !urb.answer.empty()) {
        const size_t offset = urb.type == USBDEVFS_URB_TYPE_CONTROL ? kSetupSize : 0;
        memcpy(urb.buffer->data + offset, urb.answer.data(), urb.answer.size());
    }
    UMockdevIoctlData *slot = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0,
                                                          sizeof(void *), nullptr);
    if (!slot) {
        release(urb);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    umockdev_ioctl_data_set_ptr(slot, 0, urb.urb);
    if (notify) {
        notify(*this,
               Answer{urb.type, urb.endpoint, urb.toHost(), urb.status, urb.actualLength, urb.answer, urb.source},
               context);
    }
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(slot);
    release(urb);
}

void EmulatedDevice::discard(UMockdevIoctlClient *client)
{
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    const unsigned long address = *reinterpret_cast<const unsigned long *>(arg->data);
    std::unique_lock<std::mutex> lock(mutex);
    if (gone) {
        lock.unlock();
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    const auto it = std::find_if(pending.begin(), pending.end(), [client, address](const InFlight &f) {
        return f.client == client && f.urb->client_addr == address;
    });
    if (it == pending.end()) {
        lock.unlock();
        umockdev_ioctl_client_complete(client, -1, EINVAL); // not pending: already done
        return;
    }
    it->status = -ENOENT;
    it->actualLength = 0;
    it->answer.clear();
    ready.push_back(*it);
    pending.erase(it);
    syncFifo();
    lock.unlock();
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Hardware reads and fills a URB's buffer until the URB completes. When the
// program runs in this process under AddressSanitizer, a buffer freed before
// then is caught here, where the device would have written into freed memory.
void EmulatedDevice::checkBufferAlive(const InFlight &urb) const
{
#if defined(__SANITIZE_ADDRESS__)
    if (!clientsInProcess || !urb.buffer)
        return;
    auto *start = reinterpret_cast<void *>(urb.buffer->client_addr);
    if (__asan_region_is_poisoned(start, static_cast<size_t>(urb.bufferLength)))
        fail("the buffer of a URB to endpoint " + std::to_string(urb.endpoint)
             + " was freed before the URB completed");
#else
    (void)urb;
#endif
}

bool EmulatedDevice::InFlight::toHost() const
{
    if (type == USBDEVFS_URB_TYPE_CONTROL)
        return sent.size() >= kSetupSize && (sent[0] & 0x80);
    return endpoint & 0x80;
}

void EmulatedDevice::release(InFlight &urb)
{
    if (urb.buffer)
        g_object_unref(urb.buffer);
    if (urb.urb)
        g_object_unref(urb.urb);
    if (urb.client)
        g_object_unref(urb.client);
    urb.buffer = nullptr;
    urb.urb = nullptr;
    urb.client = nullptr;
}

std::vector<Urb> EmulatedDevice::urbs() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

std::vector<Urb> EmulatedDevice::urbsTo(uint8_t endpoint) const
{
    std::vector<Urb> out;
    for (const Urb &urb : urbs()) {
        if (urb.endpoint == endpoint && urb.type != USBDEVFS_URB_TYPE_CONTROL)
            out.push_back(urb);
    }
    return out;
}

int EmulatedDevice::pendingUrbs() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Not those of a descriptor closed since: they are dropped at the next change.
    return static_cast<int>(std::count_if(pending.begin(), pending.end(), [](const InFlight &f) {
        return umockdev_ioctl_client_get_connected(f.client);
    }));
}

} // namespace usbemu
