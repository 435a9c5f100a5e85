// The words of the launcher's [emulator] lines, from the URBs and answers the
// emulator reports.
#include "trace.h"

#include <linux/usbdevice_fs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace demo {

namespace {

constexpr size_t kBytesShown = 16;

// "3 bytes: 2c 00 00", the first kBytesShown of them.
std::string bytesText(const usbemu::Bytes &data)
{
    std::string text = counted(data.size(), "byte");
    if (!data.empty())
        text += ":";
    for (size_t i = 0; i < data.size() && i < kBytesShown; ++i) {
        char byte[4];
        snprintf(byte, sizeof byte, " %02x", data[i]);
        text += byte;
    }
    if (data.size() > kBytesShown)
        text += " ...";
    return text;
}

// "control request", "bulk OUT 0x01", "interrupt IN 0x81".
std::string pipeText(uint8_t type, uint8_t endpoint)
{
    if (type == USBDEVFS_URB_TYPE_CONTROL)
        return "control request";
    char text[32];
    snprintf(text, sizeof text, "%s %s 0x%02x", type == USBDEVFS_URB_TYPE_INTERRUPT ? "interrupt" : "bulk",
             endpoint & 0x80 ? "IN" : "OUT", endpoint);
    return text;
}

} // namespace

std::string counted(size_t n, const char *what)
{
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

std::string describe(const usbemu::Urb &urb)
{
    std::string text = "received " + pipeText(urb.type, urb.endpoint);
    if (urb.type != USBDEVFS_URB_TYPE_CONTROL && (urb.endpoint & 0x80))
        text += ", room for " + counted(size_t(urb.length), "byte");
    else
        text += ", " + bytesText(urb.data);
    if (urb.refused)
        text += std::string(" (refused: ") + strerror(urb.refused) + ")";
    return text;
}

std::string describe(const usbemu::Answer &answer)
{
    using Source = usbemu::Answer::Source;
    const std::string pipe = pipeText(answer.type, answer.endpoint);
    const int error = -answer.status;
    if (error == ENOENT || error == ESHUTDOWN || error == ENODEV) {
        return "gave no answer to " + pipe + (answer.source == Source::NotRecorded ? " (none recorded)" : "")
             + (error == ENOENT ? ": cancelled" : ": unplugged");
    }
    std::string text = "answered " + pipe;
    if (answer.source == Source::Recording)
        text += " as recorded";
    else if (answer.source == Source::NotRecorded)
        text += answer.status == 0 ? " (not recorded: from its descriptors)" : " (not recorded)";
    if (error == EPIPE)
        text += ", stall";
    else if (error == EOVERFLOW)
        text += ", overflow";
    else if (error != 0)
        text += ", error";
    if (error != 0)
        text += std::string(" (") + strerror(error) + ")";
    if (answer.in && (error == 0 || !answer.data.empty()))
        text += ", " + bytesText(answer.data);
    else if (error == 0)
        text += ", took " + counted(size_t(answer.actualLength), "byte");
    return text;
}

} // namespace demo
