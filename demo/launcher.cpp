// usbworkbench-demo: runs the real, unmodified usbworkbench against emulated USB
// devices, the demo's own or one device recorded by usbworkbench-record: the
// usbworkbench installed beside this command, or the PROGRAM it is given. It
// holds the umockdev testbed and answers the devices' usbfs
// requests, starts the program with umockdev's preload library and the testbed
// in its environment, prints on standard error what each device received and
// answered, and tears the testbed down once the program has ended.
#include "demodevices.h"
#include "nodisplay.h"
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

constexpr char kName[] = "usbworkbench-demo";
constexpr size_t kBytesShown = 16;

// "1 byte", "3 bytes".
std::string counted(size_t n, const char *what)
{
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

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

// "received bulk OUT 0x01, 1 byte: 07", "received bulk IN 0x81, room for 1 byte".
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
        text += ", took " + counted(size_t(answer.actualLength), "byte");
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

void printHelp()
{
    printf("usage: %s [--recording FILE] [PROGRAM [ARGUMENTS...]]\n"
           "       %s --help | --version\n"
           "Runs PROGRAM (by default the usbworkbench beside this command) against the\n"
           "demo's emulated USB devices, or with --recording against the one device\n"
           "that usbworkbench-record recorded into FILE, answering as it answered then.\n"
           "The ARGUMENTS, Qt's own options among them (-platform, -style), go to PROGRAM.\n"
           "What each device receives and answers is printed on standard error, marked\n"
           "[emulator]. The exit status is the program's.\n",
           kName, kName);
}

} // namespace

int main(int argc, char **argv)
{
    std::string recordingFile;
    int first = 1;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        const std::string option = argv[first];
        if (option == "--help" || option == "-h") {
            printHelp();
            return 0;
        }
        if (option == "--version") {
            printf("%s %s\n", kName, USBWB_VERSION);
            return 0;
        }
        if (option == "--recording") {
            if (first + 1 == argc) {
                fprintf(stderr, "usage: %s [--recording FILE] [PROGRAM [ARGUMENTS...]]\n", kName);
                return 2;
            }
            recordingFile = argv[++first];
            continue;
        }
        if (option == "--") {
            ++first;
            break;
        }
        fprintf(stderr,
                "%s: unknown option \"%s\": %s --help lists its options; the program's own go after its "
                "name.\n",
                kName, demo::printable(option).c_str(), kName);
        return 2;
    }

    std::string beside;
    std::vector<char *> command(argv + first, argv + argc);
    if (command.empty()) {
        beside = programBesideMe();
        if (beside.empty() || access(beside.c_str(), X_OK) != 0) {
            fprintf(stderr,
                    "%s: no usbworkbench beside this command (%s): name the program to run, %s PROGRAM "
                    "[ARGUMENTS...].\n",
                    kName, beside.c_str(), kName);
            return 2;
        }
        // The program beside this command gets no arguments.
        if (!displayToOpen(1, argv)) {
            sayNoDisplay(kName);
            return 1;
        }
        command.push_back(beside.data());
    }
    command.push_back(nullptr);

    demo::Recording recording;
    if (!recordingFile.empty()) {
        std::string error;
        if (!demo::readRecording(recordingFile, recording, error)) {
            fprintf(stderr, "[emulator] %s cannot be played back: %s\n", recordingFile.c_str(),
                    error.c_str());
            return 2;
        }
    }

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
                counted(transfers, "recorded transfer").c_str());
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

    // The program gets the signals' own actions, whatever this process (and
    // umockdev in it, which ignores SIGPIPE) does with them.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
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
