#include "usbeventpump.h"

#include <QSocketNotifier>
#include <QThread>

#include <poll.h>

UsbEventPump::UsbEventPump(libusb_context *context, QObject *parent)
    : QObject(parent)
    , context(context)
{
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, this, [this] { handleEvents(); });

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

void LIBUSB_CALL UsbEventPump::onPollfdAdded(int fd, short events, void *self)
{
    auto *pump = static_cast<UsbEventPump *>(self);
    if (QThread::currentThread() == pump->thread())
        pump->watch(fd, events);
    else
        QMetaObject::invokeMethod(pump, [pump, fd, events] { pump->watch(fd, events); }, Qt::QueuedConnection);
}

void LIBUSB_CALL UsbEventPump::onPollfdRemoved(int fd, void *self)
{
    auto *pump = static_cast<UsbEventPump *>(self);
    if (QThread::currentThread() == pump->thread())
        pump->unwatch(fd);
    else
        QMetaObject::invokeMethod(pump, [pump, fd] { pump->unwatch(fd); }, Qt::QueuedConnection);
}

void UsbEventPump::watch(int fd, short events)
{
    unwatch(fd);
    auto &forFd = notifiers[fd];
    // usbfs signals a reapable URB as writable.
    for (const auto &[flag, type] : {std::pair{POLLIN, QSocketNotifier::Read},
                                     std::pair{POLLOUT, QSocketNotifier::Write}}) {
        if (!(events & flag))
            continue;
        auto notifier = std::make_unique<QSocketNotifier>(fd, type);
        connect(notifier.get(), &QSocketNotifier::activated, this, [this] { handleEvents(); });
        forFd.push_back(std::move(notifier));
    }
}

void UsbEventPump::unwatch(int fd)
{
    const auto found = notifiers.find(fd);
    if (found == notifiers.end())
        return;
    for (auto &notifier : found->second) {
        notifier->setEnabled(false);
        if (handling)
            retired.push_back(std::move(notifier));
    }
    notifiers.erase(found);
}

void UsbEventPump::handleEvents()
{
    timeval now{0, 0};
    handling = true;
    libusb_handle_events_timeout_completed(context, &now, nullptr);
    handling = false;
    retired.clear();
    rearm();
}

void UsbEventPump::rearm()
{
    // Where libusb keeps its time-outs on a descriptor of its own, that one is watched.
    if (libusb_pollfds_handle_timeouts(context))
        return;
    timeval next{0, 0};
    if (libusb_get_next_timeout(context, &next) == 1)
        timeout.start(static_cast<int>(next.tv_sec * 1000 + (next.tv_usec + 999) / 1000));
    else
        timeout.stop();
}
