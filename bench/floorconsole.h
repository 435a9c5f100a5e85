// The floor's console lines: what the program must write on its console log,
// written as the log writes them and no dearer: under a lock, the prefix with
// the format "%s%s %s %s:%d - " and the log's own timestamp, the message with
// the program's own format, the suffix with "%s\n", then one flush, to the
// program's own stream (log_output). Each floor line takes its source location
// ("mainwindow.cpp:123") from the program's line of the same message, so that
// floor and program write the same bytes.
#pragma once

#include "console.h"
#include "log.h"

#include <QByteArray>
#include <QList>

#include <mutex>

namespace bench {

enum class Level { Debug, Error };

class FloorLine
{
public:
    FloorLine() = default;
    // messageFormat: the program's printf format for the message.
    FloorLine(Level level, const QByteArray &where, const char *messageFormat);

    template <typename... Args>
    void write(Args... args) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        fprintf(log_output, "%s%s %s %s:%d - ", color, current_time(), level, file.constData(), line);
        fprintf(log_output, message, args...);
        fprintf(log_output, "%s\n", "\033[0m");
        fflush(log_output);
    }

private:
    static std::mutex mutex;
    const char *color = "";
    const char *level = "";
    QByteArray file;
    int line = 0;
    const char *message = "";
};

// The location of the first of these lines whose message starts with
// messageStart; empty when none does.
QByteArray whereOf(const QList<testsupport::ConsoleLine> &lines, const QByteArray &messageStart);

// The lines with their timestamps blanked: what must be the same, byte for
// byte, when the floor writes what the program writes.
QList<QByteArray> withoutTimestamps(const QList<testsupport::ConsoleLine> &lines);

} // namespace bench
