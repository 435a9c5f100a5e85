// What libusb itself complains about (its warnings and errors), recorded from
// the start of the test binary. A complaint such as "Device handle closed while
// transfer was still being processed" shows misuse that no return value shows.
#pragma once

#include <QStringList>

namespace testsupport {

// Installed by the test main before any libusb context exists.
void installLibusbLog();

class LibusbLog
{
public:
    LibusbLog(); // starts a fresh record
    QStringList complaints() const;

    // Whether the emulated devices are made to refuse submissions.
    enum class Refusals { NotExpected,
                          Expected };
    // The complaints left once those that the devices' own doing explains are
    // taken out: the open of a node that has just vanished and, where expected,
    // the refused submission to an endpoint the device lacks (errno 2) or one
    // that takes no bulk transfer (22). Anything left is the program's doing.
    QStringList unexplained(Refusals refusals) const;
};

} // namespace testsupport
