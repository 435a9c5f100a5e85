# shellcheck shell=bash
# Variables come from the caller ($work, $autopilot, $program) or are set for it.
# shellcheck disable=SC2154,SC2034
# The kernel pass's one driver of the window, and its readers of what the
# window shows and prints: scenarios.sh, hostile.sh and recording.sh use it in
# the guest, playback.sh on the host; sourced after checks.sh, not run.
# The real usbworkbench runs unmodified, with the autopilot
# (demo/autopilot.cpp) preloaded; each step file it awaits holds the next steps.
# Expects $work (a folder for each run's files), $autopilot (the autopilot
# library) and $program (the usbworkbench to start); a full $work ends a
# wait for the window at once, with a line that says so.
#
#   start NAME [VARIABLE=VALUE...] [-- COMMAND [ARG...]]
#       starts $program (or COMMAND, which starts it: the demo's launcher, the
#       recorder) with the variables set, the autopilot waiting for its first
#       steps; its console goes to $work/NAME.out, its standard error to
#       $work/NAME.err; the process under the watchdog is then in $pid
#   drive STEP...      has the window do the steps, then waits until it has
#                      saved what it shows into $state
#   finish [STEP...]   has the window do the steps, then closes it, as its user
#                      would; the command's exit status is then in $exit_status
#   alive              true while the process started runs
#
# Readers, of $state (what the window last saved) and of the console:
#   entries NAME       the entries of list box NAME
#   log_pane           the log pane's messages, without their timestamps
#   device_index VID:PID   the index of the device's entry in the device list
#   window_ids         each device entry's VID:PID as lsusb writes it, sorted
#   console_has TEXT, console_count TEXT   of this run's console
#   console_lines FILE VID:PID INDEX       the console's lines, normalised
#
# Every new process costs tens of milliseconds under emulation: the helpers
# keep to the shell's builtins where they can.

start() {
    run=$1
    shift
    local variables=() command=("$program")
    while [ $# -gt 0 ]; do
        if [ "$1" = -- ]; then
            shift
            command=("$@")
            break
        fi
        variables+=("$1")
        shift
    done
    step=0
    # The preload after timeout: a sanitizer build's autopilot would not load into timeout.
    env ${variables[@]+"${variables[@]}"} USBWB_AUTOPILOT="await $work/$run.step0" \
        timeout -k 5 120 env LD_PRELOAD="$autopilot" "${command[@]}" >"$work/$run.out" 2>"$work/$run.err" &
    watchdog=$!
    pid=""
    wait_until 10 child_of "$watchdog"
}

# child_of PID: true once the process has a child, whose ID is then in $pid.
child_of() {
    # The file ends without a newline: read then fails, having read all the same.
    read -r pid _ <"/proc/$1/task/$1/children"
    [ -n "$pid" ]
}

alive() { kill -0 "$pid" 2>/dev/null; }

drive() {
    state=$work/$run.state$step
    local i full=""
    if printf '%s\n' "$@" "save $state" "await $work/$run.step$((step + 1))" >"$work/$run.next"; then
        mv "$work/$run.next" "$work/$run.step$step"
        step=$((step + 1))
        # A full folder (asked every 5 s) keeps the window from saving what it shows.
        for ((i = 1; i <= 600; i++)); do
            [ -e "$state" ] && return 0
            kill -0 "$watchdog" 2>/dev/null || break
            ((i % 50)) || full=$(disk_full 64 "$work") || break
            nap 0.1
        done
    else
        full=$(disk_full 64 "$work")
    fi
    echo "    (the window did not get through${full:+ ($full)}: $*)"
    : >"$state"
    return 1
}

# shellcheck disable=SC2120 # the steps are optional
finish() {
    # Steps that cannot be written would leave the window waiting for them.
    if ! { printf '%s\n' "$@" quit >"$work/$run.next" && mv "$work/$run.next" "$work/$run.step$step"; }; then
        kill "$pid" 2>/dev/null
    fi
    exit_status=0
    wait "$watchdog" || exit_status=$?
}

entries() {
    local line
    while IFS= read -r line; do
        [[ $line == "$1 "* ]] && echo "${line#"$1 "}"
    done <"$state"
}

log_pane() {
    local line
    while IFS= read -r line; do
        [[ $line =~ ^textBrowser\ [0-9-]+\ [0-9:]+--\>(.*)$ ]] && echo "${BASH_REMATCH[1]}"
    done <"$state"
}

# device_entry VID:PID: the device list's entry of the device, without its index.
device_entry() {
    printf 'Vendor ID: 0x%x,Product ID: 0x%x\n' "$((16#${1%:*}))" "$((16#${1#*:}))"
}
device_index() {
    local entry line
    entry=$(device_entry "$1")
    entries comboBox | while IFS= read -r line; do
        [[ $line =~ ^([0-9]+):(.*)$ && ${BASH_REMATCH[2]} == "$entry" ]] && echo "${BASH_REMATCH[1]}"
    done
}

# window_ids: the vendor and product of each device entry, as lsusb writes them, sorted.
window_ids() {
    local entry
    entries comboBox | while IFS= read -r entry; do
        [[ $entry =~ Vendor\ ID:\ 0x([0-9a-f]+),Product\ ID:\ 0x([0-9a-f]+)$ ]] &&
            printf '%04x:%04x\n' "0x${BASH_REMATCH[1]}" "0x${BASH_REMATCH[2]}"
    done | sort
}

# slurp VARIABLE FILE: the whole file into the variable.
slurp() {
    IFS= read -rd '' "$1" <"$2" || true
}
console_has() {
    local text
    slurp text "$work/$run.out"
    [[ $text == *"$1"* ]]
}
console_count() {
    local line n=0
    while IFS= read -r line; do
        [[ $line == *"$1"* ]] && n=$((n + 1))
    done <"$work/$run.out"
    echo "$n"
}

# console_lines FILE VID:PID INDEX: the console's lines as two windows on the
# same device are compared, the emulator's and a real kernel's, or a real
# kernel's and a playback's: each line's message alone, without its colour,
# time, level and source line (the level follows from the message; the source
# line from the build); of the device list's lines only the device's own, the
# list counted as the device alone; the device's index in the list (INDEX in
# FILE's run) given as 0. A line that is not a console line stays as it is.
console_lines() {
    local line message index=$3 listing=0 device
    printf -v device 'Vendor ID: 0x%x, Product ID: 0x%x' "$((16#${2%:*}))" "$((16#${2#*:}))"
    while IFS= read -r line; do
        if ! [[ $line =~ ^.\[3[14]m[0-9-]+\ [0-9:]+\ \[[A-Z]+\]\ [^\ ]+:[0-9]+\ -\ (.*).\[0m$ ]]; then
            echo "$line"
            continue
        fi
        message=${BASH_REMATCH[1]}
        if [[ $message =~ ^Vendor\ ID:\ 0x[0-9a-f]+,\ Product\ ID:\ 0x[0-9a-f]+$ ]]; then
            listing=1
            [ "$message" = "$device" ] || continue
        elif [ "$listing" = 1 ] && [[ $message == "list length is "* ]]; then
            message="list length is 1"
            listing=0
        else
            listing=0
        fi
        message=${message/#"open deviceindex $index success"/open deviceindex 0 success}
        message=${message/#"try to open device,index is $index"/try to open device,index is 0}
        message=${message/#"devivceIdx is $index,"/devivceIdx is 0,}
        echo "$message"
    done <"$1"
}
