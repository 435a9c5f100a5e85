#!/bin/bash
# On the host: plays each recording of DIR (NAME.usbrec, written by
# usbworkbench-record in the guest, see recording.sh) with the demo's launcher,
# drives the window through the same steps as when it was recorded
# (session-steps.sh, window.sh), and compares what the window shows and prints
# with what it showed and printed on the real kernel (NAME.state, NAME.out
# beside it).
#
#   playback.sh LAUNCHER PROGRAM AUTOPILOT DIR
#
# PROGRAM "-" runs the usbworkbench installed beside LAUNCHER. Differences that
# are not the device's are left out: the other devices on the guest's buses,
# so the device's index in the list, the times of day, and the program's
# source lines (console_lines in window.sh).
# Prints "ok - ..." or "not ok - ..." lines and "playback: N passed, N
# failed"; exits with status 1 when a check failed, 2 or more when it ended
# early (checks.sh).
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ $# -eq 4 ] || { echo "usage: $0 LAUNCHER PROGRAM AUTOPILOT DIR" >&2; exit 2; }
launcher=$1
program=$2
autopilot=$3
dir=$4

work=$(mktemp -d) || exit 2
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=offscreen

# shellcheck source=checks.sh
source "$here/checks.sh"
script_exit() { rm -rf "$work"; }
# shellcheck source=window.sh
source "$here/window.sh"
# shellcheck source=session-steps.sh
source "$here/session-steps.sh"

# shown VID:PID: what the window showed of the device: its entry without its
# index, its interfaces and endpoints, and the log pane.
shown() {
    local entry line
    entry=$(device_entry "$1")
    entries comboBox | while IFS= read -r line; do
        [[ $line =~ ^[0-9]+:(.*)$ && ${BASH_REMATCH[1]} == "$entry" ]] && echo "device ${BASH_REMATCH[1]}"
    done
    entries comboBox_2 | sed 's/^/interface /'
    entries comboBox_3 | sed 's/^/endpoint /'
    log_pane | sed 's/^/log /'
}

# plays_back NAME VID:PID: the window of the playback ($state, $work/NAME.out)
# shows and prints what the real kernel's did ($dir/NAME.state, $dir/NAME.out);
# of a recording without a session only the device's, interfaces' and
# endpoints' entries.
plays_back() {
    local played=$state real=$dir/$1.state
    same 0 "$exit_status" || { tail -n 5 "$work/$1.err"; return 1; }
    if [ "$session" = no ]; then
        same "$(state=$real shown "$2" | grep -v '^log ')" "$(shown "$2" | grep -v '^log ')"
        return
    fi
    same "$(state=$real shown "$2")" "$(shown "$2")" &&
        same "$(console_lines "$dir/$1.out" "$2" "$(state=$real device_index "$2")")" \
            "$(console_lines "$work/$1.out" "$2" "$(state=$played device_index "$2")")"
}

for recording in "$dir"/*.usbrec; do
    name=$(basename "$recording" .usbrec)
    id=$(sed -n 's/^# device \([0-9a-f]*:[0-9a-f]*\) .*/\1/p' "$recording")
    command=("$launcher" --recording "$recording")
    [ "$program" = - ] || command+=("$program")
    at "playing $name"
    start "$name" -- "${command[@]}"
    mapfile -t clicks < <(session_clicks "$id")
    drive "${clicks[@]}"
    finish "click Close"
    if grep -q '^@DEV' "$recording"; then
        session=yes
        what="the entries and console lines"
    else
        # A recording without a session (see recording.sh) answers no transfer.
        session=no
        what="the entries (it holds no session)"
    fi
    check "the recording of $name ($id) plays back with $what of the real kernel" plays_back "$name" "$id"
done
checks_done "playback: "
