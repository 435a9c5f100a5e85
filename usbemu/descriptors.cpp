#include "descriptors.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace usbemu {

namespace {

void put16(Bytes &out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value & 0xff));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

constexpr size_t kDeviceSize = 18;
constexpr uint8_t kConfigType = 2;
constexpr uint8_t kInterfaceType = 4;
constexpr uint8_t kEndpointType = 5;

constexpr uint8_t kDeviceType = 1;
constexpr size_t kConfigHeaderSize = 9;
constexpr size_t kMaxConfigurations = 8; // the kernel's USB_MAXCONFIG

uint16_t get16(const Bytes &bytes, size_t at)
{
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// A raw device's configurations as it sends them: one after the other after
// the device descriptor, each as long as its wTotalLength (read where it
// begins), the last one what is left when fewer.
std::vector<Bytes> configurationsSent(const Bytes &raw)
{
    std::vector<Bytes> out;
    size_t at = kDeviceSize;
    while (at < raw.size()) {
        const size_t left = raw.size() - at;
        const size_t length = left >= 4 ? std::min<size_t>(std::max<uint16_t>(get16(raw, at + 2), 1), left) : left;
        out.emplace_back(raw.begin() + long(at), raw.begin() + long(at + length));
        at += length;
    }
    return out;
}

// The endpoint descriptors that follow an interface descriptor of alternate
// setting 0, walked as the kernel does: short or unknown descriptors skipped,
// endpoint number 0 refused.
std::vector<Endpoint> endpointsOf(const Bytes &config)
{
    std::vector<Endpoint> out;
    bool settingZero = false;
    size_t at = config.empty() ? 0 : std::max<size_t>(config[0], 2);
    while (at + 2 <= config.size()) {
        const size_t length = config[at];
        if (length < 2 || at + length > config.size())
            break;
        const uint8_t *d = config.data() + at;
        if (d[1] == kInterfaceType && length >= 9)
            settingZero = d[3] == 0;
        else if (d[1] == kEndpointType && length >= 7 && settingZero && (d[2] & 0x0f) != 0)
            out.push_back(Endpoint{d[2], d[3], static_cast<uint16_t>(d[4] | (d[5] << 8)), d[6]});
        at += length;
    }
    return out;
}

} // namespace

Bytes deviceDescriptor(const Device &d)
{
    if (d.raw)
        return Bytes(d.raw->begin(), d.raw->begin() + long(std::min(d.raw->size(), kDeviceSize)));
    Bytes out{18, 0x01};
    put16(out, d.bcdUSB);
    out.push_back(d.deviceClass);
    out.push_back(d.deviceSubClass);
    out.push_back(d.deviceProtocol);
    out.push_back(d.maxPacketSize0);
    put16(out, d.vendorId);
    put16(out, d.productId);
    put16(out, d.bcdDevice);
    out.push_back(0); // iManufacturer
    out.push_back(0); // iProduct
    out.push_back(0); // iSerialNumber
    out.push_back(static_cast<uint8_t>(d.configurations.size()));
    return out;
}

Bytes configurationDescriptor(const Configuration &c)
{
    std::set<uint8_t> numbers;
    Bytes body;
    for (const AltSetting &alt : c.altSettings) {
        numbers.insert(alt.interfaceNumber);
        body.insert(body.end(), {9, 0x04, alt.interfaceNumber, alt.alternateSetting,
                                 static_cast<uint8_t>(alt.endpoints.size()), alt.interfaceClass,
                                 alt.interfaceSubClass, alt.interfaceProtocol, 0});
        for (const Endpoint &ep : alt.endpoints) {
            body.insert(body.end(), {7, 0x05, ep.address, ep.attributes});
            put16(body, ep.maxPacketSize);
            body.push_back(ep.interval);
        }
    }
    const int interfaces = c.numInterfaces >= 0 ? c.numInterfaces : static_cast<int>(numbers.size());
    Bytes out{9, 0x02};
    put16(out, static_cast<uint16_t>(9 + body.size()));
    out.push_back(static_cast<uint8_t>(interfaces));
    out.push_back(c.value);
    out.push_back(0);    // iConfiguration
    out.push_back(0x80); // bus powered
    out.push_back(50);   // 100 mA
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes configurationAnswer(const Device &d, uint8_t index)
{
    if (!d.raw) {
        if (index >= d.configurations.size())
            return {};
        return configurationDescriptor(d.configurations[index]);
    }
    const std::vector<Bytes> configs = d.rawConfigurations.empty() ? configurationsSent(*d.raw)
                                                                   : d.rawConfigurations;
    return index < configs.size() ? configs[index] : Bytes{};
}

// The rules of Linux's USB core (drivers/usb/core/hub.c and config.c) for
// what it reads of a new device and keeps; measured with devices served from
// user space through gadgetfs and USB/IP on Debian's kernels 6.1 and 6.12.
// Every test on emulated devices goes through them: no device that a kernel
// refuses reaches libusb, and libusb reads in sysfs what the kernel kept.
std::optional<Kept> kernelKeeps(const Device &d)
{
    Kept kept;
    kept.device = deviceDescriptor(d);
    // It reads the 18 bytes of the device descriptor: fewer, or a descriptor
    // of another type, and the device is refused ("device descriptor read/all").
    if (kept.device.size() < kDeviceSize || kept.device[1] != kDeviceType)
        return std::nullopt;
    // No configuration announced: refused ("no configurations"). It reads at
    // most 8, and then says 8 in the device descriptor that it keeps.
    size_t count = kept.device[17];
    if (count == 0)
        return std::nullopt;
    if (count > kMaxConfigurations) {
        count = kMaxConfigurations;
        kept.device[17] = static_cast<uint8_t>(count);
    }
    for (size_t index = 0; index < count; ++index) {
        const Bytes answer = configurationAnswer(d, static_cast<uint8_t>(index));
        // It asks for the 9-byte header, then for max(wTotalLength, 9) bytes,
        // and takes what comes. A configuration the device answers with fewer
        // than 9 bytes (nothing, for one it does not have), of a type other
        // than 2, or with a bLength below 9 or beyond what it sent: refused
        // ("unable to read config index", "invalid descriptor for config index").
        if (answer.size() < kConfigHeaderSize || answer[1] != kConfigType)
            return std::nullopt;
        const size_t asked = std::max<size_t>(get16(answer, 2), kConfigHeaderSize);
        const size_t got = std::min(asked, answer.size());
        if (answer[0] < kConfigHeaderSize || answer[0] > got)
            return std::nullopt;
        // It walks the descriptors after the header and keeps the bytes up to
        // the first one whose bLength is below 2 or runs past what it got (a
        // last single byte goes too): "skipping remainder of the config". What
        // it merely skips in its own parse (short endpoints, duplicates, an
        // unexpected type, too many interfaces) stays, byte for byte.
        size_t at = answer[0];
        while (at + 2 <= got && answer[at] >= 2 && at + answer[at] <= got)
            at += answer[at];
        kept.configurations.emplace_back(answer.begin(), answer.begin() + long(at));
    }
    return kept;
}

Bytes sysfsDescriptors(const Device &d)
{
    const std::optional<Kept> kept = kernelKeeps(d);
    if (!kept)
        return {};
    Bytes out = kept->device;
    for (const Bytes &config : kept->configurations)
        out.insert(out.end(), config.begin(), config.end());
    return out;
}

Device keptDevice(const Bytes &sysfs)
{
    Device d;
    d.raw = Bytes(sysfs.begin(), sysfs.begin() + long(std::min(sysfs.size(), kDeviceSize)));
    const size_t count = sysfs.size() >= kDeviceSize ? sysfs[17] : 0;
    size_t at = kDeviceSize;
    for (size_t index = 0; index < count && at < sysfs.size(); ++index) {
        size_t end = sysfs.size();
        if (index + 1 < count) {
            // Descriptor by descriptor, as the kernel walked it, from the
            // header's own length to the next configuration descriptor.
            end = at + std::max<size_t>(sysfs[at], kConfigHeaderSize);
            while (end + 2 <= sysfs.size() && sysfs[end + 1] != kConfigType && sysfs[end] >= 2)
                end += sysfs[end];
            end = std::min(end, sysfs.size());
        }
        d.rawConfigurations.emplace_back(sysfs.begin() + long(at), sysfs.begin() + long(end));
        at = end;
    }
    return d;
}

bool libusbListingNeverEnds(const Bytes &sysfs)
{
    const uint8_t *data = sysfs.data();
    const size_t size = sysfs.size();
    if (size < kDeviceSize)
        return false;
    const unsigned configurations = data[17];
    size_t at = kDeviceSize;
    size_t remaining = size - kDeviceSize;
    for (unsigned index = 0; index < configurations; ++index) {
        if (remaining < kConfigHeaderSize || data[at + 1] != kConfigType || data[at] < kConfigHeaderSize
            || get16(sysfs, at + 2) < kConfigHeaderSize)
            return false; // libusb refuses the device
        size_t length = static_cast<uint16_t>(remaining);
        if (index + 1 < configurations) {
            size_t offset = kConfigHeaderSize;
            size_t left = remaining - kConfigHeaderSize;
            for (;;) {
                if (left < 2)
                    return false; // "config descriptor not found", "short descriptor read"
                const uint8_t *d = data + at + offset;
                if (d[1] == kConfigType)
                    break;
                if (left < d[0])
                    return false; // "bLength overflow"
                if (d[0] == 0)
                    return true;
                offset += d[0];
                left -= d[0];
            }
            length = offset;
        }
        at += length;
        remaining -= length;
    }
    return false;
}

std::vector<Endpoint> activeEndpoints(const Device &d, uint8_t configurationValue)
{
    const std::optional<Kept> kept = kernelKeeps(d);
    if (!kept)
        return {};
    const std::vector<Bytes> &configs = kept->configurations;
    const auto active = std::find_if(configs.begin(), configs.end(), [configurationValue](const Bytes &c) {
        return c[5] == configurationValue;
    });
    return endpointsOf(active != configs.end() ? *active : configs.front());
}

Device rawDevice(Bytes descriptors)
{
    Device d;
    d.raw = std::move(descriptors);
    return d;
}

Bytes fromHex(const std::string &hex)
{
    Bytes out;
    int high = -1;
    for (const char c : hex) {
        if (c == ' ')
            continue;
        const int digit = c >= '0' && c <= '9' ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
        if (digit < 0) {
            fprintf(stderr, "usbemu: not a hex digit in \"%s\"\n", hex.c_str());
            abort();
        }
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0) {
        fprintf(stderr, "usbemu: odd number of hex digits in \"%s\"\n", hex.c_str());
        abort();
    }
    return out;
}

Endpoint bulkIn(uint8_t number, uint16_t maxPacketSize)
{
    return Endpoint{static_cast<uint8_t>(0x80 | number), Bulk, maxPacketSize};
}

Endpoint bulkOut(uint8_t number, uint16_t maxPacketSize)
{
    return Endpoint{number, Bulk, maxPacketSize};
}

Device deviceWith(uint16_t vendorId, uint16_t productId, std::vector<AltSetting> altSettings)
{
    Device d;
    d.vendorId = vendorId;
    d.productId = productId;
    d.configurations.front().altSettings = std::move(altSettings);
    return d;
}

AltSetting altSetting(uint8_t number, uint8_t setting, std::vector<Endpoint> endpoints,
                      uint8_t interfaceClass, uint8_t subClass, uint8_t protocol)
{
    return AltSetting{number, setting, interfaceClass, subClass, protocol, std::move(endpoints)};
}

AltSetting vendorBulkInterface()
{
    return altSetting(0, 0, {bulkIn(1), bulkOut(2)});
}

AltSetting massStorageInterface()
{
    return altSetting(0, 0, {bulkIn(1), bulkOut(2)}, 8, 6, 80);
}

Device bulkDevice(uint16_t productId)
{
    return deviceWith(kTestVendor, productId, {vendorBulkInterface()});
}

} // namespace usbemu
