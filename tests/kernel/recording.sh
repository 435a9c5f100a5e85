#!/bin/bash
# In the guest: records the loopback and the mass-storage gadget with
# usbworkbench-record, each with a session of the real window (driven by the
# autopilot) that sends one byte by a bulk transfer and reads the device
# descriptor; keeps each recording with what the window showed and printed
# then, for tests/kernel/playback.sh to compare on the host. Also checks the
# recorder's refusals.
#
#   recording.sh BUILD_DIR OUT_DIR
#
# Expects the gadgets "loopback" (1209:0001) and "storage" (1209:0002) to be
# plugged in (gadgets.sh); takes storage's interface from usb-storage, whose
# claim would refuse the window's transfers (a refusal is not recorded).
# Prints "ok - ..." or "not ok - ..." lines; exits non-zero when one failed.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "$1" && pwd)
out=$2
recorder=$here/../../demo/usbworkbench-record
mkdir -p "$out"
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-/tmp} QT_QPA_PLATFORM=offscreen

failed=0
result() {
    if [ "$1" -eq 0 ]; then echo "ok - $2"; else echo "not ok - $2"; failed=1; fi
}

# shellcheck source=gadgets.sh
source "$here/gadgets.sh"
storage=$(gadget_busid storage)
if [ -e "/sys/bus/usb/drivers/usb-storage/$storage:1.0" ]; then
    echo -n "$storage:1.0" >/sys/bus/usb/drivers/usb-storage/unbind
fi

# The window's steps of a session, the same on the host (playback.sh).
# shellcheck source=session-steps.sh
source "$here/session-steps.sh"

for name in loopback storage; do
    case $name in loopback) id=1209:0001 ;; storage) id=1209:0002 ;; esac
    rm -f "$out/$name.usbrec"
    USBWB_AUTOPILOT=$(session_steps "$id" "$out/$name.state") LD_PRELOAD=$build/demo/libusbwb-autopilot.so \
        timeout -k 5 120 "$recorder" --session --program "$build/usbworkbench" "$id" "$out/$name.usbrec" \
        >"$out/$name.out" 2>"$out/$name.err"
    result $? "usbworkbench-record --session records the $name gadget"
    if grep -q '^USBDEVFS_REAPURB' "$out/$name.usbrec"; then
        result 0 "and its recording holds the window's transfers"
    else
        case $(umockdev-record --version) in
        0.17.*)
            # Debian 12's umockdev records every usbfs request of the window.
            result 1 "and its recording holds the window's transfers" ;;
        *)
            # Debian 13's umockdev 0.19 records none of them (measured here):
            # the recorder must say so, and the file hold the device alone.
            grep -q "no request of the window to .* was recorded" "$out/$name.err" &&
                ! grep -q '^@DEV' "$out/$name.usbrec"
            result $? "umockdev $(umockdev-record --version) recorded no session, and the recorder says so in one line" ;;
        esac
    fi
done

# Without --session: the device alone, named by bus and device number.
busid=$(gadget_busid loopback)
mkdir -p "$out/plain"
rm -f "$out/plain/loopback.usbrec"
"$recorder" "$(usb_attr "$busid" busnum):$(usb_attr "$busid" devnum)" "$out/plain/loopback.usbrec" 2>"$out/plain/loopback.err"
result $? "usbworkbench-record BUS:DEVICE records the loopback gadget alone"
grep -q '^H: descriptors=12010002' "$out/plain/loopback.usbrec" && ! grep -q '^@DEV' "$out/plain/loopback.usbrec"
result $? "with its descriptors and no session"
echo "# sizes: $(wc -c "$out"/*.usbrec "$out/plain/loopback.usbrec" | head -n -1 | tr -s ' ' | tr '\n' ',')"

# The refusals, one sentence each.
as_user() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
message=$("$recorder" 1209:00ff /tmp/none.usbrec 2>&1)
[ "$message" = "usbworkbench-record: no USB device 1209:00ff is attached (lsusb lists the attached ones)." ]
result $? "a device that is not attached is refused in one sentence: $message"
node=$(sed -n 's/^# device 1209:0001 //p' "$out/loopback.usbrec")
message=$(as_user "$recorder" --session --program "$build/usbworkbench" 1209:0001 /tmp/none.usbrec 2>&1)
[ "$message" = "usbworkbench-record: no permission to open $node: grant it with usbworkbench-udev-rule 1209:0001, or record as root." ]
result $? "a session without access to the device is refused in one sentence: $message"

exit "$failed"
