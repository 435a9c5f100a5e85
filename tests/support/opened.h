// What the transfer tests share: the buttons' texts, a loopback-style device,
// the console lines of "Send ViaControlTrans", and a device ready to send to.
#pragma once

#include "usbemu/testbed.h"
#include "workbench.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace testsupport {

extern const QString kControl; // "Send ViaControlTrans"
extern const QString kBulk;    // "Send ViaBulkTrans"
extern const QString kAsync;   // "send ViaAsyncTrans"

// 1209:0001 with one interface of the vendor class (0xff): bulk 0x81 IN and 0x02 OUT.
usbemu::Device loopbackDevice();

// The 18 "data[i] is 0x…" lines for a descriptor of these bytes (0 beyond them).
QStringList descriptorLines(const usbemu::Bytes &bytes);

// The console line of a send button (kBulk or kAsync) whose handler call
// returned true: "Send endPoint 0x2 via BulkTransfer success.".
QString sendSuccess(const QString &button, int endpoint);

// A testbed with one device, listed, opened and checked: endpoint 0x81 is the
// first endpoint entry, 0x02 the second.
struct Opened {
    usbemu::Testbed testbed;
    usbemu::EmulatedDevice &device;
    std::unique_ptr<Workbench> bench;

    explicit Opened(const usbemu::Device &descriptors = loopbackDevice());
    ~Opened();

    // Picks the endpoint's entry, types the data and clicks the button.
    void send(const QString &button, uint8_t endpoint, const QString &data);
};

} // namespace testsupport
