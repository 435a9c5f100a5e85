// The demo launcher: the real, unmodified program started through it sees the
// demo's emulated devices, they answer it, and everything ends cleanly.
#include "demodevices.h"
#include "testmain.h"
#include "trace.h"

#include <linux/usbdevice_fs.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

namespace {

// Runs the program through the demo launcher with the autopilot's steps; its
// standard output and error, and whether it ended well. Should it not end
// within the bound (a few times what the steps take on a loaded machine of
// two cores), it is killed and its standard error says so.
// The program's command line, beyond its name, is programArguments; without
// any, the platform comes from QT_QPA_PLATFORM. No display is ever set.
bool runDemo(const QString &steps, QString *out, QString *err, const QStringList &programArguments = {})
{
    QProcess demo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_STYLE_OVERRIDE"})
        env.remove(QLatin1String(display));
    if (programArguments.isEmpty())
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(USBWB_AUTOPILOT_LIBRARY));
    env.insert(QStringLiteral("USBWB_AUTOPILOT"), steps);
    // The sanitizer runtime would insist on being loaded ahead of the preloads.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
    demo.setProcessEnvironment(env);
    demo.start(QStringLiteral(USBWB_DEMO_LAUNCHER), QStringList{QStringLiteral(USBWB_PROGRAM)} + programArguments);
    const bool finished = demo.waitForFinished(120000);
    if (!finished) {
        demo.kill();
        demo.waitForFinished(10000);
    }
    *out = QString::fromUtf8(demo.readAllStandardOutput());
    *err = QString::fromUtf8(demo.readAllStandardError());
    if (!finished)
        err->append(QStringLiteral("\n[test] the demo did not end within 120 s: its steps \"%1\" never came to \"quit\"")
                        .arg(steps));
    return finished && demo.exitStatus() == QProcess::NormalExit && demo.exitCode() == 0;
}

} // namespace

class DemoTest : public QObject
{
    Q_OBJECT

private slots:
    void programSeesTheDemoDevicesAndQuits()
    {
        QString out, err;
        QVERIFY2(runDemo(QStringLiteral("click Refresh;pick comboBox Product ID: 0x1;click Open;"
                                        "click Send ViaControlTrans;quit"),
                         &out, &err),
                 qPrintable(err));

        // One console line per demo device, as the program's Refresh printed it.
        QSet<QString> listed;
        static const QRegularExpression line(QStringLiteral("Vendor ID: 0x[0-9a-f]+, Product ID: 0x[0-9a-f]+"));
        for (auto it = line.globalMatch(out); it.hasNext();)
            listed.insert(it.next().captured(0));
        QSet<QString> expected;
        for (const demo::DemoDevice &d : demo::demoDevices())
            expected.insert(QStringLiteral("Vendor ID: 0x%1, Product ID: 0x%2")
                                .arg(d.descriptors.vendorId, 0, 16)
                                .arg(d.descriptors.productId, 0, 16));
        QCOMPARE(listed, expected);
        QVERIFY(out.contains(QStringLiteral("data[0] is 0x12")));

        // The emulator's own trace shows the request arrive at the loopback device.
        QVERIFY2(err.contains(QStringLiteral("[emulator] 1209:0001 loopback received control request, "
                                             "8 bytes: 80 06 00 01 00 00 12 00")),
                 qPrintable(err));
        QVERIFY(err.contains(QStringLiteral("emulated devices removed.")));
        // The testbed's directory is gone with it.
        static const QRegularExpression root(QStringLiteral("testbed in (\\S+)"));
        const auto m = root.match(err);
        QVERIFY2(m.hasMatch(), qPrintable(err));
        QVERIFY(!QDir(m.captured(1)).exists());
    }

    // The three ways the demo has to make the kernel refuse an asynchronous
    // transfer: the emulator prints the refused URB, the window logs the
    // failure in its pane, and none of it goes to standard output.
    void refusedSubmissionsAreTracedAndLogged_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("trace");
        QTest::newRow("no endpoint listed")
            << "click Refresh;pick comboBox Product ID: 0x1;click Open"
            << "[emulator] 1209:0001 loopback received bulk OUT 0x00, 1 byte: 07 (refused: No such file or directory)";
        QTest::newRow("endpoint of another alternate setting")
            << "click Refresh;pick comboBox Product ID: 0x2;click Open;click Check;pick comboBox_3 0x83"
            << "[emulator] 1209:0002 storage received bulk IN 0x83, room for 1 byte (refused: No such file or directory)";
        QTest::newRow("isochronous endpoint")
            << "click Refresh;pick comboBox Product ID: 0x2;click Open;pick comboBox_2 Class: 255;click Check;"
               "pick comboBox_3 0x84"
            << "[emulator] 1209:0002 storage received bulk IN 0x84, room for 1 byte (refused: Invalid argument)";
    }

    void refusedSubmissionsAreTracedAndLogged()
    {
        QFETCH(QString, steps);
        QFETCH(QString, trace);
        QString out, err;
        QVERIFY2(runDemo(steps + QStringLiteral(";type 7;click send ViaAsyncTrans;log;quit"), &out, &err),
                 qPrintable(err));
        QVERIFY2(err.contains(QLatin1Char('\n') + trace + QLatin1Char('\n')), qPrintable(err));
        static const QRegularExpression logged(QStringLiteral(
            "\\[autopilot\\] log pane: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d-->Failed to submit async transfer.\n"));
        QVERIFY2(logged.match(err).hasMatch(), qPrintable(err));
        QVERIFY2(!out.contains(QStringLiteral("Failed to submit")), qPrintable(out));
    }

    // What each device answered, beside what it received: a read shows the
    // bytes it got, so "send to 0x01, then read 0x81" can be checked by eye.
    void answersAreTraced_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QStringList>("trace");
        QTest::newRow("loopback: send to 0x01, then read 0x81")
            << "pick comboBox Product ID: 0x1;click Open;click Check;pick comboBox_3 0x01;type 7;"
               "click Send ViaBulkTrans;pick comboBox_3 0x81;click Send ViaBulkTrans"
            << "1209:0001 loopback"
            << QStringList{QStringLiteral("received bulk OUT 0x01, 1 byte: 07"),
                           QStringLiteral("answered bulk OUT 0x01, took 1 byte"),
                           QStringLiteral("received bulk IN 0x81, room for 1 byte"),
                           QStringLiteral("answered bulk IN 0x81, 1 byte: 07")};
        // Two transfers looped back in the order sent, each read with its own
        // length: 16 bytes shown whole, of 17 the first 16 and "...".
        QTest::newRow("loopback: two transfers, back in the order sent")
            << "pick comboBox Product ID: 0x1;click Open;click Check;pick comboBox_3 0x01;"
               "type 0000000000000001;click Send ViaBulkTrans;type 00000000000000002;click Send ViaBulkTrans;"
               "pick comboBox_3 0x81;type 0000000000000001;click Send ViaBulkTrans;"
               "type 00000000000000002;click Send ViaBulkTrans"
            << "1209:0001 loopback"
            << QStringList{QStringLiteral("received bulk OUT 0x01, 16 bytes: 01") + QString(QStringLiteral(" 00")).repeated(15),
                           QStringLiteral("answered bulk OUT 0x01, took 16 bytes"),
                           QStringLiteral("received bulk OUT 0x01, 17 bytes: 02") + QString(QStringLiteral(" 00")).repeated(15) + QStringLiteral(" ..."),
                           QStringLiteral("answered bulk OUT 0x01, took 17 bytes"),
                           QStringLiteral("received bulk IN 0x81, room for 16 bytes"),
                           QStringLiteral("answered bulk IN 0x81, 16 bytes: 01") + QString(QStringLiteral(" 00")).repeated(15),
                           QStringLiteral("received bulk IN 0x81, room for 17 bytes"),
                           QStringLiteral("answered bulk IN 0x81, 17 bytes: 02") + QString(QStringLiteral(" 00")).repeated(15) + QStringLiteral(" ...")};
        QTest::newRow("the device descriptor")
            << "pick comboBox Product ID: 0x1;click Open;click Send ViaControlTrans"
            << "1209:0001 loopback"
            << QStringList{QStringLiteral("received control request, 8 bytes: 80 06 00 01 00 00 12 00"),
                           QStringLiteral("answered control request, 18 bytes: "
                                          "12 01 00 02 00 00 00 40 09 12 01 00 00 01 00 00 ...")};
        QTest::newRow("a stall")
            << "pick comboBox Product ID: 0x3;click Open;click Check;pick comboBox_3 0x01;type 7;"
               "click Send ViaBulkTrans"
            << "1209:0003 stalling"
            << QStringList{QStringLiteral("received bulk OUT 0x01, 1 byte: 07"),
                           QStringLiteral("answered bulk OUT 0x01, stall (Broken pipe)")};
        QTest::newRow("a read given up")
            << "pick comboBox Product ID: 0x4;click Open;click Check;pick comboBox_3 0x81;type 7;"
               "click Send ViaBulkTrans"
            << "1209:0004 silent"
            << QStringList{QStringLiteral("received bulk IN 0x81, room for 1 byte"),
                           QStringLiteral("gave no answer to bulk IN 0x81: cancelled")};
        // A bulk transfer to an interrupt endpoint, which usbfs takes.
        QTest::newRow("a report larger than the read")
            << "pick comboBox Product ID: 0x6;click Open;click Check;type 8;click Send ViaBulkTrans"
            << "1209:0006 keyboard"
            << QStringList{QStringLiteral("received bulk IN 0x81, room for 1 byte"),
                           QStringLiteral("answered bulk IN 0x81, overflow (Value too large for defined data type), "
                                          "1 byte: 00")};
    }

    void answersAreTraced()
    {
        QFETCH(QString, steps);
        QFETCH(QString, device);
        QFETCH(QStringList, trace);
        QString out, err;
        QVERIFY2(runDemo(QStringLiteral("click Refresh;") + steps + QStringLiteral(";quit"), &out, &err),
                 qPrintable(err));
        const QString prefix = QStringLiteral("[emulator] ") + device + QLatin1Char(' ');
        QStringList lines;
        for (const QString &line : err.split(QLatin1Char('\n'))) {
            if (line.startsWith(prefix))
                lines << line.mid(prefix.size());
        }
        QCOMPARE(lines, trace);
    }

    // The words of the trace where no demo device leads: counts of none,
    // one and many, and in a playback an answer that the session did not
    // record, from the descriptors (a GET_DESCRIPTOR) or a stall (another
    // control request).
    void traceLines_data()
    {
        using Source = usbemu::Answer::Source;
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        const auto answer = [](uint8_t type, uint8_t endpoint, bool in, int status, usbemu::Bytes data, Source source) {
            return QString::fromStdString(demo::describe(usbemu::Answer{type, endpoint, in, status, int(data.size()), data, source}));
        };
        const auto received = [](uint8_t type, uint8_t endpoint, int length, usbemu::Bytes data) {
            return QString::fromStdString(demo::describe(usbemu::Urb{type, endpoint, length, data}));
        };
        constexpr uint8_t bulk = USBDEVFS_URB_TYPE_BULK, control = USBDEVFS_URB_TYPE_CONTROL;
        QTest::newRow("no transfer") << QString::fromStdString(demo::counted(0, "recorded transfer"))
                                     << "0 recorded transfers";
        QTest::newRow("one transfer") << QString::fromStdString(demo::counted(1, "recorded transfer"))
                                      << "1 recorded transfer";
        QTest::newRow("two transfers") << QString::fromStdString(demo::counted(2, "recorded transfer"))
                                       << "2 recorded transfers";
        QTest::newRow("room for none") << received(bulk, 0x81, 0, {}) << "received bulk IN 0x81, room for 0 bytes";
        QTest::newRow("none sent") << received(bulk, 0x01, 0, {}) << "received bulk OUT 0x01, 0 bytes";
        QTest::newRow("none read") << answer(bulk, 0x81, true, 0, {}, Source::Device) << "answered bulk IN 0x81, 0 bytes";
        QTest::newRow("one read as recorded")
            << answer(bulk, 0x81, true, 0, {0xab}, Source::Recording) << "answered bulk IN 0x81 as recorded, 1 byte: ab";
        QTest::newRow("not recorded: from its descriptors")
            << answer(control, 0, true, 0, {0x12, 0x01}, Source::NotRecorded)
            << "answered control request (not recorded: from its descriptors), 2 bytes: 12 01";
        QTest::newRow("not recorded: stalled")
            << answer(control, 0, true, -EPIPE, {}, Source::NotRecorded)
            << "answered control request (not recorded), stall (Broken pipe)";
        QTest::newRow("a bulk read not recorded")
            << answer(bulk, 0x81, true, -ENOENT, {}, Source::NotRecorded)
            << "gave no answer to bulk IN 0x81 (none recorded): cancelled";
    }

    void traceLines()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QCOMPARE(line, expected);
    }

    // Qt's own options on the command line reach Qt: with no platform in the
    // environment and no display, "-platform offscreen" brings the window up,
    // and it looks as the style that "-style" names.
    void qtOptionsOnTheCommandLine()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QList<QImage> shots;
        for (const QString &style : {QStringLiteral("Fusion"), QStringLiteral("Windows")}) {
            const QString shot = dir.filePath(style + QStringLiteral(".png"));
            QString out, err;
            QVERIFY2(runDemo(QStringLiteral("wait 100;shot %1;quit").arg(shot), &out, &err,
                             {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-style"), style}),
                     qPrintable(err));
            shots.append(QImage(shot));
            QVERIFY(!shots.last().isNull());
        }
        QCOMPARE(shots[0].size(), shots[1].size());
        QVERIFY(shots[0] != shots[1]);
    }

    // What a script outside the program relies on: steps handed over in a
    // file once it exists, and the window's contents written to a file.
    void autopilotTakesStepsFromAFileAndSavesTheWindow()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString steps = dir.filePath(QStringLiteral("steps"));
        const QString saved = dir.filePath(QStringLiteral("window"));
        QFile file(steps);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("click Refresh\npick comboBox Product ID: 0x8\nclick Open\nsave %1\n")
                       .arg(saved)
                       .toUtf8());
        file.close();

        QString out, err;
        QVERIFY2(runDemo(QStringLiteral("await %1;quit").arg(steps), &out, &err), qPrintable(err));

        QFile window(saved);
        QVERIFY(window.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(window.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QStringList devices;
        QStringList pane;
        static const QRegularExpression stamp(QStringLiteral("^textBrowser \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d-->"));
        for (const QString &line : lines) {
            if (line.startsWith(QLatin1String("comboBox ")))
                devices << line;
            else if (line.contains(stamp))
                pane << QString(line).remove(stamp);
        }
        QCOMPARE(devices.size(), int(demo::demoDevices().size()));
        for (const QString &entry : devices)
            QVERIFY2(entry.contains(QRegularExpression(QStringLiteral("^comboBox \\d+:Vendor ID: 0x1209,Product ID: 0x[1-8]$"))),
                     qPrintable(entry));
        // The unconfigured device: its interfaces cannot be listed.
        QCOMPARE(pane, QStringList{QStringLiteral("获取配置描述符失败")});
    }
};

USBWB_TEST_MAIN(DemoTest)
#include "tst_demo.moc"
