// The console log's exact bytes, as a developer's terminal or log file gets them.
#include "console.h"
#include "log.h"
#include "opened.h"
#include "testmain.h"
#include "workbench.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <cstring>
#include <ctime>

using namespace testsupport;

namespace {

// The local time by the clock the log reads: time() runs on the kernel's
// coarse clock, which may still show the last second for a few milliseconds
// after a finer clock has passed into the next.
QByteArray now()
{
    return QDateTime::fromSecsSinceEpoch(time(nullptr)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8();
}

// The line number of the first line containing needle after the line containing anchor.
int sourceLine(const QString &file, const QString &anchor, const QString &needle)
{
    QFile f(QStringLiteral(USBWB_SOURCE_DIR "/") + file);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    bool inside = false;
    for (int i = 0; i < lines.size(); ++i) {
        inside = inside || lines[i].contains(anchor);
        if (inside && lines[i].contains(needle))
            return i + 1;
    }
    return -1;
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

        const int line = sourceLine(QStringLiteral("mainwindow.cpp"),
                                    QStringLiteral("void MainWindow::comboxUpdate("),
                                    QStringLiteral("LOG_DEBUG(\"list length is %d\""));
        QVERIFY(line > 0);
        const QByteArray prefix = "\x1b[34m";
        QVERIFY2(bytes.startsWith(prefix), bytes.constData());
        const QByteArray stamp = bytes.mid(prefix.size(), 19);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                     .match(QString::fromUtf8(stamp)).hasMatch(), stamp.constData());
        QVERIFY(before <= stamp && stamp <= after);
        // The file as the source tree names it, whatever folder it was built in.
        const QByteArray expected = prefix + stamp + " [DEBUG] mainwindow.cpp:"
                                  + QByteArray::number(line) + " - list length is 0\x1b[0m\n";
        QCOMPARE(bytes, expected);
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
        const QString message = stall ? QStringLiteral("LOG_ERROR(\"Async Transfer failed with status")
                                      : QStringLiteral("LOG_DEBUG(\"Async Transfer completed successfully.");
        QMap<int, int> expectedLine; // by endpoint
        expectedLine[0x81] = sourceLine(QStringLiteral("usbhandler.cpp"), QStringLiteral("inCompleted = "), message);
        expectedLine[0x02] = sourceLine(QStringLiteral("usbhandler.cpp"), QStringLiteral("outCompleted = "), message);
        QVERIFY(expectedLine[0x81] > 0 && expectedLine[0x02] > 0);
        QVERIFY(expectedLine[0x81] != expectedLine[0x02]);

        for (const int endpoint : {0x81, 0x02}) {
            Opened o;
            o.device.queueIn(0x81, {0x42});
            if (stall)
                o.device.setReply(uint8_t(endpoint), usbemu::Reply::Stall);
            ConsoleCapture console;
            o.send(kAsync, uint8_t(endpoint), QStringLiteral("1"));
            const QList<ConsoleLine> lines = console.lines();
            console.stop();
            QCOMPARE(messagesOf(lines).size(), 2);
            QCOMPARE(lines[0].level, stall ? QByteArray("[ERROR]") : QByteArray("[DEBUG]"));
            QCOMPARE(lines[0].file, sourcePath("usbhandler.cpp"));
            QCOMPARE(lines[0].line, expectedLine[endpoint]);
        }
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
