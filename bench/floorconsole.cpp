#include "floorconsole.h"

#include <ctime>

namespace bench {

std::mutex FloorLine::mutex;

FloorLine::FloorLine(Level level, const QByteArray &where, const char *messageFormat)
    : color(level == Level::Debug ? "\033[34m" : "\033[31m")
    , level(level == Level::Debug ? "[DEBUG]" : "[ERROR]")
    , file(where.left(where.lastIndexOf(':')))
    , line(where.mid(where.lastIndexOf(':') + 1).toInt())
    , message(messageFormat)
{
}

// Local time, converted only when the second changes, as the program does.
const char *FloorLine::timestamp()
{
    static char text[32];
    static time_t shown = -1;
    const time_t now = time(nullptr);
    if (now != shown) {
        strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", localtime(&now));
        shown = now;
    }
    return text;
}

QByteArray whereOf(const QList<testsupport::ConsoleLine> &lines, const QByteArray &messageStart)
{
    for (const testsupport::ConsoleLine &line : lines) {
        if (line.wellFormed && line.message.startsWith(messageStart))
            return line.file + ':' + QByteArray::number(line.line);
    }
    return {};
}

QList<QByteArray> withoutTimestamps(const QList<testsupport::ConsoleLine> &lines)
{
    QList<QByteArray> out;
    for (const testsupport::ConsoleLine &line : lines) {
        QByteArray raw = line.raw;
        if (line.wellFormed)
            raw.replace(line.timestamp, QByteArray(line.timestamp.size(), '#'));
        out.append(raw);
    }
    return out;
}

} // namespace bench
