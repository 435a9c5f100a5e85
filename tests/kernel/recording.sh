#!/bin/bash
# In the guest: records the loopback and the mass-storage gadget with
# usbworkbench-record, each with a session of the real window (driven by the
# autopilot, window.sh) that sends one byte by a bulk transfer and reads the
# device descriptor; keeps each recording with what the window showed and
# printed then, for tests/kernel/playback.sh to compare on the host. Also
# checks the recorder's refusals.
#
#   recording.sh BUILD_DIR OUT_DIR
#
# Expects the gadgets "loopback" (1209:0001) and "storage" (1209:0002) to be
# plugged in (gadgets.sh); takes storage's interface from usb-storage, whose
# claim would refuse the window's transfers (a refusal is not recorded).
# Prints "ok - ..." or "not ok - ..." lines and "recordings: N passed, N
# failed"; exits with status 1 when a check failed, 2 or more when it ended
# early (checks.sh).
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=setup.sh
source "$here/setup.sh" recording "$1"
out=$2
recorder=$here/../../demo/usbworkbench-record
mkdir -p "$out"
# The window's steps of a session, the same on the host (playback.sh).
# shellcheck source=session-steps.sh
source "$here/session-steps.sh"

storage=$(gadget_busid storage)
if [ -e "/sys/bus/usb/drivers/usb-storage/$storage:1.0" ]; then
    echo -n "$storage:1.0" >/sys/bus/usb/drivers/usb-storage/unbind
fi

# sysfs_hex BUSID: the device descriptor that the kernel holds, as umockdev writes data.
sysfs_hex() {
    local bytes
    bytes=$(od -An -tx1 -N18 "/sys/bus/usb/devices/$1/descriptors")
    bytes=${bytes//[$' \n']/}
    echo "${bytes^^}"
}
# The window's transfers of the session (session-steps.sh), as recorded: the
# bulk OUT of d2 00 00 00 to 0x02, and GET_DESCRIPTOR answered with the device
# descriptor the kernel holds.
holds_the_session() {
    local file=$1 descriptor=$2
    grep -Eq '^USBDEVFS_REAPURB(NDELAY)? 0 3 2 0 0 4 4 0 D2000000$' "$file" ||
        { echo "no bulk OUT of D2000000 to 0x02 in $file"; return 1; }
    grep -Eq "^USBDEVFS_REAPURB(NDELAY)? 0 2 0 0 0 26 18 0 8006000100001200$descriptor\$" "$file" ||
        { echo "no GET_DESCRIPTOR answered with $descriptor in $file"; return 1; }
}
no_locale_warning() { ! grep 'which is not UTF-8' "$work/$name.err"; }

# Every umockdev records the session: 0.17 (Debian 12) and 0.19 (Debian 13).
for name in loopback storage; do
    at "recording the $name gadget"
    case $name in loopback) id=1209:0001 ;; storage) id=1209:0002 ;; esac
    rm -f "$out/$name.usbrec"
    start "$name" -- "$recorder" --session --program "$program" "$id" "$out/$name.usbrec"
    mapfile -t clicks < <(session_clicks "$id")
    drive "${clicks[@]}"
    finish "click Close"
    cp "$state" "$out/$name.state"
    cp "$work/$name.out" "$work/$name.err" "$out/"
    check "usbworkbench-record --session records the $name gadget" same 0 "$exit_status"
    check "with umockdev $(umockdev-record --version), its recording holds the window's transfers" \
        holds_the_session "$out/$name.usbrec" "$(sysfs_hex "$(gadget_busid "$name")")"
    check "the window listed the device and its hub alone while it recorded" \
        same "$(printf '%s\n' "$id" 1d6b:0002)" "$(window_ids)"
    check "and ran in a UTF-8 locale, of which Qt says nothing" no_locale_warning
done

# Without --session: the device alone, named by bus and device number.
at "recording the loopback gadget without a session"
busid=$(gadget_busid loopback)
mkdir -p "$out/plain"
rm -f "$out/plain/loopback.usbrec"
plain=$out/plain/loopback.usbrec
check "usbworkbench-record BUS:DEVICE records the loopback gadget alone" \
    "$recorder" "$(usb_attr "$busid" busnum):$(usb_attr "$busid" devnum)" "$plain"
no_session() { grep -q '^H: descriptors=12010002' "$plain" && ! grep -q '^@DEV' "$plain"; }
check "with its descriptors and no session" no_session
for file in "$out"/*.usbrec "$plain"; do
    echo "# size of ${file#"$out"/}: $(wc -c <"$file") bytes, $(grep -Ec '^USBDEVFS_REAPURB' "$file") URB lines"
done

# The refusals, one sentence each.
at "at the recorder's refusals"
refused() { same "$1" "$(cat "$work/message")"; }
"$recorder" 1209:00ff /tmp/none.usbrec >"$work/message" 2>&1
check "a device that is not attached is refused in one sentence" \
    refused "usbworkbench-record: no USB device 1209:00ff is attached (lsusb lists the attached ones)."
# Run as another user, the recorder and the program it names are copies in a
# folder that user may enter: the tree may be in a private one.
for_user=$(mktemp -d /tmp/usbwb-for-user.XXXXXX)
chmod 755 "$for_user"
cp "$recorder" "$program" "$for_user/"
node=$(sed -n 's/^# device 1209:0001 //p' "$out/loopback.usbrec")
as_user "$for_user/usbworkbench-record" --session --program "$for_user/usbworkbench" 1209:0001 /tmp/none.usbrec \
    >"$work/message" 2>&1
check "a session without access to the device is refused in one sentence" \
    refused "usbworkbench-record: no permission to open $node: grant it with usbworkbench-udev-rule 1209:0001, or record as root."

checks_done "recordings: "
