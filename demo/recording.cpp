// Reads a recording line by line and keeps only what playback needs: the
// recorded device's descriptors and bConfigurationValue, and its session's
// URBs. umockdev's own parsers are never given the file: they trust it (a
// malformed ioctl record ends them in an assertion, and a device record's
// path may climb out of the testbed with "..").
#include "recording.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace demo {

namespace {

// Far above a real recording (a few kilobytes, tens with a long session).
constexpr off_t kMaxFileSize = 8 << 20;
// The most a kernel keeps of a device: its device descriptor and eight
// configurations of 65535 bytes, wTotalLength's largest value.
constexpr size_t kMaxDescriptors = 18 + 8 * 65535;
constexpr long kMaxBuffer = 1 << 20;

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Two hexadecimal digits a byte, and nothing else.
bool hexBytes(std::string_view hex, usbemu::Bytes &bytes)
{
    if (hex.size() % 2)
        return false;
    bytes.clear();
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const char *end = hex.data() + i + 2;
        uint8_t byte = 0;
        const auto [stop, failure] = std::from_chars(hex.data() + i, end, byte, 16);
        if (failure != std::errc() || stop != end)
            return false;
        bytes.push_back(byte);
    }
    return true;
}

// A decimal number within [low, high], the whole word.
bool number(std::string_view word, long low, long high, long &value)
{
    const char *end = word.data() + word.size();
    const auto [stop, failure] = std::from_chars(word.data(), end, value);
    return failure == std::errc() && stop == end && value >= low && value <= high;
}

// umockdev separates the words of its lines by single spaces.
std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < line.size()) {
        const size_t space = std::min(line.find(' ', at), line.size());
        if (space > at)
            out.push_back(line.substr(at, space - at));
        at = space + 1;
    }
    return out;
}

bool digits(std::string_view text, size_t count, bool hexadecimal)
{
    const char *allowed = hexadecimal ? "0123456789abcdefABCDEF" : "0123456789";
    return text.size() == count && text.find_first_not_of(allowed) == std::string_view::npos;
}

std::string_view majorMinor(std::string_view version)
{
    const size_t first = version.find('.');
    const size_t second = first == std::string_view::npos ? first : version.find('.', first + 1);
    return version.substr(0, second);
}

// The text's lines one by one, without their newline, counted from 1.
class Lines
{
public:
    explicit Lines(std::string_view text)
        : text(text)
    {
    }
    bool next(std::string_view &line)
    {
        if (at >= text.size())
            return false;
        const size_t end = std::min(text.find('\n', at), text.size());
        line = text.substr(at, end - at);
        at = end + 1;
        ++count;
        return true;
    }
    int number() const { return count; }

private:
    std::string_view text;
    size_t at = 0;
    int count = 0;
};

// "USBDEVFS_REAPURBNDELAY RET TYPE ENDPOINT STATUS FLAGS BUFFER_LENGTH
// ACTUAL_LENGTH ERROR_COUNT HEX": the URB as it was reaped; HEX is the whole
// buffer of an OUT or control URB, the data received of an IN one.
bool reapedUrb(const std::vector<std::string_view> &w, usbemu::RecordedUrb &urb)
{
    long ret, type, endpoint, status, flags, length, actual, errors;
    if (w.size() != 9 && w.size() != 10)
        return false;
    if (!number(w[1], -4096, 0, ret) || !number(w[2], 1, 3, type) || !number(w[3], 0, 255, endpoint)
        || !number(w[4], -4095, 0, status) || !number(w[5], 0, 0xffff, flags)
        || !number(w[6], 0, kMaxBuffer, length) || !number(w[7], 0, length, actual)
        || !number(w[8], 0, kMaxBuffer, errors))
        return false;
    usbemu::Bytes bytes;
    if (!hexBytes(w.size() == 10 ? w[9] : std::string_view(), bytes))
        return false;
    const bool control = type == 2;
    const bool in = endpoint & 0x80;
    if (control) {
        // The data stage follows the 8-byte setup packet in the buffer.
        if (endpoint != 0 || length < 8 || long(bytes.size()) != length || actual > length - 8)
            return false;
        const bool controlIn = bytes[0] & 0x80;
        urb.sent.assign(bytes.begin(), bytes.begin() + (controlIn ? 8 : length));
        if (controlIn)
            urb.answer.assign(bytes.begin() + 8, bytes.begin() + 8 + actual);
    } else if (in) {
        if (long(bytes.size()) != actual)
            return false;
        urb.answer = bytes;
    } else {
        if (long(bytes.size()) != length)
            return false;
        urb.sent = bytes;
    }
    urb.type = uint8_t(type);
    urb.endpoint = uint8_t(endpoint);
    urb.status = int(status);
    urb.actualLength = int(actual);
    return true;
}

} // namespace

std::string printable(const std::string &text, size_t limit)
{
    std::string out;
    for (size_t i = 0; i < text.size() && i < limit; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f) {
            out += char(c);
        } else {
            char escaped[5];
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    if (text.size() > limit)
        out += "...";
    return out;
}

bool parseRecording(const std::string &text, Recording &recording, std::string &error)
{
    recording = Recording{};
    if (text.find('\0') != std::string::npos) {
        error = "it is not text, so not a recording of usbworkbench-record.";
        return false;
    }
    Lines lines(text);
    std::string_view line;
    auto bad = [&](const std::string &why) {
        error = "line " + std::to_string(lines.number()) + " " + why;
        return false;
    };
    // The file ends where it should hold more.
    auto missing = [&](const std::string &what) {
        error = "it ends after line " + std::to_string(lines.number()) + ", where " + what;
        return false;
    };

    const bool any = lines.next(line);
    if (any && line == std::string(kRecordingFormat) + "\r") {
        error = "its lines end in CR LF, not in LF alone as a recording's do: it was converted on the way "
                "(dos2unix converts it back).";
        return false;
    }
    if (!any || line != kRecordingFormat) {
        if (startsWith(line, "# usbworkbench recording "))
            error = "it was made by another version of usbworkbench-record (\"" + printable(std::string(line))
                  + "\"); this usbworkbench-demo reads \"" + kRecordingFormat + "\".";
        else
            error = "it is not a recording of usbworkbench-record: it does not begin with \""
                  + std::string(kRecordingFormat) + "\".";
        return false;
    }
    // umockdev ends every line it writes; the last one's end is missing only
    // when the file was cut.
    if (text.back() != '\n') {
        error = "it ends inside line " + std::to_string(std::count(text.begin(), text.end(), '\n') + 1)
              + ", which no newline ends: the file was cut short.";
        return false;
    }

    const std::string versionExample = "(\"# umockdev 0.17.16\").";
    if (!lines.next(line))
        return missing("a line should name the umockdev version that recorded it " + versionExample);
    if (!startsWith(line, "# umockdev "))
        return bad("should name the umockdev version that recorded it " + versionExample);
    const std::string recordedWith(line.substr(11));
    // umockdev 0.17 to 0.19 write the same device records and the same URB
    // lines (Debian 12 has 0.17.16, Debian 13 0.19.1); other versions may not.
    const std::string_view series = majorMinor(recordedWith);
    if (series != "0.17" && series != "0.18" && series != "0.19") {
        error = "it was recorded with umockdev " + printable(recordedWith)
              + ", whose format this usbworkbench-demo does not read (that of umockdev 0.17 to 0.19): "
                "record the device again with one of those.";
        return false;
    }
    const std::string deviceExample = "(\"# device VID:PID /dev/bus/usb/BBB/DDD\").";
    if (!lines.next(line))
        return missing("a line should name the recorded device " + deviceExample);
    std::vector<std::string_view> w = words(line);
    if (w.size() != 4 || w[0] != "#" || w[1] != "device" || w[2].size() != 9 || w[2][4] != ':'
        || !digits(w[2].substr(0, 4), 4, true) || !digits(w[2].substr(5), 4, true)
        || !startsWith(w[3], "/dev/bus/usb/") || w[3].size() != 20 || !digits(w[3].substr(13, 3), 3, false)
        || w[3][16] != '/' || !digits(w[3].substr(17), 3, false))
        return bad("should name the recorded device " + deviceExample);
    recording.node = std::string(w[3]);

    // The device records, the recorded device's first; a blank line ends each.
    bool first = true, inRecord = false, usbDevice = false, haveDescriptors = false, session = false;
    int records = 0;
    while (lines.next(line)) {
        if (startsWith(line, "@DEV ")) {
            session = true;
            break;
        }
        if (line.empty()) {
            if (first && !(usbDevice && haveDescriptors))
                return bad("ends the recorded device's record, which lacks its descriptors or is no USB "
                           "device.");
            first = false;
            inRecord = false;
            continue;
        }
        if (!inRecord)
            ++records;
        inRecord = true;
        if (line.size() < 3 || line[1] != ':' || line[2] != ' ' || std::strchr("PNSELAH", line[0]) == nullptr)
            return bad("is not a line of a umockdev device record.");
        if (!first)
            continue;
        const std::string_view value = line.substr(3);
        if (line[0] == 'E' && value == "DEVTYPE=usb_device")
            usbDevice = true;
        if (line[0] == 'H' && startsWith(value, "descriptors=")) {
            const std::string_view hex = value.substr(12);
            if (hex.size() > 2 * kMaxDescriptors)
                return bad("holds " + std::to_string(hex.size() / 2)
                           + " bytes of descriptors, more than a kernel keeps of a device ("
                           + std::to_string(kMaxDescriptors) + " at most).");
            usbemu::Bytes &bytes = recording.descriptors;
            if (!hexBytes(hex, bytes) || bytes.size() < 18 || bytes[0] != 18 || bytes[1] != 1)
                return bad("holds no device descriptor of 18 bytes followed by its configurations, in "
                           "hexadecimal.");
            haveDescriptors = true;
        }
        if (line[0] == 'A' && startsWith(value, "bConfigurationValue=")) {
            std::string_view v = value.substr(20);
            if (v.size() >= 2 && v.substr(v.size() - 2) == "\\n")
                v.remove_suffix(2);
            long n = 0;
            if (!v.empty() && !number(v, 0, 255, n))
                return bad("holds a bConfigurationValue that is no number from 0 to 255.");
            // Written as the kernel writes it ("2", not "002" or "-0"): it goes
            // into the emulated sysfs, where libusb reads it.
            recording.configurationValue = v.empty() ? std::string() : std::to_string(n);
        }
    }
    if (records == 0 && !session)
        return missing("the recorded device's record should follow.");
    if (inRecord && !session) {
        error = "it ends after line " + std::to_string(lines.number())
              + ", inside a device record: the file was cut short.";
        return false;
    }
    if (first && !(usbDevice && haveDescriptors)) {
        error = "it holds no USB device with its descriptors.";
        return false;
    }
    // The emulator shows what a kernel keeps of a device's descriptors: the
    // device it plays sends what the file holds, configuration by
    // configuration, and a kernel must keep of it exactly that again.
    recording.device = usbemu::keptDevice(recording.descriptors);
    if (!usbemu::kernelKeeps(recording.device)) {
        error = "its descriptors are ones a kernel refuses, so no device can show them.";
        return false;
    }
    if (usbemu::sysfsDescriptors(recording.device) != recording.descriptors) {
        error = "its descriptors are not what a kernel keeps of a device's (a kernel would keep other "
                "bytes of them), so no device can show them.";
        return false;
    }
    if (usbemu::libusbListingNeverEnds(recording.descriptors)) {
        error = "its descriptors would hang usbworkbench: seeking where a configuration ends, libusb 1.0.26 "
                "meets a descriptor of length 0 and steps in place for ever.";
        return false;
    }

    // The session: the usbfs requests as umockdev-record --ioctl wrote them.
    if (session) {
        w = words(line);
        if (w.size() < 2 || w[1] != recording.node)
            return bad("names another device than the recorded one, " + recording.node + ".");
        while (lines.next(line)) {
            if (line.find_first_not_of(' ') == std::string_view::npos)
                continue;
            w = words(line);
            if (w[0] == "USBDEVFS_REAPURB" || w[0] == "USBDEVFS_REAPURBNDELAY") {
                usbemu::RecordedUrb urb{};
                if (!reapedUrb(w, urb))
                    return bad("is not a transfer that can be played back (\"" + std::string(w[0])
                               + " RET TYPE ENDPOINT STATUS FLAGS LENGTH ACTUAL ERRORS DATA\").");
                recording.session.push_back(std::move(urb));
            } else if (!startsWith(w[0], "USBDEVFS_") || w[0].size() > 40
                       || w[0].find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789")
                              != std::string_view::npos) {
                return bad("is not a usbfs request of a session.");
            }
            // Other requests (GET_CAPABILITIES, CONNECTINFO, ...) the emulator answers itself.
        }
    }
    return true;
}

bool namesRecording(const std::string &name)
{
    const std::string extension = ".usbrec";
    if (name.size() > extension.size() && name.compare(name.size() - extension.size(), extension.size(), extension) == 0
        && access(name.c_str(), X_OK) != 0)
        return true;
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    const std::string_view format = "# usbworkbench recording ";
    std::string start(format.size(), '\0');
    struct stat st;
    const bool begins = fstat(fd, &st) == 0 && S_ISREG(st.st_mode)
                     && read(fd, start.data(), start.size()) == ssize_t(start.size()) && start == format;
    close(fd);
    return begins;
}

bool readRecording(const std::string &file, Recording &recording, std::string &error)
{
    // O_NONBLOCK: a FIFO named as the recording must not hang the launcher.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = std::string("it cannot be opened: ") + strerror(errno) + ".";
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
        close(fd);
        error = "it is not a regular file of at most 8 MiB, as a recording is.";
        return false;
    }
    std::string text(size_t(st.st_size), '\0');
    size_t have = 0;
    while (have < text.size()) {
        const ssize_t n = read(fd, text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += size_t(n);
    }
    close(fd);
    text.resize(have);
    return parseRecording(text, recording, error);
}

} // namespace demo
