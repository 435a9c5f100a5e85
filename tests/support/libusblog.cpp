/*
 * Keeps one process-wide list of libusb's warnings and errors, filled by a global log callback.
 * Creating a LibusbLog empties the list, so a test sees what came after that point. The mutex is
 * there because libusb may log from whichever thread is calling it.
 */
#include "libusblog.h"

#include <QByteArray>
#include <QRegularExpression>

#include <libusb.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace testsupport {

namespace {

std::mutex mutex;
QStringList recorded;

void record(libusb_context *, enum libusb_log_level level, const char *text)
{
    // Higher levels are more verbose: errors (1) and warnings (2) pass, info (3) and debug (4) are
    // dropped.
    if (level > LIBUSB_LOG_LEVEL_WARNING)
        return;
    // Said of the first context of every process: not a complaint.
    if (strstr(text, "installing new context as implicit default"))
        return;
    std::lock_guard<std::mutex> lock(mutex);
    recorded.append(QString::fromUtf8(text).trimmed());
    if (!qEnvironmentVariableIsEmpty("USBWB_SHOW_LIBUSB_LOG"))
        fprintf(stderr, "%s", text);
}

} // namespace

void installLibusbLog()
{
    // Every context made from now on logs warnings and errors.
    qputenv("LIBUSB_DEBUG", "2");
    libusb_set_log_cb(nullptr, record, LIBUSB_LOG_CB_GLOBAL);
}

LibusbLog::LibusbLog()
{
    std::lock_guard<std::mutex> lock(mutex);
    recorded.clear();
}

QStringList LibusbLog::complaints() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return recorded;
}

QStringList LibusbLog::unexplained(Refusals refusals) const
{
    // Anchored at both ends and limited to three-digit bus numbers starting with 2: a failed open
    // of /dev/bus/usb/201/003 is explained, one of /dev/bus/usb/001/003 is still reported.
    static const QRegularExpression vanished(QStringLiteral(
        "^libusb: error \\[get_usbfs_fd\\] (File doesn't exist, wait 10 ms and try again"
        "|libusb couldn't open USB device /dev/bus/usb/2\\d\\d/\\d{3}, errno=2)$"));
    static const QRegularExpression refused(
        QStringLiteral("^libusb: error \\[submit_bulk_transfer\\] submiturb failed, errno=(2|22)$"));
    QStringList out;
    // Works on the copy that complaints() returns, so the lock is not held during the matching.
    for (const QString &complaint : complaints()) {
        const bool explained = vanished.match(complaint).hasMatch()
                            || (refusals == Refusals::Expected && refused.match(complaint).hasMatch());
        if (!explained)
            out.append(complaint);
    }
    return out;
}

} // namespace testsupport
