#!/usr/bin/env bash
# Checks usbworkbench-udev-rule: it refuses every argument that is not a plain
# VID:PID or group name, and the rule it prints, run through udev's own rule
# engine (udevadm test) against two emulated devices (umockdev), applies to
# the device it names and to no other.
#
# udevadm reads its rules from the machine's own folders, and writes to /run
# and /dev: it runs in a private mount namespace whose /etc/udev/rules.d holds
# only the printed rule, over empty system rules and a private /run and /dev,
# so that the machine's own udev rules and state stay untouched.
set -euo pipefail
command=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/fail.sh"

# Refused arguments: exit status 2, nothing on standard output.
refused() {
    local status=0 out
    out=$("$command" "$@" 2>/dev/null) || status=$?
    [ "$status" -eq 2 ] || fail "$(printf '%q ' "$@")exits $status, not 2"
    [ -z "$out" ] || fail "$(printf '%q ' "$@")prints: $out"
}
refused
refused ""
refused 1209
refused 1209:
refused :0001
refused 1209:001
refused 1209:00011
refused 12g9:0001
refused 0x1209:0x0001
refused " 1209:0001"
refused $'1209:0001\n'
refused '1209:0001"'
refused '1209:0001", RUN+="/bin/sh'
refused 1209:0001 Plugdev
refused 1209:0001 -plugdev
refused 1209:0001 1abc
refused 1209:0001 "plug dev"
refused 1209:0001 'plugdev", RUN+="/bin/sh'
refused 1209:0001 "plugdev;"
refused 1209:0001 "$(printf 'a%.0s' {1..33})"
refused 1209:0001 no-such-group-here
refused 1209:0001 plugdev extra

rule_of() { "$command" "$@" | grep -v '^#'; }
expected='SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{idVendor}=="1209", ATTR{idProduct}=="00ab", TAG+="uaccess"'
[ "$(rule_of 1209:00AB)" = "$expected" ] || fail "1209:00AB gives: $(rule_of 1209:00AB)"
expected='SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{idVendor}=="1209", ATTR{idProduct}=="0001", MODE="0660", GROUP="plugdev", TAG+="uaccess"'
[ "$(rule_of 1209:0001 plugdev)" = "$expected" ] || fail "1209:0001 plugdev gives: $(rule_of 1209:0001 plugdev)"

# Two emulated devices side by side: the one the rule names, and its neighbour.
cat >"$work/devices.umockdev" <<'DEVICES'
P: /devices/pci0000:00/0000:00:14.0/usb201/201-1
N: bus/usb/201/002
E: DEVNAME=/dev/bus/usb/201/002
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
E: BUSNUM=201
E: DEVNUM=002
E: MAJOR=189
E: MINOR=1
A: idVendor=1209\n
A: idProduct=0001\n
A: busnum=201\n
A: devnum=2\n
A: dev=189:1\n

P: /devices/pci0000:00/0000:00:14.0/usb201/201-2
N: bus/usb/201/003
E: DEVNAME=/dev/bus/usb/201/003
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
E: BUSNUM=201
E: DEVNUM=003
E: MAJOR=189
E: MINOR=2
A: idVendor=1209\n
A: idProduct=0002\n
A: busnum=201\n
A: devnum=3\n
A: dev=189:2\n
DEVICES
"$command" 1209:0001 plugdev >"$work/70-usbworkbench-1209-0001.rules"

# Runs inside the namespace: the printed rule alone, then udevadm test on each device.
cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
work=$1
mkdir "$work/host-dev"
mount --rbind /dev "$work/host-dev"
mount -t tmpfs tmpfs /dev
for node in null zero full random urandom; do
    touch "/dev/$node"
    mount --bind "$work/host-dev/$node" "/dev/$node"
done
mount -t tmpfs tmpfs /run
for rules in /etc/udev/rules.d /usr/lib/udev/rules.d /usr/local/lib/udev/rules.d; do
    [ -d "$rules" ] && mount -t tmpfs tmpfs "$rules"
done
cp "$work/70-usbworkbench-1209-0001.rules" /etc/udev/rules.d/
for port in 201-1 201-2; do
    umockdev-run -d "$work/devices.umockdev" -- \
        udevadm test "/sys/devices/pci0000:00/0000:00:14.0/usb201/$port" >"$work/$port.log" 2>&1
done
INSIDE
namespace=(unshare --mount)
[ "$(id -u)" -eq 0 ] || namespace+=(--map-root-user)
# Nothing is mounted unless the namespace and its mounts are private: a chroot,
# whose root is no mount point, cannot have one.
# USBWB_NO_SKIP=1 (set where the namespace must be possible) makes that a failure.
if ! why=$("${namespace[@]}" true 2>&1); then
    echo "SKIP: no private mount namespace here: $why"
    [ "${USBWB_NO_SKIP:-0}" = 1 ] && exit 1
    exit 77
fi
"${namespace[@]}" bash "$work/inside.sh" "$work" || fail "udevadm test did not run: $(cat "$work"/*.log 2>/dev/null)"

plugdev=$(getent group plugdev | cut -d: -f3)
named="$work/201-1.log"
other="$work/201-2.log"
grep -q 'Reading rules file: /etc/udev/rules.d/70-usbworkbench-1209-0001.rules' "$named" ||
    fail "udevadm did not read the rule: $(cat "$named")"
# udevadm 252 (Debian 12) lists the properties flush left, udevadm 257
# (Debian 13) indents them under "Properties:".
property='^[[:blank:]]*'
grep -qx "${property}TAGS=:uaccess:" "$named" || fail "1209:0001 is not tagged uaccess: $(cat "$named")"
grep -q "70-usbworkbench-1209-0001.rules:[0-9]* GROUP $plugdev\$" "$named" || fail "1209:0001 does not get the group plugdev"
grep -q '70-usbworkbench-1209-0001.rules:[0-9]* MODE 0660$' "$named" || fail "1209:0001 does not get mode 0660"
grep -q "${property}DEVPATH=.*/201-2\$" "$other" || fail "udevadm test did not see 1209:0002: $(cat "$other")"
if grep -q 'uaccess\|70-usbworkbench-1209-0001.rules:' "$other"; then
    fail "the rule applies to 1209:0002 too: $(cat "$other")"
fi

[ "$failed" -eq 0 ] || exit 1
echo "udev rule OK"
