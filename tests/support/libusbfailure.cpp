/*
 * Two wrappers take the place of libusb functions, and each checks its own process-wide flag on
 * every call. A LibusbFailure sets one flag while it lives; the wrapper then counts the call and
 * returns the error without reaching libusb. The count is shared by all instances and starts again
 * with each new one.
 */
#include "libusbfailure.h"

#include <libusb.h>

#include <atomic>
#include <dlfcn.h>

namespace {

std::atomic<bool> failGetDeviceList{false};
std::atomic<bool> failAllocTransfer{false};
std::atomic<int> failed{0};

std::atomic<bool> &armed(testsupport::LibusbFailure::Call call)
{
    return call == testsupport::LibusbFailure::Call::GetDeviceList ? failGetDeviceList : failAllocTransfer;
}

// libusb's own definition of a function that this file stands in front of.
template <typename F>
F real(const char *name)
{
    // RTLD_NEXT searches the objects after this one; calling the function by name would come
    // straight back to the wrapper.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

namespace testsupport {

LibusbFailure::LibusbFailure(Call call)
    : call(call)
{
    // Reset before arming, so that a call failing on another thread right afterwards is not wiped
    // from the count.
    failed = 0;
    armed(call) = true;
}

LibusbFailure::~LibusbFailure()
{
    armed(call) = false;
}

int LibusbFailure::failedCalls() const
{
    return failed;
}

} // namespace testsupport

extern "C" {

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context *ctx, libusb_device ***list)
{
    static const auto getList = real<ssize_t (*)(libusb_context *, libusb_device ***)>("libusb_get_device_list");
    if (failGetDeviceList) {
        ++failed;
        return LIBUSB_ERROR_NO_MEM;
    }
    return getList(ctx, list);
}

libusb_transfer *LIBUSB_CALL libusb_alloc_transfer(int iso_packets)
{
    static const auto alloc = real<libusb_transfer *(*)(int)>("libusb_alloc_transfer");
    if (failAllocTransfer) {
        ++failed;
        return nullptr;
    }
    return alloc(iso_packets);
}

} // extern "C"
