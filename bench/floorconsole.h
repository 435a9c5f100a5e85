// The floor's console lines: what the program must write on its console log,
// written by the log's own writer (log.h) and no dearer, to the program's own
// stream (log_output). Each floor line takes its source location
// ("mainwindow.cpp:123") from the program's line of the same message, so that
// floor and program write the same bytes.
#pragma once

#include "console.h"
#include "log.h"

#include <QByteArray>
#include <QList>

namespace bench {

enum class Level { Debug,
                   Error };

class FloorLine
{
public:
    FloorLine() = default;
    // messageFormat: the program's printf format for the message.
    FloorLine(Level level, const QByteArray &where, const char *messageFormat);

    template <typename... Args>
    void write(Args... args) const
    {
        if (level == Level::Debug)
            LOG_DEBUG_AT(file.constData(), line, message, args...);
        else
            LOG_ERROR_AT(file.constData(), line, message, args...);
    }

private:
    Level level = Level::Debug;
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
