// A library preloaded into the real usbworkbench to drive its window from a
// script, for the launcher's test and the README's screenshot: the program
// itself stays unmodified. USBWB_AUTOPILOT holds the steps, separated by ';':
//   click TEXT            clicks the button that reads TEXT
//   pick NAME SUBSTRING   makes current the entry of list box NAME that contains SUBSTRING
//   type TEXT             replaces the data field's text
//   wait MS               lets the event loop run for MS milliseconds
//   shot FILE             saves what the screen shows of the window as a PNG
//   log                   prints the log pane's lines on standard error, marked [autopilot]
//   quit                  closes the window, as its user would
#include <QApplication>
#include <QComboBox>
#include <QMainWindow>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>

namespace {

QMainWindow *mainWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<QMainWindow *>(w))
            return window;
    }
    return nullptr;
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
        for (int i = 0; box && i < box->count(); ++i) {
            if (box->itemText(i).contains(needle)) {
                box->setCurrentIndex(i);
                return true;
            }
        }
        return false;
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
    if (verb == QLatin1String("shot")) {
        return window->screen()->grabWindow(window->winId()).save(rest, "PNG");
    }
    if (verb == QLatin1String("log")) {
        auto *pane = window->findChild<QTextBrowser *>(QStringLiteral("textBrowser"));
        if (!pane)
            return false;
        const QString text = pane->toPlainText();
        for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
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
    int delay = 0;
    fprintf(stderr, "[autopilot] %s\n", qPrintable(step));
    if (!window || !run(window, step, &delay)) {
        fprintf(stderr, "[autopilot] cannot do \"%s\"\n", qPrintable(step));
        QCoreApplication::exit(3);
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
