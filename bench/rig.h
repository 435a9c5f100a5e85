// What the benchmark binaries share: their main(), the emulated device most of
// them use, the clock, and a click as the window gets it from a user.
#pragma once

#include "report.h"

#include "usbemu/descriptors.h"

#include <chrono>

class QPushButton;

namespace bench {

using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration d);
double milliseconds(Clock::duration d);

constexpr uint16_t kVendorId = usbemu::kTestVendor;
constexpr uint16_t kProductId = 0x0001;
constexpr uint8_t kBulkIn = 0x81;
constexpr uint8_t kBulkOut = 0x02;

// kVendorId:kProductId with one interface: bulk IN kBulkIn, bulk OUT kBulkOut.
usbemu::Device loopbackDevice();

// Presses and releases the button, then lets the event loop handle what the
// click left behind (the button's repaint, posted events), as after a user's click.
void click(QPushButton *button);

// main() of a benchmark: an application object on the offscreen platform,
// a check that umockdev's preload is in, then run() with the table's Report.
// The exit status is 0 when run() returns true.
int benchMain(int argc, char **argv, bool (*run)(Report &report));

} // namespace bench
