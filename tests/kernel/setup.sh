# shellcheck shell=bash
# Variables are set for the caller, $here is the caller's.
# shellcheck disable=SC2034,SC2154
# The start that the pass's guest scripts (scenarios.sh, hostile.sh,
# recording.sh) share; sourced first, not run:
#
#   source "$here/setup.sh" NAME BUILD_DIR
#
# Sets program, autopilot, readback and device_program (BUILD_DIR's), results
# (where the guest brings files back, USBWB_RESULTS), work (/tmp/usbwb-NAME,
# made afresh) and the window's environment (a private XDG_RUNTIME_DIR, the
# offscreen platform); sources gadgets.sh, checks.sh and window.sh; and keeps
# what each run left in work in results/NAME when the script ends, however it
# ends.
build=$(cd "$2" && pwd) || exit 2
# shellcheck source=gadgets.sh
source "$here/gadgets.sh"

program=$build/usbworkbench
autopilot=$build/demo/libusbwb-autopilot.so
readback=$build/tests/kernel/usbwb-readback
device_program=$build/tests/kernel/usbwb-device
results=${USBWB_RESULTS:-/tmp}
work=/tmp/usbwb-$1
rm -rf "$work"
mkdir -p "$work/runtime"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=offscreen

# shellcheck source=checks.sh
source "$here/checks.sh"
# shellcheck source=window.sh
source "$here/window.sh"

keep_in=$results/$1
script_exit() {
    mkdir -p "$keep_in" && cp "$work"/*.* "$keep_in/" 2>/dev/null
}
