// UsbHandler: the program's one gateway to libusb. It owns the context, the
// device list of the latest listing, the open handle, the asynchronous
// transfers in flight and the listing maps, and reports to the window through
// its signals only.
//
// Where failures go, as each operation below says: the log pane, through
// errorOccurred with a fixed message (at most one per call); the console log;
// or, for the endpoint listing only, Qt's debug output. An operation returning
// bool returns true when it has done what it says, except sendAsyncTransfer,
// whose true means submitted.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include <libusb.h>

#include <cstdint>
#include <memory>
#include <sys/types.h>
#include <vector>

class UsbEventPump;

class UsbHandler : public QObject
{
    Q_OBJECT

public:
    // Creates the libusb context; when that fails, emits "Failed to initialize
    // libusb." (before anyone could connect to it), and listDevices refuses
    // until initialize() has made one.
    explicit UsbHandler(QObject *parent = nullptr);
    // Closes the open handle as closeDevice does, without its console line.
    ~UsbHandler() override;

    // true: a context exists, made now or before. Failure: errorOccurred.
    bool initialize();
    // Emits productListUpdate with one entry per device, writing a console line
    // for each. Failure: errorOccurred ("Failed to initialize libusb." without
    // a context, "Failed to get USB device list."), and no index is valid
    // until a later listing succeeds.
    void listDevices();
    // true: the listed device at this index is open, and the handle open
    // before, if any, closed. Failure: errorOccurred ("Invalid device index.",
    // "Failed to open USB device."), and the handle open before stays open.
    bool openDevice(int deviceIndex);
    // true: libusb carried out the request (an IN data stage may be shorter
    // than length). Failure: errorOccurred ("No device handle.", "Control
    // transfer failed.").
    bool sendControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                             uint16_t wIndex, uint8_t *data, uint16_t length);
    // true: the transfer completed within its 1 s time-out. Failure:
    // errorOccurred ("No device handle.", "Bulk transfer failed.").
    bool sendBulkTransfer(uint8_t endpoint, uint8_t *data, int length);
    // true: submitted. The transfer works on a copy of data, so the caller's
    // buffer may go as soon as this returns. Waits at most 100 ms for the transfer
    // to end; its outcome goes to the console only, from the IN or the OUT
    // completion handler, during that wait or later from the event loop, and
    // what an IN transfer received is not shown. Failure: errorOccurred ("No
    // device handle.", "Failed to allocate transfer.", "Failed to submit async
    // transfer.").
    bool sendAsyncTransfer(uint8_t endpoint, uint8_t *data, int length);
    // Emits interfaceListUpdate with the interfaces of the device's active
    // configuration; needs no open device. Writes the count on the console.
    // Failure: errorOccurred ("无效的设备索引", "获取配置描述符失败").
    void listInterfaces(int deviceIndex);
    // true: a handle was open and is closed now, after its transfers in flight
    // were cancelled and waited for (at most 1 s). Reports on the console
    // only, false included: nothing was open.
    bool closeDevice();
    // Emits endPointListUpdate with the endpoints of every alternate setting
    // of the interface; needs no open device. Writes the indexes on the
    // console. Failure: Qt debug output only ("无效的设备索引", "获取配置描述符失败",
    // "无效的接口编号", "接口无 altsetting"), nothing in the window.
    void listInterfaceEndpoints(int deviceIndex, int interfaceNumber);

signals:
    void errorOccurred(const QString &errorMessage);
    // A listing map is valid only while its signal is being delivered.
    void productListUpdate(QMap<int, QString> *_productList);
    void interfaceListUpdate(QMap<int, QString> *_interfaceList);
    void endPointListUpdate(QMap<int, QString> *_endPointList);

private:
    // The device list's text for a device, with its console line; an empty
    // text, and a console error line, when its descriptor cannot be read.
    QString printDeviceInfo(libusb_device *device);
    void startContext(libusb_context *created);
    // The device of the latest listing at this index; null when none is there.
    libusb_device *listedDevice(int deviceIndex) const;
    // Cancels the asynchronous transfers still in flight, waits (boundedly) for
    // their completion handlers, then closes the handle.
    void closeHandle();
    bool isInFlight(const libusb_transfer *transfer) const;
    // Ends the record of a transfer whose completion handler runs.
    static void transferEnded(libusb_transfer *transfer);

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
    struct TransferDeleter {
        void operator()(libusb_transfer *t) const { libusb_free_transfer(t); }
    };
    // An asynchronous transfer in flight with the buffer that libusb reads or
    // fills: ending the record frees both, whichever way the transfer ended.
    struct InFlight {
        std::unique_ptr<libusb_transfer, TransferDeleter> transfer;
        std::unique_ptr<uint8_t[]> buffer;
    };
    using ListingMap = QMap<int, QString>;

    // Declared in this order so that destruction, after closeHandle() has ended
    // every transfer, closes the handle (while the pump still watches its
    // descriptor), frees the device list, stops the event pump, then ends the
    // context.
    std::unique_ptr<libusb_context, ContextDeleter> context;
    std::unique_ptr<UsbEventPump> events;
    std::unique_ptr<libusb_device *, DeviceListDeleter> deviceList;
    ssize_t deviceCount = 0;
    std::unique_ptr<libusb_device_handle, HandleDeleter> handle;
    // The transfers submitted whose completion handlers have not run yet.
    std::vector<InFlight> inFlight;
    std::unique_ptr<ListingMap> productList;
    std::unique_ptr<ListingMap> interfaceList;
    std::unique_ptr<ListingMap> endPointList;
};
