// The process's local time zone held at a fixed UTC offset, so that the
// program's clocks, which read local time, are seen to: on a machine whose own
// zone is UTC, local time and UTC would read the same.
#pragma once

#include <QByteArray>
#include <QDateTime>

#include <ctime>

namespace testsupport {

class FixedZone
{
public:
    explicit FixedZone(int offsetHours)
        : saved(qgetenv("TZ"))
        , wasSet(qEnvironmentVariableIsSet("TZ"))
    {
        // POSIX counts the offset westward.
        qputenv("TZ", QByteArray("UTC") + QByteArray::number(-offsetHours));
        tzset();
    }
    ~FixedZone()
    {
        if (wasSet)
            qputenv("TZ", saved);
        else
            qunsetenv("TZ");
        tzset();
    }
    FixedZone(const FixedZone &) = delete;
    FixedZone &operator=(const FixedZone &) = delete;

private:
    QByteArray saved;
    bool wasSet;
};

// Hours east of UTC of a zone where it is afternoon now (past 13:00, so that
// a 12-hour clock would show) and that is not UTC itself.
inline int afternoonOffsetHours()
{
    const int utcHour = QDateTime::currentDateTimeUtc().time().hour();
    if (utcHour == 15)
        return -1; // 14:00 there
    int offset = (15 - utcHour + 24) % 24;
    if (offset > 12)
        offset -= 24;
    return offset;
}

} // namespace testsupport
