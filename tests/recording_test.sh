#!/bin/bash
# What the demo's launcher does with recordings that are not what they should
# be, and with a session that differs from what the user then clicks; and the
# recorder's refusals that need no device.
#
#   recording_test.sh LAUNCHER PROGRAM AUTOPILOT TESTS_DIR
set -u
launcher=$1
program=$2
autopilot=$3
tests=$4
recorder=$tests/../demo/usbworkbench-record
good=$tests/recordings/loopback.usbrec
# shellcheck source=kernel/session-steps.sh
source "$tests/kernel/session-steps.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=offscreen
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# A program that only leaves a mark: a refused recording never starts it.
cat >"$work/program" <<EOF
#!/bin/sh
touch "$work/started"
EOF
chmod +x "$work/program"

# refused NAME EXPECTED_ERROR: the launcher refuses $work/NAME with exactly one
# line, exit status 2, and starts nothing.
refused() {
    local file=$work/$1 status=0
    rm -f "$work/started"
    "$launcher" --recording "$file" "$work/program" >"$work/out" 2>"$work/err" || status=$?
    local expected="[emulator] $file cannot be played back: $2"
    [ "$status" -eq 2 ] || fail "$1: exit status $status, not 2"
    [ "$(cat "$work/err")" = "$expected" ] || fail "$1: expected
$expected
got
$(cat "$work/err")"
    [ ! -e "$work/started" ] || fail "$1: the program was started"
}

# variant NAME SED_SCRIPT: the good recording, edited.
variant() { sed "$2" "$good" >"$work/$1"; }

header='"# usbworkbench recording 1"'
: >"$work/empty"
refused empty "it is not a recording of usbworkbench-record: it does not begin with $header."
variant plain-umockdev '1,3d'
refused plain-umockdev "it is not a recording of usbworkbench-record: it does not begin with $header."
variant newer-layout '1s/1$/2/'
refused newer-layout "it was made by another version of usbworkbench-record (\"# usbworkbench recording 2\"); this usbworkbench-demo reads $header."
variant other-umockdev '2s/.*/# umockdev 0.16.3/'
refused other-umockdev "it was recorded with umockdev 0.16.3, whose format this usbworkbench-demo does not read (that of umockdev 0.17 to 0.19): record the device again with one of those."
variant no-version '2d'
refused no-version 'line 2 should name the umockdev version that recorded it ("# umockdev 0.17.16").'
variant odd-hex '/^H: descriptors=/s/$/0/'
refused odd-hex "line $(grep -n -m1 '^H: descriptors=' "$good" | cut -d: -f1) holds no device descriptor of 18 bytes followed by its configurations, in hexadecimal."
variant short-descriptor '0,/^H: descriptors=/s/^H: descriptors=.*/H: descriptors=1201000200000040/'
refused short-descriptor "line $(grep -n -m1 '^H: descriptors=' "$good" | cut -d: -f1) holds no device descriptor of 18 bytes followed by its configurations, in hexadecimal."
# One configuration announced, none there: a kernel refuses the device.
variant refused-by-a-kernel '0,/^H: descriptors=/s/^H: descriptors=.*/H: descriptors=120100020000004009120100010601020301/'
refused refused-by-a-kernel "its descriptors are ones a kernel refuses, so no device can show them."
variant no-descriptors '0,/^H: descriptors=/{/^H: descriptors=/d}'
refused no-descriptors "line $(($(grep -n -m1 '^$' "$good" | cut -d: -f1) - 1)) ends the recorded device's record, which lacks its descriptors or is no USB device."
variant foreign-line '5i rm -rf /'
refused foreign-line "line 5 is not a line of a umockdev device record."
last=$(($(wc -l <"$good") + 1))
variant command-in-session '$a sh -c "touch /tmp/owned"'
refused command-in-session "line $last is not a usbfs request of a session."
variant too-long '$a USBDEVFS_REAPURBNDELAY 0 3 2 0 0 4 5 0 D2000000'
refused too-long "line $last is not a transfer that can be played back (\"USBDEVFS_REAPURBNDELAY RET TYPE ENDPOINT STATUS FLAGS LENGTH ACTUAL ERRORS DATA\")."
variant negative-length '$a USBDEVFS_REAPURB 0 3 2 0 0 -4 0 0'
refused negative-length "line $last is not a transfer that can be played back (\"USBDEVFS_REAPURB RET TYPE ENDPOINT STATUS FLAGS LENGTH ACTUAL ERRORS DATA\")."
variant other-node 's|^@DEV .*|@DEV /dev/bus/usb/009/009|'
refused other-node "line $(grep -n '^@DEV' "$good" | cut -d: -f1) names another device than the recorded one, /dev/bus/usb/001/002."
printf '# usbworkbench recording 1\0\n' >"$work/binary"
refused binary "it is not text, so not a recording of usbworkbench-record."
mkdir "$work/folder"
refused folder "it is not a regular file of at most 8 MiB, as a recording is."
mkfifo "$work/fifo"
refused fifo "it is not a regular file of at most 8 MiB, as a recording is."
refused missing "it cannot be opened: No such file or directory."

# Whatever the records name (a preload, a driver link, a node outside /dev), it
# is neither loaded nor created: only the descriptors and the session go on.
variant names-things "3a E: LD_PRELOAD=$work/evil.so
/^L: driver=/s|=.*|=$work/evil-link|
0,/^N: /s|^N: .*|N: ../../../../../../..$work/evil-node=00|"
rm -f "$work/started"
"$launcher" --recording "$work/names-things" "$work/program" >"$work/out" 2>"$work/err" ||
    fail "names-things: $(cat "$work/err")"
[ -e "$work/started" ] || fail "names-things: the program did not start"
! grep -q evil "$work/err" || fail "names-things: $(cat "$work/err")"
[ ! -e "$work/evil-link" ] && [ ! -e "$work/evil-node" ] || fail "names-things: a file it names was created"

# The user sends other bytes than the session did (77: 4d 00, not d2 00 00 00):
# the recording holds no answer, so the device gives none and the window's
# transfer times out; what the session did hold still plays.
steps=$(session_steps 1209:0001 "$work/differs.state")
USBWB_AUTOPILOT=${steps/type 1234/type 77} ASAN_OPTIONS=verify_asan_link_order=0 \
    timeout -k 5 60 env LD_PRELOAD="$autopilot" "$launcher" --recording "$good" "$program" >"$work/out" 2>"$work/err" ||
    fail "differs: exit status $?: $(tail -n 5 "$work/err")"
grep -qx '\[emulator\] 1209:0001 recorded received bulk OUT 0x02, 2 bytes: 4d 00' "$work/err" ||
    fail "differs: the device did not receive 4d 00: $(cat "$work/err")"
grep -q 'textBrowser .*-->Bulk transfer failed.$' "$work/differs.state" ||
    fail "differs: the log pane lacks \"Bulk transfer failed.\": $(cat "$work/differs.state")"
! grep -q 'via BulkTransfer success' "$work/out" || fail "differs: the transfer was reported a success"
grep -q 'data\[0\] is 0x12' "$work/out" || fail "differs: GET_DESCRIPTOR did not play"

# Each recorded IN answer is played once: a second read of 0x81 gets none.
variant one-answer '$a USBDEVFS_REAPURBNDELAY 0 3 129 0 0 4 2 0 ABCD'
USBWB_AUTOPILOT="click Refresh;pick comboBox Product ID: 0x1;click Open;click Check;pick comboBox_3 (IN, Bulk);type 1234;click Send ViaBulkTrans;save $work/first.state;click Send ViaBulkTrans;save $work/second.state;quit" \
    ASAN_OPTIONS=verify_asan_link_order=0 timeout -k 5 60 env LD_PRELOAD="$autopilot" "$launcher" --recording "$work/one-answer" "$program" >"$work/out" 2>"$work/err" ||
    fail "one-answer: exit status $?: $(tail -n 5 "$work/err")"
[ "$(grep -c 'Send endPoint 0x81 via BulkTransfer success.' "$work/out")" -eq 1 ] ||
    fail "one-answer: not exactly one read succeeded: $(cat "$work/out")"
! grep -q textBrowser "$work/first.state" && grep -q 'textBrowser .*-->Bulk transfer failed.$' "$work/second.state" ||
    fail "one-answer: the first read should succeed and the second time out: $(cat "$work/first.state" "$work/second.state")"

[ "$failed" -eq 0 ] && echo "recordings OK"
exit "$failed"
