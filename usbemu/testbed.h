// An in-process USB device emulator on umockdev: emulated devices in sysfs and
// /dev that the real libusb enumerates, opens and transfers to through usbfs.
//
// Create the Testbed and its devices before the first libusb context, and end
// every libusb context before the Testbed goes.
#pragma once

#include "emulateddevice.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace usbemu {

class Testbed
{
public:
    // Where the programs that open the devices run: in this process (the
    // tests), or in others started with the testbed's environment.
    enum class Clients { InThisProcess,
                         InOtherProcesses };

    explicit Testbed(Clients clients = Clients::InThisProcess);
    ~Testbed();
    Testbed(const Testbed &) = delete;
    Testbed &operator=(const Testbed &) = delete;

    // A bus and address given in the options may be those of an unplugged
    // device: the same port, plugged in again. A device that the kernel
    // refuses (kernelKeeps) never appears: it is unplugged from the start.
    EmulatedDevice &addDevice(const Device &descriptors, const DeviceOptions &options = {});
    std::string rootDir() const;
    const std::vector<std::unique_ptr<EmulatedDevice>> &devices() const { return all; }

    // This process's open descriptors, each with what it refers to, leaving out
    // the emulator's own: the devices' FIFO ends and umockdev's ioctl sockets,
    // including those its preload connects for each device node opened.
    std::map<int, std::string> clientDescriptors() const;

private:
    UMockdevTestbed *testbed;
    std::vector<std::unique_ptr<EmulatedDevice>> all;
    int nextSlot = 0;
    bool clientsInProcess;
};

// True when the process runs with umockdev's preload library.
bool inMockEnvironment();

// Descriptors this process holds on a USB device node of the host itself, that
// is under /dev/bus/usb outside every testbed.
int hostDeviceNodesOpen();

// Whether the host itself has this USB bus, looked up past umockdev's
// redirection of /dev.
bool hostHasBus(int bus);

} // namespace usbemu
