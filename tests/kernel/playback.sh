#!/bin/bash
# On the host: plays each recording of DIR (NAME.usbrec, written by
# usbworkbench-record in the guest, see recording.sh) with the demo's launcher,
# drives the window through the same steps as when it was recorded
# (session-steps.sh), and compares what the window shows and prints with what
# it showed and printed on the real kernel (NAME.state, NAME.out beside it).
#
#   playback.sh LAUNCHER PROGRAM AUTOPILOT DIR
#
# PROGRAM "-" runs the usbworkbench installed beside LAUNCHER. Differences that
# are not the device's are left out: the other devices on the guest's buses,
# so the device's index in the list, the times of day, and the program's
# source lines.
# Prints "ok - ..." or "not ok - ..." lines; exits non-zero when one failed.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ $# -eq 4 ] || { echo "usage: $0 LAUNCHER PROGRAM AUTOPILOT DIR" >&2; exit 2; }
launcher=$1
program=$2
autopilot=$3
dir=$4
# shellcheck source=session-steps.sh
source "$here/session-steps.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=offscreen

# window STATE VID:PID: the recorded device's entry, its interfaces and
# endpoints, and the log pane's lines without their times.
window() {
    local vendor=$((16#${2%:*})) product=$((16#${2#*:})) entry
    printf -v entry 'Vendor ID: 0x%x,Product ID: 0x%x' "$vendor" "$product"
    grep -E "^comboBox [0-9]+:$entry\$" "$1" | sed 's/^comboBox [0-9]*:/device /'
    grep -E '^comboBox_[23] ' "$1"
    sed -n 's/^textBrowser [0-9-]* [0-9:]*-->/log /p' "$1"
}

# console OUT: the console lines without colours and times, without the
# device list's lines, and with the index of the device in the list and the
# source line each names as N (tests/recordings was made by an older build).
console() {
    sed -e 's/\x1b\[[0-9;]*m//g' -e 's/^[0-9-]* [0-9:]* //' "$1" |
        awk '/ - Vendor ID: / { listing = 1; next }
             listing && / - list length is / { listing = 0; next }
             { listing = 0; print }' |
        sed -E -e 's/(deviceindex|index is|devivceIdx is) [0-9]+/\1 N/' -e 's/^(\[[A-Z]+\] [a-z_]+\.cpp):[0-9]+ /\1:N /'
}

failed=0
for recording in "$dir"/*.usbrec; do
    name=$(basename "$recording" .usbrec)
    id=$(sed -n 's/^# device \([0-9a-f]*:[0-9a-f]*\) .*/\1/p' "$recording")
    command=("$launcher" --recording "$recording")
    [ "$program" = - ] || command+=("$program")
    # The preload after timeout: a sanitizer build's autopilot would not load into timeout.
    USBWB_AUTOPILOT=$(session_steps "$id" "$work/$name.state") \
        timeout -k 5 60 env LD_PRELOAD="$autopilot" "${command[@]}" >"$work/$name.out" 2>"$work/$name.err"
    status=$?
    : >"$work/diff"
    if grep -q '^@DEV' "$recording"; then
        what="the entries and console lines"
        same() {
            diff -u <(window "$dir/$name.state" "$id") <(window "$work/$name.state" "$id") >"$work/diff" &&
                diff -u <(console "$dir/$name.out") <(console "$work/$name.out") >>"$work/diff"
        }
    else
        # A recording without a session (see recording.sh) answers no transfer:
        # only the device's, interfaces' and endpoints' entries can match.
        what="the entries (it holds no session)"
        same() {
            diff -u <(window "$dir/$name.state" "$id" | grep -v '^log ') \
                <(window "$work/$name.state" "$id" | grep -v '^log ') >"$work/diff"
        }
    fi
    if [ "$status" -eq 0 ] && same; then
        echo "ok - the recording of $name ($id) plays back with $what of the real kernel"
    else
        echo "not ok - the recording of $name ($id) plays back with $what of the real kernel"
        echo "    exit status $status; differences (- real kernel, + playback):"
        sed 's/^/    /' "$work/diff"
        tail -n 5 "$work/$name.err" | sed 's/^/    /'
        failed=1
    fi
done
exit "$failed"
