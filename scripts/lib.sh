# Shared by the scripts in this folder; sourced, not run.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

BUILD_PACKAGES=(cmake g++ make pkg-config qt6-base-dev libusb-1.0-0-dev)
# A font with the CJK glyphs of the program's Chinese messages; without one
# they show as boxes.
FONT_PACKAGES=(fonts-wqy-microhei)
DEMO_PACKAGES=(umockdev libumockdev-dev)
# What ./scripts/package needs beside the build.
# dpkg-buildpackage insists on build-essential besides the Build-Depends.
PACKAGE_PACKAGES=(build-essential debhelper dpkg-dev lintian appstream)
# udev: udevadm, to check the rule that usbworkbench-udev-rule prints.
# x11-utils: xprop, with which the window's tests set the desktop's panels under X11.
TEST_PACKAGES=("${DEMO_PACKAGES[@]}" desktop-file-utils udev x11-utils)
# The release's default clang, its libFuzzer runtime (libclang-rt-dev) and
# llvm-symbolizer (llvm), and what building libusb's source takes.
FUZZ_PACKAGES=(clang libclang-rt-dev llvm dpkg-dev libudev-dev)
# The tests on a real kernel in a VM (tests/kernel): QEMU, and what the guest
# runs from the host's root. The kernel itself is unpacked into a cache, not installed.
# zstd: Debian 13's kernel image is zstd-compressed (Debian 12's is xz).
KERNEL_TEST_PACKAGES=(qemu-system-x86 busybox-static kmod udev usbutils usbip xz-utils zstd)
# The window's tests on a real X server (tests/CMakeLists.txt, usbwb_xvfb_test)
# are tests too: xvfb-run needs xauth; the fonts a Debian desktop has, DejaVu
# (fontconfig's sans-serif there) and a CJK font.
XVFB_PACKAGES=(xvfb xauth fonts-dejavu-core "${FONT_PACKAGES[@]}")
TEST_PACKAGES+=("${XVFB_PACKAGES[@]}")
# The window's tests on a real Wayland compositor (tests/wayland_run.sh):
# weston nested in Xvfb, Qt's Wayland platform, pgrep (procps) to see weston's
# desktop shell start.
WAYLAND_PACKAGES=(weston qt6-wayland procps "${XVFB_PACKAGES[@]}")
TEST_PACKAGES+=("${WAYLAND_PACKAGES[@]}")

# Installs the Debian packages of the arguments that are not installed yet.
ensure_packages() {
    local missing=() package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local as_root=()
    [ "$(id -u)" -ne 0 ] && as_root=(sudo)
    echo "Installing ${missing[*]}" >&2
    # Waits for another apt (.ci/run installs for two passes at once).
    local lock=(-o DPkg::Lock::Timeout=600)
    # apt's lines go to standard error, as all the scripts' own progress does:
    # standard output is the program's console log alone (./scripts/run > usb.log).
    {
        "${as_root[@]}" apt-get "${lock[@]}" update -qq &&
            "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
                apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
    } >&2
}

# Configures and builds the tree in the build folder $1 with the remaining
# cmake options. The build's lines go to standard error.
build_in() {
    local dir=$1
    shift
    cmake -S "$ROOT" -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j"$(nproc)" >&2
}

# Ends the script with one line saying what is missing when the program would
# find no display to open its window on (Qt would abort), unless a Qt platform
# is named in the environment or among the arguments.
need_display() {
    [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || [ -n "${QT_QPA_PLATFORM:-}" ] && return 0
    local arg
    for arg in "$@"; do
        case "$arg" in -platform | -platform=*) return 0 ;; esac
    done
    echo "No display to open the window on: run it in a desktop session, under xvfb-run (apt-get install xvfb xauth, then xvfb-run -a $0), or with QT_QPA_PLATFORM=offscreen for a look without a screen." >&2
    exit 1
}

# Debian installs the system's tools (depmod, modprobe, chroot, usbip, ...) in
# /usr/sbin and /sbin, which a normal user's PATH leaves out: the scripts, and
# the tests and programs they start, look there too, after the PATH given.
path_with_system_tools() {
    local dir
    for dir in /usr/local/sbin /usr/sbin /sbin; do
        case ":$PATH:" in *":$dir:"*) ;; *) PATH=$PATH:$dir ;; esac
    done
    export PATH
}
path_with_system_tools
