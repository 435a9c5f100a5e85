// The demo launcher: the real, unmodified program started through it sees the
// demo's emulated devices, they answer it, and everything ends cleanly.
#include "demodevices.h"
#include "testmain.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

class DemoTest : public QObject
{
    Q_OBJECT

private slots:
    void programSeesTheDemoDevicesAndQuits()
    {
        QProcess demo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(USBWB_AUTOPILOT_LIBRARY));
        env.insert(QStringLiteral("USBWB_AUTOPILOT"),
                   QStringLiteral("click Refresh;pick comboBox Product ID: 0x1;click Open;"
                                  "click Send ViaControlTrans;quit"));
        // The sanitizer runtime would insist on being loaded ahead of the preloads.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
        demo.setProcessEnvironment(env);
        demo.start(QStringLiteral(USBWB_DEMO_LAUNCHER), {QStringLiteral(USBWB_PROGRAM)});
        QVERIFY(demo.waitForFinished(120000));
        const QString out = QString::fromUtf8(demo.readAllStandardOutput());
        const QString err = QString::fromUtf8(demo.readAllStandardError());
        QVERIFY2(demo.exitStatus() == QProcess::NormalExit && demo.exitCode() == 0, qPrintable(err));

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
};

USBWB_TEST_MAIN(DemoTest)
#include "tst_demo.moc"
