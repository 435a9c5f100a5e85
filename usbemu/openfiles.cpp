// What this process holds open: on the emulated device nodes, on the host's own
// USB nodes, and besides the emulator's own descriptors; so that a test can
// tell that the program leaves nothing open.
#include "testbed.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace usbemu {

namespace {

// Every descriptor of this process.
std::vector<int> descriptorNumbers()
{
    std::vector<int> out;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return out;
    const int own = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        const int fd = atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd != own)
            out.push_back(fd);
    }
    closedir(dir);
    return out;
}

// Every descriptor of this process with what it refers to, as /proc shows it.
std::map<int, std::string> openDescriptors()
{
    std::map<int, std::string> out;
    for (const int fd : descriptorNumbers()) {
        char target[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        out.emplace(fd, target);
    }
    return out;
}

// The path a Unix socket is bound to (getsockname) or connected to
// (getpeername); empty for any other descriptor.
std::string socketPath(int fd, int (*query)(int, sockaddr *, socklen_t *))
{
    sockaddr_un address{};
    socklen_t length = sizeof address;
    if (query(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0 || address.sun_family != AF_UNIX
        || length <= offsetof(sockaddr_un, sun_path))
        return {};
    return std::string(address.sun_path, strnlen(address.sun_path, length - offsetof(sockaddr_un, sun_path)));
}

} // namespace

int hostDeviceNodesOpen()
{
    static const std::string usbfs = "/dev/bus/usb/";
    int count = 0;
    for (const auto &[fd, target] : openDescriptors()) {
        if (target.compare(0, usbfs.size(), usbfs) == 0)
            ++count;
    }
    return count;
}

std::map<int, std::string> Testbed::clientDescriptors() const
{
    const std::string sockets = rootDir() + "/ioctl/";
    std::map<int, std::string> out;
    for (const auto &[fd, target] : openDescriptors()) {
        const bool fifoEnd = std::any_of(all.begin(), all.end(),
                                         [fd = fd](const auto &device) { return device->fifoFd == fd; });
        // umockdev's listening sockets and both ends of the connections to
        // them, which its preload makes for every /dev node the process opens
        // (and, in 0.17, keeps for an open that failed).
        const bool ioctlSocket = socketPath(fd, getsockname).compare(0, sockets.size(), sockets) == 0
                              || socketPath(fd, getpeername).compare(0, sockets.size(), sockets) == 0;
        if (!fifoEnd && !ioctlSocket)
            out.emplace(fd, target);
    }
    return out;
}

int EmulatedDevice::openHandles() const
{
    int count = 0;
    for (const int fd : descriptorNumbers()) {
        struct stat file;
        if (fd == fifoFd || fstat(fd, &file) != 0)
            continue;
        if (file.st_dev == nodeDevice && file.st_ino == nodeInode)
            ++count;
    }
    return count;
}

} // namespace usbemu
