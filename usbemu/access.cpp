// A device node that the program may not open, as for a user without access.
#include "emulateddevice.h"

#include <linux/capability.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace usbemu {

namespace {

bool setEffectiveDacOverride(bool on)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    const uint32_t bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    if (on)
        data[0].effective |= bits & data[0].permitted;
    else
        data[0].effective &= ~bits;
    return syscall(SYS_capset, &header, data) == 0;
}

} // namespace

EmulatedDevice::AccessDenied::AccessDenied(const EmulatedDevice &device)
    : path(device.nodePath())
{
    chmod(path.c_str(), 0444);
    if (geteuid() == 0)
        droppedCapability = setEffectiveDacOverride(false);
}

EmulatedDevice::AccessDenied::~AccessDenied()
{
    if (droppedCapability)
        setEffectiveDacOverride(true);
    chmod(path.c_str(), 0666);
}

} // namespace usbemu
