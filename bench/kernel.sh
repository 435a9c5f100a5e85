#!/bin/bash
# The benchmarks' real-kernel column, all in one boot of the guest
# (tests/kernel/vm), started by scripts/bench:
#
#   bench/kernel.sh BUILD_DIR
#
# A loopback gadget on dummy_hcd (tests/kernel/gadgets.sh) for the stall and
# the exit; then, for "Refresh" against lsusb, the devices that QEMU gives the
# guest (its xHCI controllers, hubs and mice, see scripts/bench), cut down to
# 500, 128 and 16 listed devices in turn. The rows go to
# $USBWB_RESULTS/kernel.tsv, each benchmark's standard error to
# $USBWB_RESULTS/NAME.stderr. Exits non-zero when a benchmark failed.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "$1" && pwd)
# shellcheck source=../tests/kernel/gadgets.sh
source "$here/../tests/kernel/gadgets.sh"

results=${USBWB_RESULTS:-/tmp}
table=$results/kernel.tsv
: >"$table"
echo "Linux $(uname -r) on $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)," \
     "$(nproc) CPU" >"$results/machine"
mkdir -p -m 700 /tmp/bench-runtime
export XDG_RUNTIME_DIR=/tmp/bench-runtime QT_QPA_PLATFORM=offscreen
unset LD_PRELOAD
failed=0

say() {
    local up rest
    read -r up rest </proc/uptime
    echo "[at ${up%.*} s] $*"
}

# bench NAME [ARG...]: one benchmark on the real kernel, its rows into the table.
bench() {
    local name=$1 log=$results/$1${3:+-$3}.stderr
    shift
    say "$name $*"
    if ! "$build/bench/$name" --kernel "$@" >>"$table" 2>"$log"; then
        echo "$name $* failed; its standard error:"
        tail -n 5 "$log"
        failed=1
    fi
}

# Every USB device the kernel has, root hubs included, as libusb lists them.
devices() {
    local d n=0
    for d in /sys/bus/usb/devices/*; do
        [ -e "$d/idVendor" ] && n=$((n + 1))
    done
    echo "$n"
}

# wait_stable: until the number of devices has stayed the same for 5 s.
wait_stable() {
    local last=-1 same=0 n
    while [ "$same" -lt 20 ]; do
        n=$(devices)
        if [ "$n" = "$last" ]; then same=$((same + 1)); else same=0; last=$n; fi
        nap 0.25
    done
    udevadm settle --timeout=60
}

# QEMU's xHCI controllers: a line each, its PCI address and then its buses.
xhci_controllers() {
    local bus pci
    declare -A buses=()
    for bus in /sys/bus/usb/devices/usb*; do
        pci=$(basename "$(readlink -f "$bus/..")")
        [[ $pci == 0000:* ]] && buses[$pci]+=" ${bus##*/usb}"
    done
    for pci in "${!buses[@]}"; do
        echo "$pci${buses[$pci]}"
    done | sort
}

# The devices on these buses, root hubs included.
on_buses() {
    local d n=0 busnum
    for d in /sys/bus/usb/devices/*; do
        [ -e "$d/busnum" ] || continue
        read -r busnum <"$d/busnum"
        [[ " $* " == *" $busnum "* ]] && n=$((n + 1))
    done
    echo "$n"
}

# reduce_to N: takes devices away until N are left: whole controllers while
# that leaves enough, then single devices behind hubs, deepest first, then
# the hubs themselves; never the loopback gadget's bus.
reduce_to() {
    local target=$1 pci buses n d
    while read -r pci buses; do
        [ -n "$pci" ] || continue
        n=$(on_buses "$buses")
        if [ $(($(devices) - n)) -ge "$target" ] && [ "$(xhci_controllers | wc -l)" -gt 1 ]; then
            echo -n "$pci" >"/sys/bus/pci/devices/$pci/driver/unbind"
        fi
    done < <(xhci_controllers | sort -r)
    local dummy busnum name excess
    dummy=$(ls -d /sys/devices/platform/dummy_hcd.0/usb* 2>/dev/null | head -n 1)
    dummy=${dummy##*/usb}
    # Deepest first: a hub goes only once the devices behind it have gone.
    local order=()
    mapfile -t order < <(for d in /sys/bus/usb/devices/[0-9]*-*; do
        name=${d##*/}
        [[ $name == *:* ]] && continue
        read -r busnum <"$d/busnum"
        [ "$busnum" = "$dummy" ] && continue
        echo "${name//[^.]/}" "$d"
    done | sort -r | cut -d' ' -f2)
    excess=$(($(devices) - target))
    for d in "${order[@]}"; do
        [ "$excess" -gt 0 ] || break
        [ -e "$d/remove" ] || continue
        echo 1 >"$d/remove"
        excess=$((excess - 1))
    done
    wait_stable
}

# --- The loopback gadget: the stall, exit ------------------------------------------

gadgets_load 1
gadget_loopback loopback 0x0001
gadget_plug loopback 0
say "$(devices) devices: the loopback gadget $(gadget_busid loopback) and its controller's root hub"
# The stall first: it needs its IN endpoint with nothing to read.
bench bench_stalls
bench bench_exit

# --- Many devices: Refresh --------------------------------------------------------

modprobe xhci_pci
wait_stable
say "$(devices) devices with QEMU's"
for count in 500 128 16; do
    reduce_to "$count"
    say "$(devices) devices"
    bench bench_refresh --devices "$count"
done
exit "$failed"
