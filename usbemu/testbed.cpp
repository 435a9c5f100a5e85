// The testbed that holds the emulated devices, and what the host itself has.
#include "testbed.h"

#include "internal.h"

#include <umockdev.h>

#include <sys/stat.h>

namespace usbemu {

bool inMockEnvironment()
{
    return umockdev_in_mock_environment();
}

bool hostHasBus(int bus)
{
    // umockdev redirects /dev paths, not this one, which leads to the same place.
    const std::string path = "/proc/self/root/dev/bus/usb/" + padded(bus);
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

Testbed::Testbed(Clients clients)
    : testbed(umockdev_testbed_new())
    , clientsInProcess(clients == Clients::InThisProcess)
{
    if (!testbed)
        fail("cannot create the umockdev testbed");
}

Testbed::~Testbed()
{
    // A device's timer may be unplugging it through the testbed.
    for (const auto &device : all)
        device->stopTimer();
    // Stops the testbed's worker thread before the devices it calls into go.
    g_object_unref(testbed);
    all.clear();
}

std::string Testbed::rootDir() const
{
    gchar *dir = umockdev_testbed_get_root_dir(testbed);
    std::string out = dir;
    g_free(dir);
    return out;
}

EmulatedDevice &Testbed::addDevice(const Device &descriptors, const DeviceOptions &options)
{
    const int slot = nextSlot++;
    const int bus = options.bus ? options.bus : 201 + slot / 100;
    const int address = options.address ? options.address : 2 + slot % 100;
    for (const auto &device : all) {
        if (device->bus() == bus && device->address() == address && !device->unplugged())
            fail(device->devnode() + " is taken by a device that is still plugged in");
    }
    all.emplace_back(new EmulatedDevice(testbed, descriptors, options, bus, address));
    all.back()->clientsInProcess = clientsInProcess;
    all.back()->add();
    return *all.back();
}

} // namespace usbemu
