// Console diagnostic log: one timestamped, colour-coded, flushed line per call.
#pragma once

#include <cstdio>
#include <ctime>
#include <mutex>

// Defined once, in main.cpp, as the standard output stream.
extern FILE *log_output;

// Internal linkage on purpose: each source file serialises its own lines.
static std::mutex log_mutex;

// Local time as "YYYY-MM-DD HH:MM:SS"; the text lives until the next call.
// It is converted once per second only: with TZ unset, every localtime() call
// looks the time zone file up again, which costs more than the rest of a line.
inline const char *current_time()
{
    static char buffer[64];
    static time_t shown;
    static bool valid = false;
    time_t now = time(nullptr);
    if (!valid || now != shown) {
        struct tm *tm_now = localtime(&now);
        strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", tm_now);
        shown = now;
        valid = true;
    }
    return buffer;
}

// A macro, so that each line names the file and line of its own call and the
// caller's arguments are evaluated under the lock, after the prefix.
#define LOG_LINE_(LEVEL, COLOR, ...)                                                  \
    do {                                                                              \
        std::lock_guard<std::mutex> lock(log_mutex);                                  \
        const char *level_str = LEVEL;                                                \
        const char *color = COLOR;                                                    \
        fprintf(log_output, "%s%s %s %s:%d - ", color, current_time(), level_str,     \
                __FILE__, __LINE__);                                                  \
        fprintf(log_output, __VA_ARGS__);                                             \
        fprintf(log_output, "%s\n", "\033[0m");                                       \
        fflush(log_output);                                                           \
    } while (0)

#define LOG_DEBUG(...) LOG_LINE_("[DEBUG]", "\033[34m", __VA_ARGS__)
#define LOG_ERROR(...) LOG_LINE_("[ERROR]", "\033[31m", __VA_ARGS__)
