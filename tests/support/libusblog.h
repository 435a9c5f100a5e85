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
};

} // namespace testsupport
