// The playback parser's fuzzer: any bytes as the text of a recording that a
// user is sent and plays. A refusal is one short sentence of printable ASCII;
// what is played is a device of which a kernel keeps exactly the descriptors
// that the file holds, whose listing libusb ends, with a session whose every
// URB the emulator can hand back. Built with libFuzzer (scripts/fuzz), or with
// the small main of replay.cpp, which runs it over its corpus in the tests.
#include "recording.h"

#include <linux/usbdevice_fs.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The longest fixed text of a refusal, a line number and a quoted excerpt.
constexpr size_t kLongestRefusal = 400;

[[noreturn]] void fail(const std::string &what)
{
    fprintf(stderr, "fuzz_recording: %s\n", what.c_str());
    abort();
}

void checkRefusal(const std::string &error)
{
    if (error.empty() || error.size() > kLongestRefusal || error.back() != '.')
        fail("a refusal of " + std::to_string(error.size()) + " bytes: \"" + demo::printable(error, 600)
             + "\"");
    for (const char c : error) {
        if (c < 0x20 || c > 0x7e)
            fail("a refusal holds a byte outside printable ASCII: \"" + demo::printable(error, 600) + "\"");
    }
}

void checkPlayed(const demo::Recording &recording)
{
    if (usbemu::sysfsDescriptors(recording.device) != recording.descriptors)
        fail("the device played shows other descriptors than the file's");
    if (usbemu::libusbListingNeverEnds(recording.descriptors))
        fail("the descriptors played hang libusb's listing");
    if (recording.node.size() != 20
        || recording.node.find_first_not_of("/bdesuv0123456789") != std::string::npos)
        fail("the node played is \"" + demo::printable(recording.node) + "\"");
    const std::string &value = recording.configurationValue;
    if (value.size() > 3 || value.find_first_not_of("0123456789") != std::string::npos)
        fail("bConfigurationValue \"" + demo::printable(value) + "\"");
    for (const usbemu::RecordedUrb &urb : recording.session) {
        const bool control = urb.type == USBDEVFS_URB_TYPE_CONTROL;
        const bool in = control ? urb.sent.size() >= 8 && (urb.sent[0] & 0x80) : (urb.endpoint & 0x80);
        if (urb.status > 0 || urb.actualLength < 0 || (control && (urb.endpoint != 0 || urb.sent.size() < 8))
            || (in && urb.answer.size() != size_t(urb.actualLength)) || (!in && !urb.answer.empty()))
            fail("a recorded URB to endpoint " + std::to_string(urb.endpoint) + " that cannot be played");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    demo::Recording recording;
    std::string error;
    if (demo::parseRecording(std::string(reinterpret_cast<const char *>(data), size), recording, error))
        checkPlayed(recording);
    else
        checkRefusal(error);
    return 0;
}
