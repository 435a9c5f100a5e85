// What the benchmark binaries share: their main(), the column they measure
// (emulated devices or a real kernel), the loopback device, the clock, and a
// click as the window gets it from a user.
#pragma once

#include "report.h"

#include "usbemu/testbed.h"

#include <chrono>

class QPushButton;

namespace bench {

using Clock = std::chrono::steady_clock;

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

// Presses and releases the button, then lets the event loop handle what the
// click left behind (the button's repaint, posted events), as after a user's click.
void click(QPushButton *button);

// main() of a benchmark: an application object on the offscreen platform, the
// column from the command line (--kernel) with a check that umockdev's preload
// is loaded for the emulator and absent for the kernel, then run() with the
// Report. The exit status is 0 when run() returns true.
int benchMain(int argc, char **argv, bool (*run)(Report &report));

} // namespace bench
