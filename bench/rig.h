// What the benchmark binaries share: their main(), the column they measure
// (emulated devices or a real kernel), the loopback device most of them use,
// the clock, and a click as the window gets it from a user.
#pragma once

#include "report.h"

#include "usbemu/testbed.h"

#include <chrono>
#include <memory>

class QPushButton;

namespace testsupport {
class Workbench;
}

namespace bench {

using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration d);
double milliseconds(Clock::duration d);

// Emulator: devices of a umockdev testbed, in this process. Kernel (option
// --kernel): the real kernel's devices, among them the loopback gadget of
// tests/kernel/gadgets.sh, with no emulator loaded.
enum class Column { Emulator,
                    Kernel };
Column column();

constexpr uint16_t kVendorId = usbemu::kTestVendor;
constexpr uint16_t kProductId = 0x0001;

// What is sent to its bulk OUT endpoint comes back on its bulk IN endpoint:
// on the emulator kVendorId:kProductId with bulk IN 0x81 and bulk OUT 0x02.
usbemu::Device loopbackDevice();

// The loopback device listed, opened and checked in the program's window, its
// bulk OUT endpoint chosen and "7" in the data field: on the emulator a device
// of a testbed of the session's own, on the kernel the loopback gadget.
class Session
{
public:
    Session();
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // False when the window could not open the device or list its two endpoints.
    bool ready() const { return out != 0 && in != 0; }
    testsupport::Workbench &window() { return *bench; }
    // The emulated device; null on the kernel.
    usbemu::EmulatedDevice *emulated() { return device; }
    uint8_t outEndpoint() const { return out; }
    uint8_t inEndpoint() const { return in; }
    // Makes the endpoint's entry the chosen one.
    void choose(uint8_t endpoint);

private:
    std::unique_ptr<usbemu::Testbed> testbed;
    usbemu::EmulatedDevice *device = nullptr;
    std::unique_ptr<testsupport::Workbench> bench;
    uint8_t out = 0;
    uint8_t in = 0;
};

// Presses and releases the button, then lets the event loop handle what the
// click left behind (the button's repaint, posted events), as after a user's click.
void click(QPushButton *button);

// main() of a benchmark: an application object on the offscreen platform, the
// column from the command line (--kernel) with a check that umockdev's preload
// is loaded for the emulator and absent for the kernel, then run() with the
// Report. The exit status is 0 when run() returns true.
int benchMain(int argc, char **argv, bool (*run)(Report &report));

} // namespace bench
