// Builders for the standard USB descriptors (USB 2.0, chapter 9) of an emulated
// device: just the fields a test wants to vary, the rest with plain defaults.
// Or the raw bytes, for descriptors as malformed as a device may serve them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace usbemu {

using Bytes = std::vector<uint8_t>;

enum TransferType : uint8_t { Control = 0,
                              Isochronous = 1,
                              Bulk = 2,
                              Interrupt = 3 };

struct Endpoint {
    uint8_t address;    // bit 7 set: IN
    uint8_t attributes; // low two bits: the transfer type
    uint16_t maxPacketSize;
    uint8_t interval = 0;
};

// One interface descriptor, that is one alternate setting of an interface.
struct AltSetting {
    uint8_t interfaceNumber = 0;
    uint8_t alternateSetting = 0;
    uint8_t interfaceClass = 0xff;
    uint8_t interfaceSubClass = 0;
    uint8_t interfaceProtocol = 0;
    std::vector<Endpoint> endpoints;
};

struct Configuration {
    uint8_t value = 1;
    // Interface descriptors in the order they follow the configuration descriptor;
    // the alternate settings of one interface stand next to each other.
    std::vector<AltSetting> altSettings;
    // bNumInterfaces; -1 counts the interfaces described. A larger number
    // announces interfaces that have no descriptor at all.
    int numInterfaces = -1;
};

struct Device {
    uint16_t vendorId = 0x1d6b;
    uint16_t productId = 0x0104;
    uint16_t bcdUSB = 0x0200;
    uint8_t deviceClass = 0;
    uint8_t deviceSubClass = 0;
    uint8_t deviceProtocol = 0;
    uint8_t maxPacketSize0 = 64;
    uint16_t bcdDevice = 0x0100;
    std::vector<Configuration> configurations{Configuration{}};
    // The bytes the device sends, whatever they hold: its device descriptor
    // (the first 18), then its configurations one after the other, each as
    // long as its wTotalLength says (the last one what is left when fewer).
    // When set they stand for every field above. What reaches sysfs is what
    // a kernel keeps of them (kernelKeeps).
    std::optional<Bytes> raw;
    // With raw: the configurations the device sends, one by one, where they
    // are not as long as their wTotalLength says (a device rebuilt from what a
    // kernel kept of it, see keptDevice); raw then holds the device descriptor.
    std::vector<Bytes> rawConfigurations;
};

// What GET_DESCRIPTOR for the device answers; of raw bytes their first 18, or
// all of them when they are fewer.
Bytes deviceDescriptor(const Device &device);
Bytes configurationDescriptor(const Configuration &configuration);
// What GET_DESCRIPTOR for configuration `index` answers in full (empty: the
// device has no such configuration). A device sends at most what is asked.
Bytes configurationAnswer(const Device &device, uint8_t index);

// What Linux's USB core keeps of a device's descriptors once it has enumerated
// it, and exports in sysfs; nothing when it refuses the device, which then
// never appears (no sysfs entry, no usbfs node, nothing for libusb to list).
struct Kept {
    Bytes device;                      // the 18 bytes of the device descriptor
    std::vector<Bytes> configurations; // each as far as the kernel's walk went
};
std::optional<Kept> kernelKeeps(const Device &device);
// What the kernel shows in sysfs as "descriptors": the device descriptor
// followed by each configuration it kept; empty for a refused device.
Bytes sysfsDescriptors(const Device &device);
// A device that sends what these sysfs "descriptors" bytes hold: the device
// descriptor, then each configuration as sysfs stores it, which is only as
// far as the kernel kept it while its wTotalLength still says how long the
// device sent it. So they are split as libusb splits sysfs on Linux, each
// configuration (but the last) ending where the next configuration
// descriptor begins. For bytes that a kernel shows of a device, its
// sysfsDescriptors are these bytes again; for others they are not.
Device keptDevice(const Bytes &sysfs);
// Whether libusb 1.0.26 never ends its walk through these sysfs bytes, and
// so never returns from listing the device: to find where a configuration
// that is not the last ends, it steps from the configuration's tenth byte
// from descriptor to descriptor up to the next one of type 2, and a
// descriptor of bLength 0 on that way makes it step in place for ever
// (seek_to_next_config; 1.0.28 refuses it). The kernel ends a configuration
// at its first descriptor shorter than 2 bytes, but walks from the header's
// own bLength: a header longer than 9 bytes keeps, as sent, bytes that
// libusb reads as a descriptor.
bool libusbListingNeverEnds(const Bytes &sysfs);

// The endpoints the kernel would accept URBs for: those of alternate setting 0
// of each interface in the configuration with this bConfigurationValue (the
// first one when none has it), walked descriptor by descriptor as far as
// their bLength fields lead.
std::vector<Endpoint> activeEndpoints(const Device &device, uint8_t configurationValue);

// A device that sends exactly these bytes (see Device::raw).
Device rawDevice(Bytes descriptors);
// "12 01 00 02 ..." to bytes; spaces are ignored, anything else but hex digits aborts.
Bytes fromHex(const std::string &hex);

// Common shapes.
Endpoint bulkIn(uint8_t number, uint16_t maxPacketSize = 512);
Endpoint bulkOut(uint8_t number, uint16_t maxPacketSize = 512);
Device deviceWith(uint16_t vendorId, uint16_t productId, std::vector<AltSetting> altSettings = {});
AltSetting altSetting(uint8_t number, uint8_t setting, std::vector<Endpoint> endpoints = {},
                      uint8_t interfaceClass = 0xff, uint8_t subClass = 0, uint8_t protocol = 0);

// Vendor 0x1209 with products 0x0001 to 0x0010 is set aside for tests.
constexpr uint16_t kTestVendor = 0x1209;
// Interface 0, of the vendor class (0xff), with bulk IN 0x81 and bulk OUT 0x02.
AltSetting vendorBulkInterface();
// Interface 0, mass storage (class 8, SCSI subclass 6, bulk-only protocol 80),
// with bulk IN 0x81 and bulk OUT 0x02.
AltSetting massStorageInterface();
// kTestVendor:productId with the one vendor-class bulk interface.
Device bulkDevice(uint16_t productId);

} // namespace usbemu
