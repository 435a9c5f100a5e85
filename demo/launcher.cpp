// usbworkbench-demo: runs the real, unmodified usbworkbench against emulated USB
// devices, the demo's own or one device recorded by usbworkbench-record: the
// usbworkbench installed beside this command, or the PROGRAM it is given. It
// holds the umockdev testbed and answers the devices' usbfs
// requests, starts the program with umockdev's preload library and the testbed
// in its environment, prints on standard error what each device received and
// answered, and tears the testbed down once the program has ended.
#include "demodevices.h"
#include "recording.h"

#include <linux/usbdevice_fs.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr size_t kBytesShown = 16;

std::string count(size_t n, const char *what)
{
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// "3 bytes: 2c 00 00", the first kBytesShown of them.
std::string bytesText(const usbemu::Bytes &data)
{
    std::string text = count(data.size(), "byte");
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

// "received bulk OUT 0x01, 1 byte: 07", "received bulk IN 0x81, room for 1 byte".
std::string describe(const usbemu::Urb &urb)
{
    std::string text = "received " + pipeText(urb.type, urb.endpoint);
    if (urb.type != USBDEVFS_URB_TYPE_CONTROL && (urb.endpoint & 0x80))
        text += ", room for " + count(size_t(urb.length), "byte");
    else
        text += ", " + bytesText(urb.data);
    if (urb.refused)
        text += std::string(" (refused: ") + strerror(urb.refused) + ")";
    return text;
}

// "answered bulk IN 0x81 as recorded, 1 byte: 07", "answered bulk OUT 0x01,
// took 1 byte", "answered bulk OUT 0x01, stall (Broken pipe)", "gave no answer
// to bulk IN 0x81 (none recorded): cancelled".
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
        text += ", took " + count(size_t(answer.actualLength), "byte");
    return text;
}

// "1209:0001", from the device descriptor the device serves.
std::string ids(const usbemu::Device &device)
{
    const usbemu::Bytes d = usbemu::deviceDescriptor(device);
    char text[16] = "?";
    if (d.size() >= 12)
        snprintf(text, sizeof text, "%04x:%04x", d[8] | d[9] << 8, d[10] | d[11] << 8);
    return text;
}

using Names = std::map<const usbemu::EmulatedDevice *, std::string>;

// Called on the emulator's thread for every URB a device receives, and for
// every one the program reaps.
void traceReceived(const usbemu::EmulatedDevice &device, const usbemu::Urb &urb, void *names)
{
    fprintf(stderr, "[emulator] %s %s %s\n", ids(device.descriptors()).c_str(),
            static_cast<const Names *>(names)->at(&device).c_str(), describe(urb).c_str());
}

void traceAnswered(const usbemu::EmulatedDevice &device, const usbemu::Answer &answer, void *names)
{
    fprintf(stderr, "[emulator] %s %s %s\n", ids(device.descriptors()).c_str(),
            static_cast<const Names *>(names)->at(&device).c_str(), describe(answer).c_str());
}

std::vector<std::string> childEnvironment()
{
    std::vector<std::string> env;
    std::string preload = "libumockdev-preload.so.0";
    for (char **e = environ; *e; ++e) {
        if (strncmp(*e, "LD_PRELOAD=", 11) == 0)
            preload += std::string(":") + (*e + 11);
        else
            env.emplace_back(*e);
    }
    env.push_back("LD_PRELOAD=" + preload);
    return env;
}

// The usbworkbench in this command's own folder: the package installs both
// into /usr/bin, and an unpacked package keeps them side by side too.
std::string programBesideMe()
{
    std::vector<char> path(PATH_MAX + 1);
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0)
        return {};
    std::string self(path.data(), size_t(length));
    return self.substr(0, self.rfind('/') + 1) + "usbworkbench";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("usage: %s [--recording FILE] [PROGRAM [ARGUMENTS...]]\n"
               "Runs PROGRAM (by default the usbworkbench beside this command) against the\n"
               "demo's emulated USB devices, or with --recording against the one device\n"
               "that usbworkbench-record recorded into FILE, answering as it answered then.\n"
               "What each device receives and answers is printed on standard error, marked\n"
               "[emulator].\n",
               argv[0]);
        return 0;
    }
    int first = 1;
    std::string recordingFile;
    demo::Recording recording;
    if (argc >= 2 && strcmp(argv[1], "--recording") == 0) {
        if (argc < 3) {
            fprintf(stderr, "usage: %s [--recording FILE] [PROGRAM [ARGUMENTS...]]\n", argv[0]);
            return 2;
        }
        recordingFile = argv[2];
        first = 3;
        std::string error;
        if (!demo::readRecording(recordingFile, recording, error)) {
            fprintf(stderr, "[emulator] %s cannot be played back: %s\n", recordingFile.c_str(),
                    error.c_str());
            return 2;
        }
    }
    std::string beside;
    std::vector<char *> command(argv + first, argv + argc);
    if (command.empty()) {
        beside = programBesideMe();
        if (beside.empty() || access(beside.c_str(), X_OK) != 0) {
            fprintf(stderr, "[emulator] no usbworkbench beside this command: give the program to run,\n"
                            "  %s PROGRAM [ARGUMENTS...]\n",
                    argv[0]);
            return 2;
        }
        command.push_back(beside.data());
    }
    command.push_back(nullptr);

    usbemu::Testbed testbed(usbemu::Testbed::Clients::InOtherProcesses);
    Names names;
    fprintf(stderr, "[emulator] Emulated USB devices, testbed in %s:\n", testbed.rootDir().c_str());
    if (!recordingFile.empty()) {
        usbemu::DeviceOptions options;
        options.configurationValue = recording.configurationValue;
        usbemu::EmulatedDevice &device = testbed.addDevice(recording.device, options);
        const size_t transfers = recording.session.size();
        device.replay(std::move(recording.session));
        names[&device] = "recorded";
        fprintf(stderr, "[emulator]   %s recorded at %s, %s, playing %s\n",
                ids(device.descriptors()).c_str(), recording.node.c_str(), device.devnode().c_str(),
                count(transfers, "recorded transfer").c_str());
    } else {
        for (const demo::DemoDevice &d : demo::demoDevices()) {
            usbemu::EmulatedDevice &device = testbed.addDevice(d.descriptors, d.options);
            d.behave(device);
            names[&device] = d.name;
            fprintf(stderr, "[emulator]   %s %s, %s\n", ids(d.descriptors).c_str(), d.name.c_str(),
                    device.devnode().c_str());
        }
    }
    for (const auto &device : testbed.devices())
        device->setObserver(traceReceived, &names, traceAnswered);

    // Ctrl-C reaches the program too; this process stays to clean up after it.
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);

    std::vector<std::string> env = childEnvironment();
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t child = 0;
    const int failed = posix_spawnp(&child, command[0], nullptr, &attributes, command.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (failed) {
        fprintf(stderr, "[emulator] cannot start %s: %s\n", command[0], strerror(failed));
        return 127;
    }

    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    for (const auto &device : testbed.devices())
        device->setObserver(nullptr, nullptr);
    fprintf(stderr, "[emulator] %s ended; emulated devices removed.\n", command[0]);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
