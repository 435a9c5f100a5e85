// A library preloaded into the real usbworkbench to drive its window from a
// script, for the launcher's test, the README's screenshot and the tests on a
// real kernel: the program itself stays unmodified. USBWB_AUTOPILOT holds the
// steps, separated by ';':
//   click TEXT            clicks the button that reads TEXT
//   pick NAME TEXT        makes current the entry of list box NAME that reads TEXT,
//                         or else the first one that contains TEXT
//   type TEXT             replaces the data field's text
//   wait MS               lets the event loop run for MS milliseconds
//   save FILE             writes the list boxes' entries and the log pane's lines to
//                         FILE, one "NAME TEXT" line each (NAME textBrowser for the
//                         log pane), replacing FILE at once when complete
//   await FILE            lets the event loop run until FILE exists, then runs the
//                         steps FILE holds, one a line, before the remaining ones;
//                         gives up after a minute
//   shot FILE             saves what the screen shows of the window as a PNG
//   log                   prints the log pane's lines on standard error, marked [autopilot]
//   quit                  closes the window, as its user would
// A step that cannot be done ends the program with exit status 3.
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFile>
#include <QMainWindow>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QStringList>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int kAwaitLimitMs = 60000;
constexpr int kAwaitPollMs = 20;

void next(QStringList steps);

QMainWindow *mainWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<QMainWindow *>(w))
            return window;
    }
    return nullptr;
}

void giveUp(const QString &why)
{
    fprintf(stderr, "[autopilot] %s\n", qPrintable(why));
    QCoreApplication::exit(3);
}

// The log pane's lines; none when the window has no pane.
QStringList paneLines(QMainWindow *window)
{
    const auto *pane = window->findChild<QTextBrowser *>(QStringLiteral("textBrowser"));
    return pane ? pane->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
}

bool save(QMainWindow *window, const QString &file)
{
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QString text;
    for (const char *name : {"comboBox", "comboBox_2", "comboBox_3"}) {
        const auto *box = window->findChild<QComboBox *>(QLatin1String(name));
        for (int i = 0; box && i < box->count(); ++i)
            text += QLatin1String(name) + QLatin1Char(' ') + box->itemText(i) + QLatin1Char('\n');
    }
    for (const QString &line : paneLines(window))
        text += QStringLiteral("textBrowser ") + line + QLatin1Char('\n');
    out.write(text.toUtf8());
    return out.commit();
}

// Polls for the file, so that whoever writes it needs no way into the program.
void await(const QString &file, const QStringList &steps, const QDeadlineTimer &deadline)
{
    QFile in(file);
    if (in.exists()) {
        if (!in.open(QIODevice::ReadOnly)) {
            giveUp(QStringLiteral("cannot read %1").arg(file));
            return;
        }
        const QStringList more = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        next(more + steps);
        return;
    }
    if (deadline.hasExpired()) {
        giveUp(QStringLiteral("gave up waiting for %1").arg(file));
        return;
    }
    QTimer::singleShot(kAwaitPollMs, [file, steps, deadline] { await(file, steps, deadline); });
}

// Runs one step; false when the step cannot be done.
bool run(QMainWindow *window, const QString &step, int *delay)
{
    const QString verb = step.section(QLatin1Char(' '), 0, 0);
    const QString rest = step.section(QLatin1Char(' '), 1);
    if (verb == QLatin1String("click")) {
        for (QPushButton *button : window->findChildren<QPushButton *>()) {
            if (button->text() == rest) {
                button->click();
                return true;
            }
        }
        return false;
    }
    if (verb == QLatin1String("pick")) {
        auto *box = window->findChild<QComboBox *>(rest.section(QLatin1Char(' '), 0, 0));
        const QString needle = rest.section(QLatin1Char(' '), 1);
        if (!box || needle.isEmpty())
            return false;
        int found = box->findText(needle, Qt::MatchExactly);
        for (int i = 0; found < 0 && i < box->count(); ++i) {
            if (box->itemText(i).contains(needle))
                found = i;
        }
        if (found >= 0)
            box->setCurrentIndex(found);
        return found >= 0;
    }
    if (verb == QLatin1String("type")) {
        auto *field = window->findChild<QTextEdit *>(QStringLiteral("textEdit"));
        if (field)
            field->setPlainText(rest);
        return field != nullptr;
    }
    if (verb == QLatin1String("wait")) {
        *delay = rest.toInt();
        return true;
    }
    if (verb == QLatin1String("save")) {
        return save(window, rest);
    }
    if (verb == QLatin1String("shot")) {
        return window->screen()->grabWindow(window->winId()).save(rest, "PNG");
    }
    if (verb == QLatin1String("log")) {
        for (const QString &line : paneLines(window))
            fprintf(stderr, "[autopilot] log pane: %s\n", qPrintable(line));
        return true;
    }
    if (verb == QLatin1String("quit")) {
        window->close();
        return true;
    }
    return false;
}

void next(QStringList steps)
{
    if (steps.isEmpty())
        return;
    QMainWindow *window = mainWindow();
    const QString step = steps.takeFirst().trimmed();
    fprintf(stderr, "[autopilot] %s\n", qPrintable(step));
    if (step.startsWith(QLatin1String("await "))) {
        await(step.section(QLatin1Char(' '), 1), steps, QDeadlineTimer(kAwaitLimitMs));
        return;
    }
    int delay = 0;
    if (!window || !run(window, step, &delay)) {
        giveUp(QStringLiteral("cannot do \"%1\"").arg(step));
        return;
    }
    QTimer::singleShot(delay, [steps] { next(steps); });
}

void start()
{
    const QStringList steps = qEnvironmentVariable("USBWB_AUTOPILOT").split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // The first turn of the event loop: the window is shown by then.
    QTimer::singleShot(0, [steps] { next(steps); });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(start)
