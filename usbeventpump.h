// UsbEventPump: the one place where libusb's events are handled. A click or a
// close that needs a transfer to end waits for it here, for a bounded time
// (waitUntil), blocking in libusb. At all other times the Qt event loop
// watches the file descriptors that libusb polls (kept current through
// libusb's pollfd notifiers) and lets libusb handle what is ready without
// blocking, so that a transfer still pending when its click returned completes
// as soon as the device answers.
#pragma once

#include <QObject>

#include <libusb.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QSocketNotifier;

class UsbEventPump : public QObject
{
    Q_OBJECT

public:
    explicit UsbEventPump(libusb_context *context, QObject *parent = nullptr);
    ~UsbEventPump() override;

    // Handles libusb's events until done() holds or the limit has passed.
    void waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit);

private:
    static void LIBUSB_CALL onPollfdAdded(int fd, short events, void *self);
    static void LIBUSB_CALL onPollfdRemoved(int fd, void *self);
    void watch(int fd, short events);
    void unwatch(int fd);
    void handleReadyEvents();

    libusb_context *context;
    std::map<int, std::vector<std::unique_ptr<QSocketNotifier>>> notifiers;
    // Notifiers of descriptors that libusb dropped while it was handling events,
    // which may be the one being delivered; deleted once libusb has returned.
    std::vector<std::unique_ptr<QSocketNotifier>> retired;
    bool handling = false;
};
