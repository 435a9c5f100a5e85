#!/bin/bash
# The program on a real kernel: every scenario and the recordings
# (recording.sh) in one boot of the guest, run by tests/kernel/run through
# tests/kernel/vm, beside a boot of its own for the hostile rows (hostile.sh).
# The real usbworkbench of BUILD_DIR
# is driven by the autopilot (demo/autopilot.cpp) as a user would drive it;
# usbwb-readback reads back from a device what the window cannot show.
#
#   scenarios.sh BUILD_DIR
#
# Prints one "ok - ..." or "not ok - ..." line per check, the details of a
# failed check indented below it, and at the end "N passed, N failed". Exits
# with status 1 when a check failed, 2 or more when it ended early (checks.sh).
# shellcheck disable=SC2024 # sudo here is a function, and redirections are the caller's
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=setup.sh
source "$here/setup.sh" scenarios "$1"

# The README's commands run as a user would type them: with sudo as root,
# without it as nobody (as_user).
sudo() { "$@"; }

lsusb_ids() {
    local id
    # "Bus 001 Device 002: ID 1209:0001 ..."
    lsusb | while read -r _ _ _ _ _ id _; do echo "$id"; done | sort
}

# The usbfs nodes that the program has open.
open_nodes() {
    local line
    ls -l "/proc/$pid/fd" | while IFS= read -r line; do
        [[ $line == *" -> /dev/bus/usb/"* ]] && echo "${line##* -> }"
    done
}

# The 18 bytes of the device descriptor that "Send ViaControlTrans" printed
# last, in the form od writes them.
printed_descriptor() {
    local line bytes=()
    while IFS= read -r line; do
        [[ $line =~ data\[([0-9]+)\]\ is\ 0x([0-9a-f]+) ]] &&
            printf -v "bytes[${BASH_REMATCH[1]}]" '%02x' "0x${BASH_REMATCH[2]}"
    done <"$work/$run.out"
    echo "${bytes[*]}"
}
sysfs_descriptor() {
    local bytes
    read -rd '' -a bytes < <(od -An -tx1 -N18 "/sys/bus/usb/devices/$1/descriptors")
    echo "${bytes[*]}"
}

# endpoint DIRECTION: the address of the window's first bulk endpoint entry of that direction.
endpoint() {
    local entry
    entries comboBox_3 | while IFS= read -r entry; do
        [[ $entry =~ Endpoint\ (0x[0-9a-f]+)\ \($1,\ Bulk\) ]] && echo "${BASH_REMATCH[1]}" && break
    done
}

# read_back BUSID ENDPOINT: each transfer that the device sends on ENDPOINT, a line each.
read_back() {
    "$readback" "$(usb_attr "$1" busnum)" "$(usb_attr "$1" devnum)" "$2" 2>&1
}

# The names of the processes whose parent is init, sorted, a line each; a
# usbworkbench among them, or anywhere, is one left behind.
processes=""
survey() {
    processes=$(cat /proc/[0-9]*/status 2>/dev/null |
        awk '/^Name:/ { name = $2 } /^PPid:/ && $2 == 1 { print name } /^Name:\tusbworkbench$/ { print "usbworkbench" }' |
        sort)
}
no_process_left() {
    local before=$processes
    survey
    same "$before" "$processes"
}

exited_cleanly() {
    same 0 "$exit_status" || { tail -n 5 "$work/$run.err"; return 1; }
}

async_completed() {
    console_has "Async Transfer completed successfully." && console_has "via AsyncTransfer success."
}
# Submitted, and no completion line yet.
async_pending() { console_has "via AsyncTransfer success." && ! console_has "Async Transfer"; }

# A heading, with the guest's uptime.
section() {
    local up rest
    read -r up rest </proc/uptime
    echo "# $1 (at ${up%.*} s)"
    at "in its section \"$1\""
}

loopback_entry="Vendor ID: 0x1209,Product ID: 0x1"
storage_entry="Vendor ID: 0x1209,Product ID: 0x2"

# --- The devices -------------------------------------------------------------------

gadgets_load 2
gadget_loopback loopback 0x0001
disk=$work/disk
yes "usbworkbench test disk" | head -c 1048576 >"$disk"
modprobe usb-storage
modprobe sd_mod
gadget_storage storage 0x0002 "$disk"
gadget_plug loopback 0
gadget_plug storage 1
loopback=$(gadget_busid loopback)
storage=$(gadget_busid storage)
survey

# --- 1: the listing ---------------------------------------------------------------

section "listing"
start listing
drive "click Refresh"
check "the window lists the vendor and product of each device that lsusb lists, as many times each" \
    same "$(lsusb_ids)" "$(window_ids)"
check "the gadgets are among them" \
    grep -qx "1209:0001" <<<"$(window_ids)"
finish
check "closing the window straight away exits with status 0" exited_cleanly
check "and leaves no process behind" no_process_left

# --- 2: a loopback gadget ---------------------------------------------------------

section "loopback"
start loopback
drive "click Refresh" "pick comboBox $loopback_entry" "click Open" "click Check"
out=$(endpoint OUT)
in=$(endpoint IN)
check "Open and Check list its bulk OUT and IN endpoints" \
    same "2" "$(entries comboBox_3 | grep -c ', Bulk)')"
drive "pick comboBox_3 $out" "type 1234" "click Send ViaBulkTrans" "click Close"
check "\"Send ViaBulkTrans\" reports success" \
    console_has "Send endPoint $(printf '0x%x' "$out") via BulkTransfer success."
check "what comes back on $in is the data field's byte (1234 & 0xff), then zeros to the text's length" \
    same "d2 00 00 00" "$(read_back "$loopback" "$in")"
drive "click Open" "click Check" "pick comboBox_3 $out" "type 77777" "click send ViaAsyncTrans"
# The window waits a short while only; "Close" would cancel a transfer still on its way.
check "\"send ViaAsyncTrans\" completes and reports success" wait_until 10 async_completed
drive "click Close"
check "the same through the asynchronous transfer" \
    same "d1 00 00 00 00" "$(read_back "$loopback" "$in")"
drive "click Open" "click Send ViaControlTrans"
check "\"Send ViaControlTrans\" prints the 18 bytes of the device descriptor that the kernel holds" \
    same "$(sysfs_descriptor "$loopback")" "$(printed_descriptor)"
check "the log pane shows no failure" same "" "$(log_pane)"
drive "click Close"
finish
check "closing the window after \"Close\" exits with status 0" exited_cleanly
check "and leaves no process behind" no_process_left

# --- 3: mass storage with usb-storage bound -------------------------------------------

section "mass storage"
block=""
find_block() {
    local b
    for b in /sys/bus/usb/devices/"$storage":1.0/host*/target*/*/block/*; do
        [ -b "/dev/${b##*/}" ] && block=${b##*/} && return 0
    done
    return 1
}
disk_reads_back() {
    dd if="/dev/$block" iflag=direct bs=64k count=16 status=none | cmp - "$disk"
}
check "usb-storage has the gadget's interface and its disk" wait_until 30 find_block
check "lsusb -t shows the driver, as the README's troubleshooting says" \
    grep -q "Driver=usb-storage" <<<"$(lsusb -t)"
start storage LIBUSB_DEBUG=1
drive "click Refresh" "pick comboBox $storage_entry" "click Open" "click Check"
check "Open lists its mass-storage interface" \
    grep -q "Class: 8, SubClass: 6, Protocol: 80" <<<"$(entries comboBox_2)"
check "Check lists its two bulk endpoints" \
    same "2" "$(entries comboBox_3 | grep -c ', Bulk)')"
check "neither reports a failure" same "" "$(log_pane)"
drive "pick comboBox_3 $(endpoint OUT)" "type 5" "click Send ViaBulkTrans"
check "a bulk send to its OUT endpoint reports \"Bulk transfer failed.\"" \
    same "Bulk transfer failed." "$(log_pane)"
check "refused at once by the kernel (EBUSY), not timed out" \
    grep -q "submiturb failed, errno=16" "$work/$run.err"
drive "click send ViaAsyncTrans"
check "the asynchronous send reports \"Failed to submit async transfer.\"" \
    same "Bulk transfer failed.
Failed to submit async transfer." "$(log_pane)"
check "and no success line" \
    same 0 "$(console_count "success.")"
drive "click Close"
finish
check "the program exits with status 0" exited_cleanly
check "the disk still reads back as it was written" disk_reads_back
echo -n "$storage:1.0" | sudo tee /sys/bus/usb/drivers/usb-storage/unbind >/dev/null
start storage-unbound
drive "click Refresh" "pick comboBox $storage_entry" "click Open" "click Check"
drive "pick comboBox_3 $(endpoint OUT)" "type 5" "click Send ViaBulkTrans" "click Close"
check "with usb-storage unbound as the README says, the bulk send goes through" \
    console_has "via BulkTransfer success."
finish
check "the program exits with status 0" exited_cleanly

# --- 4: unplugging with an asynchronous read pending ------------------------------------

section "unplug"
node=$(usb_node "$loopback")
start unplug
drive "click Refresh" "pick comboBox $loopback_entry" "click Open" "click Check"
drive "pick comboBox_3 $(endpoint IN)" "type 1" "click send ViaAsyncTrans"
check "an asynchronous read on the loopback's IN endpoint is pending" async_pending
check "the window holds the device's node open" same "$node" "$(open_nodes)"
gadget_unplug loopback
check "unplugged, the pending transfer ends with its failure line" \
    wait_until 20 console_has "Async Transfer failed with status:0x"
drive "click Close" "click Refresh"
check "\"Close\" and a new \"Refresh\" work: the device is no longer listed" \
    same "" "$(entries comboBox | grep -F "$loopback_entry")"
check "no file descriptor of the unplugged device stays open" same "" "$(open_nodes)"
check "the program is still running" alive
gadget_plug loopback 0
drive "click Refresh"
check "plugged back in, it is listed again" \
    same 1 "$(entries comboBox | grep -cF "$loopback_entry")"
drive "pick comboBox $loopback_entry" "click Open" "click Check" \
    "pick comboBox_3 $(endpoint OUT)" "type 99" "click Send ViaBulkTrans" "click Close"
check "and works again" same "63 00" "$(read_back "$loopback" "$in")"
finish
check "the program exits with status 0" exited_cleanly

# --- 6: exiting with a transfer in flight -----------------------------------------------

section "exit"
start in-flight
drive "click Refresh" "pick comboBox $loopback_entry" "click Open" "click Check" \
    "pick comboBox_3 $(endpoint IN)" "type 1" "click send ViaAsyncTrans"
check "an asynchronous read is in flight" async_pending
finish
check "closing the window with a transfer in flight exits with status 0" exited_cleanly
check "and leaves no process behind" no_process_left

# --- 5: a device of another machine, through USB/IP ---------------------------------------

section "usbip"
# What the README tells a user to type, on the machine with the device...
sudo modprobe usbip-host
as_user usbip list -l >"$work/usbip-list.log" 2>&1
check "usbip list -l shows the device's bus id" grep -q "busid $loopback (1209:0001)" "$work/usbip-list.log"
sudo usbip bind -b "$loopback" >>"$work/usbip.log" 2>&1
sudo usbipd -D >>"$work/usbip.log" 2>&1
# ... and on the one that uses it, the server being this same guest.
sudo modprobe vhci-hcd
imported=""
find_imported() {
    local d
    for d in /sys/devices/platform/vhci_hcd.*/usb*/[0-9]*-[0-9]*; do
        [ -e "$d/idVendor" ] && imported=${d##*/} && return 0
    done
    return 1
}
imported_gone() { ! find_imported; }
listed_twice_like_lsusb() {
    same 2 "$(grep -cx 1209:0001 <<<"$(window_ids)")" && same "$(lsusb_ids)" "$(window_ids)"
}
driver_is() { same "$1" "$(basename "$(readlink "/sys/bus/usb/devices/$loopback/driver")")"; }
attach() { sudo usbip attach -r 127.0.0.1 -b "$loopback" >>"$work/usbip.log" 2>&1; }
check "usbip attach imports the device" wait_until 10 attach
check "it appears on vhci_hcd's bus" wait_until 20 find_imported
# lsusb -t: the root hub of the imported device's bus, and a device below it.
shown_on_vhci_bus() {
    local tree bus i
    mapfile -t tree < <(lsusb -t)
    # usbutils 014 (Debian 12) writes "Bus 03.", usbutils 018 (Debian 13) "Bus 003.".
    bus="Bus 0*$(usb_attr "$imported" busnum)\\."
    for ((i = 0; i + 1 < ${#tree[@]}; i++)); do
        [[ ${tree[i]} =~ $bus.*Driver=vhci_hcd && ${tree[i + 1]} == *"|__ Port"* ]] && return 0
    done
    printf '%s\n' "${tree[@]}"
    return 1
}
check "lsusb -t shows it on vhci_hcd's bus, as the README says" shown_on_vhci_bus
udevadm settle --timeout=30
survey

start usbip
drive "click Refresh"
check "the window lists the imported device beside the exported original, as lsusb does" \
    listed_twice_like_lsusb
# The two entries read alike; the one the window opens is known by its node.
imported_node=$(usb_node "$imported")
opened=""
for entry in $(entries comboBox | grep -F "$loopback_entry" | cut -d: -f1); do
    drive "pick comboBox $entry:$loopback_entry" "click Open" "click Check"
    opened=$(open_nodes)
    [ "$opened" = "$imported_node" ] && break
    drive "click Close"
done
check "the window opens the imported device" same "$imported_node" "$opened"
drive "pick comboBox_3 $(endpoint OUT)" "type 1234" "click Send ViaBulkTrans" "click Close"
check "\"Send ViaBulkTrans\" through USB/IP comes back on the IN endpoint" \
    same "d2 00 00 00" "$(read_back "$imported" "$in")"
drive "click Open" "click Check" "pick comboBox_3 $(endpoint OUT)" "type 77777" "click send ViaAsyncTrans"
wait_until 10 async_completed
drive "click Close"
check "and so does \"send ViaAsyncTrans\"" \
    same "d1 00 00 00 00" "$(read_back "$imported" "$in")"
check "the log pane shows no failure" same "" "$(log_pane)"
# Its records of the connections are root's alone: without root it cannot say where a port leads.
sudo usbip port >"$work/usbip-port.log" 2>&1
port=$(sed -n 's/^Port \([0-9]*\): <Port in Use>.*/\1/p' "$work/usbip-port.log" | head -n 1)
check "usbip port shows the port it is on" test -n "$port"
sudo usbip detach -p "$port" >>"$work/usbip.log" 2>&1
check "usbip detach removes it" wait_until 20 imported_gone
udevadm settle --timeout=30
drive "click Refresh"
check "and the window then lists only the original" \
    same 1 "$(entries comboBox | grep -cF "$loopback_entry")"
finish
check "the program exits with status 0" exited_cleanly
sudo usbip unbind -b "$loopback" >>"$work/usbip.log" 2>&1
check "usbip unbind gives the device back to the kernel's usb driver" wait_until 10 driver_is usb

# --- Recordings of both gadgets, played back on the host by tests/kernel/run ---------

section "recording"
part "$here/recording.sh" "$build" "$results/recordings"

# --- The kernel's view --------------------------------------------------------------

section "kernel"
check "the kernel logged no oops, warning or crash" kernel_log_clean

# shellcheck disable=SC2119 # no prefix for the last line
checks_done
