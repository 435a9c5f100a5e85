#include "report.h"

#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

namespace bench {

namespace {

QString number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

// A field of a row: no tab or line break inside.
QString field(QString text)
{
    return text.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

} // namespace

Report::Report()
{
    // Text still buffered here would otherwise end up in /dev/null.
    fflush(stdout);
    const int table = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    out = table >= 0 ? fdopen(table, "w") : nullptr;
    // Without a duplicate the rows go to stderr, which the destructor must then leave open.
    if (!out)
        out = stderr;
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDOUT_FILENO);
    close(null);
}

Report::~Report()
{
    if (out != stderr)
        fclose(out);
}

void Report::add(const Row &row)
{
    const Summary &v = row.value;
    const QStringList fields{field(row.id),
                             field(row.figure),
                             number(v.median, row.decimals),
                             number(v.min, row.decimals),
                             number(v.max, row.decimals),
                             row.floor.isEmpty() ? QStringLiteral("–") : field(row.floor),
                             field(row.target),
                             row.met ? QStringLiteral("yes") : QStringLiteral("no")};
    fputs((fields.join(QLatin1Char('\t')) + QLatin1Char('\n')).toUtf8().constData(), out);
    fflush(out);
}

void Report::say(const QString &text)
{
    fprintf(stderr, "%s\n", text.toUtf8().constData());
}

} // namespace bench
