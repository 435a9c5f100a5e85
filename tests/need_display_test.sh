#!/usr/bin/env bash
# What ./scripts/run and ./scripts/demo do before they start the window: with
# no display and no Qt platform named, one line says what is missing and how
# to run them (instead of Qt's abort); otherwise they go on.
#   need_display_test.sh SOURCE_DIR
set -euo pipefail
lib=$1/scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/fail.sh"
# Runs need_display as scripts/run does, with the environment and arguments given.
check() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" \
        bash -c 'source "$1"; shift; need_display "$@"; echo "goes on"' ./scripts/run "$lib" "${args[@]}" 2>&1
}

args=()
status=0
out=$(check) || status=$?
[ "$status" -eq 1 ] || fail_now "exit status $status without a display"
[ "$out" = "No display to open the window on: run it in a desktop session, under xvfb-run (apt-get install xvfb xauth, then xvfb-run -a ./scripts/run), or with QT_QPA_PLATFORM=offscreen for a look without a screen." ] ||
    fail_now "without a display: $out"

for setting in DISPLAY=:99 WAYLAND_DISPLAY=wayland-0 QT_QPA_PLATFORM=offscreen; do
    out=$(check "$setting") || fail_now "$setting: $out"
    [ "$out" = "goes on" ] || fail_now "$setting: $out"
done
for args in "-platform offscreen" "-platform=offscreen"; do
    read -ra args <<<"$args"
    out=$(check) || fail_now "${args[*]}: $out"
    [ "$out" = "goes on" ] || fail_now "${args[*]}: $out"
done
echo "need_display OK"
