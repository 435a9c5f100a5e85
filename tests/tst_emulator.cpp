// The USB device emulator on its own, driven by the real libusb with no window
// and no handler: every other test takes what it shows for granted. A device
// node that libusb can wait on as on hardware, URBs that belong to the
// descriptor that submitted them, each endpoint's replies, and unplugging.
#include "testmain.h"
#include "usbemu/testbed.h"
#include "watchdog.h"

#include <libusb.h>

#include <linux/usbdevice_fs.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>

using namespace usbemu;

namespace {

constexpr unsigned kTimeoutMs = 1000;
constexpr unsigned kShortTimeoutMs = 20; // for a URB that is never answered

struct ContextDeleter {
    void operator()(libusb_context *c) const { libusb_exit(c); }
};
using Context = std::unique_ptr<libusb_context, ContextDeleter>;
struct HandleDeleter {
    void operator()(libusb_device_handle *h) const { libusb_close(h); }
};
using Handle = std::unique_ptr<libusb_device_handle, HandleDeleter>;
struct TransferDeleter {
    void operator()(libusb_transfer *t) const { libusb_free_transfer(t); }
};
using Transfer = std::unique_ptr<libusb_transfer, TransferDeleter>;

Context newContext()
{
    libusb_context *c = nullptr;
    if (libusb_init(&c) != 0)
        return nullptr;
    return Context(c);
}

// The device of this context's list with these identifiers, with a reference
// of its own; null when none is listed.
libusb_device *listed(libusb_context *context, uint16_t productId)
{
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    libusb_device *found = nullptr;
    for (ssize_t i = 0; i < count && !found; ++i) {
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(list[i], &desc) == 0 && desc.idVendor == kTestVendor
            && desc.idProduct == productId)
            found = libusb_ref_device(list[i]);
    }
    if (count >= 0)
        libusb_free_device_list(list, 1);
    return found;
}

bool isListed(libusb_context *context, uint16_t productId)
{
    libusb_device *device = listed(context, productId);
    if (device)
        libusb_unref_device(device);
    return device;
}

Handle open(libusb_context *context, uint16_t productId)
{
    libusb_device *device = listed(context, productId);
    libusb_device_handle *handle = nullptr;
    if (device) {
        libusb_open(device, &handle);
        libusb_unref_device(device);
    }
    return Handle(handle);
}

std::set<int> polledDescriptors(libusb_context *context)
{
    std::set<int> out;
    if (const libusb_pollfd **fds = libusb_get_pollfds(context)) {
        for (const libusb_pollfd **fd = fds; *fd; ++fd)
            out.insert((*fd)->fd);
        libusb_free_pollfds(fds);
    }
    return out;
}

// Whether usbfs would say "a URB can be reaped": the node polls writable.
bool reapable(int fd)
{
    pollfd p{fd, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT);
}

// An asynchronous bulk transfer and the status its completion found.
struct Async {
    Transfer transfer;
    uint8_t buffer[64] = {};
    int completed = 0;
    libusb_transfer_status status = LIBUSB_TRANSFER_COMPLETED;

    int submit(libusb_device_handle *handle, uint8_t endpoint, int length)
    {
        transfer.reset(libusb_alloc_transfer(0));
        libusb_fill_bulk_transfer(
            transfer.get(), handle, endpoint, buffer, length,
            [](libusb_transfer *t) {
                auto *self = static_cast<Async *>(t->user_data);
                self->status = t->status;
                self->completed = 1;
            },
            this, 0);
        return libusb_submit_transfer(transfer.get());
    }

    // Handles the context's events until the completion ran, for at most a few seconds.
    bool waitFor(libusb_context *context)
    {
        for (int i = 0; i < 50 && !completed; ++i) {
            timeval tv{0, 100000};
            libusb_handle_events_timeout_completed(context, &tv, &completed);
        }
        return completed;
    }
};

// A testbed with one device, opened in a libusb context of its own.
struct Opened {
    Testbed testbed;
    EmulatedDevice &device;
    Context context = newContext();
    Handle handle;

    explicit Opened(const Device &descriptors = bulkDevice(1))
        : device(testbed.addDevice(descriptors))
        , handle(open(context.get(), descriptors.productId))
    {
    }
};

int bulk(libusb_device_handle *handle, uint8_t endpoint, Bytes &data, unsigned timeout = kTimeoutMs)
{
    int transferred = 0;
    const int r = libusb_bulk_transfer(handle, endpoint, data.data(), int(data.size()), &transferred, timeout);
    data.resize(r == 0 ? size_t(transferred) : data.size());
    return r;
}

} // namespace

Q_DECLARE_METATYPE(usbemu::Reply)

class EmulatorTest : public QObject
{
    Q_OBJECT

private slots:
    // libusb waits in poll() for the node to turn writable, as usbfs does when
    // a URB can be reaped: a FIFO that is full while nothing is ready.
    void nodeIsWritableOnlyWhileAUrbIsReady()
    {
        Testbed testbed;
        EmulatedDevice &device = testbed.addDevice(bulkDevice(1));
        struct stat node;
        QCOMPARE(stat(device.nodePath().c_str(), &node), 0);
        QVERIFY(S_ISFIFO(node.st_mode));

        Context context = newContext();
        const std::set<int> before = polledDescriptors(context.get());
        Handle handle = open(context.get(), 1);
        QVERIFY(handle);
        std::set<int> added;
        for (const int fd : polledDescriptors(context.get())) {
            if (!before.count(fd))
                added.insert(fd);
        }
        QCOMPARE(added.size(), size_t(1)); // the device's node
        const int fd = *added.begin();
        QVERIFY(!reapable(fd));

        device.setReply(0x02, Reply::Never);
        Async transfer;
        QCOMPARE(transfer.submit(handle.get(), 0x02, 4), 0);
        QCOMPARE(device.pendingUrbs(), 1);
        QVERIFY(!reapable(fd)); // submitted, not answered

        device.setReply(0x02, Reply::Answer);
        QCOMPARE(device.pendingUrbs(), 0);
        QVERIFY(reapable(fd));
        QVERIFY2(transfer.waitFor(context.get()), "the answered transfer never completed");
        QCOMPARE(transfer.status, LIBUSB_TRANSFER_COMPLETED);
        QVERIFY(!reapable(fd)); // reaped

        // answerAfterIdleReap: ready once the host has found nothing to reap.
        device.setReply(0x02, Reply::Never);
        Async late;
        QCOMPARE(late.submit(handle.get(), 0x02, 4), 0);
        device.answerAfterIdleReap(0x02);
        QVERIFY(!reapable(fd));
        void *urb = nullptr;
        QCOMPARE(ioctl(fd, USBDEVFS_REAPURBNDELAY, &urb), -1);
        QCOMPARE(errno, EAGAIN);
        QCOMPARE(device.pendingUrbs(), 0);
        QVERIFY(reapable(fd));
        QVERIFY2(late.waitFor(context.get()), "the transfer answered after the idle reap never completed");
        QCOMPARE(late.status, LIBUSB_TRANSFER_COMPLETED);
        handle.reset();
    }

    // As with usbfs, a URB belongs to the descriptor that submitted it: another
    // descriptor on the same device neither reaps it nor drops it on closing,
    // and closing its own drops it.
    void urbsBelongToTheirDescriptor()
    {
        Testbed testbed;
        EmulatedDevice &device = testbed.addDevice(bulkDevice(1));
        Context first = newContext();
        Context second = newContext();
        Handle mine = open(first.get(), 1);
        Handle other = open(second.get(), 1);
        QVERIFY(mine && other);
        QCOMPARE(device.openHandles(), 2);

        device.setReply(0x81, Reply::Never);
        Async transfer;
        QCOMPARE(transfer.submit(mine.get(), 0x81, 8), 0);
        other.reset();
        QCOMPARE(device.openHandles(), 1);
        QCOMPARE(device.pendingUrbs(), 1);

        // Ready to reap, but not through another descriptor.
        other = open(second.get(), 1);
        QVERIFY(other);
        device.queueIn(0x81, {1, 2, 3});
        device.setReply(0x81, Reply::Answer);
        for (int i = 0; i < 3; ++i) {
            timeval none{0, 0};
            libusb_handle_events_timeout_completed(second.get(), &none, nullptr);
        }
        QVERIFY(!transfer.completed);
        other.reset();
        QVERIFY2(transfer.waitFor(first.get()), "the transfer never completed in its own context");
        QCOMPARE(transfer.status, LIBUSB_TRANSFER_COMPLETED);
        QCOMPARE(transfer.transfer->actual_length, 3);
        QCOMPARE(Bytes(transfer.buffer, transfer.buffer + 3), (Bytes{1, 2, 3}));

        mine.reset();
        QCOMPARE(device.openHandles(), 0);

        // libusb never closes a descriptor with a URB of its own in flight
        // without leaking it: usbfs itself, then.
        device.setReply(0x81, Reply::Never);
        const int fd = ::open(device.devnode().c_str(), O_RDWR | O_CLOEXEC);
        QVERIFY(fd >= 0);
        uint8_t buffer[8] = {};
        usbdevfs_urb urb{};
        urb.type = USBDEVFS_URB_TYPE_BULK;
        urb.endpoint = 0x81;
        urb.buffer = buffer;
        urb.buffer_length = sizeof buffer;
        QCOMPARE(ioctl(fd, USBDEVFS_SUBMITURB, &urb), 0);
        QCOMPARE(device.pendingUrbs(), 1);
        close(fd);
        // once umockdev has seen the connection end
        USBWB_WAIT(device.pendingUrbs() == 0, "the drop of the closed descriptor's URB");
    }

    // What each endpoint does with a URB, one endpoint at a time.
    void repliesPerEndpoint_data()
    {
        QTest::addColumn<int>("endpoint");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<int>("result");
        QTest::newRow("OUT answers") << 0x02 << Reply::Answer << int(LIBUSB_SUCCESS);
        QTest::newRow("OUT stalls") << 0x02 << Reply::Stall << int(LIBUSB_ERROR_PIPE);
        QTest::newRow("OUT fails") << 0x02 << Reply::Error << int(LIBUSB_ERROR_IO);
        QTest::newRow("OUT never answers") << 0x02 << Reply::Never << int(LIBUSB_ERROR_TIMEOUT);
        QTest::newRow("IN answers") << 0x81 << Reply::Answer << int(LIBUSB_SUCCESS);
        QTest::newRow("IN stalls") << 0x81 << Reply::Stall << int(LIBUSB_ERROR_PIPE);
        QTest::newRow("IN fails") << 0x81 << Reply::Error << int(LIBUSB_ERROR_IO);
        QTest::newRow("IN never answers") << 0x81 << Reply::Never << int(LIBUSB_ERROR_TIMEOUT);
    }

    void repliesPerEndpoint()
    {
        QFETCH(int, endpoint);
        QFETCH(Reply, reply);
        QFETCH(int, result);
        Opened o;
        QVERIFY(o.handle);
        o.device.setReply(uint8_t(endpoint), reply);
        o.device.queueIn(0x81, {0xaa, 0xbb});
        const bool in = endpoint & 0x80;
        Bytes data = in ? Bytes(4) : Bytes{7, 0, 0};
        QCOMPARE(bulk(o.handle.get(), uint8_t(endpoint), data, reply == Reply::Never ? kShortTimeoutMs : kTimeoutMs),
                 result);
        QCOMPARE(o.device.pendingUrbs(), 0); // a timed-out URB was discarded
        const std::vector<Urb> urbs = o.device.urbsTo(uint8_t(endpoint));
        QCOMPARE(urbs.size(), size_t(1));
        QCOMPARE(urbs[0].length, in ? 4 : 3);
        QCOMPARE(urbs[0].data, in ? Bytes{} : (Bytes{7, 0, 0}));
        if (result == LIBUSB_SUCCESS && in)
            QCOMPARE(data, (Bytes{0xaa, 0xbb}));

        // The other endpoint answers all the same.
        Bytes more = in ? Bytes{1} : Bytes(4);
        QCOMPARE(bulk(o.handle.get(), in ? 0x02 : 0x81, more), int(LIBUSB_SUCCESS));
    }

    void inData()
    {
        Opened o;
        QVERIFY(o.handle);

        // One URB per chunk queued; more than the buffer holds is an overflow.
        o.device.queueIn(0x81, {1, 2, 3});
        o.device.queueIn(0x81, {4, 5, 6, 7, 8});
        Bytes first(4);
        QCOMPARE(bulk(o.handle.get(), 0x81, first), int(LIBUSB_SUCCESS));
        QCOMPARE(first, (Bytes{1, 2, 3}));
        Bytes second(4);
        QCOMPARE(bulk(o.handle.get(), 0x81, second), int(LIBUSB_ERROR_OVERFLOW));

        // Nothing queued: the device NAKs until it has something to send.
        Bytes none(4);
        QCOMPARE(bulk(o.handle.get(), 0x81, none, kShortTimeoutMs), int(LIBUSB_ERROR_TIMEOUT));

        // Looped back: what goes out on 0x02 comes back on 0x81.
        o.device.setLoopback(0x02, 0x81);
        Bytes out{9, 8, 7};
        QCOMPARE(bulk(o.handle.get(), 0x02, out), int(LIBUSB_SUCCESS));
        Bytes back(3);
        QCOMPARE(bulk(o.handle.get(), 0x81, back), int(LIBUSB_SUCCESS));
        QCOMPARE(back, (Bytes{9, 8, 7}));
        QCOMPARE(o.device.pendingUrbs(), 0);
    }

    void controlRequests()
    {
        Opened o;
        QVERIFY(o.handle);
        const Bytes descriptor = deviceDescriptor(bulkDevice(1));

        uint8_t data[18] = {};
        const auto getDescriptor = [&] {
            return libusb_control_transfer(o.handle.get(), 0x80, LIBUSB_REQUEST_GET_DESCRIPTOR, LIBUSB_DT_DEVICE << 8,
                                           0, data, sizeof data, kTimeoutMs);
        };
        QCOMPARE(getDescriptor(), 18);
        QCOMPARE(Bytes(data, data + 18), descriptor);
        const std::vector<Urb> urbs = o.device.urbs();
        QCOMPARE(urbs.size(), size_t(1));
        QCOMPARE(urbs[0].endpoint, uint8_t(0x00)); // the direction is the setup packet's
        QCOMPARE(urbs[0].length, 8 + 18);
        QCOMPARE(urbs[0].data, (Bytes{0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00})); // the setup packet only

        o.device.setControlAnswerLength(8);
        QCOMPARE(getDescriptor(), 8);
        o.device.setControlAnswerLength(-1);
        o.device.setReply(0, Reply::Stall);
        QCOMPARE(getDescriptor(), int(LIBUSB_ERROR_PIPE));
        o.device.setReply(0, Reply::Answer);
        // A request the device does not know.
        QCOMPARE(libusb_control_transfer(o.handle.get(), 0xc0, 0x42, 0, 0, data, sizeof data, kTimeoutMs),
                 int(LIBUSB_ERROR_PIPE));
        // The pipes to bulk endpoints are untouched by all this.
        Bytes out{1};
        QCOMPARE(bulk(o.handle.get(), 0x02, out), int(LIBUSB_SUCCESS));
    }

    // Submissions the kernel would refuse: an endpoint the selected setting
    // lacks, one that takes no bulk transfer, and an interface a driver holds.
    void refusedSubmissions()
    {
        Opened o(deviceWith(kTestVendor, 1,
                            {altSetting(0, 0, {bulkOut(2), Endpoint{0x83, Isochronous, 64, 1}}),
                             altSetting(0, 1, {bulkOut(2), bulkOut(4)})}));
        QVERIFY(o.handle);
        Bytes data{1};
        QVERIFY(bulk(o.handle.get(), 0x04, data) < 0); // only in setting 1
        QVERIFY(bulk(o.handle.get(), 0x83, data) < 0); // isochronous
        o.device.setBusy(true);
        QVERIFY(bulk(o.handle.get(), 0x02, data) < 0);
        o.device.setBusy(false);
        QCOMPARE(bulk(o.handle.get(), 0x02, data), int(LIBUSB_SUCCESS));

        const std::vector<Urb> urbs = o.device.urbs();
        QCOMPARE(urbs.size(), size_t(4));
        QCOMPARE(urbs[0].refused, ENOENT);
        QCOMPARE(urbs[1].refused, EINVAL);
        QCOMPARE(urbs[2].refused, EBUSY);
        QCOMPARE(urbs[3].refused, 0);
        QCOMPARE(o.device.pendingUrbs(), 0);
    }

    // Pulled out: the pending URB ends, nothing is taken any more, libusb drops
    // the device from its list, and another one can take its place.
    void unplug()
    {
        Opened o;
        QVERIFY(o.handle);
        o.device.setReply(0x81, Reply::Never);
        Async pending;
        QCOMPARE(pending.submit(o.handle.get(), 0x81, 8), 0);

        o.device.unplug();
        QVERIFY(o.device.unplugged());
        QVERIFY2(pending.waitFor(o.context.get()), "the read pending at the unplug never ended");
        QCOMPARE(pending.status, LIBUSB_TRANSFER_NO_DEVICE);
        Bytes data{1};
        QCOMPARE(bulk(o.handle.get(), 0x02, data), int(LIBUSB_ERROR_NO_DEVICE));
        QCOMPARE(o.device.pendingUrbs(), 0);
        USBWB_WAIT(!isListed(o.context.get(), 1), "the unplugged device's leaving libusb's list");

        // The same port, another device: the old handle still talks to the old one.
        EmulatedDevice &next = o.testbed.addDevice(bulkDevice(2), DeviceOptions{o.device.bus(), o.device.address()});
        QCOMPARE(next.devnode(), o.device.devnode());
        USBWB_WAIT(isListed(o.context.get(), 2), "the listing of the device plugged in at the same port");
        QCOMPARE(bulk(o.handle.get(), 0x02, data), int(LIBUSB_ERROR_NO_DEVICE));
        QVERIFY(next.urbs().empty());
        Handle fresh = open(o.context.get(), 2);
        QVERIFY(fresh);
        QCOMPARE(o.device.openHandles(), 1);
        QCOMPARE(next.openHandles(), 1);
        QCOMPARE(bulk(fresh.get(), 0x02, data), int(LIBUSB_SUCCESS));
        QCOMPARE(next.urbsTo(0x02).size(), size_t(1));
        o.handle.reset();
        fresh.reset();
        QCOMPARE(o.device.openHandles() + next.openHandles(), 0);
    }
};

USBWB_TEST_MAIN(EmulatorTest)
#include "tst_emulator.moc"
