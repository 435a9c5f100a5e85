#include "child.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace bench {

namespace {

constexpr int kReportFd = 3;

std::vector<std::string> mergedEnvironment(const std::vector<std::string> &extra)
{
    std::vector<std::string> out;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        // The name keeps its '=': an extra "QT=1" replaces "QT=0" but leaves "QT_X=0" alone.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string &x : extra)
            replaced = replaced || x.compare(0, name.size(), name) == 0;
        if (!replaced)
            out.push_back(entry);
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

// The pointers lead into the strings' own buffers, so the strings must stay alive and unchanged
// while the result is in use.
std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> out;
    for (std::string &s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

Child::Child(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnvironment, Report where)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int childEnd = where == Report::OnStandardOutput ? STDOUT_FILENO
                       : where == Report::OnStandardError  ? STDERR_FILENO
                                                           : kReportFd;
    // dup2 clears close-on-exec on the copy.
    posix_spawn_file_actions_adddup2(&actions, fds[1], childEnd);
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (fd != childEnd)
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    }

    std::vector<std::string> args = argv;
    std::vector<std::string> env = mergedEnvironment(extraEnvironment);
    std::vector<char *> argp = pointers(args);
    std::vector<char *> envp = pointers(env);

    start = Clock::now();
    const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        pid = -1;
        close(fds[0]);
        return;
    }
    reportFd = fds[0];
}

Child::~Child()
{
    finish();
}

bool Child::readSome()
{
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(reportFd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.append(chunk, static_cast<size_t>(n));
        return true;
    }
}

Clock::time_point Child::awaitLine(const std::string &needle)
{
    if (pid < 0 || finished)
        return {};
    // Each call starts from the beginning of text, so a line that was read earlier matches at
    // once.
    size_t searched = 0;
    for (;;) {
        const size_t found = text.find(needle, searched);
        if (found != std::string::npos && text.find('\n', found) != std::string::npos)
            return Clock::now();
        if (found != std::string::npos)
            searched = found; // the line's end is still to come
        else if (text.size() > needle.size())
            searched = text.size() - needle.size();
        if (!readSome())
            return {};
    }
}

bool Child::finish()
{
    if (finished)
        return succeeded;
    finished = true;
    if (pid < 0)
        return false;
    // Draining comes before waitpid(): a child blocked on a full pipe would never exit.
    while (readSome()) {
    }
    close(reportFd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    end = Clock::now();
    succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return succeeded;
}

std::string selfPath()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::string besideSelf(const std::string &name)
{
    const std::string self = selfPath();
    // "/a/b/bench" gives "/a/b/" plus the name; an empty path leaves the name alone.
    return self.substr(0, self.rfind('/') + 1) + name;
}

} // namespace bench
