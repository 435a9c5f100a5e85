#!/bin/bash
# What the demo's launcher does with its command line: its own options, the
# program's arguments, exit status and signals (Ctrl+C as a terminal sends it,
# a reader of its output that goes away), and a session without a display,
# where it would start the usbworkbench beside it.
#
#   launcher_test.sh LAUNCHER VERSION
set -u
launcher=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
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
program waits "touch '$work/waiting'; exec sleep 300"
set -m # process groups of their own, as a terminal's jobs
"$launcher" "$work/waits" >"$work/out" 2>"$work/err" &
job=$!
# Should the program not end, the job is ended after a minute.
{ sleep 60 && kill -KILL -- "-$job"; } >/dev/null 2>&1 &
watchdog=$!
set +m
for _ in $(seq 600); do
    [ -e "$work/waiting" ] && break
    sleep 0.1
done
kill -INT -- "-$job"
status=0
wait "$job" || status=$?
kill -- "-$watchdog" 2>/dev/null
[ "$status" -eq 130 ] || fail "Ctrl+C: exit status $status, not 130 (SIGINT): $(cat "$work/err")"
[ "$(tail -n 1 "$work/err")" = "[emulator] $work/waits ended; emulated devices removed." ] ||
    fail "Ctrl+C: the launcher did not clean up: $(cat "$work/err")"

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
