#!/bin/bash
# The recorder (demo/usbworkbench-record) on a fake device tree: umockdev-run
# gives it the sysfs and /dev of the loopback gadget and its hub, as
# tests/recordings/loopback.usbrec holds them (recorded on a real kernel), so
# that it finds, refuses and records as on a machine with that device. What
# it writes is compared with what umockdev-record itself records there.
#
#   recorder_test.sh TESTS_DIR
#
# A session needs the real device node, which umockdev-record --ioctl opens
# outside any testbed: the sessions here go through a stand-in for
# umockdev-record that records, for --ioctl, the requests of a given file (or
# none) and runs the window, a script of the test's. The tests on a real
# kernel (tests/kernel/recording.sh) record real sessions.
#
# The rows on a read-only, a full and a foreign folder run in a private mount
# namespace with folders of their own (tmpfs); the test enters it itself.
set -u
tests=$(cd "$1" && pwd)
recorder=$tests/../demo/usbworkbench-record
if [ "${2:-}" != --in-namespace ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    namespace=(unshare --mount --propagation private)
    [ "$(id -u)" -eq 0 ] || namespace+=(--map-root-user)
    status=0
    "${namespace[@]}" "$0" "$tests" --in-namespace "$work" || status=$?
    exit "$status"
fi
work=$3

failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# --- The fake device tree, and what umockdev-record records of it -------------
recording=$tests/recordings/loopback.usbrec
sed -n '4,/^@DEV/{/^@DEV/d;p}' "$recording" >"$work/tree.umockdev"
device=/sys/devices/platform/dummy_hcd.0/usb1/1-1
hub=/sys/devices/platform/dummy_hcd.0/usb1
version=$(umockdev-record --version)
# expected_recording SYSPATH VID:PID NODE [SESSION]: the file the recorder should write.
expected_recording() {
    printf '# usbworkbench recording 1\n# umockdev %s\n# device %s %s\n' "$version" "$2" "$3"
    umockdev-run -d "$work/tree.umockdev" -- umockdev-record "$1"
    [ -z "${4:-}" ] || cat "$4"
}
expected_recording "$device" 1209:0001 /dev/bus/usb/001/002 >"$work/device.usbrec"
expected_recording "$hub" 1d6b:0002 /dev/bus/usb/001/001 >"$work/hub.usbrec"
# The session of the committed recording, as the stand-in hands it on.
sed -n '/^@DEV/,$p' "$recording" >"$work/session"
expected_recording "$device" 1209:0001 /dev/bus/usb/001/002 "$work/session" >"$work/session.usbrec"

# The stand-in for umockdev-record, first on PATH.
mkdir "$work/bin"
cat >"$work/bin/umockdev-record" <<EOF
#!/bin/bash
# umockdev-record, but --ioctl NODE=FILE -- COMMAND... writes the session in
# \$STAND_IN_SESSION (without one, the header of a session of no request),
# then runs COMMAND.
if [ "\$1" = --ioctl ]; then
    if [ -n "\${STAND_IN_SESSION:-}" ]; then cat "\$STAND_IN_SESSION"; else echo "@DEV \${2%%=*}"; fi >"\${2#*=}"
    shift 3
    "\$@"
    exit
fi
exec $(command -v umockdev-record) "\$@"
EOF
chmod +x "$work/bin/umockdev-record"

# --- Running it ---------------------------------------------------------------------
out=$work/out
mkdir "$out"
export TMPDIR=$work/tmp
mkdir "$TMPDIR"

# record [VARIABLE=VALUE...] [-- ] ARG...: the recorder in the fake tree; its
# standard error in $work/err, its status in $status.
record() {
    local variables=()
    while [[ ${1:-} == [A-Z]*=* ]]; do
        variables+=("$1")
        shift
    done
    status=0
    env PATH="$work/bin:$PATH" ${variables[@]+"${variables[@]}"} \
        timeout -k 5 60 umockdev-run -d "$work/tree.umockdev" -- "$recorder" "$@" >"$work/stdout" 2>"$work/err" ||
        status=$?
    [ ! -s "$work/stdout" ] || fail "$*: wrote to standard output: $(cat "$work/stdout")"
}
listing() { ls -A "$@"; }

# refused WHAT EXPECTED FOLDER [VARIABLE=VALUE...] ARG...: the recorder refuses
# in exactly the line "usbworkbench-record: EXPECTED" with exit status 1, and
# FOLDER holds afterwards what it held before.
refused() {
    local what=$1 expected="usbworkbench-record: $2" folder=$3 before
    shift 3
    before=$(listing "$folder")
    record "$@"
    [ "$status" -eq 1 ] || fail "$what: exit status $status, not 1"
    [ "$(cat "$work/err")" = "$expected" ] || fail "$what: expected
$expected
got
$(cat "$work/err")"
    [ "$(listing "$folder")" = "$before" ] || fail "$what: the folder changed: $(listing "$folder")"
}

# recorded WHAT EXPECTED_FILE FILE [VARIABLE=VALUE...] ARG...: exit status 0,
# FILE as expected, and a last line that says so.
recorded() {
    local what=$1 expected=$2 file=$3
    shift 3
    record "$@"
    [ "$status" -eq 0 ] || fail "$what: exit status $status: $(cat "$work/err")"
    cmp -s "$expected" "$file" || fail "$what: $file differs from what umockdev-record records:
$(diff "$expected" "$file" | head -n 20)"
    [ "$(tail -n 1 "$work/err")" = "Recorded into $file ($(wc -c <"$expected") bytes)." ] ||
        fail "$what: the last line is $(tail -n 1 "$work/err")"
    [ "$(listing "$out")" = "${file##*/}" ] || fail "$what: the folder holds $(listing "$out")"
    rm -f "$file"
}

# --- What it records ----------------------------------------------------------------
recorded "VID:PID" "$work/device.usbrec" "$out/a.usbrec" 1209:0001 "$out/a.usbrec"
recorded "VID:PID in capitals" "$work/hub.usbrec" "$out/a.usbrec" 1D6B:0002 "$out/a.usbrec"
recorded "BUS:DEVICE" "$work/device.usbrec" "$out/a.usbrec" 1:2 "$out/a.usbrec"
recorded "BUS:DEVICE as lsusb prints it" "$work/device.usbrec" "$out/a.usbrec" 001:002 "$out/a.usbrec"
recorded "a name beginning with - after ./" "$work/device.usbrec" "$out/-a.usbrec" 1209:0001 "$out/-a.usbrec"

# Sessions, with the stand-in: the window is a script that leaves a mark.
cat >"$work/window" <<EOF
#!/bin/bash
echo "\$LC_ALL" >"$work/window-ran"
[ -z "\${WINDOW_MAKES:-}" ] || echo "the window's file" >"\$WINDOW_MAKES"
[ -z "\${WINDOW_REMOUNTS:-}" ] || env -u LD_PRELOAD mount -o remount,ro "\$WINDOW_REMOUNTS"
EOF
chmod +x "$work/window"
recorded "a session" "$work/session.usbrec" "$out/a.usbrec" \
    STAND_IN_SESSION="$work/session" --session --program "$work/window" 1209:0001 "$out/a.usbrec"
[ "$(cat "$work/window-ran" 2>/dev/null)" = C.UTF-8 ] || fail "a session: the window did not run in C.UTF-8"
recorded "a session that holds no request" "$work/device.usbrec" "$out/a.usbrec" \
    --session --program "$work/window" 1209:0001 "$out/a.usbrec"
grep -qx "usbworkbench-record: the window made no request to /dev/bus/usb/001/002: the file holds the device alone, without a session." \
    "$work/err" || fail "a session that holds no request: not said in one line: $(cat "$work/err")"

# From a source tree: the newest build of the program in the tree's build* folders.
tree=$work/tree
mkdir -p "$tree/demo" "$tree/build-asan" "$tree/build-tests"
: >"$tree/CMakeLists.txt"
cp "$recorder" "$tree/demo/"
for build in build-asan build-tests; do
    printf '#!/bin/sh\necho %s >"%s"\n' "$build" "$work/window-ran" >"$tree/$build/usbworkbench"
    chmod +x "$tree/$build/usbworkbench"
done
touch -d "1 hour ago" "$tree/build-asan/usbworkbench"
recorder=$tree/demo/usbworkbench-record
recorded "from a source tree" "$work/device.usbrec" "$out/a.usbrec" --session 1209:0001 "$out/a.usbrec"
[ "$(cat "$work/window-ran")" = build-tests ] || fail "from a source tree: ran $(cat "$work/window-ran")"
rm "$tree/build-asan/usbworkbench" "$tree/build-tests/usbworkbench"
refused "from a source tree without a build" \
    "no usbworkbench to record a session with at $tree/demo/usbworkbench nor in $tree/build*: build it, or name it with --program." \
    "$out" --session 1209:0001 "$out/a.usbrec"
recorder=$tests/../demo/usbworkbench-record

# The device's strings with control bytes: a window title (OSC), a bell, CR and
# a C1 CSI; then bytes that are not UTF-8 (0xff), which leave ASCII alone.
sed -e 's/^A: manufacturer=usbworkbench\\n$/A: manufacturer=ab\\033]0;title\\007cd\\r\\302\\233x\\303\\251\\n/' \
    -e 's/^A: product=loopback\\n$/A: product=lo\\377op\\303\\251\\033[2J\\n/' "$work/tree.umockdev" >"$work/hostile.umockdev"
mv "$work/tree.umockdev" "$work/plain.umockdev"
cp "$work/hostile.umockdev" "$work/tree.umockdev"
record 1209:0001 "$out/a.usbrec"
[ "$(head -n 1 "$work/err")" = 'Recording 1209:0001 (bus 1, device 2: manufacturer "ab?]0;title?cd??xé", product "lo?op???[2J", serial "loopback") into '"$out/a.usbrec." ] ||
    fail "control bytes in the strings: $(head -n 1 "$work/err" | od -c)"
rm -f "$out/a.usbrec"
cp "$work/plain.umockdev" "$work/tree.umockdev"

# --- What it refuses, before it records ------------------------------------------------
long=$(printf 'x%.0s' {1..256})
echo "a file" >"$out/exists.usbrec"
ln -s "$out/nowhere" "$out/link.usbrec"
: >"$work/plain-file"
refused "a name that names no device" \
    "\"loopback\" names no device: give VID:PID (for example 1209:0001) or BUS:DEVICE (for example 1:2)." \
    "$out" loopback "$out/a.usbrec"
refused "a device that is not attached" \
    "no USB device 1209:00ff is attached (lsusb lists the attached ones)." "$out" 1209:00ff "$out/a.usbrec"
refused "an existing file" "$out/exists.usbrec exists already: name a new file." "$out" 1209:0001 "$out/exists.usbrec"
[ "$(cat "$out/exists.usbrec")" = "a file" ] || fail "an existing file: overwritten"
refused "a link to no file" "$out/link.usbrec exists already: name a new file." "$out" 1209:0001 "$out/link.usbrec"
refused "an empty name" "an empty name names no file: name the file to record into." "$out" 1209:0001 ""
refused "a name beginning with -" \
    "\"-a.usbrec\" looks like an option, not a file: name a file beginning with - as ./-a.usbrec." "$out" -- 1209:0001 -a.usbrec
refused "a name of 256 bytes" "the file's name is 256 bytes long: a name has at most 255." "$out" 1209:0001 "$out/$long"
refused "a missing folder" "there is no folder $work/missing to record into." "$out" 1209:0001 "$work/missing/a.usbrec"
refused "a file for a folder" "$work/plain-file is not a folder." "$out" 1209:0001 "$work/plain-file/a.usbrec"
refused "a folder for a file" "\"$out/\" names a folder, not a file: add the file's name." "$out" 1209:0001 "$out/"
refused "a session without the program" \
    "no usbworkbench to record a session with at $work/none: build it, or name it with --program." \
    "$out" --session --program "$work/none" 1209:0001 "$out/a.usbrec"

mkdir "$work/read-only" "$work/full" "$work/foreign"
mount -t tmpfs -o ro,size=256k tmpfs "$work/read-only"
refused "a read-only folder" "cannot write into the folder $work/read-only: Read-only file system." \
    "$work/read-only" 1209:0001 "$work/read-only/a.usbrec"
mount -t tmpfs -o size=16k tmpfs "$work/full"
dd if=/dev/zero of="$work/full/filler" bs=4k status=none 2>/dev/null
refused "a full folder" "the folder $work/full has no room for the recording: 0 KB free." \
    "$work/full" 1209:0001 "$work/full/a.usbrec"
# Another user's folder, for a recorder without the power to write anywhere.
chown nobody "$work/foreign" 2>/dev/null || chmod 555 "$work/foreign"
before=$(listing "$work/foreign")
status=0
setpriv --bounding-set=-dac_override,-dac_read_search,-fowner \
    env PATH="$work/bin:$PATH" umockdev-run -d "$work/tree.umockdev" -- "$recorder" 1209:0001 "$work/foreign/a.usbrec" \
    >/dev/null 2>"$work/err" || status=$?
if [ "$status" -ne 1 ] ||
    [ "$(cat "$work/err")" != "usbworkbench-record: cannot write into the folder $work/foreign: Permission denied." ]; then
    fail "another user's folder: exit status $status: $(cat "$work/err")"
fi
[ "$(listing "$work/foreign")" = "$before" ] || fail "another user's folder: changed"

# Without umockdev: every program but umockdev's.
mkdir "$work/no-umockdev"
for tool in /usr/bin/*; do
    [[ ${tool##*/} == umockdev* ]] || ln -s "$tool" "$work/no-umockdev/"
done
status=0
PATH=$work/no-umockdev "$recorder" 1209:0001 "$out/a.usbrec" >/dev/null 2>"$work/err" || status=$?
if [ "$status" -ne 1 ] ||
    [ "$(cat "$work/err")" != "usbworkbench-record: umockdev-record is not installed: install the package umockdev." ]; then
    fail "without umockdev: exit status $status: $(cat "$work/err")"
fi

# --- What it keeps when the file cannot be put in place ---------------------------------
# kept WHAT EXPECTED_LINE_START FOLDER: exit status 1, one line that names the
# place of the kept recording, which holds it whole.
kept() {
    local line place
    [ "$status" -eq 1 ] || fail "$1: exit status $status, not 1"
    [ "$(grep -c '^usbworkbench-record: ' "$work/err")" -eq 1 ] || fail "$1: more than one line: $(cat "$work/err")"
    line=$(tail -n 1 "$work/err")
    [[ $line == "usbworkbench-record: $2; the recording is kept in $3/usbworkbench-record."* ]] ||
        fail "$1: $line"
    place=${line##* kept in }
    place=${place%.}
    cmp -s "$work/session.usbrec" "$place" || fail "$1: $place does not hold the recording"
    rm -f "$place"
}
record STAND_IN_SESSION="$work/session" WINDOW_MAKES="$out/a.usbrec" \
    --session --program "$work/window" 1209:0001 "$out/a.usbrec"
kept "a file made at FILE while recording" "$out/a.usbrec was made while recording" "$out"
[ "$(cat "$out/a.usbrec")" = "the window's file" ] || fail "a file made at FILE while recording: overwritten"
rm -f "$out/a.usbrec"
mkdir "$work/turns-read-only"
mount -t tmpfs -o size=256k tmpfs "$work/turns-read-only"
record STAND_IN_SESSION="$work/session" WINDOW_REMOUNTS="$work/turns-read-only" \
    --session --program "$work/window" 1209:0001 "$work/turns-read-only/a.usbrec"
kept "a folder made read-only while recording" \
    "cannot write into the folder $work/turns-read-only: Read-only file system" "$TMPDIR"

[ "$failed" -eq 0 ] && echo "recorder OK"
exit "$failed"
