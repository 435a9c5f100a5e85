/*
 * Answers usbfs ioctls for emulated USB devices inside a umockdev testbed, so that libusb can talk
 * to them as if a kernel stood behind. A device is first described to the testbed as sysfs
 * records; from then on its node's ioctls arrive in handleIoctl on the thread that serves the
 * testbed. A submitted URB goes through settle, which either completes it into `ready` or leaves
 * it in `pending` until a reply, queued data, a discard or an unplug finishes it, and reap returns
 * it to the client that sent it. `mutex` guards these queues, and whoever changes them calls
 * syncFifo before unlocking, so that the node's writability follows `ready`. Observers and timed
 * actions run without the lock, because they may call the methods that take it.
 */
#include "testbed.h"

#include <umockdev.h>

#include <linux/capability.h>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace usbemu {

namespace {

// What a current kernel offers; with scatter-gather libusb sends every bulk
// transfer as one URB, so a URB is a transfer.
constexpr uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION
                                 | USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER
                                 | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
// In usbfs the buffer of a control URB begins with the setup packet, and the data stage follows
// it, so lengths and offsets of control data are shifted by this much.
constexpr size_t kSetupSize = 8;
// Both the pipe capacity asked for in add and the size of one write or read in syncFifo.
constexpr int kFifoSize = 4096;

// Ends the whole process, so code after a call can rely on the step having succeeded. The GError
// is not freed, since nothing runs after abort.
[[noreturn]] void fail(const std::string &what, GError *error = nullptr)
{
    fprintf(stderr, "usbemu: %s%s%s\n", what.c_str(), error ? ": " : "", error ? error->message : "");
    abort();
}

// Two lower-case digits per byte with nothing between them, as an H: line of a umockdev record
// takes them: 0x1d 0x6b becomes 1d6b.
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

std::string padded(int number)
{
    // At least three digits, as usbfs names its directories and nodes: 2 becomes 002, 201 stays as
    // it is. A longer number keeps its digits as far as the seven characters that fit.
    char text[8];
    snprintf(text, sizeof text, "%03d", number);
    return text;
}

// The kernel's view of an endpoint: only alternate setting 0 of each interface
// of the active configuration is selected.
std::optional<Endpoint> findEndpoint(const Device &device, const std::string &configurationValue,
                                     uint8_t address)
{
    // Text that does not start with a number gives 0. When no configuration has the value,
    // activeEndpoints falls back to the first one, so a lookup still has endpoints to search.
    const auto value = static_cast<uint8_t>(atoi(configurationValue.c_str()));
    for (const Endpoint &ep : activeEndpoints(device, value)) {
        if (ep.address == address)
            return ep;
    }
    return std::nullopt;
}

// Every descriptor of this process.
std::vector<int> descriptorNumbers()
{
    std::vector<int> out;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return out;
    // Listing the directory needs a descriptor of its own, which shows up in the listing but is
    // closed before the caller sees the result.
    const int own = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        const int fd = atoi(entry->d_name);
        // The entries "." and ".." must go by name: atoi turns them into 0, which would pass for
        // standard input.
        if (entry->d_name[0] != '.' && fd != own)
            out.push_back(fd);
    }
    closedir(dir);
    return out;
}

// Every descriptor of this process with what it refers to, as /proc shows it.
std::map<int, std::string> openDescriptors()
{
    std::map<int, std::string> out;
    for (const int fd : descriptorNumbers()) {
        char target[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        // readlink writes no terminating NUL, so one byte is kept back for it. A descriptor closed
        // since the listing makes the call fail and is left out.
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        out.emplace(fd, target);
    }
    return out;
}

// The path a Unix socket is bound to (getsockname) or connected to
// (getpeername); empty for any other descriptor.
std::string socketPath(int fd, int (*query)(int, sockaddr *, socklen_t *))
{
    sockaddr_un address{};
    socklen_t length = sizeof address;
    // An unnamed Unix socket returns an address that ends before sun_path, hence the length test.
    // The path need not be NUL-terminated either, so strnlen below stops at the length the kernel
    // gave.
    if (query(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0 || address.sun_family != AF_UNIX
        || length <= offsetof(sockaddr_un, sun_path))
        return {};
    return std::string(address.sun_path, strnlen(address.sun_path, length - offsetof(sockaddr_un, sun_path)));
}

// Switches the two capabilities that let root pass over file permissions. Only the effective set
// changes; the permitted set keeps them, which is what allows turning them on again. The raw
// system call acts on the calling thread alone, so on and off have to happen on the same thread.
bool setEffectiveDacOverride(bool on)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface passes 64 capability bits as two 32-bit halves, and the kernel
    // fills both. The two bits used here are below 32, so they are in data[0].
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    const uint32_t bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    // Raising a bit that is not permitted would make capset fail as a whole, so only the permitted
    // ones are added.
    if (on)
        data[0].effective |= bits & data[0].permitted;
    else
        data[0].effective &= ~bits;
    return syscall(SYS_capset, &header, data) == 0;
}

} // namespace

bool inMockEnvironment()
{
    return umockdev_in_mock_environment();
}

// Counts nodes of the real /dev. A node opened through umockdev's redirection shows up in /proc
// under the testbed's root directory, so its target does not begin with this prefix.
int hostDeviceNodesOpen()
{
    static const std::string usbfs = "/dev/bus/usb/";
    int count = 0;
    for (const auto &[fd, target] : openDescriptors()) {
        if (target.compare(0, usbfs.size(), usbfs) == 0)
            ++count;
    }
    return count;
}

bool hostHasBus(int bus)
{
    // umockdev redirects /dev paths, not this one, which leads to the same place.
    const std::string path = "/proc/self/root/dev/bus/usb/" + padded(bus);
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// ---- Testbed ---------------------------------------------------------------

Testbed::Testbed(Clients clients)
    : testbed(umockdev_testbed_new())
    , clientsInProcess(clients == Clients::InThisProcess)
{
    if (!testbed)
        fail("cannot create the umockdev testbed");
}

Testbed::~Testbed()
{
    // A device's timer may be unplugging it through the testbed.
    for (const auto &device : all)
        device->stopTimer();
    // Stops the testbed's worker thread before the devices it calls into go.
    g_object_unref(testbed);
    // Each destructor calls stopTimer once more, which finds no thread left to join, and then
    // gives back the URBs and the handler it still holds.
    all.clear();
}

// What remains of the process's descriptors once those that the emulation itself causes are taken
// away. Comparing the result before and after an action shows what the code under test left open.
std::map<int, std::string> Testbed::clientDescriptors() const
{
    const std::string sockets = rootDir() + "/ioctl/";
    std::map<int, std::string> out;
    for (const auto &[fd, target] : openDescriptors()) {
        // A device without a FIFO has fifoFd at -1, which matches no open descriptor.
        const bool fifoEnd = std::any_of(all.begin(), all.end(),
                                         [fd = fd](const auto &device) { return device->fifoFd == fd; });
        // umockdev's listening sockets and both ends of the connections to
        // them, which its preload makes for every /dev node the process opens
        // (and, in 0.17, keeps for an open that failed).
        const bool ioctlSocket = socketPath(fd, getsockname).compare(0, sockets.size(), sockets) == 0
                              || socketPath(fd, getpeername).compare(0, sockets.size(), sockets) == 0;
        if (!fifoEnd && !ioctlSocket)
            out.emplace(fd, target);
    }
    return out;
}

std::string Testbed::rootDir() const
{
    gchar *dir = umockdev_testbed_get_root_dir(testbed);
    std::string out = dir;
    g_free(dir);
    return out;
}

// A bus or address of 0 in the options means that one is chosen here: slot 0 gets bus 201 address
// 2, slot 99 gets address 101, and slot 100 starts bus 202 at address 2 again. The returned
// reference stays good while more devices are added, since the device is allocated on its own and
// kept until the testbed goes.
EmulatedDevice &Testbed::addDevice(const Device &descriptors, const DeviceOptions &options)
{
    const int slot = nextSlot++;
    const int bus = options.bus ? options.bus : 201 + slot / 100;
    const int address = options.address ? options.address : 2 + slot % 100;
    // The address of an unplugged device may be used again, as on a real bus. A device that the
    // kernel refuses counts as unplugged from the start, so it does not hold its address.
    for (const auto &device : all) {
        if (device->bus() == bus && device->address() == address && !device->unplugged())
            fail(device->devnode() + " is taken by a device that is still plugged in");
    }
    all.emplace_back(new EmulatedDevice(testbed, descriptors, options, bus, address));
    // Has to be set before add, because from then on ioctls may arrive and reap reads it.
    all.back()->clientsInProcess = clientsInProcess;
    all.back()->add();
    return *all.back();
}

// ---- EmulatedDevice --------------------------------------------------------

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
        // The signal was connected with `this` as its data; the handler may outlive this object
        // through other references, and must not call into it then.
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

// The node's real place in the file system, below the testbed's root. devnode is the path a client
// uses, which umockdev redirects to this one.
std::string EmulatedDevice::nodePath() const
{
    return rootDir + devnode();
}

void EmulatedDevice::add()
{
    // A refused device gets no handler, sysfs entry or node. With `gone` set, a later unplug
    // returns at once instead of removing something that was never added.
    if (!kernelKeeps(desc)) {
        gone = removed = true;
        return;
    }
    GError *error = nullptr;
    // The ioctl handler is attached before the device is added, so that a program which opens the
    // node as soon as the device appears finds its ioctls answered.
    handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(onIoctl), this);
    if (!umockdev_testbed_attach_ioctl(testbed, devnode().c_str(), handler, &error))
        fail("cannot attach the usbfs emulation to " + devnode(), error);

    const std::string bus = std::to_string(busNumber);
    const std::string dev = std::to_string(deviceAddress);
    // The kernel's numbering for USB nodes, 128 minors to a bus: bus 201 address 2 gives 200 * 128
    // + 1 = 25601.
    const std::string minor = std::to_string((busNumber - 1) * 128 + (deviceAddress - 1));
    const std::string path = "/devices/pci0000:00/0000:00:14.0/usb" + bus + "/" + bus + "-"
                           + std::to_string(deviceAddress - 1);
    std::string record;
    record += "P: " + path + "\n";
    // An N: line names the node relative to /dev, so the first five characters are cut:
    // bus/usb/201/002.
    record += "N: " + devnode().substr(5) + "\n";
    record += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    record += "E: DEVNAME=" + devnode() + "\n";
    record += "E: BUSNUM=" + padded(busNumber) + "\nE: DEVNUM=" + padded(deviceAddress) + "\n";
    record += "E: MAJOR=189\nE: MINOR=" + minor + "\n";
    // The escaped \\n belongs to the attribute's value, since sysfs attributes end in a newline;
    // the plain \n after it ends the line of the record.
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
        // umockdev has created the node while adding the device, so it can be replaced only now,
        // at the same path.
        if (unlink(node.c_str()) != 0 || mkfifo(node.c_str(), 0666) != 0)
            fail("cannot make " + node + " a FIFO: " + strerror(errno));
        // With O_RDWR this one descriptor is both reader and writer: the open does not wait for
        // another end, and writing raises no SIGPIPE. O_NONBLOCK is what ends the loops in
        // syncFifo, which run until the pipe refuses.
        fifoFd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fifoFd < 0)
            fail("cannot open " + node + ": " + strerror(errno));
        // A small pipe is filled with few writes. The kernel may grant another size, which does no
        // harm because syncFifo fills until refused and not up to a count.
        fcntl(fifoFd, F_SETPIPE_SZ, kFifoSize);
        std::lock_guard<std::mutex> lock(mutex);
        // Nothing is ready yet, so this fills the FIFO and the node starts out as not writable.
        syncFifo();
    }
    struct stat node;
    // Taken after the FIFO has replaced the first node, whose inode was another. openHandles
    // recognises the node's descriptors by this pair.
    if (stat(nodePath().c_str(), &node) != 0)
        fail("cannot find " + nodePath() + ": " + strerror(errno));
    nodeDevice = node.st_dev;
    nodeInode = node.st_ino;
}

// libusb polls the node for POLLOUT, which on usbfs means "a URB can be reaped".
// A full FIFO is not writable, an empty one is.
void EmulatedDevice::syncFifo()
{
    // A URB no descriptor can reap any more must not keep the node writable.
    dropUrbsOfClosedFiles();
    // Without a FIFO there is no readiness to show, and dropping the URBs of closed files was all
    // there was to do.
    if (fifoFd < 0)
        return;
    static char chunk[kFifoSize];
    if (!ready.empty()) {
        while (read(fifoFd, chunk, sizeof chunk) > 0) {
        }
    } else {
        while (write(fifoFd, chunk, sizeof chunk) > 0) {
        }
        // A pipe takes a write of up to 4096 bytes whole or not at all, so the loop above can stop
        // with some room left. Single bytes use it up; otherwise poll could still report the node
        // writable.
        while (write(fifoFd, chunk, 1) > 0) {
        }
    }
}

int EmulatedDevice::onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *self)
{
    return static_cast<EmulatedDevice *>(self)->handleIoctl(client) ? TRUE : FALSE;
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

// Returns true on every path, so no request falls through to another handler of umockdev. Submit,
// reap and discard come first because they test `gone` themselves under the lock: URBs of an
// unplugged device can still be reaped, while every other request gets ENODEV.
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
        // The resolved data is this process's view of the client's memory. It has to be filled
        // before the completion, which sends the change back.
        memcpy(caps->data, &kCapabilities, sizeof kCapabilities);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(caps);
        return true;
    }
    // These succeed without changing any state: a claim is not remembered, and choosing a
    // configuration or setting leaves the endpoints that submit accepts as they were.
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

// Takes a URB in three steps: fetch the structure and its buffer from the client, decide under the
// lock whether it is refused, then settle or queue it. The ioctl itself only reports acceptance;
// the transfer's result comes with reap.
void EmulatedDevice::submit(UMockdevIoctlClient *client)
{
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    InFlight urb;
    // The URB outlives this call, so it holds a reference on its client. reap matches by this
    // pointer, and dropUrbsOfClosedFiles asks it whether the descriptor is still connected.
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
        // Follows the buffer pointer inside the client's structure, which is only a number here
        // until it is resolved.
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
    // What urbs() and the observer show: only bytes that travel from the host. A control IN for 18
    // bytes has a buffer of 26 but records 8; a bulk IN records none.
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
    // Zero means accepted. The order decides which error wins: a vanished device before an unknown
    // endpoint, then a transfer type that is not emulated, and `busy` last. Control URBs are not
    // looked up and are not affected by `busy`.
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
        // answerControl reads all eight bytes of the setup packet, so a shorter buffer must not
        // get that far.
        refusal = EINVAL;
    }
    if (refusal) {
        // Refused URBs are recorded too, with their error, but enter no queue and are released
        // here. The observer is copied under the lock and called after it, so it may use the
        // device's own methods.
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
    // An OUT that was just accepted may have fed a loopback. With 0x02 looped to 0x81 and an IN
    // waiting there, 31 bytes sent to 0x02 put the OUT into `ready` first, and then the IN with
    // the same 31 bytes.
    resettlePending();
    syncFifo();
    Observer notify = observer;
    void *context = observerContext;
    // Control URBs go by 0 here, whatever their endpoint field says, and -1 means no trigger. It
    // is cleared at once so that it fires for one URB only.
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

// True means the URB is finished, with status, length and answer filled in; false leaves it
// pending. It is called again for the same URB at each change, so a path that returns false must
// not consume anything. The caller holds the lock.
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
        // One queued element answers one URB and is never joined with the next: 64 bytes complete
        // a 512-byte URB short. An element of 600 bytes gives -EOVERFLOW with the first 512, and
        // the other 88 are lost.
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
    // The data goes back as one element, so transfer boundaries survive, and an empty OUT produces
    // an empty IN.
    const auto loop = loopbacks.find(urb.endpoint);
    if (loop != loopbacks.end())
        inQueues[loop->second].push_back(urb.sent);
    return true;
}

void EmulatedDevice::answerControl(InFlight &urb, const Bytes &setup)
{
    const bool in = setup[0] & 0x80;
    // wLength is little-endian in the last two setup bytes: 12 00 in hex is 18.
    const int wLength = setup[6] | (setup[7] << 8);
    if (!in) {
        urb.status = 0;
        // Any control OUT is accepted, whatever it requests; the length reported leaves out the
        // setup packet.
        urb.actualLength = std::min(wLength, urb.bufferLength - int(kSetupSize));
        return;
    }
    Bytes answer;
    // Bits 5 and 6 of the first byte are zero for a standard request. Request 6 is GET_DESCRIPTOR,
    // with the descriptor type in byte 3 (1 device, 2 configuration) and the index in byte 2.
    const bool standard = (setup[0] & 0x60) == 0;
    if (standard && setup[1] == 6 && setup[3] == 1)
        answer = deviceDescriptor(desc);
    else if (standard && setup[1] == 6 && setup[3] == 2)
        answer = configurationAnswer(desc, setup[2]);
    if (answer.empty()) {
        urb.status = -EPIPE; // a request the device does not know
        return;
    }
    // The shortest of three wins: the descriptor, wLength, and the room behind the setup packet.
    // Asking for the 9-byte header of a 32-byte configuration with a 17-byte buffer gives 9 bytes.
    // A controlAnswerLength of 0 or more shortens this further; a negative one sets no limit.
    size_t length = std::min<size_t>(answer.size(), std::min(wLength, urb.bufferLength - int(kSetupSize)));
    if (controlAnswerLength >= 0)
        length = std::min<size_t>(length, controlAnswerLength);
    answer.resize(length);
    urb.status = 0;
    urb.actualLength = static_cast<int>(length);
    urb.answer = std::move(answer);
}

// From here on the recording decides, and the replies set per endpoint, the queued IN data and the
// loopbacks are no longer consulted.
void EmulatedDevice::replay(std::vector<RecordedUrb> session)
{
    std::lock_guard<std::mutex> lock(mutex);
    recorded = std::move(session);
    recordedUsed.assign(recorded.size(), false);
    replaying = true;
}

// Looks for the first recorded URB that fits, in recorded order. Bulk and interrupt INs carry
// nothing to tell them apart, so each recorded one is used once and they come in sequence; control
// URBs and OUTs are matched by content and may be answered repeatedly.
bool EmulatedDevice::answerFromRecording(InFlight &urb)
{
    const bool control = urb.type == USBDEVFS_URB_TYPE_CONTROL;
    // For a control URB the direction is in the setup packet and not in the endpoint's top bit.
    const bool in = control ? urb.sent.size() >= kSetupSize && (urb.sent[0] & 0x80) : (urb.endpoint & 0x80);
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
        urb.status = r.status;
        if (in) {
            // A client with a smaller buffer than the recorded one gets the answer cut to its
            // room, with the recorded status unchanged.
            const size_t room = size_t(urb.bufferLength) - (control ? kSetupSize : 0);
            urb.answer.assign(r.answer.begin(), r.answer.begin() + std::min(room, r.answer.size()));
            urb.actualLength = int(urb.answer.size());
        } else {
            urb.actualLength = std::min(r.actualLength, urb.bufferLength - int(control ? kSetupSize : 0));
        }
        return true;
    }
    // A control request missing from the recording is answered from the descriptors; anything else
    // stays pending.
    if (control) {
        answerControl(urb, urb.sent);
        return true;
    }
    return false;
}

// Each round finishes at most one URB and starts over, for two reasons: erasing invalidates the
// deque's iterators, and a finished OUT may have looped data to an IN earlier in the queue. Going
// from the front gives queued data to the URB submitted first. Each repeat shortens `pending`, so
// it ends.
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
    // URBs belong to the descriptor that submitted them, so a client never sees another's, even if
    // one is ready. The first of its own is the one that completed earliest.
    const auto mine = std::find_if(ready.begin(), ready.end(), [client](const InFlight &f) { return f.client == client; });
    if (mine == ready.end()) {
        // Neither form of reap waits here. The error is fixed before the trigger below acts, so
        // this call still reports EAGAIN even when the trigger completes a URB, which the next
        // reap then returns. ENODEV comes only once the client's finished URBs are all reaped.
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
    // Once copied out and erased, the URB belongs to this call alone, so the rest can go on
    // without the lock, and every path from here must release it.
    InFlight urb = *mine;
    ready.erase(mine);
    syncFifo();
    lock.unlock();

    checkBufferAlive(urb);
    auto *raw = reinterpret_cast<usbdevfs_urb *>(urb.urb->data);
    raw->status = urb.status;
    raw->actual_length = urb.actualLength;
    raw->error_count = 0;
    if (urb.buffer && !urb.answer.empty()) {
        // Control data goes behind the setup packet. settle has already cut the answer to the room
        // there is, so the copy stays inside the buffer.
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
    // Writes the client's own address of its URB into the pointer it passed, which is how it
    // recognises the transfer. It also ties the URB and buffer to the reply, so they must be
    // filled before completing and released after.
    umockdev_ioctl_data_set_ptr(slot, 0, urb.urb);
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(slot);
    release(urb);
}

void EmulatedDevice::discard(UMockdevIoctlClient *client)
{
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    // The ioctl's argument is the URB's address itself and is compared, not followed. The same
    // address from another client is a different URB, so both are matched.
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
    // A discarded URB is not dropped: it moves to `ready` with -ENOENT, and the client must still
    // reap it, as with the kernel.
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
    // The client's address means something here only when the client is this process.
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

// Gives up the references an InFlight holds. Copies of an InFlight share them without counting, so
// of all copies exactly one may be released: moving between queues is copy and erase, without a
// call to this. Clearing the pointers makes a second call on the same object do nothing.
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

void EmulatedDevice::replaceDescriptors(const Device &descriptors, const std::string &configurationValue)
{
    // Checked before anything is written, so sysfs never shows a set of descriptors that
    // enumeration would have rejected.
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

// Applies to URBs already waiting as well: setting Stall finishes a pending one with -EPIPE.
// Endpoint 0 stands for all control URBs.
void EmulatedDevice::setReply(uint8_t endpoint, Reply reply)
{
    std::lock_guard<std::mutex> lock(mutex);
    replies[endpoint] = reply;
    resettlePending();
    syncFifo();
}

void EmulatedDevice::answerLater(uint8_t endpoint, std::chrono::milliseconds after)
{
    later(after, [this, endpoint] { setReply(endpoint, Reply::Answer); });
}

void EmulatedDevice::unplugLater(std::chrono::milliseconds after)
{
    later(after, [this] { unplug(); });
}

// Fires once, at the next reap that finds nothing for its client; reap then sets the endpoint's
// reply to Answer.
void EmulatedDevice::answerAfterIdleReap(uint8_t endpoint)
{
    std::lock_guard<std::mutex> lock(mutex);
    idleReapTrigger = endpoint;
}

// Fires once, on the next accepted URB to this endpoint (0 for control); a refused one does not
// count.
void EmulatedDevice::unplugOnUrb(uint8_t endpoint)
{
    std::lock_guard<std::mutex> lock(mutex);
    unplugTrigger = endpoint;
}

// Runs the action on the device's timer thread, which is started at the first call and serves all
// later ones. `scheduled` is ordered by time, so its first entry is the next one due. Once
// stopTimer has begun, nothing more is accepted.
void EmulatedDevice::later(std::chrono::milliseconds after, std::function<void()> action)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (stopping)
        return;
    scheduled.emplace(std::chrono::steady_clock::now() + after, std::move(action));
    // The thread may be sleeping towards a later time, and has to look again at which entry comes
    // first.
    timerWake.notify_all();
    if (timer.joinable())
        return;
    timer = std::thread([this] {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            if (scheduled.empty()) {
                timerWake.wait(lock);
                continue;
            }
            const auto next = scheduled.begin();
            if (timerWake.wait_until(lock, next->first) == std::cv_status::no_timeout)
                continue; // something came earlier, or the end
            // Only this thread erases entries, so `next` is still valid after the wait. The action
            // is moved out before the erase and runs unlocked, since setReply and unplug take the
            // same mutex.
            std::function<void()> action = std::move(next->second);
            scheduled.erase(next);
            lock.unlock();
            action(); // takes the lock itself
            lock.lock();
        }
    });
}

void EmulatedDevice::stopTimer()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    timerWake.notify_all();
    // Joined without the lock, because an action under way may need it to finish. The timer's own
    // actions must not get here, as a thread cannot join itself.
    if (timer.joinable())
        timer.join();
}

void EmulatedDevice::setControlAnswerLength(int bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    controlAnswerLength = bytes;
}

// One call supplies the data of one IN transfer, and a URB already waiting on the endpoint
// completes with it at once.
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

void EmulatedDevice::setObserver(Observer callback, void *context)
{
    std::lock_guard<std::mutex> lock(mutex);
    observer = callback;
    observerContext = context;
}

std::vector<Urb> EmulatedDevice::urbs() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

// Control URBs are left out whatever their endpoint field holds. Refused ones are included, with
// `refused` set.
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

// Compares device and inode rather than paths, so descriptors left open after an unplug are still
// counted, even when another device has taken the path. The device's own FIFO end is skipped.
int EmulatedDevice::openHandles() const
{
    int count = 0;
    for (const int fd : descriptorNumbers()) {
        struct stat file;
        if (fd == fifoFd || fstat(fd, &file) != 0)
            continue;
        if (file.st_dev == nodeDevice && file.st_ino == nodeInode)
            ++count;
    }
    return count;
}

// Works in two stages: under the lock the device stops accepting URBs and finishes the pending
// ones, then the testbed is told without the lock, so that ioctls arriving meanwhile are answered
// with ENODEV instead of blocking. URBs that were already ready keep their results.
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
    // Announced while the sysfs entry still exists, because the event describes that device.
    umockdev_testbed_uevent(testbed, syspath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed, syspath.c_str());
    // New opens of the node's path belong to whatever is plugged in there next;
    // the connections of descriptors already open stay with this handler.
    GError *error = nullptr;
    if (!umockdev_testbed_detach_ioctl(testbed, devnode().c_str(), &error))
        fail("cannot detach the usbfs emulation from " + devnode(), error);
    std::lock_guard<std::mutex> lock(mutex);
    // Set apart from `gone`, and only at the end: addDevice may reuse the address once the old
    // handler is detached, not as soon as the device stops answering.
    removed = true;
}

bool EmulatedDevice::unplugged() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return removed;
}

EmulatedDevice::AccessDenied::AccessDenied(const EmulatedDevice &device)
    : path(device.nodePath())
{
    // Read-only for everyone, so opening for writing fails. Root would pass over the mode bits, so
    // its capabilities to do so are dropped as well, for the calling thread; the object should be
    // destroyed on the thread that created it.
    chmod(path.c_str(), 0444);
    if (geteuid() == 0)
        droppedCapability = setEffectiveDacOverride(false);
}

EmulatedDevice::AccessDenied::~AccessDenied()
{
    if (droppedCapability)
        setEffectiveDacOverride(true);
    chmod(path.c_str(), 0666);
}

} // namespace usbemu
