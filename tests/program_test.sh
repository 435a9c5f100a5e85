#!/usr/bin/env bash
# The program started by itself from a terminal, not through the demo launcher
# (which ignores SIGPIPE and so hides what the bare program does): its own two
# options, its one line where there is no display, Qt's options reaching Qt,
# and a console whose reader leaves early ("usbworkbench | head -1").
#   program_test.sh PROGRAM AUTOPILOT_LIBRARY VERSION
set -euo pipefail
program=$1
autopilot=$2
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/fail.sh"

# Runs the program with no display and no Qt platform in its environment, with
# SIGPIPE at its default whatever this shell was given, plus the settings
# given before --; its status, standard output and error in $status, $out, $err.
run() {
    local settings=()
    while [ "$1" != -- ]; do
        settings+=("$1")
        shift
    done
    shift
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${settings[@]}" \
        env --default-signal=PIPE "$program" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
}

no_display="usbworkbench: no display to open the window on: run it in a desktop session, under xvfb-run (xvfb-run -a usbworkbench), or with QT_QPA_PLATFORM=offscreen for a look without a screen."
run --
[ "$status" -eq 1 ] && [ -z "$out" ] && [ "$err" = "$no_display" ] ||
    fail_now "without a display: status $status, stdout \"$out\", stderr \"$err\""

run -- --version
[ "$status" -eq 0 ] && [ "$out" = "usbworkbench $version" ] && [ -z "$err" ] ||
    fail_now "--version: status $status, stdout \"$out\", stderr \"$err\""

run -- --help
[ "$status" -eq 0 ] && [ -z "$err" ] && [ "$(head -n 1 <<<"$out")" = "usage: usbworkbench [QT_OPTION...]" ] ||
    fail_now "--help: status $status, stdout \"$out\", stderr \"$err\""

# Every other command line goes to Qt as it is: the window opens and the
# autopilot, preloaded, closes it. Its own options among others are Qt's too.
# The sanitizer runtime would insist on being loaded ahead of the preload.
preload=(LD_PRELOAD="$autopilot" USBWB_AUTOPILOT="click Close;quit"
         ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
for case in "QT_QPA_PLATFORM=offscreen|" "|-platform offscreen" "|--platform offscreen -style Fusion" \
    "QT_QPA_PLATFORM=offscreen|--help -style Windows" "QT_QPA_PLATFORM=offscreen|--version --version"; do
    setting=${case%%|*}
    read -ra args <<<"${case#*|}"
    run ${setting:+"$setting"} "${preload[@]}" -- "${args[@]}"
    [ "$status" -eq 0 ] && grep -q '^\[autopilot\] quit$' "$work/err" ||
        fail_now "${setting:-no setting}, arguments \"${args[*]}\": status $status, stderr \"$err\""
    grep -q 'usage:\|^usbworkbench [0-9]' "$work/out" && fail_now "arguments \"${args[*]}\" were taken for the program's own: $out"
done

# A console whose reader leaves after the first line: the lines written after
# that are lost, and the window goes on, answers and ends as its user closes it.
mkfifo "$work/console"
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "${preload[@]}" \
    USBWB_AUTOPILOT="click Close;await $work/reader-gone;click Close;click Send ViaControlTrans;click Close;save $work/window;quit" \
    env --default-signal=PIPE "$program" >"$work/console" 2>"$work/err" </dev/null &
pid=$!
head -n 1 <"$work/console" >"$work/first"
touch "$work/reader-gone"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail_now "with its console's reader gone the program ended with status $status: $(cat "$work/err")"
grep -q '\[DEBUG\] usbhandler.cpp:[0-9]* - 无打开的设备' "$work/first" || fail_now "the first console line: $(cat "$work/first")"
# The window still answered: the failed request's line in its log pane.
grep -q '^textBrowser [0-9-]* [0-9:]*-->' "$work/window" ||
    fail_now "the window did not answer after its console's reader left: $(cat "$work/window" 2>&1)"
echo "program OK: $program"
