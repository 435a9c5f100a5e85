// The window's own libusb context and device handle, for the floors that the
// benchmarks measure the program against. The floors must call libusb on the
// very handle the window opened: usbfs gives an interface to one open file at a
// time, so on a real kernel a second handle on the device could not transfer
// while the window holds it.
//
// The benchmark binaries see them by standing in front of libusb_init,
// libusb_exit, libusb_open and libusb_close (windowusb.cpp), which hand every
// call on to libusb's own: the program has no hook for this.
#pragma once

#include <libusb.h>

namespace bench {

// The context the latest libusb_init made (the window's, made with its
// handler), until libusb_exit ends it; null otherwise.
libusb_context *windowContext();
// The handle libusb_open gave last, while it is open; null otherwise.
libusb_device_handle *windowHandle();

} // namespace bench
