/*
 * Stands in front of four libusb functions to remember the latest context and device handle that
 * were opened, so that a benchmark can use the window's own. Each wrapper passes its call on to
 * libusb and returns its result unchanged.
 */
#include "windowusb.h"

#include <dlfcn.h>

namespace {

libusb_context *latestContext = nullptr;
libusb_device_handle *latestHandle = nullptr;

// libusb's own definition of a function that this file stands in front of.
template <typename F>
F real(const char *name)
{
    // RTLD_NEXT skips this definition; a plain lookup by name could find the wrapper again and
    // recurse.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

namespace bench {

libusb_context *windowContext()
{
    return latestContext;
}

libusb_device_handle *windowHandle()
{
    return latestHandle;
}

} // namespace bench

// The program links these ahead of libusb's shared library.
extern "C" {

int LIBUSB_CALL libusb_init(libusb_context **ctx)
{
    static const auto init = real<int (*)(libusb_context **)>("libusb_init");
    const int result = init(ctx);
    // A null ctx asks for libusb's default context, which leaves no pointer to note.
    if (result == 0 && ctx)
        latestContext = *ctx;
    return result;
}

int LIBUSB_CALL libusb_open(libusb_device *dev, libusb_device_handle **dev_handle)
{
    static const auto open = real<int (*)(libusb_device *, libusb_device_handle **)>("libusb_open");
    const int result = open(dev, dev_handle);
    if (result == 0)
        latestHandle = *dev_handle;
    return result;
}

void LIBUSB_CALL libusb_exit(libusb_context *ctx)
{
    static const auto exit = real<void (*)(libusb_context *)>("libusb_exit");
    // Forgotten before it is freed; ending an older context leaves the latest one noted.
    if (ctx == latestContext)
        latestContext = nullptr;
    exit(ctx);
}

void LIBUSB_CALL libusb_close(libusb_device_handle *dev_handle)
{
    static const auto close = real<void (*)(libusb_device_handle *)>("libusb_close");
    if (dev_handle == latestHandle)
        latestHandle = nullptr;
    close(dev_handle);
}

} // extern "C"
