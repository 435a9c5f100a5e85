#!/bin/bash
# What the demo's launcher does with its command line: its own options, the
# program's arguments, a recording named where the program belongs, names
# with control bytes, exit status and signals (Ctrl+C as a terminal sends it,
# kill, a closed terminal, a reader of its output that goes away), a
# temporary folder or a limit in which umockdev cannot make its testbed, and a
# session without a display, where it would start the usbworkbench beside it.
#
#   launcher_test.sh LAUNCHER VERSION
set -u
launcher=$1
version=$2
# shellcheck source=fail.sh
source "$(dirname "${BASH_SOURCE[0]}")/fail.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The bound of each wait for the program: a few times what a step takes on a
# loaded machine of two cores.
bound=30

# await FILE STEP: FILE appears within the bound, or the test stops, saying
# which step never came.
await() {
    local _
    for _ in $(seq $((bound * 10))); do
        [ -e "$1" ] && return 0
        sleep 0.1
    done
    fail_now "$2 never came (no $1 after $bound s)"
}

# program NAME BODY: a shell script $work/NAME.
program() {
    printf '#!/bin/sh\n%s\n' "$2" >"$work/$1"
    chmod +x "$work/$1"
}

# ran NAME STATUS STDOUT STDERR COMMAND...: COMMAND ends with STATUS and writes
# exactly STDOUT and STDERR; STDERR "*" takes whatever the launcher says.
ran() {
    local name=$1 status=$2 out=$3 err=$4 got=0
    shift 4
    "$@" >"$work/out" 2>"$work/err" || got=$?
    [ "$got" -eq "$status" ] || fail "$name: exit status $got, not $status: $(cat "$work/err")"
    [ "$(cat "$work/out")" = "$out" ] || fail "$name: standard output
$(cat "$work/out")
instead of
$out"
    [ "$err" = "*" ] || [ "$(cat "$work/err")" = "$err" ] || fail "$name: standard error
$(cat "$work/err")
instead of
$err"
}

usage="usage: usbworkbench-demo [--recording FILE] [PROGRAM [ARGUMENTS...]]"
ran version 0 "usbworkbench-demo $version" "" "$launcher" --version
"$launcher" --help >"$work/help" 2>"$work/err" || fail "--help: exit status $?"
[ "$(head -n 1 "$work/help")" = "$usage" ] && [ ! -s "$work/err" ] ||
    fail "--help: $(cat "$work/help" "$work/err")"
unknown() {
    echo "usbworkbench-demo: unknown option \"$1\": usbworkbench-demo --help lists its options; the program's own go after its name."
}
ran unknown-option 2 "" "$(unknown --bogus)" "$launcher" --bogus
# Qt's options before the program's name are no options of the launcher's.
ran qt-option-first 2 "" "$(unknown -platform)" "$launcher" -platform offscreen
ran escape-in-option 2 "" "$(unknown '--\x1b[2J')" "$launcher" $'--\e[2J'
ran recording-without-file 2 "" "$usage" "$launcher" --recording

# After the program's name every argument is the program's, options too.
program arguments 'echo "$@"'
ran program-arguments 0 "--help -platform offscreen --version" "*" \
    "$launcher" "$work/arguments" --help -platform offscreen --version
ran program-arguments-after-dashes 0 "-x" "*" "$launcher" -- "$work/arguments" -x

# The exit status is the program's, and its signal's: SIGTERM, and SIGPIPE
# when the reader of its output goes away (the launcher ignores neither for it).
program exits-3 'exit 3'
ran exit-status 3 "" "*" "$launcher" "$work/exits-3"
program terminated 'kill -TERM $$'
ran terminated 143 "" "*" "$launcher" "$work/terminated"
"$launcher" /usr/bin/yes 2>"$work/err" | true
status=${PIPESTATUS[0]}
[ "$status" -eq 141 ] || fail "closed pipe: exit status $status, not 141 (SIGPIPE): $(cat "$work/err")"
grep -q '^\[emulator\] /usr/bin/yes ended; emulated devices removed.$' "$work/err" ||
    fail "closed pipe: the launcher did not clean up: $(cat "$work/err")"

# Ctrl+C: a terminal sends SIGINT to its foreground job's process group. The
# program gets it and ends; the launcher outlives it, removes the devices and
# ends with the program's status.
program waits "echo \$\$ >'$work/waiting.new'; mv '$work/waiting.new' '$work/waiting'; exec sleep 300"
# signalled NAME SIGNAL TARGET: the launcher runs the waiting program in a
# process group of its own, as a terminal's job, with a temporary folder of its
# own; once the program waits, SIGNAL goes to TARGET, "group" (as a terminal
# sends it) or "launcher" (kill PID). The program ends of it, and the launcher,
# with 128 + the signal's number, once it has removed every emulated device and
# left nothing in the temporary folder.
signalled() {
    local name=$1 signal=$2 target=$3 status=0
    rm -f "$work/waiting"
    mkdir "$work/tmp-$name"
    set -m
    TMPDIR=$work/tmp-$name "$launcher" "$work/waits" >"$work/out" 2>"$work/err" &
    local job=$!
    # Should the program or the launcher not end, the job is ended.
    { sleep $((2 * bound)) && kill -KILL -- "-$job"; } >/dev/null 2>&1 &
    local watchdog=$!
    set +m
    await "$work/waiting" "$name: the program's start under the launcher"
    if [ "$target" = group ]; then kill "-$signal" -- "-$job"; else kill "-$signal" "$job"; fi
    wait "$job" || status=$?
    kill -- "-$watchdog" 2>/dev/null
    local expected=$((128 + $(kill -l "$signal")))
    [ "$status" -eq "$expected" ] ||
        fail "$name: exit status $status, not $expected (SIG$signal), or the launcher did not end within $((2 * bound)) s: $(cat "$work/err")"
    ! kill -0 "$(cat "$work/waiting")" 2>/dev/null || fail "$name: the program is still running"
    [ "$(tail -n 1 "$work/err")" = "[emulator] $work/waits ended; emulated devices removed." ] ||
        fail "$name: the launcher did not clean up: $(cat "$work/err")"
    [ -z "$(ls -A "$work/tmp-$name")" ] || fail "$name: left in the temporary folder: $(ls -A "$work/tmp-$name")"
}
signalled Ctrl+C INT group
signalled "kill PID" TERM launcher
signalled "a closed terminal" HUP launcher
signalled "kill -INT PID" INT launcher
signalled "kill -TERM to the job" TERM group
# A signal ignored when the launcher starts (nohup) stays ignored, by the
# program too: a hang-up to either leaves both running.
program hangs-up 'kill -HUP $PPID; kill -HUP $$; echo survived'
ran nohup 0 survived "*" bash -c 'trap "" HUP && exec "$@"' _ "$launcher" "$work/hangs-up"

# A recording named where the program belongs (as ./scripts/demo takes it):
# one line that names --recording, before anything is set up. Names are shown
# with each byte outside printable ASCII as \xNN: no newline, no escape
# sequence, no bidirectional control reaches the terminal.
program marks "touch '$work/marked'"
printf '# usbworkbench recording 1\n# umockdev 0.17.16\n' >"$work/board.usbrec"
cp "$work/board.usbrec" "$work/board"
is_recording() {
    echo "usbworkbench-demo: \"$1\" is a recording, not a program: usbworkbench-demo --recording \"$1\" plays it."
}
ran recording-as-program 2 "" "$(is_recording "$work/board.usbrec")" "$launcher" "$work/board.usbrec"
ran recording-without-extension 2 "" "$(is_recording "$work/board")" "$launcher" "$work/board" -x
ran missing-recording-as-program 2 "" "$(is_recording none.usbrec)" "$launcher" none.usbrec
ran recording-as-program-after-recording 2 "" "$(is_recording "$work/board.usbrec")" \
    "$launcher" --recording "$work/board.usbrec" "$work/board.usbrec"
ran control-bytes-in-recording-name 2 "" "$(is_recording 'a\x0a\x1b]0;owned\x07\x1b[2J\xe2\x80\xae\x9b.usbrec')" \
    "$launcher" $'a\n\e]0;owned\a\e[2J\xe2\x80\xae\x9b.usbrec'
ran control-bytes-in-program-name 127 "" "*" "$launcher" $'/nonexistent/\e]0;owned\a\n\xe2\x81\xa6x'
[ "$(grep -v '^\[emulator\]   ' "$work/err" | sed 1d)" = '[emulator] cannot start /nonexistent/\x1b]0;owned\x07\x0a\xe2\x81\xa6x: No such file or directory' ] ||
    fail "control-bytes-in-program-name: standard error $(cat -v "$work/err")"
# An empty name is no recording: refused as a file that cannot be opened.
ran empty-recording-name 2 "" "[emulator]  cannot be played back: it cannot be opened: No such file or directory." \
    "$launcher" --recording "" "$work/marks"
[ ! -e "$work/marked" ] || fail "a refused recording: the program was started"

# Where umockdev cannot make its testbed it ends its process in a fatal
# error (SIGTRAP, status 133, several lines) and leaves a half-made testbed
# folder behind. The launcher checks first: one line that says what to change,
# status 2, the program not started, nothing left in the temporary folder.
# cannot_make NAME TMPDIR EXPECTED_ERROR [COMMAND_PREFIX...]
cannot_make() {
    local name=$1 tmp=$2 expected=$3
    shift 3
    rm -f "$work/marked"
    ran "$name" 2 "" "usbworkbench-demo: $expected" "$@" env TMPDIR="$tmp" "$launcher" "$work/marks"
    [ ! -e "$work/marked" ] || fail "$name: the program was started"
    [ ! -d "$tmp" ] || [ -z "$(ls -A "$tmp")" ] || fail "$name: left in the temporary folder: $(ls -A "$tmp")"
}
cannot_make missing-temporary-folder "$work/none" "the temporary folder \"$work/none\" cannot hold the emulated devices' folder (No such file or directory): set TMPDIR to a folder you can write into."
touch "$work/a-file"
cannot_make temporary-folder-a-file "$work/a-file" "the temporary folder \"$work/a-file\" cannot hold the emulated devices' folder (Not a directory): set TMPDIR to a folder you can write into."
long=$work/$(printf 'l%.0s' $(seq 120))
mkdir "$long"
cannot_make long-temporary-folder "$long" "the temporary folder \"$long\" has a path of ${#long} bytes, too long for umockdev's sockets (65 at most): set TMPDIR to a shorter one."
# At the bound: a folder of 65 bytes holds the devices, and the program opens
# one through umockdev's socket; one of 66 is refused.
edge=$work/$(printf 'e%.0s' $(seq $((65 - ${#work} - 1))))
mkdir "$edge" "${edge}f"
program opens-a-node 'exec 3</dev/bus/usb/201/002 && echo opened'
ran folder-of-65-bytes 0 opened "*" env TMPDIR="$edge" "$launcher" "$work/opens-a-node"
! grep -q -e WARNING -e ERROR "$work/err" || fail "folder-of-65-bytes: umockdev says $(cat "$work/err")"
cannot_make folder-of-66-bytes "${edge}f" "the temporary folder \"${edge}f\" has a path of 66 bytes, too long for umockdev's sockets (65 at most): set TMPDIR to a shorter one."
mkdir "$work/tmp-files"
ran few-open-files 2 "" "*" bash -c 'ulimit -n 20 && TMPDIR=$1 exec "${@:2}"' _ "$work/tmp-files" "$launcher" "$work/marks"
grep -qx 'usbworkbench-demo: 20 open files (ulimit -n) are too few for the emulated devices, which need [0-9]*: raise the limit (ulimit -n [0-9]*).' "$work/err" &&
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "few-open-files: standard error $(cat "$work/err")"
[ -z "$(ls -A "$work/tmp-files")" ] && [ ! -e "$work/marked" ] || fail "few-open-files: the testbed was made"
# A full temporary folder: a small tmpfs of this test's own, in a mount
# namespace of its own (as root, or as a user in a user namespace), checked to
# be that tmpfs before it is filled, and filled by a bounded write.
full=$work/full
mkdir "$full"
namespace=()
if unshare -m --propagation private true 2>/dev/null; then
    namespace=(unshare -m --propagation private)
elif unshare -rm --propagation private true 2>/dev/null; then
    namespace=(unshare -rm --propagation private)
fi
# USBWB_NO_SKIP=1 (set where the namespace must be possible) makes a skip a failure.
skip() {
    echo "SKIP $*"
    [ "${USBWB_NO_SKIP:-0}" = 1 ] && fail "$*"
}
if [ ${#namespace[@]} -eq 0 ]; then
    skip "full-temporary-folder: no mount namespace may be made here ($(unshare -rm true 2>&1 | head -n 1))"
else
    # shellcheck disable=SC2016
    "${namespace[@]}" bash -c '
        full=$1 work=$2
        mount -t tmpfs -o size=256k,nr_inodes=64 usbwb-test "$full" 2>"$work/mount.err" || exit 77
        [ "$(stat -f -c %T "$full")" = tmpfs ] && mountpoint -q "$full" || exit 78
        head -c 1M /dev/zero >"$full/filler" 2>/dev/null
        status=0
        TMPDIR=$full "$3" "$4" >"$work/out" 2>"$work/err" || status=$?
        echo "$status" >"$work/status"
        ls -A "$full" >"$work/left"
    ' _ "$full" "$work" "$launcher" "$work/marks"
    case $? in
    77) skip "full-temporary-folder: no tmpfs may be mounted here: $(head -n 1 "$work/mount.err")" ;;
    78) fail "full-temporary-folder: $full is not the tmpfs just mounted; nothing was filled" ;;
    *)
        [ "$(cat "$work/status")" = 2 ] || fail "full-temporary-folder: exit status $(cat "$work/status"), not 2: $(cat "$work/err")"
        [ "$(cat "$work/err")" = "usbworkbench-demo: the temporary folder \"$full\" has no room for the emulated devices (No space left on device): free some room there, or set TMPDIR to another folder." ] ||
            fail "full-temporary-folder: standard error $(cat "$work/err")"
        [ "$(cat "$work/left")" = filler ] || fail "full-temporary-folder: left in the temporary folder: $(cat "$work/left")"
        [ ! -e "$work/marked" ] || fail "full-temporary-folder: the program was started"
        ;;
    esac
fi

# Without a display, the usbworkbench beside the launcher (here a copy of it
# beside a stand-in) would fail to open its window: the launcher says so in
# one line and sets nothing up. Any display, or a platform named, will do.
mkdir "$work/bin"
cp "$launcher" "$work/bin/usbworkbench-demo"
printf '#!/bin/sh\ntouch "%s"\n' "$work/started" >"$work/bin/usbworkbench"
chmod +x "$work/bin/usbworkbench"
nodisplay="usbworkbench-demo: no display to open the window on: run it in a desktop session, under xvfb-run (xvfb-run -a usbworkbench-demo), or with QT_QPA_PLATFORM=offscreen for a look without a screen."
bare=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
ran no-display 1 "" "$nodisplay" "${bare[@]}" "$work/bin/usbworkbench-demo"
ran empty-display 1 "" "$nodisplay" "${bare[@]}" DISPLAY= "$work/bin/usbworkbench-demo"
ran no-display-recording 1 "" "$nodisplay" "${bare[@]}" "$work/bin/usbworkbench-demo" --recording "$work/none.usbrec"
[ ! -e "$work/started" ] || fail "no display: the program was started"
for display in DISPLAY=:99 WAYLAND_DISPLAY=wayland-9 QT_QPA_PLATFORM=offscreen; do
    rm -f "$work/started"
    ran "$display" 0 "" "*" "${bare[@]}" "$display" "$work/bin/usbworkbench-demo"
    [ -e "$work/started" ] || fail "$display: the usbworkbench beside it did not start"
done

[ "$failed" -eq 0 ] && echo "launcher OK"
exit "$failed"
