#!/bin/bash
# The recorder's --session with the real umockdev-record, on a real USB device
# of this machine: the real window, driven by the autopilot (offscreen), opens
# the device and sends its GET_DESCRIPTOR ("Send ViaControlTrans"); the file
# must hold that request and the device descriptor the device answered, the
# 18 bytes its sysfs descriptors begin with.
#
#   recorder_session_test.sh TESTS_DIR PROGRAM AUTOPILOT_LIBRARY
#
# umockdev's recorder has each request carried out on the window's own
# descriptor of the real node, which only a kernel's usbfs with the device
# behind it answers (tests/recorder_test.sh goes through a stand-in for it).
# A root hub is such a device on every machine with a USB controller, and the
# kernel itself answers its GET_DESCRIPTOR: root hubs are taken first, then any
# other device, each by BUS:DEVICE (root hubs share their VID:PID), the first
# whose node the test's user may open for reading and writing.
#
# Where there is none the test is skipped (exit status 77) in one line that
# says why. USBWB_NO_SKIP=1 leaves that skip alone: no machine of CI has a
# USB controller; the kernel pass's guest (tests/kernel/vm) has dummy_hcd's
# root hubs, and runs the test there.
set -u
tests=$(cd "$1" && pwd)
program=$2
autopilot=$3
# shellcheck source=fail.sh
source "$tests/fail.sh"
recorder=$tests/../demo/usbworkbench-record
# Many times what a session takes on a loaded 2-core machine.
bound=120

# attribute VARIABLE FILE: the file's first line into the variable; false when it cannot be read.
attribute() {
    printf -v "$1" ''
    IFS= read -r "$1" 2>/dev/null <"$2" || [ -n "${!1}" ]
}
# ids_above SYSPATH: the VID:PID of each hub the device is attached through.
ids_above() {
    local dir vendor product
    dir=$(readlink -f "$1")
    while dir=${dir%/*} && attribute vendor "$dir/idVendor" && attribute product "$dir/idProduct"; do
        echo "$vendor:$product"
    done
}

# The device: its window entry must be the only one of its VID:PID among the
# device and its hubs, which alone the window lists while it records.
sys="" node="" vendor="" product="" bus="" address=""
shopt -s nullglob
for path in /sys/bus/usb/devices/usb* /sys/bus/usb/devices/[0-9]*; do
    [[ ${path##*/} == *:* ]] && continue
    if ! { attribute vendor "$path/idVendor" && attribute product "$path/idProduct" &&
        attribute bus "$path/busnum" && attribute address "$path/devnum"; }; then
        continue
    fi
    head -c 18 "$path/descriptors" >/dev/null 2>&1 || continue
    candidate=$(printf '/dev/bus/usb/%03d/%03d' "$bus" "$address")
    { : <>"$candidate"; } 2>/dev/null || continue
    ids_above "$path" | grep -qx "$vendor:$product" && continue
    sys=$path node=$candidate
    break
done
shopt -u nullglob
if [ -z "$sys" ]; then
    if [ -z "$(ls -A /sys/bus/usb/devices 2>/dev/null)" ]; then
        echo "SKIP: a session with the real umockdev-record needs a real USB device, and this machine has none (/sys/bus/usb/devices is empty or absent)"
    else
        echo "SKIP: a session with the real umockdev-record needs a real USB device whose node $(id -un) may open for reading and writing, and this machine has none"
    fi
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
file=$work/session.usbrec
bytes=$(od -An -tx1 -N18 "$sys/descriptors")
bytes=${bytes//[$' \n']/}
descriptor=${bytes^^}
what="a session of $vendor:$product (bus $bus, device $address, $node) with umockdev $(umockdev-record --version)"
printf -v entry 'Vendor ID: 0x%x,Product ID: 0x%x' "$((16#$vendor))" "$((16#$product))"
steps="click Refresh;pick comboBox $entry;click Open;click Send ViaControlTrans;click Close;quit"

# The autopilot is preloaded into the window alone, beside umockdev's preload:
# a sanitizer build's would not load into the programs that start it, or
# would report their leaks.
cat >"$work/window" <<EOF
#!/bin/bash
LD_PRELOAD="$autopilot\${LD_PRELOAD:+:\$LD_PRELOAD}" exec "$program" "\$@"
EOF
chmod +x "$work/window"
status=0
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/runtime USBWB_AUTOPILOT=$steps timeout -k 5 "$bound" \
    "$recorder" --session --program "$work/window" "$bus:$address" "$file" >"$work/out" 2>"$work/err" || status=$?
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    fail_now "$what: the recorder did not end within $bound s: $(tail -n 5 "$work/err")"
fi
[ "$status" -eq 0 ] || fail_now "$what: exit status $status: $(tail -n 5 "$work/err")"
grep -q '^\[autopilot\] quit$' "$work/err" ||
    fail "$what: the window did not get to its last step: $(grep '^\[autopilot\]' "$work/err" | tail -n 3)"
[ "$(tail -n 1 "$work/err")" = "Recorded into $file ($(wc -c <"$file") bytes)." ] ||
    fail "$what: the last line is $(tail -n 1 "$work/err")"
grep -qx "@DEV $node" "$file" || fail "$what: the file holds no session of $node"
# The control request (type 2) to endpoint 0: its 8-byte setup packet and the
# 18 bytes answered, as umockdev writes a URB.
grep -Eq "^USBDEVFS_REAPURB(NDELAY)? 0 2 0 0 0 26 18 0 8006000100001200$descriptor\$" "$file" ||
    fail "$what: the file holds no GET_DESCRIPTOR answered with $descriptor; its requests: $(grep -c '^USBDEVFS_' "$file") lines: $(grep '^USBDEVFS_' "$file" | head -n 5); the recorder said: $(grep '^usbworkbench-record: ' "$work/err")"

[ "$failed" -eq 0 ] && echo "recorder_session OK: $what"
exit "$failed"
