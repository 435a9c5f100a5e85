#!/usr/bin/env bash
# Runs a command as a Wayland client of a real compositor: weston's desktop
# shell, with its panel at the top, on one output of WIDTHxHEIGHT, nested in an
# Xvfb of the same size, so that it has a seat (a keyboard and a pointer) as a
# desktop has. The compositor, its socket and XDG_RUNTIME_DIR (a 0700 folder
# of its own) are this run's alone; everything started is ended, and the
# folder removed, when the command ends. Exits with the command's status, or
# 2 when a step of the start never came (saying which).
#
#   tests/wayland_run.sh WIDTHxHEIGHT COMMAND [ARG...]
set -uo pipefail

usage() {
    echo "usage: $0 WIDTHxHEIGHT COMMAND [ARG...]" >&2
    exit 2
}
[ "$#" -ge 2 ] || usage
[[ "$1" =~ ^([0-9]+)x([0-9]+)$ ]] || usage
width=${BASH_REMATCH[1]}
height=${BASH_REMATCH[2]}
shift

for program in Xvfb weston; do
    command -v "$program" >/dev/null || {
        echo "$0: $program not found: install the packages of scripts/lib.sh's WAYLAND_PACKAGES" >&2
        exit 2
    }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/usbwb-wayland.XXXXXX") || exit 2
xvfb_pid=
weston_pid=
finish() {
    # weston first: it ends its own clients (the shell, the keyboard).
    local pid
    for pid in $weston_pid $xvfb_pid; do
        kill -TERM "$pid" 2>/dev/null
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Waits up to 10 s for a test to pass; says which step never came.
wait_for() {
    local what=$1
    shift
    for _ in $(seq 100); do
        "$@" && return 0
        sleep 0.1
    done
    echo "$0: $what never came within 10 s" >&2
    [ -s "$work/weston.log" ] && sed 's/^/[weston] /' "$work/weston.log" >&2
    return 1
}

# Xvfb picks a free display and writes its number once it listens.
Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for "the X server (Xvfb)" grep -q '^[0-9]' "$work/display" || exit 2
display=:$(head -n 1 "$work/display")

runtime=$work/runtime
mkdir -m 700 "$runtime" || exit 2
cat >"$work/weston.ini" <<'EOF'
[core]
idle-time=0

[shell]
panel-position=top
locking=false
EOF
socket=usbwb-wayland
DISPLAY=$display XDG_RUNTIME_DIR=$runtime weston --backend=x11-backend.so --use-pixman \
    --socket="$socket" --width="$width" --height="$height" --config="$work/weston.ini" \
    --log="$work/weston.log" </dev/null >/dev/null 2>&1 &
weston_pid=$!
wait_for "weston's socket" test -S "$runtime/$socket" || exit 2
# The desktop shell is a client of weston's; the test waits for its panel.
wait_for "weston's desktop shell" pgrep -P "$weston_pid" -f weston-desktop-shell >/dev/null || exit 2

# USBWB_WAYLAND_XDISPLAY: the X server weston draws on, for a screenshot of
# what the compositor shows (import -display "$USBWB_WAYLAND_XDISPLAY" -window root FILE).
env -u DISPLAY WAYLAND_DISPLAY="$socket" XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=wayland \
    USBWB_WAYLAND_XDISPLAY="$display" "$@"
