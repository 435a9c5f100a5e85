#include "usbhandler.h"

#include "log.h"

namespace {

const QString kInitFailed = QStringLiteral("Failed to initialize libusb.");

} // namespace

UsbHandler::UsbHandler(QObject *parent)
    : QObject(parent)
{
    libusb_context *created = nullptr;
    if (libusb_init(&created) < 0) {
        emit errorOccurred(kInitFailed);
        return;
    }
    context.reset(created);
}

UsbHandler::~UsbHandler() = default;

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
    context.reset(created);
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

    // The replaced map lives until this listing's signal has been delivered.
    std::unique_ptr<ListingMap> replaced = std::move(productList);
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
    text = QStringLiteral("Vendor ID: 0x") + QString::number(desc.idVendor, 16)
         + QStringLiteral(",Product ID: 0x") + QString::number(desc.idProduct, 16);
    LOG_DEBUG("Vendor ID: 0x%x, Product ID: 0x%x", unsigned(desc.idVendor),
              unsigned(desc.idProduct));
    return text;
}

bool UsbHandler::openDevice(int deviceIndex)
{
    if (deviceIndex < 0 || deviceIndex >= deviceCount) {
        emit errorOccurred(QStringLiteral("Invalid device index."));
        return false;
    }
    libusb_device_handle *opened = nullptr;
    if (libusb_open(deviceList.get()[deviceIndex], &opened) < 0) {
        emit errorOccurred(QStringLiteral("Failed to open USB device."));
        return false;
    }
    handle.reset(opened); // closes the handle it replaces
    LOG_DEBUG("open deviceindex %d success", deviceIndex);
    return true;
}

bool UsbHandler::closeDevice()
{
    if (handle) {
        handle.reset();
        LOG_DEBUG("设备关闭成功");
        return true;
    }
    LOG_DEBUG("无打开的设备");
    return false;
}
