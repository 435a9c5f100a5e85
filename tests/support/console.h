// Captures what the program writes to standard output (its console log), at
// the file descriptor, so that a line the program forgot to flush is missed.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace testsupport {

struct ConsoleLine {
    QByteArray color;     // the escape sequence that opens the line
    QByteArray timestamp; // "YYYY-MM-DD HH:MM:SS"
    QByteArray level;     // "[DEBUG]" or "[ERROR]"
    QByteArray file;
    int line = 0;
    QByteArray message;
    bool wellFormed = false;
    QByteArray raw;
};

class ConsoleCapture
{
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture &) = delete;
    ConsoleCapture &operator=(const ConsoleCapture &) = delete;

    // The bytes that reached standard output so far; flushes nothing itself.
    QByteArray bytes() const;
    QList<ConsoleLine> lines() const;
    // The message of every line, in order; a line not in the log's format
    // shows as "<malformed> ..." so that a comparison fails on it.
    QStringList messages() const;
    // Ends the capture and gives the messages.
    QStringList stop();

private:
    int savedFd = -1;
    int fileFd = -1;
    QByteArray finalBytes;
    bool stopped = false;
};

QList<ConsoleLine> parseConsole(const QByteArray &bytes);
QStringList messagesOf(const QList<ConsoleLine> &lines);

} // namespace testsupport
