// The launcher's [emulator] lines: what an emulated device received and what
// it answered, as words and the bytes of each transfer.
#pragma once

#include "usbemu/testbed.h"

#include <cstddef>
#include <string>

namespace demo {

// "0 bytes", "1 byte", "3 bytes".
std::string counted(size_t n, const char *what);

// "received bulk OUT 0x01, 1 byte: 07", "received bulk IN 0x81, room for 1 byte".
std::string describe(const usbemu::Urb &urb);

// "answered bulk IN 0x81 as recorded, 1 byte: 07", "answered bulk OUT 0x01,
// took 1 byte", "answered bulk OUT 0x01, stall (Broken pipe)", "gave no answer
// to bulk IN 0x81 (none recorded): cancelled".
std::string describe(const usbemu::Answer &answer);

} // namespace demo
