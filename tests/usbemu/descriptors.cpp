#include "descriptors.h"

#include <set>

namespace usbemu {

namespace {

void put16(Bytes &out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value & 0xff));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

} // namespace

Bytes deviceDescriptor(const Device &d)
{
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

Bytes sysfsDescriptors(const Device &d)
{
    Bytes out = deviceDescriptor(d);
    for (const Configuration &c : d.configurations) {
        const Bytes config = configurationDescriptor(c);
        out.insert(out.end(), config.begin(), config.end());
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
