// The window as a keyboard and screen-reader user meets it. Names, roles and
// the focused control are read through Qt's accessibility interface, which is
// what the AT-SPI bridge hands to a screen reader; keys are real key events
// sent to the window, as the keyboard sends them.
#include "console.h"
#include "demodevices.h"
#include "testmain.h"
#include "watchdog.h"
#include "workbench.h"

#include <QAccessible>
#include <QComboBox>
#include <QKeySequence>
#include <QTextEdit>

#include <algorithm>
#include <iterator>

using namespace testsupport;

namespace {

// A control as a screen reader announces it: its role, its name, and the
// caption that labels it (AT-SPI's "labelled-by").
struct Announced {
    QString objectName;
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    QString label;
    bool focused = false;
};

Announced announce(QAccessibleInterface *iface)
{
    Announced a;
    if (!iface)
        return a;
    a.objectName = iface->object() ? iface->object()->objectName() : QString();
    a.role = iface->role();
    a.name = iface->text(QAccessible::Name);
    const auto labels = iface->relations(QAccessible::Label);
    if (!labels.isEmpty())
        a.label = labels.first().first->text(QAccessible::Name);
    a.focused = iface->state().focused;
    return a;
}

// What the window's accessibility interface reports as its focused control.
Announced focused(MainWindow &w)
{
    return announce(QAccessible::queryAccessibleInterface(&w)->focusChild());
}

struct Control {
    const char *objectName;
    QAccessible::Role role;
    const char *name; // while the lists are empty
    const char *label;
};

// Every control in the order Tab visits them, the order in which the form
// creates them. A list box with a current entry is named by that entry (Qt's
// rule on Linux); its caption reaches the screen reader as its label.
const Control kControls[] = {
    {"comboBox", QAccessible::ComboBox, "Device List:", "Device List:"},
    {"textBrowser", QAccessible::StaticText, "Log", ""},
    {"pushButton", QAccessible::Button, "Refresh", ""},
    {"pushButton_4", QAccessible::Button, "Send ViaBulkTrans", ""},
    {"pushButton_2", QAccessible::Button, "Send ViaControlTrans", ""},
    {"pushButton_3", QAccessible::Button, "send ViaAsyncTrans", ""},
    {"comboBox_3", QAccessible::ComboBox, "EndPoint List:", "EndPoint List:"},
    {"pushButton_8", QAccessible::Button, "Check", ""},
    {"textEdit", QAccessible::EditableText, "Data to send", ""},
    {"pushButton_7", QAccessible::Button, "Close", ""},
    {"pushButton_6", QAccessible::Button, "Open", ""},
    {"comboBox_2", QAccessible::ComboBox, "Interface List:", "Interface List:"},
    {"pushButton_5", QAccessible::Button, "Clear", ""},
};
constexpr int kControlCount = int(std::size(kControls));

QString describe(const Announced &a)
{
    return QStringLiteral("%1 (role %2) \"%3\" labelled \"%4\"%5")
        .arg(a.objectName)
        .arg(int(a.role))
        .arg(a.name, a.label, a.focused ? QStringLiteral(", focused") : QString());
}

// The demo's devices, as the demo launcher gives them to the program.
void addDemoDevices(usbemu::Testbed &testbed)
{
    for (const demo::DemoDevice &d : demo::demoDevices())
        d.behave(testbed.addDevice(d.descriptors, d.options));
}

// The window shown and active, with the keyboard focus where it lands at start.
bool activate(MainWindow &w)
{
    QApplication::setActiveWindow(&w);
    return QTest::qWaitForWindowActive(&w);
}

// Space on a button clicks it: the key has a click's bound.
void press(MainWindow &w, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const StepBound bound(QStringLiteral("the key %1 on \"%2\"")
                              .arg(QKeySequence(QKeyCombination(modifiers, key)).toString(), focused(w).name),
                          kClickBound);
    QTest::keyClick(w.windowHandle(), key, modifiers);
}

// Tab until the focused control is announced by this name or caption, as a
// user listening to a screen reader does; false when a whole round finds none.
bool tabTo(MainWindow &w, const QString &name)
{
    for (int i = 0; i <= kControlCount; ++i) {
        const Announced a = focused(w);
        if (a.name == name || a.label == name)
            return true;
        press(w, Qt::Key_Tab);
    }
    return false;
}

// Makes the focused list box's entry containing needle current with the arrow
// keys alone; false when no entry does.
bool arrowTo(MainWindow &w, const QString &needle)
{
    auto *box = qobject_cast<QComboBox *>(QApplication::focusWidget());
    if (!box)
        return false;
    press(w, Qt::Key_Home);
    for (int i = 0; i < box->count(); ++i) {
        if (box->currentText().contains(needle))
            return true;
        press(w, Qt::Key_Down);
    }
    return false;
}

} // namespace

class AccessibilityTest : public QObject
{
    Q_OBJECT

private slots:
    void everyControlIsNamed()
    {
        usbemu::Testbed testbed;
        Workbench bench;
        for (const Control &c : kControls) {
            QWidget *widget = bench.window().findChild<QWidget *>(QLatin1String(c.objectName));
            QVERIFY2(widget, c.objectName);
            const Announced a = announce(QAccessible::queryAccessibleInterface(widget));
            QVERIFY2(a.role == c.role && a.name == QLatin1String(c.name) && a.label == QLatin1String(c.label),
                     qPrintable(describe(a)));
        }
    }

    // Once a list has entries, its name is its current entry and its caption
    // still labels it.
    void aListWithEntriesKeepsItsCaption()
    {
        usbemu::Testbed testbed;
        addDemoDevices(testbed);
        Workbench bench;
        bench.click(QStringLiteral("Refresh"));
        QVERIFY(bench.pickDevice(0x1209, 0x0001));
        bench.click(QStringLiteral("Open"));
        bench.click(QStringLiteral("Check"));
        for (const char *which : {"devices", "interfaces", "endpoints"}) {
            QComboBox *box = bench.list(QLatin1String(which));
            QVERIFY(!box->currentText().isEmpty());
            const Announced a = announce(QAccessible::queryAccessibleInterface(box));
            const Control &c = *std::find_if(std::begin(kControls), std::end(kControls), [&](const Control &c) {
                return box->objectName() == QLatin1String(c.objectName);
            });
            QCOMPARE(a.role, QAccessible::ComboBox);
            QCOMPARE(a.name, box->currentText());
            QCOMPARE(a.label, QLatin1String(c.label));
        }
    }

    // From the first control, Tab visits every control once in the designed
    // order and comes back round; Shift+Tab walks the same way back.
    void tabReachesEveryControl()
    {
        usbemu::Testbed testbed;
        Workbench bench;
        MainWindow &w = bench.window();
        QVERIFY(activate(w));
        QCOMPARE(focused(w).objectName, QLatin1String(kControls[0].objectName));

        for (int i = 1; i <= kControlCount; ++i) {
            press(w, Qt::Key_Tab);
            const Announced a = focused(w);
            const Control &c = kControls[i % kControlCount];
            QVERIFY2(a.objectName == QLatin1String(c.objectName) && a.name == QLatin1String(c.name) && a.focused,
                     qPrintable(QStringLiteral("Tab %1 reached %2").arg(i).arg(describe(a))));
        }
        for (int i = kControlCount - 1; i >= 0; --i) {
            press(w, Qt::Key_Backtab, Qt::ShiftModifier);
            const Announced a = focused(w);
            const Control &c = kControls[i];
            QVERIFY2(a.objectName == QLatin1String(c.objectName) && a.focused,
                     qPrintable(QStringLiteral("Shift+Tab to %1 reached %2").arg(c.objectName).arg(describe(a))));
        }
        QCOMPARE(bench.window().findChild<QTextEdit *>(QStringLiteral("textEdit"))->toPlainText(), QString());
    }

    // Tab and Shift+Tab in the data field move on and leave what was typed as it was.
    void tabLeavesTheDataFieldAsItWas_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("next");
        QTest::newRow("Tab") << int(Qt::Key_Tab) << int(Qt::NoModifier) << QStringLiteral("Close");
        QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << QStringLiteral("Check");
    }

    void tabLeavesTheDataFieldAsItWas()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, next);
        usbemu::Testbed testbed;
        Workbench bench;
        MainWindow &w = bench.window();
        QVERIFY(activate(w));
        QVERIFY(tabTo(w, QStringLiteral("Data to send")));
        QTest::keyClick(w.windowHandle(), '7');
        press(w, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(focused(w).name, next);
        QCOMPARE(w.findChild<QTextEdit *>(QStringLiteral("textEdit"))->toPlainText(), QStringLiteral("7"));
    }

    // Refresh, pick the loopback device, Open, Check and a bulk send of one
    // byte, on the demo's devices, with nothing but the keyboard: Tab to each
    // control, Space on a button, the arrow keys in a list.
    void keyboardOnlySessionOnTheDemoDevices()
    {
        usbemu::Testbed testbed;
        addDemoDevices(testbed);
        usbemu::EmulatedDevice *loopback = nullptr;
        for (const auto &d : testbed.devices())
            if (d->descriptors().productId == 0x0001)
                loopback = d.get();
        QVERIFY(loopback);
        Workbench bench;
        MainWindow &w = bench.window();
        QVERIFY(activate(w));

        QVERIFY(tabTo(w, QStringLiteral("Refresh")));
        ConsoleCapture refresh;
        press(w, Qt::Key_Space);
        QStringList listed = refresh.stop();
        QCOMPARE(listed.takeLast(), QStringLiteral("list length is %1").arg(demo::demoDevices().size()));
        listed.sort();
        QStringList expected;
        for (const demo::DemoDevice &d : demo::demoDevices())
            expected << QStringLiteral("Vendor ID: 0x1209, Product ID: 0x%1").arg(d.descriptors.productId, 0, 16);
        expected.sort();
        QCOMPARE(listed, expected);

        QVERIFY(tabTo(w, QStringLiteral("Device List:")));
        QVERIFY(arrowTo(w, QStringLiteral("Product ID: 0x1")));
        QVERIFY(bench.current(QStringLiteral("devices")).endsWith(QLatin1String("Product ID: 0x1")));
        const int index = bench.current(QStringLiteral("devices")).section(QLatin1Char(':'), 0, 0).toInt();

        QVERIFY(tabTo(w, QStringLiteral("Open")));
        ConsoleCapture open;
        press(w, Qt::Key_Space);
        QCOMPARE(open.stop(), (QStringList{QStringLiteral("open deviceindex %1 success").arg(index),
                                           QStringLiteral("try to open device,index is %1").arg(index),
                                           QStringLiteral("接口总数: 1"), QStringLiteral("list length is 1")}));

        QVERIFY(tabTo(w, QStringLiteral("Check")));
        ConsoleCapture check;
        press(w, Qt::Key_Space);
        QCOMPARE(check.stop(), (QStringList{QStringLiteral("devivceIdx is %1,interfaceiIdx is 0").arg(index),
                                            QStringLiteral("list length is 2")}));

        // The endpoint list follows Check in Shift+Tab's direction.
        press(w, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focused(w).label, QStringLiteral("EndPoint List:"));
        QVERIFY(arrowTo(w, QStringLiteral("Endpoint 0x01 (OUT")));

        QVERIFY(tabTo(w, QStringLiteral("Data to send")));
        QTest::keyClick(w.windowHandle(), '7');
        QVERIFY(tabTo(w, QStringLiteral("Send ViaBulkTrans")));
        ConsoleCapture send;
        press(w, Qt::Key_Space);
        QCOMPARE(send.stop(), QStringList{QStringLiteral("Send endPoint 0x1 via BulkTransfer success.")});

        const std::vector<usbemu::Urb> sent = loopback->urbsTo(0x01);
        QCOMPARE(sent.size(), size_t(1));
        QCOMPARE(sent[0].data, usbemu::Bytes{7});
        QCOMPARE(bench.logMessages(), QStringList());
    }
};

USBWB_TEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
