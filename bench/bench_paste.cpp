// How long the window takes to answer the paste of a long text into the data
// field (Ctrl+V), and the keystroke after it: each from the key's press to the
// repainted window, against the same keystrokes with a text of one character,
// measured in the same round. The window needs no device for it.
#include "rig.h"

#include "workbench.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>
#include <QTextEdit>

#include <algorithm>

using namespace bench;

namespace {

constexpr int kRounds = 5;
constexpr double kTargetMs = 100;
// The longest paste the data field keeps whole, and one far beyond it.
constexpr int kLengths[] = {100000, 1000000};

struct Keystrokes {
    double paste = 0; // Ctrl+V
    double after = 0; // the keystroke after it
};

// Pastes a text of this many characters into the empty field with Ctrl+V,
// then types one more character: each keystroke timed with the repaint it causes.
Keystrokes keystrokesOfPaste(int length)
{
    usbemu::Testbed testbed;
    testsupport::Workbench window;
    auto *field = window.window().findChild<QTextEdit *>(QStringLiteral("textEdit"));
    window.window().show();
    if (!QTest::qWaitForWindowExposed(&window.window()))
        Report::say(QStringLiteral("bench_paste: the window was never exposed"));
    field->setFocus();
    QGuiApplication::clipboard()->setText(QString(length, QLatin1Char('7')));
    const auto timed = [field](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        const Clock::time_point start = Clock::now();
        QTest::keyClick(field, key, modifiers);
        QCoreApplication::processEvents();
        return milliseconds(Clock::now() - start);
    };
    Keystrokes k;
    k.paste = timed(Qt::Key_V, Qt::ControlModifier);
    k.after = timed(Qt::Key_1, Qt::NoModifier);
    return k;
}

bool run(Report &report)
{
    for (int length : kLengths) {
        std::vector<double> paste(kRounds), after(kRounds), pasteFloor(kRounds), afterFloor(kRounds);
        for (int round = 0; round < kRounds; ++round) {
            const Keystrokes floor = keystrokesOfPaste(1);
            pasteFloor[round] = floor.paste;
            afterFloor[round] = floor.after;
            const Keystrokes k = keystrokesOfPaste(length);
            paste[round] = k.paste;
            after[round] = k.after;
        }
        const Summary pasted = summarize(paste);
        report.add(Row{QStringLiteral("paste-%1").arg(length),
                       QStringLiteral("Paste (Ctrl+V) of %L1 characters into the data field, against a paste of 1 (ms)").arg(length),
                       pasted, 1, QString::number(summarize(pasteFloor).median, 'f', 1),
                       QStringLiteral("≤ %1, every round").arg(kTargetMs), pasted.max <= kTargetMs});
        const Summary typed = summarize(after);
        report.add(Row{QStringLiteral("keystroke-after-paste-%1").arg(length),
                       QStringLiteral("Keystroke in the data field after a paste of %L1 characters, against one after a paste of 1 (ms)")
                           .arg(length),
                       typed, 1, QString::number(summarize(afterFloor).median, 'f', 1),
                       QStringLiteral("≤ %1, every round").arg(kTargetMs), typed.max <= kTargetMs});
    }
    QGuiApplication::clipboard()->clear();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    return benchMain(argc, argv, run);
}
