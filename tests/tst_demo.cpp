// The demo launcher: the real, unmodified program started through it sees the
// demo's emulated devices, they answer it, and everything ends cleanly.
#include "demodevices.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

namespace {

// Starts the real program through the demo launcher, driven by the autopilot's
// steps, and waits for it to end.
void runDemo(QProcess &demo, const QString &steps)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(USBWB_AUTOPILOT_LIBRARY));
    env.insert(QStringLiteral("USBWB_AUTOPILOT"), steps);
    // The sanitizer runtime would insist on being loaded ahead of the preloads.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
    demo.setProcessEnvironment(env);
    demo.start(QStringLiteral(USBWB_DEMO_LAUNCHER), {QStringLiteral(USBWB_PROGRAM)});
    demo.waitForFinished(120000);
}

} // namespace

class DemoTest : public QObject
{
    Q_OBJECT

private slots:
    void programSeesTheDemoDevicesAndQuits()
    {
        QProcess demo;
        runDemo(demo, QStringLiteral("click Refresh;pick comboBox Product ID: 0x1;click Open;"
                                     "click Send ViaControlTrans;quit"));
        const QString out = QString::fromUtf8(demo.readAllStandardOutput());
        const QString err = QString::fromUtf8(demo.readAllStandardError());
        QVERIFY2(demo.state() == QProcess::NotRunning && demo.exitStatus() == QProcess::NormalExit
                     && demo.exitCode() == 0,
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

        QProcess demo;
        runDemo(demo, QStringLiteral("await %1;quit").arg(steps));
        const QString err = QString::fromUtf8(demo.readAllStandardError());
        QVERIFY2(demo.state() == QProcess::NotRunning && demo.exitStatus() == QProcess::NormalExit
                     && demo.exitCode() == 0,
                 qPrintable(err));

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
