// Reads a recording line by line and keeps only what playback needs: the
// recorded device's descriptors and bConfigurationValue, and its session's
// URBs. umockdev's own parsers are never given the file: they trust it (a
// malformed ioctl record ends them in an assertion, and a device record's
// path may climb out of the testbed with "..").
#include "recording.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace demo {

namespace {

// Far above a real recording (a few kilobytes, tens with a long session).
constexpr off_t kMaxFileSize = 8 << 20;
constexpr size_t kMaxDescriptors = 64 * 1024;
constexpr long kMaxBuffer = 1 << 20;

bool hexBytes(const std::string &hex, usbemu::Bytes &bytes)
{
    if (hex.size() % 2)
        return false;
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        int value = 0;
        for (size_t j = i; j < i + 2; ++j) {
            const char c = hex[j];
            const int digit = c >= '0' && c <= '9' ? c - '0'
                            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                   : -1;
            if (digit < 0)
                return false;
            value = value * 16 + digit;
        }
        bytes.push_back(uint8_t(value));
    }
    return true;
}

// A decimal number within [low, high], the whole word.
bool number(const std::string &word, long low, long high, long &value)
{
    if (word.empty() || word.size() > 12)
        return false;
    size_t i = word[0] == '-' ? 1 : 0;
    if (i == word.size())
        return false;
    for (size_t j = i; j < word.size(); ++j)
        if (word[j] < '0' || word[j] > '9')
            return false;
    value = std::stol(word);
    return value >= low && value <= high;
}

std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

std::string majorMinor(const std::string &version)
{
    const size_t first = version.find('.');
    const size_t second = first == std::string::npos ? first : version.find('.', first + 1);
    return version.substr(0, second);
}

// "USBDEVFS_REAPURBNDELAY RET TYPE ENDPOINT STATUS FLAGS BUFFER_LENGTH
// ACTUAL_LENGTH ERROR_COUNT HEX": the URB as it was reaped; HEX is the whole
// buffer of an OUT or control URB, the data received of an IN one.
bool reapedUrb(const std::vector<std::string> &w, usbemu::RecordedUrb &urb)
{
    long ret, type, endpoint, status, flags, length, actual, errors;
    if (w.size() != 9 && w.size() != 10)
        return false;
    if (!number(w[1], -4096, 0, ret) || !number(w[2], 1, 3, type) || !number(w[3], 0, 255, endpoint) || !number(w[4], -4095, 0, status) || !number(w[5], 0, 0xffff, flags) || !number(w[6], 0, kMaxBuffer, length) || !number(w[7], 0, length, actual) || !number(w[8], 0, kMaxBuffer, errors))
        return false;
    usbemu::Bytes bytes;
    if (!hexBytes(w.size() == 10 ? w[9] : std::string(), bytes))
        return false;
    const bool control = type == 2;
    const bool in = endpoint & 0x80;
    if (control) {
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

bool parseRecording(const std::string &text, Recording &recording,
                    std::string &error)
{
    recording = Recording{};
    if (text.find('\0') != std::string::npos) {
        error = "it is not text, so not a recording of usbworkbench-record.";
        return false;
    }
    std::istringstream in(text);
    std::string line;
    int lineNumber = 0;
    auto next = [&]() {
        if (!std::getline(in, line))
            return false;
        ++lineNumber;
        return true;
    };
    auto bad = [&](const std::string &why) {
        error = "line " + std::to_string(lineNumber) + " " + why;
        return false;
    };

    if (!next() || line != kRecordingFormat) {
        if (line.rfind("# usbworkbench recording ", 0) == 0)
            error = "it was made by another version of usbworkbench-record (\"" + line + "\"); this usbworkbench-demo reads \"" + kRecordingFormat + "\".";
        else
            error = "it is not a recording of usbworkbench-record: it does not begin with \"" + std::string(kRecordingFormat) + "\".";
        return false;
    }
    if (!next() || line.rfind("# umockdev ", 0) != 0)
        return bad("should name the umockdev version that recorded it (\"# umockdev 0.17.16\").");
    const std::string recordedWith = line.substr(11);
    // umockdev 0.17 to 0.19 write the same device records and the same URB
    // lines (Debian 12 has 0.17.16, Debian 13 0.19.1); other versions may not.
    const std::string series = majorMinor(recordedWith);
    if (series != "0.17" && series != "0.18" && series != "0.19") {
        error = "it was recorded with umockdev " + recordedWith + ", whose format this usbworkbench-demo does not read (that of umockdev 0.17 to 0.19): record the device "
                                                                  "again with one of those.";
        return false;
    }
    std::vector<std::string> w;
    if (!next() || (w = words(line)).size() != 4 || w[0] != "#" || w[1] != "device" || w[3].rfind("/dev/bus/usb/", 0) != 0 || w[3].size() != 20)
        return bad("should name the recorded device (\"# device VID:PID /dev/bus/usb/BBB/DDD\").");
    recording.node = w[3];

    // The device records, the recorded device's first; a blank line ends each.
    bool first = true, usbDevice = false, haveDescriptors = false, session = false;
    while (next()) {
        if (line.rfind("@DEV ", 0) == 0) {
            session = true;
            break;
        }
        if (line.empty()) {
            if (first && !(usbDevice && haveDescriptors))
                return bad("ends the recorded device's record, which lacks its descriptors or is no USB device.");
            first = false;
            continue;
        }
        if (line.size() < 3 || line[1] != ':' || line[2] != ' ' || std::strchr("PNSELAH", line[0]) == nullptr)
            return bad("is not a line of a umockdev device record.");
        if (!first)
            continue;
        const std::string value = line.substr(3);
        if (line[0] == 'E' && value == "DEVTYPE=usb_device")
            usbDevice = true;
        if (line[0] == 'H' && value.rfind("descriptors=", 0) == 0) {
            if (!hexBytes(value.substr(12), recording.descriptors) || recording.descriptors.size() < 18 || recording.descriptors.size() > kMaxDescriptors || recording.descriptors[0] != 18 || recording.descriptors[1] != 1)
                return bad("holds no device descriptor of 18 bytes followed by its configurations, in hexadecimal.");
            haveDescriptors = true;
        }
        if (line[0] == 'A' && value.rfind("bConfigurationValue=", 0) == 0) {
            std::string v = value.substr(20);
            if (v.size() >= 2 && v.compare(v.size() - 2, 2, "\\n") == 0)
                v.resize(v.size() - 2);
            long n;
            if (!v.empty() && !number(v, 0, 255, n))
                return bad("holds a bConfigurationValue that is no number from 0 to 255.");
            recording.configurationValue = v;
        }
    }
    if (first && !(usbDevice && haveDescriptors)) {
        error = "it holds no USB device with its descriptors.";
        return false;
    }
    // The emulator shows what a kernel keeps of them; a device it refuses would
    // just not be there.
    if (!usbemu::kernelKeeps(usbemu::rawDevice(recording.descriptors))) {
        error = "its descriptors are ones a kernel refuses, so no device can show them.";
        return false;
    }

    // The session: the usbfs requests as umockdev-record --ioctl wrote them.
    if (session) {
        if (words(line).size() < 2 || words(line)[1] != recording.node)
            return bad("names another device than the recorded one, " + recording.node + ".");
        while (next()) {
            const size_t indent = line.find_first_not_of(' ');
            if (indent == std::string::npos)
                continue;
            w = words(line);
            if (w[0] == "USBDEVFS_REAPURB" || w[0] == "USBDEVFS_REAPURBNDELAY") {
                usbemu::RecordedUrb urb{};
                if (!reapedUrb(w, urb))
                    return bad("is not a transfer that can be played back (\"" + w[0] + " RET TYPE ENDPOINT STATUS FLAGS LENGTH ACTUAL ERRORS DATA\").");
                recording.session.push_back(std::move(urb));
            } else if (w[0].rfind("USBDEVFS_", 0) != 0 || w[0].size() > 40 || w[0].find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789") != std::string::npos) {
                return bad("is not a usbfs request of a session.");
            }
            // Other requests (GET_CAPABILITIES, CONNECTINFO, ...) the emulator answers itself.
        }
    }
    return true;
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
