// Starting helper programs and reading what they report on their descriptor 3.
#pragma once

#include "rig.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

// A helper program whose report comes to this process through a pipe: on its
// descriptor 3, or on its standard output or standard error for a program
// that reports there. Its standard output and standard error go to /dev/null
// unless they are the report.
class Child
{
public:
    enum class Report { OnDescriptor3,
                        OnStandardOutput,
                        OnStandardError };

    // Starts argv[0] with argv, in this process's environment plus
    // extraEnvironment ("NAME=value" entries, which replace variables of that name).
    explicit Child(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnvironment = {},
                   Report where = Report::OnDescriptor3);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    Clock::time_point launched() const { return start; } // just before the process was created
    // Reads what it reports until a line holds the text; when that line came
    // in, or Clock::time_point() when the report ended first.
    Clock::time_point awaitLine(const std::string &needle);
    // Waits for the end; false unless it started and exited with status 0.
    bool finish();
    Clock::time_point ended() const { return end; }    // just after the end was seen, once finished
    const std::string &report() const { return text; } // what it reported, once finished

private:
    // Appends what is there to read to text; false at the end of the report.
    bool readSome();

    Clock::time_point start;
    Clock::time_point end;
    pid_t pid = -1;
    int reportFd = -1;
    std::string text;
    bool finished = false;
    bool succeeded = false;
};

// The path of this process's own executable, for benchmarks that run themselves.
std::string selfPath();

// The path of a helper beside this process's executable.
std::string besideSelf(const std::string &name);

} // namespace bench
