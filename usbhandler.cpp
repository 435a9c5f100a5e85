#include "usbhandler.h"

#include "log.h"

#include <QDebug>

namespace {

const QString kInitFailed = QStringLiteral("Failed to initialize libusb.");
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

QString interfaceText(int position, const libusb_interface_descriptor &alt)
{
    return QStringLiteral("Interface #[%1]: %2, Class: %3, SubClass: %4, Protocol: %5")
        .arg(position)
        .arg(alt.bInterfaceNumber)
        .arg(alt.bInterfaceClass)
        .arg(alt.bInterfaceSubClass)
        .arg(alt.bInterfaceProtocol);
}

QString endpointText(const libusb_endpoint_descriptor &ep)
{
    static const char *const types[] = {"Control", "Isochronous", "Bulk", "Interrupt"};
    const QString epTypeStr = QLatin1String(types[ep.bmAttributes & 3]);
    const QString direction = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) ? QStringLiteral("IN")
                                                                        : QStringLiteral("OUT");
    return QStringLiteral("Endpoint 0x%1 (%2, %3), MaxPacketSize: %4")
        .arg(ep.bEndpointAddress, 2, 16, QLatin1Char('0'))
        .arg(direction)
        .arg(epTypeStr)
        .arg(ep.wMaxPacketSize);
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

void UsbHandler::listInterfaces(int deviceIndex)
{
    if (deviceIndex < 0 || deviceIndex >= deviceCount) {
        emit errorOccurred(kBadDeviceIndex);
        return;
    }
    ConfigPtr config = activeConfig(deviceList.get()[deviceIndex]);
    if (!config) {
        emit errorOccurred(kNoConfig);
        return;
    }
    LOG_DEBUG("接口总数: %d", config->bNumInterfaces);

    std::unique_ptr<ListingMap> replaced = std::move(interfaceList);
    interfaceList = std::make_unique<ListingMap>();
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface &interface = config->interface[i];
        QString tmp;
        for (int j = 0; j < interface.num_altsetting; ++j)
            tmp += interfaceText(i, interface.altsetting[j]);
        interfaceList->insert(i, tmp);
    }
    config.reset();
    emit interfaceListUpdate(interfaceList.get());
}

void UsbHandler::listInterfaceEndpoints(int deviceIndex, int interfaceNumber)
{
    LOG_DEBUG("devivceIdx is %d,interfaceiIdx is %d", deviceIndex, interfaceNumber);
    if (deviceIndex < 0 || deviceIndex >= deviceCount) {
        qDebug() << "无效的设备索引";
        return;
    }
    ConfigPtr config = activeConfig(deviceList.get()[deviceIndex]);
    if (!config) {
        qDebug() << "获取配置描述符失败";
        return;
    }
    if (interfaceNumber < 0 || interfaceNumber >= config->bNumInterfaces) {
        qDebug() << "无效的接口编号";
        return;
    }
    const libusb_interface &interface = config->interface[interfaceNumber];
    if (interface.num_altsetting <= 0) {
        qDebug() << "接口无 altsetting";
        return;
    }

    // All alternate settings write into one map: a later setting's endpoint
    // replaces an earlier one's at the same position.
    std::unique_ptr<ListingMap> replaced = std::move(endPointList);
    endPointList = std::make_unique<ListingMap>();
    for (int j = 0; j < interface.num_altsetting; ++j) {
        const libusb_interface_descriptor &alt = interface.altsetting[j];
        for (int k = 0; k < alt.bNumEndpoints; ++k)
            endPointList->insert(k, endpointText(alt.endpoint[k]));
    }
    config.reset();
    emit endPointListUpdate(endPointList.get());
}
