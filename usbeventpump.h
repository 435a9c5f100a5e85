// UsbEventPump: lets the Qt event loop handle libusb's events. It watches the
// file descriptors that libusb polls (kept current through libusb's pollfd
// notifiers) and, where libusb needs it, its next timeout, and handles events
// without blocking when one is due. An asynchronous transfer then completes as
// soon as the device answers, with no call waiting for it.
#pragma once

#include <QObject>
#include <QTimer>

#include <libusb.h>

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

    // To be called when a transfer with a time-out has been submitted.
    void rearm();

private:
    static void LIBUSB_CALL onPollfdAdded(int fd, short events, void *self);
    static void LIBUSB_CALL onPollfdRemoved(int fd, void *self);
    void watch(int fd, short events);
    void unwatch(int fd);
    void handleEvents();

    libusb_context *context;
    std::map<int, std::vector<std::unique_ptr<QSocketNotifier>>> notifiers;
    // Notifiers of descriptors that libusb dropped while it was handling events,
    // which may be the one being delivered; deleted once libusb has returned.
    std::vector<std::unique_ptr<QSocketNotifier>> retired;
    bool handling = false;
    QTimer timeout;
};
