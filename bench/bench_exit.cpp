// From the window's close to the end of the program's process: the real
// usbworkbench, driven by the autopilot (demo/autopilot.cpp) as a user would
// drive it, on the loopback device; the time runs from the autopilot's "quit"
// step, which closes the window, to the moment the process has ended. On the
// emulator the device is this process's, as in the demo; on the real kernel
// it is the loopback gadget. Its floor: a window with the program's form and a
// libusb context and nothing else (startup_form), closed at once, in turn with it.
#include "child.h"
#include "rig.h"

#include <QStringList>

using namespace bench;

namespace {

constexpr int kRuns = 7;
// What closing may take beyond the form's.
constexpr std::chrono::milliseconds kBeyond{50};

const QString kDevice = QStringLiteral("pick comboBox Vendor ID: 0x%1,Product ID: 0x%2")
                            .arg(kVendorId, 0, 16)
                            .arg(kProductId, 0, 16);

struct Sequence {
    QStringList steps; // before the quit
    std::vector<std::string> argv{USBWB_PROGRAM};
};

// Every button, the loopback's data read back, and nothing left in flight.
QStringList everyButton()
{
    return {QStringLiteral("click Refresh"), kDevice, QStringLiteral("click Open"), QStringLiteral("click Check"),
            QStringLiteral("pick comboBox_3 (OUT, Bulk)"), QStringLiteral("type 7"),
            QStringLiteral("click Send ViaControlTrans"), QStringLiteral("click Send ViaBulkTrans"),
            QStringLiteral("click send ViaAsyncTrans"), QStringLiteral("pick comboBox_3 (IN, Bulk)"),
            QStringLiteral("type 1"), QStringLiteral("click Send ViaBulkTrans"), QStringLiteral("click Send ViaBulkTrans"),
            QStringLiteral("click Clear")};
}

// Milliseconds from the window's close to the process's end; < 0 on failure.
double exitMs(const Sequence &sequence, const std::vector<std::string> &environment)
{
    std::vector<std::string> env = environment;
    env.push_back(("USBWB_AUTOPILOT=" + (sequence.steps + QStringList{QStringLiteral("quit")}).join(QLatin1Char(';')))
                      .toStdString());
    Child program(sequence.argv, env, Child::Report::OnStandardError);
    const Clock::time_point closed = program.awaitLine("[autopilot] quit");
    if (!program.finish() || closed == Clock::time_point()) {
        Report::say(QStringLiteral("bench_exit: the program did not get through: %1").arg(QString::fromStdString(program.report())));
        return -1;
    }
    return milliseconds(program.ended() - closed);
}

bool run(Report &report)
{
    std::unique_ptr<usbemu::Testbed> testbed;
    std::vector<std::string> env;
    std::string preload = USBWB_AUTOPILOT_LIBRARY;
    if (column() == Column::Emulator) {
        testbed = std::make_unique<usbemu::Testbed>(usbemu::Testbed::Clients::InOtherProcesses);
        testbed->addDevice(loopbackDevice()).setLoopback(0x02, 0x81);
        env.push_back("UMOCKDEV_DIR=" + testbed->rootDir());
        preload += ":" + qEnvironmentVariable("LD_PRELOAD").toStdString();
    }
    env.push_back("LD_PRELOAD=" + preload);

    // The program after every button, the device left open; the form at once.
    const Sequence program{everyButton()};
    const Sequence form{{}, {besideSelf("startup_form"), "--stay"}};
    std::vector<double> programMs, formMs;
    for (int run = 0; run < kRuns; ++run) {
        // In turn, so that both see the same machine.
        programMs.push_back(exitMs(program, env));
        formMs.push_back(exitMs(form, env));
        if (programMs.back() < 0 || formMs.back() < 0)
            return false;
    }
    const Summary ms = summarize(programMs);
    const double floor = summarize(formMs).median;
    report.add(Row{QStringLiteral("exit"),
                   QStringLiteral("Window closed to process exit, after every button, against the same form + libusb_init closed at once (ms)"),
                   ms, 1, QString::number(floor, 'f', 1), QStringLiteral("≤ %1 beyond").arg(kBeyond.count()),
                   ms.median <= floor + milliseconds(kBeyond)});
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    return benchMain(argc, argv, run);
}
