#!/bin/bash
# The recorder (demo/usbworkbench-record) on a fake device tree: umockdev-run
# gives it the sysfs and /dev of the loopback gadget and its hub, as
# tests/recordings/loopback.usbrec holds them (recorded on a real kernel), so
# that it finds, refuses and records as on a machine with that device. What
# it writes is compared with what umockdev-record itself records there.
#
#   recorder_test.sh TESTS_DIR
#
# A session needs the real device node: umockdev's recorder has each request
# the window makes carried out on the window's own descriptor of the node, so
# that outside a kernel with a USB device no request gets an answer and none is
# recorded. The sessions here go through a stand-in for umockdev-record that
# records, for --ioctl, the requests of a given file (or none) and runs the
# window, a script of the test's. The tests on a real kernel
# (tests/kernel/recording.sh) record real sessions.
#
# Most rows run as the test's user, without a namespace. The rows on a
# read-only folder, a full one and one made read-only while recording need
# folders of their own (tmpfs) in a private mount namespace, which the test
# enters itself (in a user namespace of its own when it is not root). Where
# none can be made (a chroot, most containers) those rows are skipped in one
# line that says why; USBWB_NO_SKIP=1 makes that a failure.
#
# Every run waits with a bound of its own ($bound seconds, many times what a
# run takes on a loaded 2-core machine) and says which run did not end.
set -u
tests=$(cd "$1" && pwd)
# shellcheck source=fail.sh
source "$tests/fail.sh"
recorder=$tests/../demo/usbworkbench-record
bound=10
# The rows in the mount namespace: at most 6 runs of $bound each.
namespace_bound=$((8 * bound))

# bounded WHAT OUT ERR COMMAND...: COMMAND within the bound, its standard
# output and error into OUT and ERR, its status in $status.
bounded() {
    local what=$1 out=$2 err=$3
    shift 3
    status=0
    timeout -k 5 "$bound" "$@" >"$out" 2>"$err" || status=$?
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        fail "$what: the run did not end within $bound s"
    fi
}

if [ "${2:-}" = --in-namespace ]; then
    work=$3
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
out=$work/out
export TMPDIR=$work/tmp
# Recordings are made as the shell makes files: by the umask.
umask 022

# record WHAT [VARIABLE=VALUE...] [--] ARG...: the recorder in the fake tree;
# its standard error in $work/err, its status in $status. TESTBED_NODE=nothing
# makes the device node a socket (opening it fails with ENXIO),
# TESTBED_NODE=read-only makes it readable only (without the power to
# override that when root); TESTBED_FILE=FILE gives FILE as the last argument.
record() {
    local what=$1 variables=()
    shift
    while [[ ${1:-} == [A-Z]*=* ]]; do
        variables+=("$1")
        shift
    done
    bounded "$what" "$work/stdout" "$work/err" env PATH="$work/bin:$PATH" ${variables[@]+"${variables[@]}"} \
        umockdev-run -d "$work/tree.umockdev" -- "$work/in-testbed" "$recorder" "$@"
    [ ! -s "$work/stdout" ] || fail "$what: wrote to standard output: $(cat "$work/stdout")"
}
listing() { ls -A "$@"; }

# refused WHAT EXPECTED FOLDER [VARIABLE=VALUE...] ARG...: the recorder refuses
# in exactly the line "usbworkbench-record: EXPECTED" with exit status 1, and
# FOLDER holds afterwards what it held before.
refused() {
    local what=$1 expected="usbworkbench-record: $2" folder=$3 before
    shift 3
    before=$(listing "$folder")
    record "$what" "$@"
    [ "$status" -eq 1 ] || fail "$what: exit status $status, not 1"
    [ "$(cat "$work/err")" = "$expected" ] || fail "$what: expected
$expected
got
$(cat "$work/err")"
    [ "$(listing "$folder")" = "$before" ] || fail "$what: the folder changed: $(listing "$folder")"
}

# as_umask FILE: FILE has the mode a file the shell makes has.
as_umask() {
    local mode expected
    mode=$(stat -c %a -- "$1")
    expected=$(printf '%o' $((0666 & ~8#$(umask))))
    [ "$mode" = "$expected" ] || echo "mode $mode, not $expected as the umask $(umask) gives"
}

# recorded WHAT EXPECTED_FILE FILE [VARIABLE=VALUE...] ARG...: exit status 0,
# FILE as expected with the mode the umask gives, and a last line that says so.
recorded() {
    local what=$1 expected=$2 file=$3 mode
    shift 3
    record "$what" "$@"
    [ "$status" -eq 0 ] || fail "$what: exit status $status: $(cat "$work/err")"
    cmp -s "$expected" "$file" || fail "$what: $file differs from what umockdev-record records:
$(diff "$expected" "$file" | head -n 20)"
    [ "$(tail -n 1 "$work/err")" = "Recorded into $file ($(wc -c <"$expected") bytes)." ] ||
        fail "$what: the last line is $(tail -n 1 "$work/err")"
    mode=$(as_umask "$file")
    [ -z "$mode" ] || fail "$what: $mode"
    [ "$(listing "$out")" = "${file##*/}" ] || fail "$what: the folder holds $(listing "$out")"
    rm -f "$file"
}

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

# --- In the mount namespace: the folders that tmpfs mounts make -------------------
if [ "${2:-}" = --in-namespace ]; then
    # tmpfs_at WHAT DIR KB [OPTION]: a tmpfs of KB kilobytes at DIR, checked to
    # be that mount before anything is written there; false where it is not.
    tmpfs_at() {
        local what=$1 dir=$2 kb=$3 size
        mkdir -p "$dir"
        if ! mount -t tmpfs -o "size=${kb}k${4:+,$4}" tmpfs "$dir" 2>"$work/mount.err"; then
            fail "$what: no tmpfs at $dir: $(cat "$work/mount.err")"
            return 1
        fi
        size=$(df -P -k -- "$dir" | awk 'NR == 2 { print $2 }')
        if ! mountpoint -q -- "$dir" || [ "$(stat -f -c %T -- "$dir")" != tmpfs ] ||
            ! [[ $size =~ ^[0-9]+$ ]] || [ "$size" -gt "$kb" ]; then
            fail "$what: $dir is not the tmpfs of $kb KB mounted there ($(stat -f -c %T -- "$dir"), $size KB)"
            return 1
        fi
    }

    if tmpfs_at "a read-only folder" "$work/read-only" 256 ro; then
        refused "a read-only folder" "cannot write into the folder $work/read-only: Read-only file system." \
            "$work/read-only" 1209:0001 "$work/read-only/a.usbrec"
    fi
    if tmpfs_at "a full folder" "$work/full" 16; then
        # Twice what the folder holds, whatever it holds.
        head -c $((2 * 16 * 1024)) /dev/zero >"$work/full/filler" 2>/dev/null
        refused "a full folder" "the folder $work/full has no room for the recording: 0 KB free." \
            "$work/full" 1209:0001 "$work/full/a.usbrec"
    fi
    # The window makes the folder read-only. A remount of the tmpfs itself
    # (remount,ro) is refused in a user namespace by newer kernels; one of its
    # mount alone (remount,bind,ro) is not.
    if tmpfs_at "a folder made read-only while recording" "$work/turns-read-only" 256; then
        record "a folder made read-only while recording" STAND_IN_SESSION="$work/session" \
            WINDOW_REMOUNTS="$work/turns-read-only" --session --program "$work/window" 1209:0001 \
            "$work/turns-read-only/a.usbrec"
        kept "a folder made read-only while recording" \
            "cannot write into the folder $work/turns-read-only: Read-only file system" "$TMPDIR"
    fi
    exit "$failed"
fi

# --- The fake device tree, and what umockdev-record records of it -------------
mkdir "$out" "$TMPDIR"
recording=$tests/recordings/loopback.usbrec
sed -n '4,/^@DEV/{/^@DEV/d;p}' "$recording" >"$work/tree.umockdev"
device=/sys/devices/platform/dummy_hcd.0/usb1/1-1
hub=/sys/devices/platform/dummy_hcd.0/usb1
version=$(umockdev-record --version)
# expected_recording FILE SYSPATH VID:PID NODE [SESSION]: the file the recorder should write.
expected_recording() {
    bounded "umockdev-record $2" "$work/device" "$work/umockdev-record.err" \
        umockdev-run -d "$work/tree.umockdev" -- umockdev-record "$2"
    [ "$status" -eq 0 ] || fail_now "umockdev-record $2: exit status $status: $(cat "$work/umockdev-record.err")"
    {
        printf '# usbworkbench recording 1\n# umockdev %s\n# device %s %s\n' "$version" "$3" "$4"
        cat "$work/device"
        [ -z "${5:-}" ] || cat "$5"
    } >"$1"
}
expected_recording "$work/device.usbrec" "$device" 1209:0001 /dev/bus/usb/001/002
expected_recording "$work/hub.usbrec" "$hub" 1d6b:0002 /dev/bus/usb/001/001
# The session of the committed recording, as the stand-in hands it on.
sed -n '/^@DEV/,$p' "$recording" >"$work/session"
expected_recording "$work/session.usbrec" "$device" 1209:0001 /dev/bus/usb/001/002 "$work/session"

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

# Run in the testbed before the recorder: the device node as TESTBED_NODE
# says; TESTBED_FILE, when given, the recorder's last argument.
cat >"$work/in-testbed" <<'EOF'
#!/bin/bash
[ -z "${TESTBED_FILE:-}" ] || set -- "$@" "$TESTBED_FILE"
node=$UMOCKDEV_DIR/dev/bus/usb/001/002
case ${TESTBED_NODE:-} in
nothing) env -u LD_PRELOAD ln -sfn "$UMOCKDEV_DIR/ioctl/_default" "$node" || exit 99 ;;
read-only)
    env -u LD_PRELOAD chmod 0444 "$node" || exit 99
    [ "$(id -u)" -ne 0 ] || exec setpriv --bounding-set=-dac_override,-dac_read_search "$@"
    ;;
esac
exec "$@"
EOF
chmod +x "$work/in-testbed"

# Sessions, with the stand-in: the window is a script that leaves a mark.
cat >"$work/window" <<EOF
#!/bin/bash
echo "\$LC_ALL" >"$work/window-ran"
[ -z "\${WINDOW_MAKES:-}" ] || echo "the window's file" >"\$WINDOW_MAKES"
[ -z "\${WINDOW_REMOUNTS:-}" ] || env -u LD_PRELOAD mount -o remount,bind,ro "\$WINDOW_REMOUNTS"
EOF
chmod +x "$work/window"

# --- Its command line -------------------------------------------------------------
project_version=$(sed -n 's/^project(usbworkbench VERSION \([0-9.]*\) .*/\1/p' "$tests/../CMakeLists.txt")
bounded "--version" "$work/stdout" "$work/err" "$recorder" --version
{ [ "$status" -eq 0 ] && [ "$(cat "$work/stdout")" = "usbworkbench-record $project_version" ] && [ ! -s "$work/err" ]; } ||
    fail "--version: exit status $status, standard output \"$(cat "$work/stdout")\", not \"usbworkbench-record $project_version\"; standard error \"$(cat "$work/err")\""
bounded "--help" "$work/stdout" "$work/err" "$recorder" --help
{ [ "$status" -eq 0 ] && [[ $(head -n 1 "$work/stdout") == "usage: usbworkbench-record "* ]] && [ ! -s "$work/err" ]; } ||
    fail "--help: exit status $status, standard output \"$(head -n 1 "$work/stdout")\", standard error \"$(cat "$work/err")\""
# A usage error: exit status 2, the usage on standard error, nothing on standard output.
for args in "" "1209:0001" "1209:0001 a.usbrec b.usbrec" "--sesion 1209:0001 a.usbrec" "--program" "-x 1209:0001 a.usbrec"; do
    # shellcheck disable=SC2086 # the words of the row
    bounded "usage error \"$args\"" "$work/stdout" "$work/err" "$recorder" $args
    { [ "$status" -eq 2 ] && [ ! -s "$work/stdout" ] && [[ $(head -n 1 "$work/err") == "usage: usbworkbench-record "* ]]; } ||
        fail "usage error \"$args\": exit status $status, not 2; standard output \"$(cat "$work/stdout")\", standard error \"$(head -n 1 "$work/err")\""
done
[ -z "$(listing "$out")" ] || fail "the usage errors left $(listing "$out")"

# --- What it records ----------------------------------------------------------------
recorded "VID:PID" "$work/device.usbrec" "$out/a.usbrec" 1209:0001 "$out/a.usbrec"
recorded "VID:PID in capitals" "$work/hub.usbrec" "$out/a.usbrec" 1D6B:0002 "$out/a.usbrec"
recorded "BUS:DEVICE" "$work/device.usbrec" "$out/a.usbrec" 1:2 "$out/a.usbrec"
recorded "BUS:DEVICE as lsusb prints it" "$work/device.usbrec" "$out/a.usbrec" 001:002 "$out/a.usbrec"
recorded "a name beginning with - after ./" "$work/device.usbrec" "$out/-a.usbrec" 1209:0001 "$out/-a.usbrec"
umask 007
recorded "a file with the mode of another umask" "$work/device.usbrec" "$out/a.usbrec" 1209:0001 "$out/a.usbrec"
umask 022

recorded "a session" "$work/session.usbrec" "$out/a.usbrec" \
    STAND_IN_SESSION="$work/session" --session --program "$work/window" 1209:0001 "$out/a.usbrec"
[ "$(cat "$work/window-ran" 2>/dev/null)" = C.UTF-8 ] || fail "a session: the window did not run in C.UTF-8"
recorded "a session that holds no request" "$work/device.usbrec" "$out/a.usbrec" \
    --session --program "$work/window" 1209:0001 "$out/a.usbrec"
grep -qx "usbworkbench-record: the window made no request to /dev/bus/usb/001/002: the file holds the device alone, without a session." \
    "$work/err" || fail "a session that holds no request: not said in one line: $(cat "$work/err")"

# umockdev-run cannot make the window's testbed from the device's description,
# as umockdev ends where it cannot (GLib's g_error: SIGTRAP): the device alone
# is recorded, and the line says the window did not start.
mkdir "$work/no-testbed"
cat >"$work/no-testbed/umockdev-run" <<EOF
#!/bin/bash
if [ "\$1" = --device ]; then
    echo "** (umockdev-run:\$\$): ERROR **: Cannot create temporary directory: No space left on device" >&2
    kill -TRAP \$\$
fi
exec $(command -v umockdev-run) "\$@"
EOF
chmod +x "$work/no-testbed/umockdev-run"
what="a window that could not be started"
rm -f "$work/window-ran"
record "$what" PATH="$work/no-testbed:$work/bin:$PATH" STAND_IN_SESSION="$work/session" \
    --session --program "$work/window" 1209:0001 "$out/a.usbrec"
[ "$status" -eq 1 ] || fail "$what: exit status $status, not 1"
[ "$(tail -n 1 "$work/err")" = "usbworkbench-record: the window could not be started in umockdev's testbed: the file holds the device alone, without a session." ] ||
    fail "$what: the last line is $(tail -n 1 "$work/err")"
! grep -q '^Recorded into ' "$work/err" || fail "$what: $(grep '^Recorded into ' "$work/err")"
[ ! -e "$work/window-ran" ] || fail "$what: the window ran"
cmp -s "$work/device.usbrec" "$out/a.usbrec" || fail "$what: $out/a.usbrec does not hold the device alone"
rm -f "$out/a.usbrec"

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

# The device's strings with control bytes: a window title (OSC), a bell, CR, a
# C1 CSI and a right-to-left override (U+202E); then bytes that are not UTF-8
# (0xff), which leave ASCII alone.
sed -e 's/^A: manufacturer=usbworkbench\\n$/A: manufacturer=ab\\033]0;title\\007cd\\r\\302\\233x\\303\\251\\342\\200\\256y\\n/' \
    -e 's/^A: product=loopback\\n$/A: product=lo\\377op\\303\\251\\033[2J\\n/' "$work/tree.umockdev" >"$work/hostile.umockdev"
mv "$work/tree.umockdev" "$work/plain.umockdev"
cp "$work/hostile.umockdev" "$work/tree.umockdev"
record "control bytes in the strings" 1209:0001 "$out/a.usbrec"
[ "$(head -n 1 "$work/err")" = 'Recording 1209:0001 (bus 1, device 2: manufacturer "ab?]0;title?cd??xé?y", product "lo?op???[2J", serial "loopback") into '"$out/a.usbrec." ] ||
    fail "control bytes in the strings: $(head -n 1 "$work/err" | od -c)"
rm -f "$out/a.usbrec"
cp "$work/plain.umockdev" "$work/tree.umockdev"

# A file's name with bidirectional controls (U+202E, U+2066) and an escape:
# each line that names it shows "?" for them. (umockdev-run refuses arguments
# that are not ASCII: the name goes round it.)
what="a name with bidirectional controls"
name=$'a\xe2\x80\xaeb\xe2\x81\xa6c\e[2J.usbrec'
shown="$out/a?b?c?[2J.usbrec"
record "$what" TESTBED_FILE="$out/$name" 1209:0001
[ "$status" -eq 0 ] || fail "$what: exit status $status: $(cat "$work/err")"
[[ $(head -n 1 "$work/err") == *") into $shown." ]] || fail "$what: $(head -n 1 "$work/err" | od -c)"
[ "$(tail -n 1 "$work/err")" = "Recorded into $shown ($(wc -c <"$work/device.usbrec") bytes)." ] ||
    fail "$what: $(tail -n 1 "$work/err" | od -c)"
cmp -s "$work/device.usbrec" "$out/$name" || fail "$what: the file does not hold the recording"
refused "an existing file whose name has bidirectional controls" "$shown exists already: name a new file." \
    "$out" TESTBED_FILE="$out/$name" 1209:0001
rm -f "$out/$name"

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
# The device node, opened for reading and writing as the window opens it.
refused "a session with a device node that is readable but not writable (no udev rule yet)" \
    "no permission to open /dev/bus/usb/001/002: grant it with usbworkbench-udev-rule 1209:0001, or record as root." \
    "$out" TESTBED_NODE=read-only --session --program "$work/window" 1209:0001 "$out/a.usbrec"
refused "a session with a device node that has nothing behind it (ENXIO)" \
    "cannot open /dev/bus/usb/001/002: No such device or address." \
    "$out" TESTBED_NODE=nothing --session --program "$work/window" 1209:0001 "$out/a.usbrec"

# Two attached devices with the same VID:PID (the loopback's twin on port 2).
sed -n '\|^P: /devices/platform/dummy_hcd.0/usb1/1-1$|,/^$/p' "$work/plain.umockdev" |
    sed -e 's|/1-1$|/1-2|' -e 's|bus/usb/001/002|bus/usb/001/003|' -e 's|^E: DEVNUM=002$|E: DEVNUM=003|' \
        -e 's|^E: MINOR=1$|E: MINOR=2|' -e 's|^A: dev=189:1\\n$|A: dev=189:2\\n|' \
        -e 's|^A: devnum=2\\n$|A: devnum=3\\n|' -e 's|^A: devpath=1\\n$|A: devpath=2\\n|' >"$work/twin.umockdev"
grep -q '^A: devnum=3' "$work/twin.umockdev" || fail_now "no twin of the loopback device made: $(head -n 3 "$work/twin.umockdev")"
cat "$work/twin.umockdev" "$work/plain.umockdev" >"$work/tree.umockdev"
refused "two attached devices with the same VID:PID" \
    "2 attached devices are 1209:0001: name one by BUS:DEVICE as lsusb shows them." "$out" 1209:0001 "$out/a.usbrec"
cp "$work/plain.umockdev" "$work/tree.umockdev"

# Another user's folder, for a recorder without the power to write anywhere.
mkdir "$work/foreign"
drop=()
if [ "$(id -u)" -eq 0 ]; then
    chown nobody "$work/foreign" 2>/dev/null || chmod 555 "$work/foreign"
    drop=(setpriv "--bounding-set=-dac_override,-dac_read_search,-fowner")
else
    chmod 555 "$work/foreign"
fi
before=$(listing "$work/foreign")
bounded "another user's folder" /dev/null "$work/err" ${drop[@]+"${drop[@]}"} \
    env PATH="$work/bin:$PATH" umockdev-run -d "$work/tree.umockdev" -- "$recorder" 1209:0001 "$work/foreign/a.usbrec"
if [ "$status" -ne 1 ] ||
    [ "$(cat "$work/err")" != "usbworkbench-record: cannot write into the folder $work/foreign: Permission denied." ]; then
    fail "another user's folder: exit status $status: $(cat "$work/err")"
fi
[ "$(listing "$work/foreign")" = "$before" ] || fail "another user's folder: changed"
chmod 755 "$work/foreign"

# Without umockdev: every program but umockdev's.
mkdir "$work/no-umockdev"
for tool in /usr/bin/*; do
    [[ ${tool##*/} == umockdev* ]] || ln -s "$tool" "$work/no-umockdev/"
done
bounded "without umockdev" /dev/null "$work/err" env PATH="$work/no-umockdev" "$recorder" 1209:0001 "$out/a.usbrec"
if [ "$status" -ne 1 ] ||
    [ "$(cat "$work/err")" != "usbworkbench-record: umockdev-record is not installed: install the package umockdev." ]; then
    fail "without umockdev: exit status $status: $(cat "$work/err")"
fi

# --- What it keeps when the file cannot be put in place ---------------------------------
record "a file made at FILE while recording" STAND_IN_SESSION="$work/session" WINDOW_MAKES="$out/a.usbrec" \
    --session --program "$work/window" 1209:0001 "$out/a.usbrec"
kept "a file made at FILE while recording" "$out/a.usbrec was made while recording" "$out"
[ "$(cat "$out/a.usbrec")" = "the window's file" ] || fail "a file made at FILE while recording: overwritten"
rm -f "$out/a.usbrec"

# --- The rows that need a mount namespace ----------------------------------------------
namespace=(unshare --mount --propagation private)
[ "$(id -u)" -eq 0 ] || namespace+=(--map-root-user)
rows="the rows on a read-only folder, a full one and one made read-only while recording"
if why=$(timeout -k 5 "$bound" "${namespace[@]}" true 2>&1); then
    status=0
    timeout -k 5 "$namespace_bound" "${namespace[@]}" "$0" "$tests" --in-namespace "$work" || status=$?
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        fail "$rows did not end within $namespace_bound s"
    elif [ "$status" -ne 0 ]; then
        failed=1
    fi
else
    echo "SKIP: $rows: no private mount namespace here: $why"
    [ "${USBWB_NO_SKIP:-0}" = 1 ] && fail "$rows were skipped, and USBWB_NO_SKIP=1"
fi

[ "$failed" -eq 0 ] && echo "recorder OK"
exit "$failed"
