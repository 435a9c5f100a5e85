// A USB device of the tests' own for a real kernel: it sends the descriptor
// bytes it is given, whatever they hold, so that the kernel's enumeration and
// what it keeps of them can be seen on the guest's host side. The bytes are
// split into the device descriptor and the configurations' answers as the
// emulator splits them (usbemu::configurationAnswer): one meaning for both.
//
//   usbwb-device gadgetfs HEX   through gadgetfs on dummy_hcd: the kernel's
//                               gadgetfs answers GET_DESCRIPTOR itself; it
//                               takes one configuration of a sound header only
//   usbwb-device usbip HEX      as a USB/IP device attached to vhci_hcd through
//                               a socket pair: every answer is this program's,
//                               and bulk OUT 0x02 loops back to bulk IN 0x81
//
// HEX is "12 01 00 02 ..." (spaces ignored). It prints "plugged" once the
// device is connected and runs until SIGTERM or SIGINT, which unplug it.
#include "usbemu/descriptors.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

using usbemu::Bytes;

namespace {

volatile sig_atomic_t stopping = 0;

void onSignal(int)
{
    stopping = 1;
}

[[noreturn]] void die(const std::string &what)
{
    fprintf(stderr, "usbwb-device: %s%s%s\n", what.c_str(), errno ? ": " : "", errno ? strerror(errno) : "");
    exit(1);
}

bool writeAll(int fd, const void *data, size_t size)
{
    const auto *p = static_cast<const uint8_t *>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Fills the buffer; false at the end of the stream, on an error or a signal.
bool readAll(int fd, void *data, size_t size)
{
    auto *p = static_cast<uint8_t *>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR && !stopping)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// What the device answers to a standard control IN request; false: it stalls.
bool controlAnswer(const usbemu::Device &device, const uint8_t *setup, Bytes &answer)
{
    const uint16_t wLength = uint16_t(setup[6] | setup[7] << 8);
    if (setup[1] == 6 && setup[3] == 1) { // GET_DESCRIPTOR, device
        answer = usbemu::deviceDescriptor(device);
    } else if (setup[1] == 6 && setup[3] == 2) { // GET_DESCRIPTOR, configuration
        // A configuration the device does not have it answers with nothing.
        answer = usbemu::configurationAnswer(device, setup[2]);
    } else if (setup[1] == 0) { // GET_STATUS
        answer = Bytes{0, 0};
    } else if (setup[1] == 8) { // GET_CONFIGURATION
        answer = Bytes{1};
    } else {
        return false;
    }
    if (answer.size() > wLength)
        answer.resize(wLength);
    return true;
}

// ---- gadgetfs --------------------------------------------------------------

// The kernel's struct usb_gadgetfs_event.
struct GadgetEvent {
    uint8_t setup[8];
    uint32_t type;
};
constexpr uint32_t kSetupEvent = 3;

int serveGadgetfs(const usbemu::Device &device)
{
    glob_t found{};
    if (glob("/dev/gadget/dummy_udc*", 0, nullptr, &found) != 0 || found.gl_pathc == 0)
        die("no /dev/gadget/dummy_udc*: load dummy_hcd and gadgetfs and mount gadgetfs on /dev/gadget");
    const int fd = open(found.gl_pathv[0], O_RDWR);
    globfree(&found);
    if (fd < 0)
        die("cannot open gadgetfs's ep0");
    // Tag 0, the full-speed and the high-speed configuration (the same), the
    // device descriptor: gadgetfs checks them and answers GET_DESCRIPTOR itself.
    const Bytes config = usbemu::configurationAnswer(device, 0);
    Bytes all{0, 0, 0, 0};
    all.insert(all.end(), config.begin(), config.end());
    all.insert(all.end(), config.begin(), config.end());
    const Bytes descriptor = usbemu::deviceDescriptor(device);
    all.insert(all.end(), descriptor.begin(), descriptor.end());
    if (!writeAll(fd, all.data(), all.size()))
        die("gadgetfs refuses these descriptors");
    printf("plugged\n");
    fflush(stdout);
    while (!stopping) {
        GadgetEvent events[4];
        const ssize_t n = read(fd, events, sizeof events);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (size_t i = 0; i < size_t(n) / sizeof(GadgetEvent); ++i) {
            if (events[i].type != kSetupEvent)
                continue;
            const uint8_t *setup = events[i].setup;
            const bool in = setup[0] & 0x80;
            Bytes answer;
            if (in && (setup[0] & 0x60) == 0 && controlAnswer(device, setup, answer)) {
                (void)!write(fd, answer.data(), answer.size());
            } else if (in) {
                (void)!read(fd, nullptr, 0); // a read on an IN request stalls it
            } else {
                uint8_t data[256];
                (void)!read(fd, data, std::min<size_t>(sizeof data, size_t(setup[6] | setup[7] << 8)));
            }
        }
    }
    close(fd); // unplugs
    return 0;
}

// ---- USB/IP ------------------------------------------------------------------

constexpr uint32_t kCmdSubmit = 1;
constexpr uint32_t kCmdUnlink = 2;
constexpr uint32_t kRetSubmit = 3;
constexpr uint32_t kRetUnlink = 4;
constexpr size_t kHeaderSize = 48;
constexpr uint8_t kLoopOut = 0x02;
constexpr uint8_t kLoopIn = 0x81;

uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return ntohl(v);
}

void put32(uint8_t *p, uint32_t value)
{
    value = htonl(value);
    memcpy(p, &value, 4);
}

bool reply(int fd, uint32_t command, uint32_t seqnum, int32_t status, const Bytes &data, int32_t actualLength)
{
    uint8_t header[kHeaderSize] = {};
    put32(header, command);
    put32(header + 4, seqnum);
    put32(header + 20, uint32_t(status));
    if (command == kRetSubmit)
        put32(header + 24, uint32_t(actualLength));
    return writeAll(fd, header, sizeof header) && writeAll(fd, data.data(), data.size());
}

// A free high-speed port of vhci_hcd.0, from its status table.
int freePort()
{
    FILE *status = fopen("/sys/devices/platform/vhci_hcd.0/status", "r");
    if (!status)
        die("no vhci_hcd: modprobe vhci-hcd");
    char line[256];
    int port = -1;
    while (port < 0 && fgets(line, sizeof line, status)) {
        char hub[8];
        int number = 0, state = 0;
        // "hs  0000 004 000 00000000 000000 0-0": 4 is a free port.
        if (sscanf(line, "%7s %d %d", hub, &number, &state) == 3 && strcmp(hub, "hs") == 0 && state == 4)
            port = number;
    }
    fclose(status);
    if (port < 0)
        die("no free high-speed port on vhci_hcd.0");
    return port;
}

int serveUsbip(const usbemu::Device &device)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        die("socketpair");
    const int port = freePort();
    FILE *attach = fopen("/sys/devices/platform/vhci_hcd.0/attach", "w");
    if (!attach)
        die("cannot open vhci_hcd's attach");
    // PORT SOCKFD DEVID SPEED; 3 is high speed.
    fprintf(attach, "%d %d %d 3", port, pair[1], 0x10002);
    if (fclose(attach) != 0)
        die("vhci_hcd refuses the attach");
    close(pair[1]);
    const int fd = pair[0];
    printf("plugged\n");
    fflush(stdout);

    std::deque<Bytes> looped;       // sent to the OUT endpoint, not yet read back
    std::deque<uint32_t> waitingIn; // the seqnums of IN URBs waiting for data
    std::deque<int32_t> waitingLengths;
    while (!stopping) {
        uint8_t header[kHeaderSize];
        if (!readAll(fd, header, sizeof header))
            break;
        const uint32_t command = get32(header);
        const uint32_t seqnum = get32(header + 4);
        const bool in = get32(header + 12) == 1;
        const uint8_t endpoint = uint8_t(get32(header + 16) | (in ? 0x80 : 0));
        if (command == kCmdUnlink) {
            const uint32_t target = get32(header + 20);
            int32_t status = 0; // already answered
            for (size_t i = 0; i < waitingIn.size(); ++i) {
                if (waitingIn[i] == target) {
                    waitingIn.erase(waitingIn.begin() + long(i));
                    waitingLengths.erase(waitingLengths.begin() + long(i));
                    status = -ECONNRESET;
                    break;
                }
            }
            if (!reply(fd, kRetUnlink, seqnum, status, {}, 0))
                break;
            continue;
        }
        if (command != kCmdSubmit)
            die("unknown USB/IP command " + std::to_string(command));
        const auto length = int32_t(get32(header + 24));
        Bytes out;
        if (!in && length > 0) {
            out.resize(size_t(length));
            if (!readAll(fd, out.data(), out.size()))
                break;
        }
        bool ok = true;
        if ((endpoint & 0x7f) == 0) {
            const uint8_t *setup = header + 40;
            Bytes answer;
            if (!in)
                ok = reply(fd, kRetSubmit, seqnum, 0, {}, length);
            else if ((setup[0] & 0x60) == 0 && controlAnswer(device, setup, answer))
                ok = reply(fd, kRetSubmit, seqnum, 0, answer, int32_t(answer.size()));
            else
                ok = reply(fd, kRetSubmit, seqnum, -EPIPE, {}, 0);
        } else if (endpoint == kLoopOut) {
            looped.push_back(out);
            ok = reply(fd, kRetSubmit, seqnum, 0, {}, length);
        } else if (endpoint == kLoopIn) {
            waitingIn.push_back(seqnum);
            waitingLengths.push_back(length);
        } else {
            ok = reply(fd, kRetSubmit, seqnum, -EPIPE, {}, 0);
        }
        // What was looped goes to the IN URBs that wait, one chunk each.
        while (ok && !looped.empty() && !waitingIn.empty()) {
            Bytes chunk = looped.front();
            looped.pop_front();
            if (chunk.size() > size_t(waitingLengths.front()))
                chunk.resize(size_t(waitingLengths.front()));
            ok = reply(fd, kRetSubmit, waitingIn.front(), 0, chunk, int32_t(chunk.size()));
            waitingIn.pop_front();
            waitingLengths.pop_front();
        }
        if (!ok)
            break;
    }
    close(fd); // vhci_hcd sees the connection end: the device is unplugged
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || (strcmp(argv[1], "gadgetfs") != 0 && strcmp(argv[1], "usbip") != 0)) {
        fprintf(stderr, "usage: usbwb-device gadgetfs|usbip HEX\n");
        return 2;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal; // no SA_RESTART: a blocking read ends
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const usbemu::Device device = usbemu::rawDevice(usbemu::fromHex(argv[2]));
    return strcmp(argv[1], "gadgetfs") == 0 ? serveGadgetfs(device) : serveUsbip(device);
}
