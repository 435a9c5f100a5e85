// Console diagnostic log: one timestamped, colour-coded, flushed line per call.
// The line's format, level texts and colours are read by scripts: frozen
// (docs/frozen-texts.md).
#pragma once

#include <cstdio>
#include <ctime>
#include <mutex>

// The standard output stream, defined once in each program that writes the
// log: main.cpp in the program, tests/support/logoutput.cpp in the tests, the
// benchmarks and the fuzzers, bench/startup.cpp in the start-up benchmark's window.
extern FILE *log_output;

// Internal linkage on purpose: each source file serialises its own lines.
static std::mutex log_mutex;

// Local time as "YYYY-MM-DD HH:MM:SS"; the text lives until the next call.
// localtime_r, not localtime: with TZ unset, localtime() looks the zone file up
// again at every call: a stat() of 2 µs a line here, and of 300 µs in the VM
// whose files are the host's, where it made a Refresh of 500 devices 140 ms
// longer (docs/development.md, Benchmarks).
inline const char *current_time()
{
    static char buffer[64];
    time_t now = time(nullptr);
    struct tm tm_now;
    localtime_r(&now, &tm_now);
    strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", &tm_now);
    return buffer;
}

// One line naming the given source file and line: the caller's arguments are
// evaluated under the lock, after the prefix.
#define LOG_LINE_AT_(FILE_NAME, LINE, LEVEL, COLOR, ...)                          \
    do {                                                                          \
        std::lock_guard<std::mutex> lock(log_mutex);                              \
        const char *level_str = LEVEL;                                            \
        const char *color = COLOR;                                                \
        fprintf(log_output, "%s%s %s %s:%d - ", color, current_time(), level_str, \
                FILE_NAME, LINE);                                                 \
        fprintf(log_output, __VA_ARGS__);                                         \
        fprintf(log_output, "%s\n", "\033[0m");                                   \
        fflush(log_output);                                                       \
    } while (0)

#define LOG_DEBUG_AT(FILE_NAME, LINE, ...) LOG_LINE_AT_(FILE_NAME, LINE, "[DEBUG]", "\033[34m", __VA_ARGS__)
#define LOG_ERROR_AT(FILE_NAME, LINE, ...) LOG_LINE_AT_(FILE_NAME, LINE, "[ERROR]", "\033[31m", __VA_ARGS__)

// Macros, so that each line names the file and line of its own call.
#define LOG_DEBUG(...) LOG_DEBUG_AT(__FILE__, __LINE__, __VA_ARGS__)
#define LOG_ERROR(...) LOG_ERROR_AT(__FILE__, __LINE__, __VA_ARGS__)
