// A recording of usbworkbench-record, read for playback: the device as the
// kernel showed it and the session the window had with it. A recording comes
// from someone else: every line is checked, nothing it names is run, loaded
// or opened, and only the values below go on to the emulator.
#pragma once

#include "usbemu/testbed.h"

#include <string>
#include <vector>

namespace demo {

struct Recording {
    std::string node;               // the device's node where it was recorded
    usbemu::Bytes descriptors;      // sysfs "descriptors"
    usbemu::Device device;          // a device of which a kernel keeps exactly those
    std::string configurationValue; // sysfs bConfigurationValue, "" when unconfigured
    std::vector<usbemu::RecordedUrb> session;
};

// The first line of every recording; the number is the version of its layout.
inline constexpr char kRecordingFormat[] = "# usbworkbench recording 1";

// Reads the recording in FILE. On failure returns false with one sentence in
// `error` that says what is wrong with the file; what it quotes of the file
// is a short excerpt in printable ASCII.
bool readRecording(const std::string &file, Recording &recording, std::string &error);

// The same for a recording's text.
bool parseRecording(const std::string &text, Recording &recording, std::string &error);

// Whether NAME, given where a program belongs, is a recording: a file that
// begins as one, or a name ending in ".usbrec" that is no program.
bool namesRecording(const std::string &name);

// TEXT as a line on a terminal may show it: each byte outside printable ASCII
// as \xNN, and, beyond `limit` bytes, "..." in place of the rest.
std::string printable(const std::string &text, size_t limit = 40);

} // namespace demo
