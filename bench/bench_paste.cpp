// How long the window takes to answer a keystroke in the data field after a
// long text was pasted into it: from the key's press to the repainted window,
// against the same keystroke in the field holding one character, measured in
// the same round. The window needs no device for it.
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

// Pastes a text of this many characters into the empty field (as Ctrl+V
// does), then times one more keystroke, with the repaint it causes.
double keystrokeAfterPasteMs(int length)
{
    usbemu::Testbed testbed;
    testsupport::Workbench window;
    auto *field = window.window().findChild<QTextEdit *>(QStringLiteral("textEdit"));
    window.window().show();
    if (!QTest::qWaitForWindowExposed(&window.window()))
        Report::say(QStringLiteral("bench_paste: the window was never exposed"));
    field->setFocus();
    QGuiApplication::clipboard()->setText(QString(length, QLatin1Char('7')));
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    QCoreApplication::processEvents();
    const Clock::time_point start = Clock::now();
    QTest::keyClick(field, Qt::Key_1);
    QCoreApplication::processEvents();
    return milliseconds(Clock::now() - start);
}

bool run(Report &report)
{
    for (int length : kLengths) {
        std::vector<double> pasted(kRounds), floor(kRounds);
        for (int round = 0; round < kRounds; ++round) {
            floor[round] = keystrokeAfterPasteMs(1);
            pasted[round] = keystrokeAfterPasteMs(length);
        }
        const Summary value = summarize(pasted);
        report.add(Row{QStringLiteral("paste-%1").arg(length),
                       QStringLiteral("Keystroke in the data field after a paste of %L1 characters, against one after a paste of 1 (ms)")
                           .arg(length),
                       value, 1, QString::number(summarize(floor).median, 'f', 1),
                       QStringLiteral("≤ %1, every round").arg(kTargetMs), value.max <= kTargetMs});
    }
    QGuiApplication::clipboard()->clear();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    return benchMain(argc, argv, run);
}
