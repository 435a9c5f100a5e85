# shellcheck shell=bash
# USB gadgets on dummy_hcd, for guest scripts run by tests/kernel/vm; sourced.
# Each dummy_hcd instance pairs a device-side controller (UDC dummy_udc.N)
# with a host-side one (platform device dummy_hcd.N): a gadget made in
# configfs and bound to dummy_udc.N is a real USB device on the bus of
# dummy_hcd.N, with the kernel's usbfs, class drivers and hotplug behind it.
#
#   gadgets_load COUNT                    loads dummy_hcd with COUNT controllers
#   gadget_loopback NAME PRODUCT          a gadget with the Loopback function: what is
#                                         written to its bulk OUT endpoint comes back on
#                                         its bulk IN endpoint
#   gadget_storage NAME PRODUCT FILE      a gadget with the mass-storage function on FILE
#   gadget_plug NAME N                    binds it to dummy_udc.N and waits until the
#                                         host side has it and udev has seen it
#   gadget_unplug NAME                    empties its UDC: the device is gone
#   gadget_busid NAME                     the host side's bus id of the device (e.g. 1-1)
#   usb_attr BUSID ATTRIBUTE              a sysfs attribute of a device, e.g. busnum
#   usb_node BUSID                        its node, /dev/bus/usb/BBB/DDD
#   nap SECONDS                           sleeps, like sleep
#
# Under emulation every new process costs tens of milliseconds, so these use
# the shell's builtins where they can.
#
# The gadgets use vendor 0x1209, whose products 0x0001 to 0x0010 are set
# aside for tests.

if [ -z "${USBWB_IN_GUEST:-}" ]; then
    echo "gadgets.sh loads kernel modules: it is for guest scripts run by tests/kernel/vm" >&2
    exit 2
fi

gadget_root=/sys/kernel/config/usb_gadget
nap_fifo=$(mktemp -u /tmp/nap.XXXXXX)
mkfifo "$nap_fifo"

# read's time-out on a FIFO that no one writes to: a sleep without a process.
nap() {
    read -rt "$1" <>"$nap_fifo" || true
}

gadgets_load() {
    modprobe dummy_hcd num="$1" && modprobe libcomposite
}

# gadget_new NAME PRODUCT TEXT: the gadget's device, strings and one configuration.
gadget_new() {
    local g=$gadget_root/$1
    mkdir "$g" || return 1
    echo 0x1209 >"$g/idVendor"
    echo "$2" >"$g/idProduct"
    echo 0x0200 >"$g/bcdUSB"
    mkdir "$g/strings/0x409"
    echo usbworkbench >"$g/strings/0x409/manufacturer"
    echo "$3" >"$g/strings/0x409/product"
    echo "$1" >"$g/strings/0x409/serialnumber"
    mkdir -p "$g/configs/c.1/strings/0x409"
    echo "$3" >"$g/configs/c.1/strings/0x409/configuration"
}

gadget_loopback() {
    local g=$gadget_root/$1
    gadget_new "$1" "$2" "loopback" || return 1
    mkdir "$g/functions/Loopback.0"
    ln -s "$g/functions/Loopback.0" "$g/configs/c.1/"
}

gadget_storage() {
    local g=$gadget_root/$1
    gadget_new "$1" "$2" "storage" || return 1
    mkdir "$g/functions/mass_storage.0"
    echo 0 >"$g/functions/mass_storage.0/lun.0/removable"
    echo "$3" >"$g/functions/mass_storage.0/lun.0/file"
    ln -s "$g/functions/mass_storage.0" "$g/configs/c.1/"
}

gadget_busid() {
    local udc="" controller
    read -r udc <"$gadget_root/$1/UDC"
    [ -n "$udc" ] || return 1
    for controller in /sys/devices/platform/dummy_hcd."${udc#dummy_udc.}"/usb*/[0-9]*-1; do
        [ -e "$controller/idVendor" ] && echo "${controller##*/}" && return 0
    done
    return 1
}

gadget_plug() {
    local i
    echo "dummy_udc.$2" >"$gadget_root/$1/UDC" || return 1
    for ((i = 0; i < 200; i++)); do
        gadget_busid "$1" >/dev/null && break
        nap 0.1
    done
    gadget_busid "$1" >/dev/null || return 1
    udevadm settle --timeout=30
}

gadget_unplug() {
    echo "" >"$gadget_root/$1/UDC" && udevadm settle --timeout=30
}

usb_attr() {
    local value
    read -r value <"/sys/bus/usb/devices/$1/$2" && echo "$value"
}

usb_node() {
    printf '/dev/bus/usb/%03d/%03d\n' "$(usb_attr "$1" busnum)" "$(usb_attr "$1" devnum)"
}
