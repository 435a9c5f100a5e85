// The console log's exact bytes, as a developer's terminal or log file gets them.
#include "console.h"
#include "fixedzone.h"
#include "log.h"
#include "opened.h"
#include "testmain.h"
#include "workbench.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>

#include <cstring>
#include <ctime>

using namespace testsupport;

namespace {

// The local time at this UTC offset by the clock the log reads: time() runs on
// the kernel's coarse clock, which may still show the last second for a few
// milliseconds after a finer clock has passed into the next.
QByteArray now(int offsetSeconds)
{
    return QDateTime::fromSecsSinceEpoch(time(nullptr), Qt::OffsetFromUTC, offsetSeconds)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        .toUtf8();
}

// The same in the process's own time zone.
QByteArray now()
{
    return QDateTime::fromSecsSinceEpoch(time(nullptr)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8();
}

// Lets the event loop run until time() shows another second.
void untilTheNextSecond()
{
    const time_t start = time(nullptr);
    while (time(nullptr) == start)
        QTest::qWait(20);
}

// A source file's path as this build names sources, by the example of this
// file's own: with the source folder in front, or relative to it.
QByteArray sourcePath(const char *file)
{
    const QByteArray self = __FILE__;
    return self.left(self.size() - qsizetype(strlen("tests/tst_console_log.cpp"))) + file;
}

} // namespace

class ConsoleLogTest : public QObject
{
    Q_OBJECT

private slots:
    void windowLineByteForByte()
    {
        usbemu::Testbed testbed;
        Workbench bench;
        const QByteArray before = now();
        ConsoleCapture console;
        bench.click(QStringLiteral("Refresh"));
        const QByteArray bytes = console.bytes(); // read before anything flushes stdout
        const QByteArray after = now();
        console.stop();

        const QByteArray prefix = "\x1b[34m";
        QVERIFY2(bytes.startsWith(prefix), bytes.constData());
        const QByteArray stamp = bytes.mid(prefix.size(), 19);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                     .match(QString::fromUtf8(stamp))
                     .hasMatch(),
                 stamp.constData());
        QVERIFY(before <= stamp && stamp <= after);
        // The file as the source tree names it, whatever folder it was built in.
        const QByteArray where = prefix + stamp + " [DEBUG] " + sourcePath("mainwindow.cpp") + ":";
        QVERIFY2(bytes.startsWith(where), bytes.constData());
        const QByteArray rest = bytes.mid(where.size());
        const QByteArray line = rest.left(rest.indexOf(' '));
        QVERIFY2(line.toInt() > 0 && QByteArray::number(line.toInt()) == line, bytes.constData());
        QCOMPARE(rest.mid(line.size()), QByteArray(" - list length is 0\x1b[0m\n"));
    }

    // The stamp follows the clock from line to line, on the 24-hour clock of
    // the local time zone: here one where it is afternoon now.
    void timestampFollowsTheLocalClock()
    {
        const int offset = afternoonOffsetHours();
        const FixedZone zone(offset);
        usbemu::Testbed testbed;
        Workbench bench;
        untilTheNextSecond();
        QList<QByteArray> stamps;
        for (int i = 0; i < 2; ++i) {
            if (i > 0)
                untilTheNextSecond();
            const QByteArray before = now(offset * 3600);
            ConsoleCapture console;
            bench.click(QStringLiteral("Refresh"));
            const QList<ConsoleLine> lines = console.lines();
            const QByteArray after = now(offset * 3600);
            console.stop();
            QCOMPARE(lines.size(), 1);
            QVERIFY2(before <= lines[0].timestamp && lines[0].timestamp <= after,
                     (before + " " + lines[0].timestamp + " " + after).constData());
            stamps.append(lines[0].timestamp);
        }
        QVERIFY(stamps[0] < stamps[1]);
        QVERIFY2(stamps[0].mid(11, 2) >= "13", stamps[0].constData());
    }

    void levelsColoursAndCallSites()
    {
        ConsoleCapture console;
        const int errorLine = __LINE__ + 1;
        LOG_ERROR("Failed to retrieve device descriptor.");
        const int debugLine = __LINE__ + 1;
        LOG_DEBUG("设备关闭成功");
        LOG_DEBUG("data[%d] is 0x%x", 17, 0u);
        const QList<ConsoleLine> lines = console.lines();
        console.stop();

        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0].color, QByteArray("\x1b[31m"));
        QCOMPARE(lines[0].level, QByteArray("[ERROR]"));
        QCOMPARE(lines[0].file, QByteArray("tests/tst_console_log.cpp"));
        QCOMPARE(lines[0].line, errorLine);
        QCOMPARE(lines[0].message, QByteArray("Failed to retrieve device descriptor."));
        QCOMPARE(lines[1].color, QByteArray("\x1b[34m"));
        QCOMPARE(lines[1].level, QByteArray("[DEBUG]"));
        QCOMPARE(lines[1].line, debugLine);
        // The UTF-8 bytes, exactly as written.
        QCOMPARE(lines[1].message, QByteArray("\xe8\xae\xbe\xe5\xa4\x87\xe5\x85\xb3\xe9\x97\xad\xe6\x88\x90\xe5\x8a\x9f"));
        QCOMPARE(lines[2].message, QByteArray("data[17] is 0x0"));
        QVERIFY(lines[2].line != lines[1].line);
        for (const ConsoleLine &l : lines)
            QVERIFY2(l.raw.endsWith("\x1b[0m"), l.raw.constData());
    }

    // The IN and the OUT completion handlers write the same messages, each
    // from its own line, so that a console line tells which of them ran.
    void completionsNameTheirOwnHandler_data()
    {
        QTest::addColumn<bool>("stall");
        QTest::newRow("completed") << false;
        QTest::newRow("failed") << true;
    }

    void completionsNameTheirOwnHandler()
    {
        QFETCH(bool, stall);
        QList<ConsoleLine> completions; // IN, OUT, IN again
        for (const int endpoint : {0x81, 0x02, 0x81}) {
            Opened o;
            o.device.queueIn(0x81, {0x42});
            if (stall)
                o.device.setReply(uint8_t(endpoint), usbemu::Reply::Stall);
            ConsoleCapture console;
            o.send(kAsync, uint8_t(endpoint), QStringLiteral("1"));
            const QList<ConsoleLine> lines = console.lines();
            console.stop();
            QCOMPARE(messagesOf(lines), (QStringList{stall ? QStringLiteral("Async Transfer failed with status:0x4")
                                                           : QStringLiteral("Async Transfer completed successfully."),
                                                     sendSuccess(kAsync, endpoint)}));
            QCOMPARE(lines[0].level, stall ? QByteArray("[ERROR]") : QByteArray("[DEBUG]"));
            QCOMPARE(lines[0].file, sourcePath("usbhandler.cpp"));
            completions.append(lines[0]);
        }
        QVERIFY(completions[0].line != completions[1].line);
        QCOMPARE(completions[2].line, completions[0].line);
    }

    // The same message from three places names three lines of one file.
    void oneMessageFromThreePlaces()
    {
        Opened o;
        ConsoleCapture console;
        o.bench->click(QStringLiteral("Refresh"));
        o.bench->click(QStringLiteral("Open"));
        o.bench->click(QStringLiteral("Check"));
        const QList<ConsoleLine> lines = console.lines();
        console.stop();
        QSet<int> places;
        for (const ConsoleLine &line : lines) {
            if (line.message.startsWith("list length is ")) {
                QCOMPARE(line.file, sourcePath("mainwindow.cpp"));
                places.insert(line.line);
            }
        }
        QCOMPARE(places.size(), 3);
    }

    void everyLineFlushedAtOnce()
    {
        usbemu::Testbed testbed;
        for (int i = 0; i < 5; ++i)
            testbed.addDevice(usbemu::deviceWith(0x1000, static_cast<uint16_t>(0x20 + i)));
        Workbench bench;
        ConsoleCapture console;
        bench.click(QStringLiteral("Refresh"));
        // Five device lines and the list's length, read without flushing:
        // every line was on its way out before the next one began.
        const QByteArray bytes = console.bytes();
        console.stop();
        QCOMPARE(bytes.count('\n'), 6);
        QVERIFY(bytes.endsWith("list length is 5\x1b[0m\n"));
        QCOMPARE(bytes.count("\x1b[0m\n"), 6);
    }
};

USBWB_TEST_MAIN(ConsoleLogTest)
#include "tst_console_log.moc"
