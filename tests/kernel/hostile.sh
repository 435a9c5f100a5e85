#!/bin/bash
# The hostile table's rows on a real kernel, in a guest of their own that
# tests/kernel/run boots beside the scenarios' (tests/kernel/vm): each row of
# hostile-rows, which tst_hostile_descriptors
# writes from its table with the window the emulator shows, is served by
# usbwb-device through gadgetfs or USB/IP, and the real window, driven by the
# autopilot (window.sh), must show what the emulator showed: the same lists,
# log pane, console and libusb complaints. One table, two worlds.
#
#   hostile.sh BUILD_DIR
#
# Where the worlds differ by nature: the guest lists its host controllers' root
# hubs beside the device, so the device has another index in the list, the
# console names the hubs too and counts them (both are set aside before the
# console is compared); and of a device that is not listed only the list and
# libusb's complaints are compared (the window's current entry is then a hub).
#
# Before the window, each row's sysfs "descriptors" must hold what the
# emulator's kernel rules keep of the bytes sent (kernelKeeps), or the device
# be refused as they refuse it. A row marked "window no" is checked so far
# only: libusb would never end its scan.
#
# Prints "ok - ..." or "not ok - ..." per check and "N passed, N failed";
# exits with status 1 when a check failed, 2 or more when it ended early
# (checks.sh). What each row's runs left is kept in USBWB_RESULTS/rows.
# shellcheck disable=SC2016
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=setup.sh
source "$here/setup.sh" rows "$1"

# libusb's complaints on standard error; not what it says of the first context
# of every process (the emulator's tests leave that out too).
libusb_lines() {
    local line
    while IFS= read -r line; do
        [[ $line == "libusb: "* && $line != *"installing new context as implicit default"* ]] && echo "$line"
    done <"$1"
}

# --- The device -------------------------------------------------------------------

# The bus id of the row's device (1209:0009) once the kernel has it.
busid=""
find_device() {
    local d vendor product
    for d in /sys/bus/usb/devices/[0-9]*-[0-9]*; do
        [[ $d == *:* ]] && continue
        read -r vendor <"$d/idVendor" 2>/dev/null || continue
        read -r product <"$d/idProduct"
        [ "$vendor:$product" = 1209:0009 ] && busid=${d##*/} && return 0
    done
    return 1
}
gone() { ! find_device; }
sysfs_bytes() {
    local bytes=()
    find_device && read -rd '' -a bytes < <(od -An -tx1 -v "/sys/bus/usb/devices/$busid/descriptors")
    echo "${bytes[*]}"
}
refusals() { dmesg | grep -c "unable to enumerate USB device"; }
refused_since() { [ "$(refusals)" -gt "$1" ]; }
# dmesg is a process and a long read under emulation: asked every 0.5 s only.
polls=0
enumerated_or_refused() {
    find_device && return 0
    polls=$((polls + 1))
    [ $((polls % 5)) -eq 0 ] && refused_since "$1"
}
vhci_idle() { ! grep -qE '^(hs|ss) +[0-9]+ +00[^4]' /sys/devices/platform/vhci_hcd.0/status; }
plugged() { grep -q plugged "$work/$run.device"; }

# plug VIA HEX: starts the device program, then waits until the kernel has
# listed the device or given up on it.
plug() {
    local before
    before=$(refusals)
    "$device_program" "$1" "$2" >"$work/$run.device" 2>&1 &
    device_pid=$!
    wait_until 10 plugged || { cat "$work/$run.device"; return 1; }
    wait_until 30 enumerated_or_refused "$before"
    udevadm settle --timeout=30
}
unplug() {
    kill "$device_pid" 2>/dev/null
    wait "$device_pid" 2>/dev/null
    wait_until 20 gone
    wait_until 20 vhci_idle
    udevadm settle --timeout=30
}

# --- The rows ---------------------------------------------------------------------

# Gadgets made in configfs before (by a script run in the same guest) give
# their controllers back to gadgetfs.
for udc in /sys/kernel/config/usb_gadget/*/UDC; do
    [ -e "$udc" ] && echo "" >"$udc"
done
[ -d /sys/module/dummy_hcd ] || gadgets_load 1
modprobe gadgetfs
mkdir -p /dev/gadget
mountpoint -q /dev/gadget || mount -t gadgetfs gadgetfs /dev/gadget
modprobe vhci-hcd
udevadm settle --timeout=30

# run_row: the row read into name, via, sent, listed and the arrays below.
run_row() {
    local n=$1 index i expected_console got_console
    run=row$n
    local up rest
    read -r up rest </proc/uptime
    echo "# $name (through $via, at ${up%.*} s)"
    at "in row $n ($name)"
    # The window starts while the kernel enumerates the device (each takes
    # seconds under emulation); its first click comes once the kernel is done.
    [ "$window" = yes ] && start "$run" LIBUSB_DEBUG=2
    plug "$via" "$sent"
    if [ -z "$kept" ]; then
        check "$name: refused by the kernel, as by the emulator's" gone
    else
        check "$name: sysfs holds what the emulator's kernel keeps" same "$kept" "$(sysfs_bytes)"
    fi
    if [ "$window" = no ]; then
        unplug
        return
    fi
    if [ "$listed" = no ]; then
        drive "click Refresh"
        finish
        check "$name: not listed" same "" "$(entries comboBox | grep -F "Vendor ID: 0x1209,Product ID: 0x9")"
        check "$name: libusb's complaints" same "$(printf '%s\n' "${libusb[@]}")" "$(libusb_lines "$work/$run.err")"
        unplug
        return
    fi
    # All the clicks in one go (each round trip to the window costs time under
    # emulation), with what the window shows saved after each.
    local steps=("click Refresh" "pick comboBox Vendor ID: 0x1209,Product ID: 0x9" "click Open"
                 "save $work/$run.opened")
    for ((i = 0; i < ${#checks[@]}; i++)); do
        [ -n "${checks[i]}" ] && steps+=("pick comboBox_2 ${checks[i]}")
        steps+=("click Check" "save $work/$run.checked$i")
    done
    drive "${steps[@]}" "click Send ViaControlTrans"
    local sent_state=$state
    state=$work/$run.opened
    index=$(device_index 1209:0009)
    check "$name: listed" test -n "$index"
    check "$name: interfaces" same "$(printf '%s\n' "${interfaces[@]}")" "$(entries comboBox_2)"
    for ((i = 0; i < ${#checks[@]}; i++)); do
        state=$work/$run.checked$i
        check "$name: endpoints after Check $((i + 1))" same "${endpoints[i]}" "$(entries comboBox_3)"
    done
    state=$sent_state
    check "$name: log pane" same "$(printf '%s\n' "${pane[@]}")" "$(log_pane)"
    expected_console=$(printf '%s\n' "${console[@]}")
    got_console=$(console_lines "$work/$run.out" 1209:0009 "$index")
    if [ "$name" = "two configurations" ]; then
        # Sound: a bulk transfer goes to the device and comes back.
        drive "pick comboBox_3 $(entries comboBox_3 | grep -m1 'OUT, Bulk')" "type 1234" \
            "click Send ViaBulkTrans" "click Close"
    fi
    finish
    check "$name: console" same "$expected_console" "$got_console"
    check "$name: libusb's complaints" same "$(printf '%s\n' "${libusb[@]}")" "$(libusb_lines "$work/$run.err")"
    check "$name: the window exits with status 0" same 0 "$exit_status"
    if [ "$name" = "two configurations" ]; then
        check "$name: what the bulk send took comes back from the device" \
            same "d2 00 00 00" "$("$readback" "$(usb_attr "$busid" busnum)" "$(usb_attr "$busid" devnum)" 0x81 2>&1)"
    fi
    unplug
}

n=0
while IFS= read -r line; do
    key=${line%% *}
    value=${line#"$key"}
    value=${value# }
    case "$key" in
    row) name=$value via="" sent="" kept="" window=yes listed="" libusb=() interfaces=() checks=() endpoints=() pane=() console=() ;;
    via) via=$value ;;
    sent) sent=$value ;;
    kept) kept=$value ;;
    window) window=$value ;;
    listed) listed=$value ;;
    libusb) libusb+=("$value") ;;
    interface) interfaces+=("$value") ;;
    check) checks+=("$value") endpoints+=("") ;;
    endpoint)
        last=$((${#endpoints[@]} - 1))
        endpoints[last]+="${endpoints[last]:+$'\n'}$value"
        ;;
    pane) pane+=("$value") ;;
    console) console+=("$value") ;;
    end) n=$((n + 1)); run_row "$n" </dev/null ;;
    esac
done < <(grep -v '^#' "$here/hostile-rows")

at "after its $n rows"
check "the kernel logged no oops, warning or crash over the hostile rows" kernel_log_clean
checks_done "hostile rows: $n on the kernel; "
