#include "watchdog.h"

#include <QByteArray>
#include <QFileInfo>
#include <QTest>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

struct Armed {
    QByteArray line; // what to print when it fails, made on the test's thread
    QByteArray step;
    Clock::time_point deadline;
};

class Watchdog
{
public:
    static Watchdog &instance()
    {
        static Watchdog watchdog;
        return watchdog;
    }

    int arm(QByteArray line, QByteArray step, Clock::time_point deadline)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!thread.joinable())
            thread = std::thread([this] { run(); });
        const int id = nextId++;
        armed.emplace(id, Armed{std::move(line), std::move(step), deadline});
        wake.notify_all();
        return id;
    }

    void disarm(int id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        armed.erase(id);
    }

    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
    }

private:
    Watchdog() = default;

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            if (armed.empty()) {
                wake.wait(lock);
                continue;
            }
            auto first = armed.begin();
            for (auto it = armed.begin(); it != armed.end(); ++it) {
                if (it->second.deadline < first->second.deadline)
                    first = it;
            }
            const Clock::time_point deadline = first->second.deadline;
            wake.wait_until(lock, deadline);
            if (stopping)
                return;
            for (const auto &[id, step] : armed) {
                if (step.deadline > Clock::now())
                    continue;
                // The test's thread is held: nothing it would print can come.
                QByteArray text = step.line;
                for (const auto &[otherId, other] : armed) {
                    if (otherId != id)
                        text += "   during " + other.step + "\n";
                }
                ssize_t written = write(STDERR_FILENO, text.constData(), static_cast<size_t>(text.size()));
                (void)written;
                _exit(3);
            }
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::map<int, Armed> armed;
    int nextId = 0;
    bool stopping = false;
    std::thread thread;
};

// The test binary's name, as ctest names the test.
const QString &binaryName()
{
    static const QString name = QFileInfo(QString::fromLocal8Bit(QTest::currentAppName())).fileName();
    return name;
}

} // namespace

std::chrono::milliseconds scaledBound(std::chrono::milliseconds onAnyMachine)
{
    // valgrind preloads its own libraries into the program it runs (its
    // header, which would tell directly, is there only where valgrind is).
    static const bool underValgrind = qgetenv("LD_PRELOAD").contains("vgpreload");
    return underValgrind ? onAnyMachine * 10 : onAnyMachine;
}

StepBound::StepBound(const QString &step, std::chrono::milliseconds bound)
{
    const std::chrono::milliseconds scaled = scaledBound(bound);
    const char *function = QTest::currentTestFunction();
    const char *row = QTest::currentDataTag();
    const QByteArray line = QStringLiteral("FAIL!  : %1: %2(%3) %4 did not end within %5 s: the test's thread is held\n")
                                .arg(binaryName(),
                                     QString::fromUtf8(function ? function : "(no test function)"),
                                     QString::fromUtf8(row ? row : ""), step)
                                .arg(double(scaled.count()) / 1000)
                                .toUtf8();
    id = Watchdog::instance().arm(line, step.toUtf8(), Clock::now() + scaled);
}

StepBound::~StepBound()
{
    Watchdog::instance().disarm(id);
}

} // namespace testsupport
