// Every device of the demo, in one place. All have the vendor ID set aside for
// tests and demos (kTestVendor), so nothing here names a real product.
#include "demodevices.h"

namespace demo {

using namespace usbemu;

namespace {

AltSetting interface(uint8_t number, uint8_t setting, uint8_t cls, uint8_t subClass,
                     uint8_t protocol, std::vector<Endpoint> endpoints)
{
    return AltSetting{number, setting, cls, subClass, protocol, std::move(endpoints)};
}

Device device(uint16_t product, std::vector<AltSetting> interfaces, uint8_t deviceClass = 0)
{
    Device d = deviceWith(kTestVendor, product, std::move(interfaces));
    d.deviceClass = deviceClass;
    return d;
}

void answersEverything(EmulatedDevice &) {}

DeviceOptions unconfigured()
{
    DeviceOptions options;
    options.configurationValue = "";
    return options;
}

} // namespace

std::vector<DemoDevice> demoDevices()
{
    return {
        // What is sent to 0x01 comes back on 0x81.
        {"loopback", device(0x0001, {interface(0, 0, 0xff, 0, 0, {bulkOut(1), bulkIn(1)})}),
         [](EmulatedDevice &d) { d.setLoopback(0x01, 0x81); }},

        // Mass storage, bulk-only: setting 1 adds an interrupt endpoint, and a
        // second interface streams isochronously.
        {"storage", device(0x0002, {interface(0, 0, 8, 6, 80, {bulkIn(1), bulkOut(2)}), interface(0, 1, 8, 6, 80, {bulkIn(1), bulkOut(2), Endpoint{0x83, Interrupt, 16, 4}}), interface(1, 0, 0xff, 0, 0, {Endpoint{0x84, 0x0d, 0x1400, 1}})}),
         answersEverything},

        // Its OUT endpoint stalls every transfer.
        {"stalling", device(0x0003, {interface(0, 0, 0xff, 0, 0, {bulkOut(1), bulkIn(2)})}),
         [](EmulatedDevice &d) { d.setReply(0x01, Reply::Stall); }},

        // Its IN endpoint never answers: reads time out, asynchronous ones stay pending.
        {"silent", device(0x0004, {interface(0, 0, 0xff, 0, 0, {bulkIn(1), bulkOut(2)})}),
         [](EmulatedDevice &d) { d.setReply(0x81, Reply::Never); }},

        {"hub", device(0x0005, {interface(0, 0, 9, 0, 0, {Endpoint{0x81, Interrupt, 1, 12}})}, 9), answersEverything},

        // One key press to report, to the first read of 8 bytes or more.
        {"keyboard", device(0x0006, {interface(0, 0, 3, 1, 1, {Endpoint{0x81, Interrupt, 8, 10}})}),
         [](EmulatedDevice &d) { d.queueIn(0x81, {0, 0, 0x0b, 0, 0, 0, 0, 0}); }},

        {"serial adapter", device(0x0007, {interface(0, 0, 2, 2, 1, {Endpoint{0x83, Interrupt, 16, 16}}), interface(1, 0, 10, 0, 0, {bulkIn(1, 64), bulkOut(2, 64)})}),
         answersEverything},

        // No configuration is active: it has no interfaces to list.
        {"unconfigured", device(0x0008, {interface(0, 0, 0xff, 0, 0, {bulkIn(1)})}), answersEverything,
         unconfigured()},
    };
}

} // namespace demo
