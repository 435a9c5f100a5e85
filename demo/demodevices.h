// The emulated devices of the demo.
#pragma once

#include "usbemu/testbed.h"

#include <string>
#include <vector>

namespace demo {

struct DemoDevice {
    std::string name; // how the launcher's trace names it
    usbemu::Device descriptors;
    // How its endpoints behave, set up once the device exists.
    void (*behave)(usbemu::EmulatedDevice &device);
    usbemu::DeviceOptions options = {};
};

std::vector<DemoDevice> demoDevices();

} // namespace demo
