#include "usbhandler.h"

#include "log.h"
#include "usbeventpump.h"
#include "usertext.h"

#include <QDebug>

#include <algorithm>
#include <cstring>

namespace {

using namespace std::chrono_literals;

// Time-out of the synchronous transfers; libusb takes it in milliseconds, as
// an unsigned int.
constexpr std::chrono::milliseconds kTransferTimeout = 1000ms;
// How long an asynchronous transfer is waited for before the window gets
// control back: a device that answers within it shows its completion line
// before the click's own; the window is never held longer for one that does not.
constexpr std::chrono::milliseconds kAsyncWait = 100ms;
// How long closing waits for cancelled transfers to come back.
constexpr std::chrono::milliseconds kCancelWait = 1000ms;

// The messages below and in this file's log lines are frozen: scripts read them (docs/frozen-texts.md).
const QString kInitFailed = QStringLiteral("Failed to initialize libusb.");
const QString kNoHandle = QStringLiteral("No device handle.");
const QString kBadDeviceIndex = QStringLiteral("无效的设备索引");
const QString kNoConfig = QStringLiteral("获取配置描述符失败");

struct ConfigDeleter {
    void operator()(libusb_config_descriptor *c) const { libusb_free_config_descriptor(c); }
};
using ConfigPtr = std::unique_ptr<libusb_config_descriptor, ConfigDeleter>;

// The device's active configuration, read anew; null when libusb has none for it.
ConfigPtr activeConfig(libusb_device *device)
{
    libusb_config_descriptor *config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != 0)
        return nullptr;
    return ConfigPtr(config);
}

// How many entries an array that libusb hands back really holds: none when it
// is null, whatever its count says (libusb leaves a truncated alternate
// setting so, with its endpoint count and no endpoints).
template <typename T>
int entriesIn(const T *array, int count)
{
    return array ? std::max(count, 0) : 0;
}

} // namespace

UsbHandler::UsbHandler(QObject *parent)
    : QObject(parent)
{
    libusb_context *created = nullptr;
    if (libusb_init(&created) < 0) {
        emit errorOccurred(kInitFailed);
        return;
    }
    startContext(created);
}

UsbHandler::~UsbHandler()
{
    // No completion handler may run once this object is gone.
    closeHandle();
}

void UsbHandler::startContext(libusb_context *created)
{
    context.reset(created);
    events = std::make_unique<UsbEventPump>(created);
}

bool UsbHandler::initialize()
{
    // A second context would orphan the devices and handle of the first.
    if (context)
        return true;
    libusb_context *created = nullptr;
    if (libusb_init(&created) < 0) {
        emit errorOccurred(kInitFailed);
        return false;
    }
    startContext(created);
    return true;
}

void UsbHandler::listDevices()
{
    // libusb would take a null context as its implicit default one.
    if (!context) {
        emit errorOccurred(kInitFailed);
        return;
    }

    libusb_device **list = nullptr;
    deviceCount = libusb_get_device_list(context.get(), &list);
    deviceList.reset(deviceCount < 0 ? nullptr : list);
    if (deviceCount < 0) {
        emit errorOccurred(QStringLiteral("Failed to get USB device list."));
        return;
    }

    productList = std::make_unique<ListingMap>();
    for (ssize_t i = 0; i < deviceCount; ++i)
        productList->insert(static_cast<int>(i), printDeviceInfo(deviceList.get()[i]));
    emit productListUpdate(productList.get());
}

QString UsbHandler::printDeviceInfo(libusb_device *device)
{
    QString text;
    libusb_device_descriptor desc;
    if (libusb_get_device_descriptor(device, &desc) != 0) {
        LOG_ERROR("Failed to retrieve device descriptor.");
        return text;
    }
    text = deviceText(desc);
    LOG_DEBUG("Vendor ID: 0x%x, Product ID: 0x%x", unsigned(desc.idVendor),
              unsigned(desc.idProduct));
    return text;
}

libusb_device *UsbHandler::listedDevice(int deviceIndex) const
{
    // deviceCount is negative after a failed listing: then no index is valid.
    if (deviceIndex < 0 || deviceIndex >= deviceCount)
        return nullptr;
    return deviceList.get()[deviceIndex];
}

bool UsbHandler::openDevice(int deviceIndex)
{
    libusb_device *device = listedDevice(deviceIndex);
    if (!device) {
        emit errorOccurred(QStringLiteral("Invalid device index."));
        return false;
    }
    libusb_device_handle *opened = nullptr;
    if (libusb_open(device, &opened) < 0) {
        emit errorOccurred(QStringLiteral("Failed to open USB device."));
        return false;
    }
    closeHandle(); // the one this open replaces
    handle.reset(opened);
    LOG_DEBUG("open deviceindex %d success", deviceIndex);
    return true;
}

bool UsbHandler::closeDevice()
{
    if (handle) {
        closeHandle();
        LOG_DEBUG("设备关闭成功");
        return true;
    }
    LOG_DEBUG("无打开的设备");
    return false;
}

void UsbHandler::listInterfaces(int deviceIndex)
{
    libusb_device *device = listedDevice(deviceIndex);
    if (!device) {
        emit errorOccurred(kBadDeviceIndex);
        return;
    }
    ConfigPtr config = activeConfig(device);
    if (!config) {
        emit errorOccurred(kNoConfig);
        return;
    }
    // The interfaces listed: bNumInterfaces, unless libusb gave no array.
    const int interfaces = entriesIn(config->interface, config->bNumInterfaces);
    LOG_DEBUG("接口总数: %d", interfaces);

    interfaceList = std::make_unique<ListingMap>();
    for (int i = 0; i < interfaces; ++i) {
        const libusb_interface &interface = config->interface[i];
        QString tmp;
        const int settings = entriesIn(interface.altsetting, interface.num_altsetting);
        for (int j = 0; j < settings; ++j)
            tmp += interfaceText(i, interface.altsetting[j]);
        interfaceList->insert(i, tmp);
    }
    config.reset();
    emit interfaceListUpdate(interfaceList.get());
}

void UsbHandler::listInterfaceEndpoints(int deviceIndex, int interfaceNumber)
{
    LOG_DEBUG("devivceIdx is %d,interfaceiIdx is %d", deviceIndex, interfaceNumber);
    libusb_device *device = listedDevice(deviceIndex);
    if (!device) {
        qDebug() << "无效的设备索引";
        return;
    }
    ConfigPtr config = activeConfig(device);
    if (!config) {
        qDebug() << "获取配置描述符失败";
        return;
    }
    if (interfaceNumber < 0 || interfaceNumber >= entriesIn(config->interface, config->bNumInterfaces)) {
        qDebug() << "无效的接口编号";
        return;
    }
    const libusb_interface &interface = config->interface[interfaceNumber];
    const int settings = entriesIn(interface.altsetting, interface.num_altsetting);
    if (settings <= 0) {
        qDebug() << "接口无 altsetting";
        return;
    }

    // All alternate settings write into one map: a later setting's endpoint
    // replaces an earlier one's at the same position.
    endPointList = std::make_unique<ListingMap>();
    for (int j = 0; j < settings; ++j) {
        const libusb_interface_descriptor &alt = interface.altsetting[j];
        const int endpoints = entriesIn(alt.endpoint, alt.bNumEndpoints);
        for (int k = 0; k < endpoints; ++k)
            endPointList->insert(k, endpointText(alt.endpoint[k]));
    }
    config.reset();
    emit endPointListUpdate(endPointList.get());
}

bool UsbHandler::sendControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue,
                                     uint16_t wIndex, uint8_t *data, uint16_t length)
{
    if (!handle) {
        emit errorOccurred(kNoHandle);
        return false;
    }
    if (libusb_control_transfer(handle.get(), bmRequestType, bRequest, wValue, wIndex, data, length,
                                static_cast<unsigned int>(kTransferTimeout.count()))
        < 0) {
        emit errorOccurred(QStringLiteral("Control transfer failed."));
        return false;
    }
    return true;
}

bool UsbHandler::sendBulkTransfer(uint8_t endpoint, uint8_t *data, int length)
{
    if (!handle) {
        emit errorOccurred(kNoHandle);
        return false;
    }
    int actualLength = 0;
    if (libusb_bulk_transfer(handle.get(), endpoint, data, length, &actualLength,
                             static_cast<unsigned int>(kTransferTimeout.count()))
        < 0) {
        emit errorOccurred(QStringLiteral("Bulk transfer failed."));
        return false;
    }
    return true;
}

bool UsbHandler::sendAsyncTransfer(uint8_t endpoint, uint8_t *data, int length)
{
    if (!handle) {
        emit errorOccurred(kNoHandle);
        return false;
    }
    InFlight record{std::unique_ptr<libusb_transfer, TransferDeleter>(libusb_alloc_transfer(0)), nullptr};
    if (!record.transfer) {
        emit errorOccurred(QStringLiteral("Failed to allocate transfer."));
        return false;
    }

    // The same report for both directions, each written from its own place.
    const libusb_transfer_cb_fn inCompleted = [](libusb_transfer *done) {
        if (done->status != LIBUSB_TRANSFER_COMPLETED)
            LOG_ERROR("Async Transfer failed with status:0x%x", static_cast<unsigned>(done->status));
        else
            LOG_DEBUG("Async Transfer completed successfully.");
        transferEnded(done);
    };
    const libusb_transfer_cb_fn outCompleted = [](libusb_transfer *done) {
        if (done->status != LIBUSB_TRANSFER_COMPLETED)
            LOG_ERROR("Async Transfer failed with status:0x%x", static_cast<unsigned>(done->status));
        else
            LOG_DEBUG("Async Transfer completed successfully.");
        transferEnded(done);
    };

    // The transfer has a buffer of its own: the caller's may be gone long
    // before the device answers.
    record.buffer.reset(new uint8_t[std::max(length, 1)]());
    if (length > 0)
        memcpy(record.buffer.get(), data, static_cast<size_t>(length));
    libusb_transfer *transfer = record.transfer.get();
    libusb_fill_bulk_transfer(transfer, handle.get(), endpoint, record.buffer.get(), length,
                              (endpoint & LIBUSB_ENDPOINT_IN) ? inCompleted : outCompleted, this, 0);
    if (libusb_submit_transfer(transfer) < 0) {
        emit errorOccurred(QStringLiteral("Failed to submit async transfer."));
        return false; // the record ends here, and with it the transfer
    }
    inFlight.push_back(std::move(record));

    // Wait a bounded time; a transfer still pending then completes later, from
    // the event loop, and reports on its own. Its completion handler ends its
    // record; no other transfer is made meanwhile, so its address cannot come
    // back as another's.
    events->waitUntil([this, transfer] { return !isInFlight(transfer); }, kAsyncWait);
    return true;
}

bool UsbHandler::isInFlight(const libusb_transfer *transfer) const
{
    return std::any_of(inFlight.begin(), inFlight.end(),
                       [transfer](const InFlight &f) { return f.transfer.get() == transfer; });
}

void UsbHandler::transferEnded(libusb_transfer *transfer)
{
    auto *self = static_cast<UsbHandler *>(transfer->user_data);
    auto &all = self->inFlight;
    all.erase(std::remove_if(all.begin(), all.end(),
                             [transfer](const InFlight &f) { return f.transfer.get() == transfer; }),
              all.end());
}

void UsbHandler::closeHandle()
{
    if (!handle)
        return;
    if (!inFlight.empty()) {
        for (const InFlight &f : inFlight)
            libusb_cancel_transfer(f.transfer.get());
        events->waitUntil([this] { return inFlight.empty(); }, kCancelWait);
    }
    handle.reset();
    // Closing dropped whatever still had not come back: it can never complete now.
    inFlight.clear();
}
