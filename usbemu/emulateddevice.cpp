// An emulated device: plugged in (its sysfs record and device node) and out,
// its descriptors replaced, the usbfs requests other than URBs answered, and
// the settings a test gives it.
#include "emulateddevice.h"

#include "internal.h"

#include <umockdev.h>

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace usbemu {

namespace {

// What a current kernel offers; with scatter-gather libusb sends every bulk
// transfer as one URB, so a URB is a transfer.
constexpr uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION
                                 | USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER
                                 | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

std::string hex(const Bytes &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

} // namespace

EmulatedDevice::EmulatedDevice(UMockdevTestbed *testbed, Device descriptors,
                               const DeviceOptions &options, int bus, int address)
    : testbed(testbed)
    , desc(std::move(descriptors))
    , options(options)
    , busNumber(bus)
    , deviceAddress(address)
{
    gchar *dir = umockdev_testbed_get_root_dir(testbed);
    rootDir = dir;
    g_free(dir);
}

EmulatedDevice::~EmulatedDevice()
{
    stopTimer();
    if (handler) {
        g_signal_handlers_disconnect_by_data(handler, this);
        g_object_unref(handler);
    }
    for (InFlight &urb : pending)
        release(urb);
    for (InFlight &urb : ready)
        release(urb);
    if (fifoFd >= 0)
        close(fifoFd);
}

std::string EmulatedDevice::devnode() const
{
    return "/dev/bus/usb/" + padded(busNumber) + "/" + padded(deviceAddress);
}

std::string EmulatedDevice::nodePath() const
{
    return rootDir + devnode();
}

void EmulatedDevice::add()
{
    if (!kernelKeeps(desc)) {
        gone = removed = true;
        return;
    }
    GError *error = nullptr;
    handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(onIoctl), this);
    if (!umockdev_testbed_attach_ioctl(testbed, devnode().c_str(), handler, &error))
        fail("cannot attach the usbfs emulation to " + devnode(), error);

    const std::string bus = std::to_string(busNumber);
    const std::string dev = std::to_string(deviceAddress);
    const std::string minor = std::to_string((busNumber - 1) * 128 + (deviceAddress - 1));
    const std::string path = "/devices/pci0000:00/0000:00:14.0/usb" + bus + "/" + bus + "-"
                           + std::to_string(deviceAddress - 1);
    std::string record;
    record += "P: " + path + "\n";
    record += "N: " + devnode().substr(5) + "\n";
    record += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    record += "E: DEVNAME=" + devnode() + "\n";
    record += "E: BUSNUM=" + padded(busNumber) + "\nE: DEVNUM=" + padded(deviceAddress) + "\n";
    record += "E: MAJOR=189\nE: MINOR=" + minor + "\n";
    record += "A: dev=189:" + minor + "\\n\n";
    record += "A: busnum=" + bus + "\\n\n";
    record += "A: devnum=" + dev + "\\n\n";
    record += "A: speed=480\\n\n";
    record += "A: bConfigurationValue=" + options.configurationValue + "\\n\n";
    record += "H: descriptors=" + hex(sysfsDescriptors(desc)) + "\n";
    if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error))
        fail("cannot add the emulated device " + devnode(), error);
    syspath = "/sys" + path;

    if (options.fifoNode) {
        const std::string node = nodePath();
        if (unlink(node.c_str()) != 0 || mkfifo(node.c_str(), 0666) != 0)
            fail("cannot make " + node + " a FIFO: " + strerror(errno));
        fifoFd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fifoFd < 0)
            fail("cannot open " + node + ": " + strerror(errno));
        fcntl(fifoFd, F_SETPIPE_SZ, kFifoSize);
        std::lock_guard<std::mutex> lock(mutex);
        syncFifo();
    }
    struct stat node;
    if (stat(nodePath().c_str(), &node) != 0)
        fail("cannot find " + nodePath() + ": " + strerror(errno));
    nodeDevice = node.st_dev;
    nodeInode = node.st_ino;
}

void EmulatedDevice::replaceDescriptors(const Device &descriptors, const std::string &configurationValue)
{
    if (!kernelKeeps(descriptors))
        fail(devnode() + ": a kernel refuses these descriptors, no device can show them");
    Bytes bytes = sysfsDescriptors(descriptors);
    umockdev_testbed_set_attribute_binary(testbed, syspath.c_str(), "descriptors", bytes.data(),
                                          static_cast<gssize>(bytes.size()));
    umockdev_testbed_set_attribute(testbed, syspath.c_str(), "bConfigurationValue",
                                   (configurationValue + "\n").c_str());
    std::lock_guard<std::mutex> lock(mutex);
    desc = descriptors;
    options.configurationValue = configurationValue;
    received.clear(); // what the device before took
}

void EmulatedDevice::unplug()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (gone)
            return;
        gone = true;
        // What the kernel does to the URBs of a vanished device.
        for (InFlight &urb : pending) {
            urb.status = -ESHUTDOWN;
            urb.actualLength = 0;
            urb.answer.clear();
            ready.push_back(urb);
        }
        pending.clear();
        syncFifo();
    }
    umockdev_testbed_uevent(testbed, syspath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed, syspath.c_str());
    // New opens of the node's path belong to whatever is plugged in there next;
    // the connections of descriptors already open stay with this handler.
    GError *error = nullptr;
    if (!umockdev_testbed_detach_ioctl(testbed, devnode().c_str(), &error))
        fail("cannot detach the usbfs emulation from " + devnode(), error);
    std::lock_guard<std::mutex> lock(mutex);
    removed = true;
}

bool EmulatedDevice::unplugged() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return removed;
}

int EmulatedDevice::onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *self)
{
    return static_cast<EmulatedDevice *>(self)->handleIoctl(client) ? TRUE : FALSE;
}

bool EmulatedDevice::handleIoctl(UMockdevIoctlClient *client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    switch (request) {
    case USBDEVFS_SUBMITURB:
        submit(client);
        return true;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        reap(client);
        return true;
    case USBDEVFS_DISCARDURB:
        discard(client);
        return true;
    default:
        break;
    }

    std::unique_lock<std::mutex> lock(mutex);
    if (gone) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }
    lock.unlock();
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData *caps = umockdev_ioctl_data_resolve(
            umockdev_ioctl_client_get_arg(client), 0, sizeof(uint32_t), nullptr);
        if (!caps) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return true;
        }
        memcpy(caps->data, &kCapabilities, sizeof kCapabilities);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(caps);
        return true;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    default:
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return true;
    }
}

void EmulatedDevice::setReply(uint8_t endpoint, Reply reply)
{
    std::lock_guard<std::mutex> lock(mutex);
    replies[endpoint] = reply;
    resettlePending();
    syncFifo();
}

void EmulatedDevice::answerLater(uint8_t endpoint, std::chrono::milliseconds after)
{
    scheduler.after(after, [this, endpoint] { setReply(endpoint, Reply::Answer); });
}

void EmulatedDevice::unplugLater(std::chrono::milliseconds after)
{
    scheduler.after(after, [this] { unplug(); });
}

void EmulatedDevice::answerAfterIdleReap(uint8_t endpoint)
{
    std::lock_guard<std::mutex> lock(mutex);
    idleReapTrigger = endpoint;
}

void EmulatedDevice::unplugOnUrb(uint8_t endpoint)
{
    std::lock_guard<std::mutex> lock(mutex);
    unplugTrigger = endpoint;
}

void EmulatedDevice::setControlAnswerLength(int bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    controlAnswerLength = bytes;
}

void EmulatedDevice::queueIn(uint8_t endpoint, Bytes bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    inQueues[endpoint].push_back(std::move(bytes));
    resettlePending();
    syncFifo();
}

void EmulatedDevice::setLoopback(uint8_t outEndpoint, uint8_t inEndpoint)
{
    std::lock_guard<std::mutex> lock(mutex);
    loopbacks[outEndpoint] = inEndpoint;
}

void EmulatedDevice::setBusy(bool on)
{
    std::lock_guard<std::mutex> lock(mutex);
    busy = on;
}

void EmulatedDevice::setObserver(Observer received, void *context, AnswerObserver answered)
{
    std::lock_guard<std::mutex> lock(mutex);
    observer = received;
    answerObserver = answered;
    observerContext = context;
}

} // namespace usbemu
