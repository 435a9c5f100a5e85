/*
 * Points standard output at an unlinked temporary file until stop() or the destructor restores it.
 * bytes() reads that file, parseConsole() cuts it into lines and messagesOf() reduces them to
 * text; lines(), messages() and stop() chain these steps. Once stopped, the answers come from a
 * saved copy.
 */
#include "console.h"

#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

ConsoleCapture::ConsoleCapture()
{
    // Text buffered earlier must leave for the old target now, or a later flush would put it in
    // the capture.
    fflush(stdout);
    char path[] = "/tmp/usbwb-console-XXXXXX";
    fileFd = mkstemp(path);
    unlink(path);
    savedFd = dup(STDOUT_FILENO);
    dup2(fileFd, STDOUT_FILENO);
}

ConsoleCapture::~ConsoleCapture()
{
    stop();
}

QByteArray ConsoleCapture::bytes() const
{
    if (stopped)
        return finalBytes;
    QByteArray out;
    char chunk[65536];
    ssize_t n;
    off_t offset = 0;
    // After dup2 both descriptors share one file offset. pread leaves it alone, so the program's
    // next write still lands at the end.
    while ((n = pread(fileFd, chunk, sizeof chunk, offset)) > 0) {
        out.append(chunk, n);
        offset += n;
    }
    return out;
}

QList<ConsoleLine> ConsoleCapture::lines() const
{
    return parseConsole(bytes());
}

QStringList ConsoleCapture::messages() const
{
    return messagesOf(lines());
}

QStringList ConsoleCapture::stop()
{
    // The destructor calls this again after an explicit stop; the flag keeps the descriptors from
    // being closed twice.
    if (!stopped) {
        finalBytes = bytes();
        // Whatever stdio still buffers belongs to the capture, not to the terminal.
        fflush(stdout);
        dup2(savedFd, STDOUT_FILENO);
        close(savedFd);
        close(fileFd);
        stopped = true;
    }
    return messagesOf(parseConsole(finalBytes));
}

QList<ConsoleLine> parseConsole(const QByteArray &bytes)
{
    static const QRegularExpression format(QStringLiteral(
        "^(\\x1b\\[3[14]m)(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) (\\[DEBUG\\]|\\[ERROR\\]) "
        "(.+):(\\d+) - (.*)\\x1b\\[0m$"));
    QList<ConsoleLine> out;
    const QList<QByteArray> raw = bytes.split('\n');
    for (int i = 0; i < raw.size(); ++i) {
        if (i == raw.size() - 1 && raw[i].isEmpty())
            break; // the newline that ends the last line
        ConsoleLine line;
        line.raw = raw[i];
        const auto m = format.match(QString::fromUtf8(raw[i]));
        if (m.hasMatch()) {
            line.color = m.captured(1).toUtf8();
            line.timestamp = m.captured(2).toUtf8();
            line.level = m.captured(3).toUtf8();
            line.file = m.captured(4).toUtf8();
            line.line = m.captured(5).toInt();
            line.message = m.captured(6).toUtf8();
            // Blue (34) goes with [DEBUG], red (31) with [ERROR]. A red [DEBUG] line gives true ==
            // false, so it counts as malformed although its fields are filled.
            line.wellFormed = (line.level == "[DEBUG]") == (line.color == "\x1b[34m");
        }
        out.append(line);
    }
    return out;
}

QStringList messagesOf(const QList<ConsoleLine> &lines)
{
    QStringList out;
    for (const ConsoleLine &line : lines)
        out.append(line.wellFormed ? QString::fromUtf8(line.message)
                                   : QStringLiteral("<malformed> ") + QString::fromUtf8(line.raw));
    return out;
}

} // namespace testsupport
