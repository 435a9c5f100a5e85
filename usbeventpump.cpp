/*
 * Drives libusb's event handling from a Qt event loop. The descriptors libusb polls get socket
 * notifiers, and one that fires lets libusb process what is ready, which runs the transfer
 * callbacks. waitUntil() pumps the same events in a blocking loop. The context must outlive the
 * pump, whose destructor still calls into it.
 */
#include "usbeventpump.h"

#include <QSocketNotifier>
#include <QThread>

#include <poll.h>

// No timer of its own: libusb keeps its time-outs on a timerfd it polls (libusb_pollfds_handle_timeouts() is 1).
UsbEventPump::UsbEventPump(libusb_context *context, QObject *parent)
    : QObject(parent)
    , context(context)
{
    // Registered before the list is read, so that a descriptor added in between is not missed; one
    // reported twice just has its notifiers replaced by watch().
    libusb_set_pollfd_notifiers(context, onPollfdAdded, onPollfdRemoved, this);
    if (const libusb_pollfd **fds = libusb_get_pollfds(context)) {
        for (const libusb_pollfd **fd = fds; *fd; ++fd)
            watch((*fd)->fd, (*fd)->events);
        libusb_free_pollfds(fds);
    }
}

UsbEventPump::~UsbEventPump()
{
    libusb_set_pollfd_notifiers(context, nullptr, nullptr, nullptr);
}

// Returns nothing on expiry, so a caller has to check its condition again.
void UsbEventPump::waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        // With 1500 ms left this is 1 s and 500000 µs. libusb may return sooner, after handling an
        // event, hence the loop.
        timeval tv{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
        libusb_handle_events_timeout_completed(context, &tv, nullptr);
    }
}

void LIBUSB_CALL UsbEventPump::onPollfdAdded(int fd, short events, void *self)
{
    auto *pump = static_cast<UsbEventPump *>(self);
    // Socket notifiers belong to the pump's thread, so calls from other threads are queued to it.
    if (QThread::currentThread() == pump->thread())
        pump->watch(fd, events);
    else
        QMetaObject::invokeMethod(
            pump, [pump, fd, events] { pump->watch(fd, events); }, Qt::QueuedConnection);
}

void LIBUSB_CALL UsbEventPump::onPollfdRemoved(int fd, void *self)
{
    auto *pump = static_cast<UsbEventPump *>(self);
    if (QThread::currentThread() == pump->thread())
        pump->unwatch(fd);
    else
        QMetaObject::invokeMethod(
            pump, [pump, fd] { pump->unwatch(fd); }, Qt::QueuedConnection);
}

void UsbEventPump::watch(int fd, short events)
{
    unwatch(fd);
    auto &forFd = notifiers[fd];
    // usbfs signals a reapable URB as writable.
    for (const auto &[flag, type] : {std::pair{POLLIN, QSocketNotifier::Read},
                                     std::pair{POLLOUT, QSocketNotifier::Write}}) {
        // POLLIN | POLLOUT gives two notifiers, as each watches a single direction.
        if (!(events & flag))
            continue;
        auto notifier = std::make_unique<QSocketNotifier>(fd, type);
        connect(notifier.get(), &QSocketNotifier::activated, this, [this] { handleReadyEvents(); });
        forFd.push_back(std::move(notifier));
    }
}

void UsbEventPump::unwatch(int fd)
{
    const auto found = notifiers.find(fd);
    if (found == notifiers.end())
        return;
    for (auto &notifier : found->second) {
        // Stops Qt from polling a descriptor that libusb no longer uses and may close.
        notifier->setEnabled(false);
        if (handling)
            retired.push_back(std::move(notifier));
    }
    notifiers.erase(found);
}

void UsbEventPump::handleReadyEvents()
{
    // A zero time-out handles what is ready without stalling the event loop.
    timeval now{0, 0};
    handling = true;
    libusb_handle_events_timeout_completed(context, &now, nullptr);
    handling = false;
    retired.clear();
}
