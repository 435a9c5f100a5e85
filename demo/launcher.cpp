// usbworkbench-demo: runs the real, unmodified usbworkbench against emulated USB
// devices, the demo's own or one device recorded by usbworkbench-record: the
// usbworkbench installed beside this command, or the PROGRAM it is given. It
// holds the umockdev testbed and answers the devices' usbfs
// requests, starts the program with umockdev's preload library and the testbed
// in its environment, prints on standard error what each device received and
// answered, and tears the testbed down once the program has ended, also when
// it is ended from outside: the signals that end a program are passed on to
// it. What the testbed needs is checked before it is made (preflight.h).
#include "demodevices.h"
#include "nodisplay.h"
#include "preflight.h"
#include "recording.h"
#include "trace.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this; childEnvironment() walks it up to its null
// entry.
extern char **environ;

namespace {

constexpr char kName[] = "usbworkbench-demo";

// A name or string of the command line or the system, as this command prints
// it: whole, each byte outside printable ASCII as \xNN, as what it quotes of
// a recording.
std::string shown(const std::string &text)
{
    return demo::printable(text, std::string::npos);
}

// The signals that end a program from outside (kill, a terminal closed,
// Ctrl+C): passed on to the program, which ends as they say; this process
// stays until it has, to remove the testbed.
constexpr int kPassedOn[] = {SIGTERM, SIGHUP, SIGINT};
volatile sig_atomic_t programPid = 0;

void passOn(int signal, siginfo_t *info, void *)
{
    // What a terminal sends (Ctrl+C, a hang-up) reaches its whole foreground
    // process group, the program among it, already.
    if (programPid > 0 && info->si_code != SI_KERNEL)
        kill(programPid, signal);
}

// "1209:0001", from the device descriptor the device serves.
std::string ids(const usbemu::Device &device)
{
    const usbemu::Bytes d = usbemu::deviceDescriptor(device);
    char text[16] = "?";
    // idVendor sits at offset 8 and idProduct at 10, both little-endian: bytes 09 12 read as 1209.
    // A descriptor too short to hold them leaves "?".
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
            static_cast<const Names *>(names)->at(&device).c_str(), demo::describe(urb).c_str());
}

void traceAnswered(const usbemu::EmulatedDevice &device, const usbemu::Answer &answer, void *names)
{
    fprintf(stderr, "[emulator] %s %s %s\n", ids(device.descriptors()).c_str(),
            static_cast<const Names *>(names)->at(&device).c_str(), demo::describe(answer).c_str());
}

// Copies this process's environment but merges LD_PRELOAD into one entry with umockdev's library
// first: "LD_PRELOAD=libx.so" becomes "LD_PRELOAD=libumockdev-preload.so.0:libx.so".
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
    // readlink() adds no terminating null, so the returned length alone marks where the path ends.
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0)
        return {};
    std::string self(path.data(), size_t(length));
    // Keeps the folder with its slash: "/usr/bin/usbworkbench-demo" gives "/usr/bin/usbworkbench".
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
    bool playRecording = false;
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
            playRecording = true;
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
    if (!command.empty() && demo::namesRecording(command[0])) {
        const std::string name = shown(command[0]);
        fprintf(stderr, "%s: \"%s\" is a recording, not a program: %s --recording \"%s\" plays it.\n", kName,
                name.c_str(), kName, name.c_str());
        return 2;
    }
    if (command.empty()) {
        beside = programBesideMe();
        if (beside.empty() || access(beside.c_str(), X_OK) != 0) {
            fprintf(stderr,
                    "%s: no usbworkbench beside this command (%s): name the program to run, %s PROGRAM "
                    "[ARGUMENTS...].\n",
                    kName, shown(beside).c_str(), kName);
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
    const std::string program = shown(command[0]);

    demo::Recording recording;
    if (playRecording) {
        std::string error;
        if (!demo::readRecording(recordingFile, recording, error)) {
            fprintf(stderr, "[emulator] %s cannot be played back: %s\n", shown(recordingFile).c_str(),
                    error.c_str());
            return 2;
        }
    }

    const std::vector<demo::DemoDevice> demoDevices = playRecording ? std::vector<demo::DemoDevice>{}
                                                                    : demo::demoDevices();
    size_t descriptorBytes = recording.descriptors.size();
    for (const demo::DemoDevice &d : demoDevices)
        descriptorBytes += usbemu::sysfsDescriptors(d.descriptors).size();
    const std::string cannot = demo::testbedCannotBeMade(
        demo::temporaryFolder(), playRecording ? 1 : demoDevices.size(), descriptorBytes);
    if (!cannot.empty()) {
        fprintf(stderr, "%s: %s\n", kName, cannot.c_str());
        return 2;
    }

    // From here on the signals that end a program wait for it to run: the
    // testbed's threads, made now, inherit the mask and leave them to this
    // one. One ignored when this command started (nohup, a script's
    // background job) stays ignored, by the program too.
    sigset_t passedOn, before;
    sigemptyset(&passedOn);
    for (const int s : kPassedOn) {
        struct sigaction was;
        if (sigaction(s, nullptr, &was) == 0 && was.sa_handler != SIG_IGN)
            sigaddset(&passedOn, s);
    }
    pthread_sigmask(SIG_BLOCK, &passedOn, &before);
    struct sigaction action = {};
    action.sa_sigaction = passOn;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int s : kPassedOn) {
        if (sigismember(&passedOn, s))
            sigaction(s, &action, nullptr);
    }

    usbemu::Testbed testbed(usbemu::Testbed::Clients::InOtherProcesses);
    Names names;
    fprintf(stderr, "[emulator] Emulated USB devices, testbed in %s:\n", shown(testbed.rootDir()).c_str());
    if (playRecording) {
        usbemu::DeviceOptions options;
        options.configurationValue = recording.configurationValue;
        usbemu::EmulatedDevice &device = testbed.addDevice(recording.device, options);
        const size_t transfers = recording.session.size();
        device.replay(std::move(recording.session));
        names[&device] = "recorded";
        fprintf(stderr, "[emulator]   %s recorded at %s, %s, playing %s\n",
                ids(device.descriptors()).c_str(), recording.node.c_str(), device.devnode().c_str(),
                demo::counted(transfers, "recorded transfer").c_str());
    } else {
        for (const demo::DemoDevice &d : demoDevices) {
            usbemu::EmulatedDevice &device = testbed.addDevice(d.descriptors, d.options);
            d.behave(device);
            names[&device] = d.name;
            fprintf(stderr, "[emulator]   %s %s, %s\n", ids(d.descriptors).c_str(), d.name.c_str(),
                    device.devnode().c_str());
        }
    }
    for (const auto &device : testbed.devices())
        device->setObserver(traceReceived, &names, traceAnswered);

    std::vector<std::string> env = childEnvironment();
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // The program gets the signals' own actions and this process's mask of
    // before, whatever this process (and umockdev in it, which ignores
    // SIGPIPE) does with them.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults = passedOn;
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &before);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t child = 0;
    const int failed = posix_spawnp(&child, command[0], nullptr, &attributes, command.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (failed) {
        fprintf(stderr, "[emulator] cannot start %s: %s\n", program.c_str(), strerror(failed));
        return 127;
    }
    // A signal that came while the program started is passed on now.
    programPid = child;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);

    // The program is reaped only once no signal can be passed on to it any
    // more: until then its process ID is not another's.
    siginfo_t ended = {};
    while (waitid(P_PID, id_t(child), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    pthread_sigmask(SIG_BLOCK, &passedOn, nullptr);
    programPid = 0;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    for (const auto &device : testbed.devices())
        device->setObserver(nullptr, nullptr);
    fprintf(stderr, "[emulator] %s ended; emulated devices removed.\n", program.c_str());
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
