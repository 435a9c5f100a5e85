/*
 * Collects Qt's log messages in a process-wide list while a QtMessages lives. The constructor
 * empties the list and installs the handler; the destructor puts the former one back, so nested
 * instances must end in reverse order.
 */
#include "qtmessages.h"

#include <mutex>

namespace testsupport {

namespace {

std::mutex mutex;
QList<QtMessages::Message> recorded;

void record(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // The offscreen platform says this on every show(); it is not ours.
    if (text.contains(QLatin1String("propagateSizeHints")))
        return;
    // Qt calls the handler on the thread that logs, hence the lock. Messages are not passed on to
    // the previous handler.
    std::lock_guard<std::mutex> lock(mutex);
    recorded.append({type, text});
}

} // namespace

QtMessages::QtMessages()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        recorded.clear();
    }
    previous = qInstallMessageHandler(record);
}

QtMessages::~QtMessages()
{
    qInstallMessageHandler(previous);
}

QList<QtMessages::Message> QtMessages::all() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return recorded;
}

QStringList QtMessages::debug() const
{
    QStringList out;
    for (const Message &m : all()) {
        if (m.type == QtDebugMsg)
            out.append(m.text);
    }
    return out;
}

} // namespace testsupport
