// What the emulator's own files share; not for the programs that use it.
#pragma once

#include <glib.h>

#include <cstddef>
#include <string>

namespace usbemu {

// A control URB's buffer begins with the 8-byte setup packet (USB 2.0, 9.3).
constexpr size_t kSetupSize = 8;
// A device node's FIFO (DeviceOptions::fifoNode) holds this much when full.
constexpr int kFifoSize = 4096;

// The emulator cannot go on (umockdev refused, a test asked for the
// impossible): says why on standard error and aborts.
[[noreturn]] void fail(const std::string &what, GError *error = nullptr);

// "001" for bus or device 1, as usbfs names its nodes.
std::string padded(int number);

} // namespace usbemu
