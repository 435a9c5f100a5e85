// UsbHandler: the program's one gateway to libusb. It owns the context, the
// device list of the latest listing, the open handle and the listing maps, and
// reports to the window through its signals only.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include <libusb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <sys/types.h>

class UsbEventPump;

class UsbHandler : public QObject
{
    Q_OBJECT

public:
    explicit UsbHandler(QObject *parent = nullptr);
    ~UsbHandler() override;

    bool initialize();
    void listDevices();
    bool openDevice(int deviceIndex);
    bool sendControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                             uint16_t wIndex, uint8_t *data, uint16_t length);
    bool sendBulkTransfer(uint8_t endpoint, uint8_t *data, int length);
    bool sendAsyncTransfer(uint8_t endpoint, uint8_t *data, int length);
    void listInterfaces(int deviceIndex);
    bool closeDevice();
    void listInterfaceEndpoints(int deviceIndex, int interfaceNumber);

signals:
    void errorOccurred(const QString &errorMessage);
    void productListUpdate(QMap<int, QString> *_productList);
    void interfaceListUpdate(QMap<int, QString> *_interfaceList);
    void endPointListUpdate(QMap<int, QString> *_endPointList);

private:
    QString printDeviceInfo(libusb_device *device);
    void startContext(libusb_context *created);
    // Cancels the asynchronous transfers still in flight, waits (boundedly) for
    // their completion handlers, then closes the handle.
    void closeHandle();
    void handleEventsUntil(const std::function<bool()> &done, std::chrono::milliseconds limit);
    static void forgetTransfer(libusb_transfer *transfer);


    struct ContextDeleter {
        void operator()(libusb_context *c) const { libusb_exit(c); }
    };
    struct DeviceListDeleter {
        // Releases the list's reference on every device; an open handle keeps its own.
        void operator()(libusb_device **list) const { libusb_free_device_list(list, 1); }
    };
    struct HandleDeleter {
        void operator()(libusb_device_handle *h) const { libusb_close(h); }
    };
    using ListingMap = QMap<int, QString>;

    // Declared in this order so that destruction closes the handle, then frees
    // the device list, then ends the context.
    std::unique_ptr<libusb_context, ContextDeleter> context;
    std::unique_ptr<UsbEventPump> events;
    std::unique_ptr<libusb_device *, DeviceListDeleter> deviceList;
    ssize_t deviceCount = 0;
    std::unique_ptr<libusb_device_handle, HandleDeleter> handle;
    std::unique_ptr<ListingMap> productList;
    std::unique_ptr<ListingMap> interfaceList;
    std::unique_ptr<ListingMap> endPointList;
    // The asynchronous transfers submitted whose completion handlers have not
    // run yet, each with the buffer libusb reads or fills.
    std::map<libusb_transfer *, std::unique_ptr<uint8_t[]>> inFlight;
};
