// The checks of preflight.h. Each limit is what umockdev 0.17 to 0.19 need,
// with room to spare, and a folder is tried by making one as umockdev would.
#include "preflight.h"

#include "recording.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace demo {

namespace {

// umockdev's ioctl sockets lie at FOLDER/umockdev.XXXXXX/ioctl/dev/bus/usb/BBB/DDD,
// a path that a socket's address must hold (sun_path, with its NUL): with a
// longer FOLDER it can neither listen on them nor its preload connect.
constexpr char kSocketInFolder[] = "/umockdev.XXXXXX/ioctl/dev/bus/usb/BBB/DDD";
constexpr size_t kLongestFolder = sizeof(sockaddr_un::sun_path) - sizeof kSocketInFolder;
// What the testbed of one device takes at most: its sysfs folder and
// attributes, node and socket (about 40 KB and 17 inodes measured), besides
// its descriptors; and the files it holds open (measured: 6, and 2 for each
// device), with one for each device node the program opens.
constexpr size_t kBytesPerDevice = 64 << 10;
constexpr unsigned long kInodesPerDevice = 32;
constexpr size_t kFilesOfTheTestbed = 6;
constexpr size_t kFilesPerDevice = 3;

size_t filesOpen()
{
    size_t count = 0; // the folder's own descriptor among them
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (const dirent *entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count > 0 ? count - 1 : 0;
}

// Writes `bytes` bytes into a new file in DIR; 0 or the errno it failed with.
int writeProbe(const std::string &dir, size_t bytes)
{
    const std::string file = dir + "/room";
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    const std::vector<char> block(64 << 10, 0);
    int error = 0;
    for (size_t written = 0; written < bytes && !error;) {
        const ssize_t n = write(fd, block.data(), std::min(block.size(), bytes - written));
        if (n < 0 && errno != EINTR)
            error = errno;
        else if (n > 0)
            written += size_t(n);
    }
    close(fd);
    unlink(file.c_str());
    return error;
}

} // namespace

std::string temporaryFolder()
{
    const char *tmpdir = getenv("TMPDIR");
    return tmpdir && *tmpdir ? tmpdir : "/tmp";
}

std::string testbedCannotBeMade(const std::string &folder, size_t devices, size_t bytes)
{
    const std::string quoted = "\"" + printable(folder, std::string::npos) + "\"";
    struct rlimit files;
    const size_t needed = filesOpen() + kFilesOfTheTestbed + kFilesPerDevice * devices;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY && files.rlim_cur < needed)
        return std::to_string(files.rlim_cur) + " open files (ulimit -n) are too few for the emulated devices, "
             + "which need " + std::to_string(needed) + ": raise the limit (ulimit -n " + std::to_string(needed)
             + ").";
    // GLib joins FOLDER and the testbed's name with one slash.
    const size_t length = folder.find_last_not_of('/') + 1;
    if (length > kLongestFolder)
        return "the temporary folder " + quoted + " has a path of " + std::to_string(length)
             + " bytes, too long for umockdev's sockets (" + std::to_string(kLongestFolder)
             + " at most): set TMPDIR to a shorter one.";

    std::string made = folder + "/umockdev.XXXXXX";
    if (!mkdtemp(made.data()))
        return "the temporary folder " + quoted + " cannot hold the emulated devices' folder (" + strerror(errno)
             + "): set TMPDIR to a folder you can write into.";
    const size_t room = kBytesPerDevice * devices + bytes;
    int error = writeProbe(made, room);
    struct statvfs fs;
    if (!error && statvfs(made.c_str(), &fs) == 0 && fs.f_files != 0 && fs.f_favail < kInodesPerDevice * devices)
        error = ENOSPC;
    rmdir(made.c_str());
    if (error)
        return "the temporary folder " + quoted + " has no room for the emulated devices (" + strerror(error)
             + "): free some room there, or set TMPDIR to another folder.";
    return {};
}

} // namespace demo
