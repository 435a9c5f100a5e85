// Reads back what a device sends on an IN endpoint, for the tests on a real
// kernel: the bytes that the window's transfers leave for the host to read
// are nowhere in the window. usbfs gives an interface to one open file at a
// time, so this runs while the window has the device closed.
//
//   usbwb-readback BUS ADDRESS ENDPOINT
//
// claims the interface that has ENDPOINT (hexadecimal, e.g. 0x81) on the
// device at BUS and ADDRESS, and prints each transfer that comes in as
// lower-case hex bytes on a line of its own, until none comes for half a second.
#include <libusb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr unsigned int kQuietMs = 500;
constexpr int kBufferSize = 16384;

struct ContextDeleter {
    void operator()(libusb_context *c) const { libusb_exit(c); }
};
struct ListDeleter {
    void operator()(libusb_device **l) const { libusb_free_device_list(l, 1); }
};
struct HandleDeleter {
    void operator()(libusb_device_handle *h) const { libusb_close(h); }
};
struct ConfigDeleter {
    void operator()(libusb_config_descriptor *c) const { libusb_free_config_descriptor(c); }
};

int fail(const char *what, int error)
{
    fprintf(stderr, "usbwb-readback: %s: %s\n", what, libusb_strerror(error));
    return 1;
}

// The number of the interface one of whose settings has the endpoint; -1 if none has.
int interfaceOf(const libusb_config_descriptor &config, uint8_t endpoint)
{
    for (int i = 0; i < config.bNumInterfaces; ++i) {
        for (int s = 0; s < config.interface[i].num_altsetting; ++s) {
            const libusb_interface_descriptor &alt = config.interface[i].altsetting[s];
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                if (alt.endpoint[e].bEndpointAddress == endpoint)
                    return alt.bInterfaceNumber;
            }
        }
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: usbwb-readback BUS ADDRESS ENDPOINT\n");
        return 2;
    }
    const long bus = strtol(argv[1], nullptr, 10);
    const long address = strtol(argv[2], nullptr, 10);
    const auto endpoint = static_cast<uint8_t>(strtoul(argv[3], nullptr, 16));

    libusb_context *c = nullptr;
    if (int r = libusb_init(&c); r < 0)
        return fail("libusb_init", r);
    std::unique_ptr<libusb_context, ContextDeleter> context(c);

    libusb_device **l = nullptr;
    const ssize_t count = libusb_get_device_list(c, &l);
    if (count < 0)
        return fail("libusb_get_device_list", static_cast<int>(count));
    std::unique_ptr<libusb_device *, ListDeleter> list(l);
    libusb_device *device = nullptr;
    for (ssize_t i = 0; i < count; ++i) {
        if (libusb_get_bus_number(l[i]) == bus && libusb_get_device_address(l[i]) == address)
            device = l[i];
    }
    if (!device)
        return fail("no such device", LIBUSB_ERROR_NOT_FOUND);

    libusb_config_descriptor *cd = nullptr;
    if (int r = libusb_get_active_config_descriptor(device, &cd); r < 0)
        return fail("libusb_get_active_config_descriptor", r);
    const int interface = interfaceOf(*std::unique_ptr<libusb_config_descriptor, ConfigDeleter>(cd), endpoint);
    if (interface < 0)
        return fail("no interface has that endpoint", LIBUSB_ERROR_NOT_FOUND);

    libusb_device_handle *h = nullptr;
    if (int r = libusb_open(device, &h); r < 0)
        return fail("libusb_open", r);
    std::unique_ptr<libusb_device_handle, HandleDeleter> handle(h);
    if (int r = libusb_claim_interface(h, interface); r < 0)
        return fail("libusb_claim_interface", r);

    std::vector<unsigned char> buffer(kBufferSize);
    for (;;) {
        int got = 0;
        const int r = libusb_bulk_transfer(h, endpoint, buffer.data(), kBufferSize, &got, kQuietMs);
        if (r == LIBUSB_ERROR_TIMEOUT && got == 0)
            break;
        if (r < 0)
            return fail("libusb_bulk_transfer", r);
        for (int i = 0; i < got; ++i)
            printf(i ? " %02x" : "%02x", buffer[i]);
        printf("\n");
    }
    libusb_release_interface(h, interface);
    return 0;
}
