/*
 * Takes source locations out of captured console lines and puts them into floor lines, and blanks
 * timestamps for comparison.
 */
#include "floorconsole.h"

namespace bench {

// Splits "mainwindow.cpp:123" at its last colon into file and 123. The format is kept as a
// pointer, so it must outlive the object.
FloorLine::FloorLine(Level level, const QByteArray &where, const char *messageFormat)
    : level(level)
    , file(where.left(where.lastIndexOf(':')))
    , line(where.mid(where.lastIndexOf(':') + 1).toInt())
    , message(messageFormat)
{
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
        // As many '#' as the timestamp had bytes, so differing lengths still show.
        if (line.wellFormed)
            raw.replace(line.timestamp, QByteArray(line.timestamp.size(), '#'));
        out.append(raw);
    }
    return out;
}

} // namespace bench
