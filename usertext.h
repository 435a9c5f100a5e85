// What the user reads and types: the texts of the device, interface and
// endpoint lists, the list entries made of them and the key read back from an
// entry, and the payload that a send button makes of the endpoint entry and
// the data text. Pure functions of their arguments, so that every rule can be
// tested without a device. The texts are frozen: scripts read them (docs/frozen-texts.md).
#pragma once

#include <QString>

#include <libusb.h>

#include <cstdint>
#include <vector>

// "Vendor ID: 0x…,Product ID: 0x…", in lower-case hexadecimal without leading zeros.
QString deviceText(const libusb_device_descriptor &device);

// One alternate setting of the interface at this position of the configuration.
QString interfaceText(int position, const libusb_interface_descriptor &alt);

// "Endpoint 0x81 (IN, Bulk), MaxPacketSize: 512".
QString endpointText(const libusb_endpoint_descriptor &ep);

// The list entry of a listing's entry: its key in decimal, ':', its text.
QString entryText(int key, const QString &text);

// The key of a list entry: the decimal digits before its first ':'. -1 for an
// entry without them, or with a number too large for an int.
int entryKey(const QString &entry);

// What a send button sends.
struct Payload {
    uint8_t endpoint;            // the first "0x…" of the endpoint entry, modulo 256; 0 without one
    std::vector<uint8_t> buffer; // at least one byte: the data byte, then zeros up to len
    int len;                     // the data text's length in UTF-16 code units: the transfer's length
};

// The data byte is the data text read as an unsigned decimal number (0 when it
// is not one), modulo 256.
Payload payloadFrom(const QString &endpointEntry, const QString &dataText);
