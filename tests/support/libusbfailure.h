// Makes one libusb function fail as libusb reports it, for the failures that no
// emulated device can bring about. The tests' binaries define these functions
// ahead of libusb's shared library (libusbfailure.cpp), as the benchmarks
// stand in front of libusb_init; every call goes on to libusb's own unless a
// failure is armed. The program has no hook for this.
#pragma once

namespace testsupport {

class LibusbFailure
{
public:
    enum class Call {
        GetDeviceList, // libusb_get_device_list returns LIBUSB_ERROR_NO_MEM
        AllocTransfer, // libusb_alloc_transfer returns null
    };

    // Every call of that function fails while this lives.
    explicit LibusbFailure(Call call);
    ~LibusbFailure();
    LibusbFailure(const LibusbFailure &) = delete;
    LibusbFailure &operator=(const LibusbFailure &) = delete;

    // How many calls were made to fail: a test that armed a failure no call met proves nothing.
    int failedCalls() const;

private:
    Call call;
};

} // namespace testsupport
