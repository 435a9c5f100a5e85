#!/usr/bin/env bash
# Builds the Debian package with ./scripts/package (lintian included), checks
# its name, contents and dependencies, unpacks it into a throw-away root and
# runs the installed program offscreen against the demo's emulated devices.
# With KEEP_DIR, the package checked is left there.
#   package_test.sh SOURCE_DIR VERSION DEMO_LAUNCHER AUTOPILOT_LIBRARY [KEEP_DIR]
#
# --other-release: PACKAGE was built on another Debian release (the package
# shipped is the one built on the oldest release tested). apt must be able to
# install it here, and the program it installs must run here.
#   package_test.sh --other-release PACKAGE DEMO_LAUNCHER AUTOPILOT_LIBRARY
set -euo pipefail
other=""
if [ "$1" = --other-release ]; then
    other=$(realpath "$2")
else
    source_dir=$1
    version=$2
    keep=${5:-}
fi
launcher=$3
autopilot=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/fail.sh"

# The installed program against the demo devices: a bulk transfer and the device descriptor.
export QT_QPA_PLATFORM=offscreen
export USBWB_AUTOPILOT="click Refresh;pick comboBox Product ID: 0x1;click Open;click Check;pick comboBox_3 0x01;type 7;click Send ViaBulkTrans;click Send ViaControlTrans;quit"
runs_on_demo() {
    local program=$1 status=0
    LD_PRELOAD=$autopilot "$launcher" "$program" >"$work/stdout" 2>"$work/stderr" || status=$?
    [ "$status" -eq 0 ] || fail_now "$program ended with $status: $(cat "$work/stderr")"
    grep -q '\[DEBUG\] mainwindow.cpp:[0-9]* - Send endPoint 0x1 via BulkTransfer success.' "$work/stdout" ||
        fail_now "$program: no bulk transfer on the console: $(cat "$work/stdout")"
    grep -q 'data\[0\] is 0x12' "$work/stdout" || fail_now "$program: no device descriptor on the console"
    grep -q '^\[emulator\] 1209:0001 loopback received bulk OUT 0x01, 1 byte: 07$' "$work/stderr" ||
        fail_now "$program: the loopback device did not receive the byte: $(cat "$work/stderr")"
}

if [ -n "$other" ]; then
    [ -f "$other" ] || fail_now "no package $other"
    # What apt install ./PACKAGE would do here, without doing it.
    apt-get install --simulate --no-install-recommends "$other" >"$work/apt.log" 2>&1 ||
        fail_now "$(basename "$other") does not install here: $(cat "$work/apt.log")"
    dpkg -x "$other" "$work/root"
    ! ldd "$work/root/usr/bin/usbworkbench" | grep -q 'not found' || fail_now "$(ldd "$work/root/usr/bin/usbworkbench")"
    runs_on_demo "$work/root/usr/bin/usbworkbench"
    "$(dirname "$0")/program_test.sh" "$work/root/usr/bin/usbworkbench" "$autopilot" "$(dpkg-deb -f "$other" Version)"
    echo "package OK on $(. /etc/os-release && echo "$PRETTY_NAME"): $(basename "$other")"
    exit 0
fi

deb=$("$source_dir/scripts/package" "$work" | tail -n 1)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
[ "$deb" = "$work/usbworkbench_${version}_${arch}.deb" ] || fail_now "the package is $deb, not usbworkbench_${version}_${arch}.deb"
[ -f "$deb" ] || fail_now "no $deb"

# Every file, and nothing else: no udev rule, no test or demo pieces.
expected="./usr/bin/usbworkbench
./usr/bin/usbworkbench-udev-rule
./usr/share/applications/usbworkbench.desktop
./usr/share/doc/usbworkbench/changelog.gz
./usr/share/doc/usbworkbench/copyright
./usr/share/icons/hicolor/48x48/apps/usbworkbench.png
./usr/share/icons/hicolor/scalable/apps/usbworkbench.svg
./usr/share/man/man1/usbworkbench-udev-rule.1.gz
./usr/share/man/man1/usbworkbench.1.gz
./usr/share/metainfo/example.usbworkbench.usbworkbench.metainfo.xml"
contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | LC_ALL=C sort)
[ "$contents" = "$expected" ] || fail_now "the package holds:
$contents
instead of:
$expected"

# Dependencies as the shared libraries need them, and the CJK font.
depends=$(dpkg-deb -f "$deb" Depends)
# Qt's core library is libqt6core6 on Debian 12 and libqt6core6t64 on Debian 13
# (the 64-bit time_t transition; it provides libqt6core6).
for library in libc6 'libqt6core6\(t64\)\?' libqt6gui6 libqt6widgets6 libusb-1.0-0; do
    grep -q "\b$library (>=" <<<"$depends" || fail_now "Depends lacks $library: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = "fonts-wqy-microhei | fonts-noto-cjk" ] ||
    fail_now "Recommends: $(dpkg-deb -f "$deb" Recommends)"

[ -z "$keep" ] || { mkdir -p "$keep" && rm -f "$keep"/usbworkbench_*.deb && cp "$deb" "$keep/"; }

root="$work/root"
dpkg -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/usbworkbench.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/example.usbworkbench.usbworkbench.metainfo.xml" >/dev/null ||
    fail_now "appstreamcli: $(appstreamcli validate --no-net "$root/usr/share/metainfo/"*.xml)"
# The PNG's header: 48 × 48.
[ "$(od -An -tx1 -j16 -N8 "$root/usr/share/icons/hicolor/48x48/apps/usbworkbench.png" | tr -d ' \n')" = 0000003000000030 ] ||
    fail_now "the PNG icon is not 48 x 48"
! ldd "$root/usr/bin/usbworkbench" | grep -q 'not found' || fail_now "$(ldd "$root/usr/bin/usbworkbench")"
"$root/usr/bin/usbworkbench-udev-rule" 1209:0001 | grep -q 'ATTR{idVendor}=="1209", ATTR{idProduct}=="0001", TAG+="uaccess"' ||
    fail_now "the installed usbworkbench-udev-rule prints no rule"

runs_on_demo "$root/usr/bin/usbworkbench"
# Its own options, the one line without a display, a console reader that leaves.
"$source_dir/tests/program_test.sh" "$root/usr/bin/usbworkbench" "$autopilot" "$version"

# The demo's own package, beside the program's: the launcher and its manual
# page, depending on the program of the same version and on umockdev, whose
# preload library the program runs with.
demo_deb="$work/usbworkbench-demo_${version}_${arch}.deb"
[ -f "$demo_deb" ] || fail_now "no $demo_deb"
expected="./usr/bin/usbworkbench-demo
./usr/bin/usbworkbench-record
./usr/share/doc/usbworkbench-demo/changelog.gz
./usr/share/doc/usbworkbench-demo/copyright
./usr/share/man/man1/usbworkbench-demo.1.gz
./usr/share/man/man1/usbworkbench-record.1.gz"
contents=$(dpkg-deb -c "$demo_deb" | awk '$1 !~ /^d/ { print $6 }' | LC_ALL=C sort)
[ "$contents" = "$expected" ] || fail_now "the demo package holds:
$contents
instead of:
$expected"
depends=$(dpkg-deb -f "$demo_deb" Depends)
grep -q "\busbworkbench (= $version)" <<<"$depends" || fail_now "the demo's Depends lacks usbworkbench (= $version): $depends"
grep -q "\bumockdev\b" <<<"$depends" || fail_now "the demo's Depends lacks umockdev: $depends"
dpkg -x "$demo_deb" "$root"
! ldd "$root/usr/bin/usbworkbench-demo" | grep -q 'not found' || fail_now "$(ldd "$root/usr/bin/usbworkbench-demo")"

# The one command that the README and usbworkbench-demo(1) give, as unpacked:
# it starts the usbworkbench beside it against the demo's devices.
status=0
LD_PRELOAD=$autopilot "$root/usr/bin/usbworkbench-demo" >"$work/stdout" 2>"$work/stderr" || status=$?
[ "$status" -eq 0 ] || fail_now "usbworkbench-demo ended with $status: $(cat "$work/stderr")"
grep -q "^\[emulator\] $(realpath "$root")/usr/bin/usbworkbench ended; emulated devices removed.$" "$work/stderr" ||
    fail_now "usbworkbench-demo did not run the usbworkbench beside it: $(cat "$work/stderr")"
grep -q '\[DEBUG\] mainwindow.cpp:[0-9]* - Send endPoint 0x1 via BulkTransfer success.' "$work/stdout" ||
    fail_now "no bulk transfer on the console under usbworkbench-demo: $(cat "$work/stdout")"
grep -q 'data\[0\] is 0x12' "$work/stdout" || fail_now "no device descriptor on the console under usbworkbench-demo"
grep -q '^\[emulator\] 1209:0001 loopback received bulk OUT 0x01, 1 byte: 07$' "$work/stderr" ||
    fail_now "under usbworkbench-demo the loopback device did not receive the byte: $(cat "$work/stderr")"
# Without a display it says so in one line, and starts nothing.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/usbworkbench-demo" >"$work/stdout" 2>"$work/stderr" ||
    status=$?
[ "$status" -eq 1 ] && [ ! -s "$work/stdout" ] &&
    [ "$(cat "$work/stderr")" = "usbworkbench-demo: no display to open the window on: run it in a desktop session, under xvfb-run (xvfb-run -a usbworkbench-demo), or with QT_QPA_PLATFORM=offscreen for a look without a screen." ] ||
    fail_now "usbworkbench-demo without a display ended with $status: $(cat "$work/stderr")"
[ "$("$root/usr/bin/usbworkbench-demo" --version)" = "usbworkbench-demo $version" ] ||
    fail_now "usbworkbench-demo --version: $("$root/usr/bin/usbworkbench-demo" --version)"
# Recordings of real devices (made on a real kernel) played by the installed launcher.
"$source_dir/tests/kernel/playback.sh" "$root/usr/bin/usbworkbench-demo" - "$autopilot" "$source_dir/tests/recordings" ||
    fail_now "the installed usbworkbench-demo does not play the recordings of tests/recordings as the kernel gave them"
"$root/usr/bin/usbworkbench-record" --help | grep -q '^usage: usbworkbench-record ' ||
    fail_now "the installed usbworkbench-record gives no usage"
echo "demo package OK: $(basename "$demo_deb")"
echo "package OK: $(basename "$deb")"
