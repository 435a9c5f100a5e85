#!/bin/bash
# What the demo's launcher does with recordings that are not what they should
# be, what it plays of those that are (the device, its configuration, each
# recorded answer and failure, and the [emulator] lines that say which answers
# were recorded), and with a session that differs from what the user then
# clicks.
#
#   recording_test.sh LAUNCHER PROGRAM AUTOPILOT TESTS_DIR
set -u
launcher=$1
program=$2
autopilot=$3
tests=$4
good=$tests/recordings/loopback.usbrec
byhand=$tests/recordings/by-hand
# shellcheck source=kernel/session-steps.sh
source "$tests/kernel/session-steps.sh"
# shellcheck source=fail.sh
source "$tests/fail.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=offscreen

# A program that only leaves a mark: a refused recording never starts it.
cat >"$work/program" <<EOF
#!/bin/sh
touch "$work/started"
EOF
chmod +x "$work/program"

# refused NAME EXPECTED_ERROR [SHOWN]: the launcher refuses $work/NAME with
# exactly one line, exit status 2, and starts nothing; the line shows the
# file's name as SHOWN (by default as it is).
refused() {
    local file=$work/$1 status=0
    rm -f "$work/started"
    "$launcher" --recording "$file" "$work/program" >"$work/out" 2>"$work/err" || status=$?
    local expected="[emulator] ${3:-$file} cannot be played back: $2"
    [ "$status" -eq 2 ] || fail "$1: exit status $status, not 2"
    [ "$(cat "$work/err")" = "$expected" ] || fail "$1: expected
$expected
got
$(cat "$work/err")"
    [ ! -e "$work/started" ] || fail "$1: the program was started"
}

# variant NAME SED_SCRIPT: the good recording, edited.
variant() { sed "$2" "$good" >"$work/$1"; }
# appended NAME TEXT: the good recording and TEXT (printf's escapes) after it.
appended() { { cat "$good" && printf "$2"; } >"$work/$1"; }
# descriptors NAME HEX [SED_SCRIPT]: the good recording with the recorded
# device's descriptors replaced by HEX, and edited.
# (HEX goes by printf, a builtin: it may be longer than a command's argument.)
descriptorsLine=$(grep -n -m1 '^H: descriptors=' "$good" | cut -d: -f1)
descriptors() {
    { head -n $((descriptorsLine - 1)) "$good" && printf 'H: descriptors=%s\n' "$2" &&
        tail -n +$((descriptorsLine + 1)) "$good"; } | sed "${3:-}" >"$work/$1"
}

header='"# usbworkbench recording 1"'
: >"$work/empty"
refused empty "it is not a recording of usbworkbench-record: it does not begin with $header."
variant plain-umockdev '1,3d'
refused plain-umockdev "it is not a recording of usbworkbench-record: it does not begin with $header."
variant newer-layout '1s/1$/2/'
refused newer-layout "it was made by another version of usbworkbench-record (\"# usbworkbench recording 2\"); this usbworkbench-demo reads $header."
variant other-umockdev '2s/.*/# umockdev 0.16.3/'
refused other-umockdev "it was recorded with umockdev 0.16.3, whose format this usbworkbench-demo does not read (that of umockdev 0.17 to 0.19): record the device again with one of those."
variant newer-umockdev '2s/.*/# umockdev 0.20.0/'
refused newer-umockdev "it was recorded with umockdev 0.20.0, whose format this usbworkbench-demo does not read (that of umockdev 0.17 to 0.19): record the device again with one of those."
variant no-version '2d'
refused no-version 'line 2 should name the umockdev version that recorded it ("# umockdev 0.17.16").'
# Cut after a line: the line that should follow is named.
head -n 1 "$good" >"$work/one-line"
refused one-line 'it ends after line 1, where a line should name the umockdev version that recorded it ("# umockdev 0.17.16").'
head -n 2 "$good" >"$work/two-lines"
refused two-lines 'it ends after line 2, where a line should name the recorded device ("# device VID:PID /dev/bus/usb/BBB/DDD").'
head -n 3 "$good" >"$work/header-alone"
refused header-alone "it ends after line 3, where the recorded device's record should follow."
head -n 100 "$good" >"$work/cut-after-line-100"
refused cut-after-line-100 "it ends after line 100, inside a device record: the file was cut short."
# Cut inside a line: in the recorded device's record, in those of its hubs,
# before the session.
for size in 2990 3500 4500 5600 5700; do
    head -c "$size" "$good" >"$work/cut-at-$size"
    refused "cut-at-$size" "it ends inside line $(($(head -c "$size" "$good" | wc -l) + 1)), which no newline ends: the file was cut short."
done
sed 's/$/\r/' "$good" >"$work/crlf"
refused crlf "its lines end in CR LF, not in LF alone as a recording's do: it was converted on the way (dos2unix converts it back)."
# What a message quotes of the file is a short excerpt, each byte outside
# printable ASCII written as \xNN: no window title, clipboard write or clear
# screen reaches the terminal, nor an 8 MB line.
variant title '1s/$/\x1b]0;owned\x07/'
refused title 'it was made by another version of usbworkbench-record ("# usbworkbench recording 1\x1b]0;owned\x07"); this usbworkbench-demo reads "# usbworkbench recording 1".'
variant clipboard '2s/.*/# umockdev 0.16\x1b]52;c;b3duZWQ=\x07\x1b[2J/'
refused clipboard 'it was recorded with umockdev 0.16\x1b]52;c;b3duZWQ=\x07\x1b[2J, whose format this usbworkbench-demo does not read (that of umockdev 0.17 to 0.19): record the device again with one of those.'
# Bytes of 0x80 and more too: 0x9b is CSI on a terminal of 8-bit controls,
# 0xc2 0x9b the same in UTF-8.
variant eight-bit-csi '2s/.*/# umockdev 0.16\x9b2J\xc2\x9b0m\xff\x7f/'
refused eight-bit-csi 'it was recorded with umockdev 0.16\x9b2J\xc2\x9b0m\xff\x7f, whose format this usbworkbench-demo does not read (that of umockdev 0.17 to 0.19): record the device again with one of those.'
# The file's name, like what is quoted of the file: a newline, a title and a
# clear screen, a bidirectional control (U+202E), a CSI.
: >"$work/"$'name\n\e]0;owned\a\e[2J\xe2\x80\xae\x9b'
refused $'name\n\e]0;owned\a\e[2J\xe2\x80\xae\x9b' "it is not a recording of usbworkbench-record: it does not begin with $header." \
    "$work/name\x0a\x1b]0;owned\x07\x1b[2J\xe2\x80\xae\x9b"
{ printf '# usbworkbench recording 2' && head -c 8000000 /dev/zero | tr '\0' A && echo; } >"$work/long-line"
refused long-line 'it was made by another version of usbworkbench-record ("# usbworkbench recording 2AAAAAAAAAAAAAA..."); this usbworkbench-demo reads "# usbworkbench recording 1".'
variant odd-hex '/^H: descriptors=/s/$/0/'
refused odd-hex "line $descriptorsLine holds no device descriptor of 18 bytes followed by its configurations, in hexadecimal."
descriptors short-descriptor 1201000200000040
refused short-descriptor "line $descriptorsLine holds no device descriptor of 18 bytes followed by its configurations, in hexadecimal."
# One configuration announced, none there: a kernel refuses the device.
descriptors refused-by-a-kernel 120100020000004009120100010601020301
refused refused-by-a-kernel "its descriptors are ones a kernel refuses, so no device can show them."
# A configuration longer than its wTotalLength (10, not 32): a kernel keeps no more.
descriptors longer-than-kept 12010002000000400912010001060102030109020A0001010480010904000002FF0000050705810200020007050202000200
refused longer-than-kept "its descriptors are not what a kernel keeps of a device's (a kernel would keep other bytes of them), so no device can show them."
# libusb 1.0.26 would never end its listing: the first of two configurations
# has a 10-byte header whose tenth byte, 0, it reads as a descriptor's bLength.
descriptors hangs-libusb 1201000200000040091209000001000000020a020a00000100803200090209000002008032
refused hangs-libusb "its descriptors would hang usbworkbench: seeking where a configuration ends, libusb 1.0.26 meets a descriptor of length 0 and steps in place for ever."
# More than a kernel keeps of a device: 8 configurations of 65535 bytes.
descriptors too-many-descriptors "1201$(head -c 1048594 /dev/zero | tr '\0' 0)"
refused too-many-descriptors "line $descriptorsLine holds 524299 bytes of descriptors, more than a kernel keeps of a device (524298 at most)."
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
# A control URB of 26 bytes (the setup packet and 18) that says 19 came back.
variant control-beyond-its-buffer '$a USBDEVFS_REAPURBNDELAY 0 2 0 0 0 26 19 0 8006000100001200120100020000004009120100010601020301'
refused control-beyond-its-buffer "line $last is not a transfer that can be played back (\"USBDEVFS_REAPURBNDELAY RET TYPE ENDPOINT STATUS FLAGS LENGTH ACTUAL ERRORS DATA\")."
# Lines of blanks other than spaces (a lone CR is the empty line of a CRLF file).
appended tab-line '\t\n'
refused tab-line "line $last is not a usbfs request of a session."
appended cr-line '\r\n'
refused cr-line "line $last is not a usbfs request of a session."
appended vertical-tab-line '\v\n'
refused vertical-tab-line "line $last is not a usbfs request of a session."
appended form-feed-line '\f\n'
refused form-feed-line "line $last is not a usbfs request of a session."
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

# What the launcher says it plays, counted as it should be ("0 recorded
# transfers", "1 recorded transfer"): the program started is one that only
# leaves its mark. Blank lines in a session are no transfers.
# playing NAME COUNT: $work/NAME plays, and the line of its device says COUNT.
playing() {
    local status=0
    rm -f "$work/started"
    "$launcher" --recording "$work/$1" "$work/program" >"$work/out" 2>"$work/err" || status=$?
    [ "$status" -eq 0 ] && [ -e "$work/started" ] || fail "$1: exit status $status, the program not started: $(cat "$work/err")"
    [ "$(sed -n 2p "$work/err" | sed -E 's|/dev/bus/usb/2[0-9]{2}/[0-9]{3}|NODE|')" = "[emulator]   1209:0001 recorded at /dev/bus/usb/001/002, NODE, playing $2" ] ||
        fail "$1: the launcher says $(cat "$work/err")"
}
variant no-session '/^@DEV /,$d'
playing no-session "0 recorded transfers"
variant one-transfer '$d'
playing one-transfer "1 recorded transfer"
variant blank-lines-in-session '/^@DEV /a\
\
   
$a\
'
playing blank-lines-in-session "2 recorded transfers"

# played NAME FILE STEPS: FILE played with the window driven by STEPS; the
# console in $work/NAME.out, the launcher's lines in $work/NAME.err, and in
# $work/NAME.trace its [emulator] lines of the device, with NODE for the node
# the emulator gave it.
played() {
    local status=0
    # The bound: a few times what a playback takes on a loaded machine of two cores.
    USBWB_AUTOPILOT=$3 ASAN_OPTIONS=verify_asan_link_order=0 \
        timeout -k 5 60 env LD_PRELOAD="$autopilot" "$launcher" --recording "$2" "$program" >"$work/$1.out" 2>"$work/$1.err" ||
        status=$?
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        fail "$1: the window never ended its steps within 60 s ($3): $(tail -n 5 "$work/$1.err")"
    elif [ "$status" -ne 0 ]; then
        fail "$1: exit status $status: $(tail -n 5 "$work/$1.err")"
    fi
    grep '^\[emulator\]  *1209:' "$work/$1.err" | sed -E 's|/dev/bus/usb/2[0-9]{2}/[0-9]{3}|NODE|' >"$work/$1.trace"
}
# traced NAME EXPECTED: the [emulator] lines of NAME's device are EXPECTED.
traced() {
    [ "$(cat "$work/$1.trace")" = "$2" ] || fail "$1: the [emulator] lines are
$(cat "$work/$1.trace")
instead of
$2"
}
# pane STATE: the log pane's lines without their times.
pane() { sed -n 's/^textBrowser [0-9-]* [0-9:]*-->//p' "$1"; }
recorded='[emulator] 1209:0001 recorded'
descriptor="$recorded received control request, 8 bytes: 80 06 00 01 00 00 12 00
$recorded answered control request as recorded, 18 bytes: 12 01 00 02 00 00 00 40 09 12 01 00 01 06 01 02 ..."

# As recorded: each transfer gets its recorded answer, and the lines say so.
played as-recorded "$good" "$(session_steps 1209:0001 "$work/as-recorded.state")"
traced as-recorded "[emulator]   1209:0001 recorded at /dev/bus/usb/001/002, NODE, playing 2 recorded transfers
$recorded received bulk OUT 0x02, 4 bytes: d2 00 00 00
$recorded answered bulk OUT 0x02 as recorded, took 4 bytes
$descriptor"
grep -q 'Send endPoint 0x2 via BulkTransfer success.' "$work/as-recorded.out" ||
    fail "as-recorded: the recorded transfer did not succeed: $(cat "$work/as-recorded.out")"

# The user sends other bytes of the same length than the session did (1235:
# d3 00 00 00, not d2 00 00 00): the recording holds no answer, so the device
# gives none and the window's transfer times out; what the session did hold
# still plays.
steps=$(session_steps 1209:0001 "$work/differs.state")
played differs "$good" "${steps/type 1234/type 1235}"
traced differs "[emulator]   1209:0001 recorded at /dev/bus/usb/001/002, NODE, playing 2 recorded transfers
$recorded received bulk OUT 0x02, 4 bytes: d3 00 00 00
$recorded gave no answer to bulk OUT 0x02 (none recorded): cancelled
$descriptor"
[ "$(pane "$work/differs.state")" = "Bulk transfer failed." ] ||
    fail "differs: the log pane is not \"Bulk transfer failed.\": $(cat "$work/differs.state")"
! grep -q 'via BulkTransfer success' "$work/differs.out" || fail "differs: the transfer was reported a success"
grep -q 'data\[0\] is 0x12' "$work/differs.out" || fail "differs: GET_DESCRIPTOR did not play"

# Each recorded IN answer is played once: a second read of 0x81 gets none.
variant one-answer '$a USBDEVFS_REAPURBNDELAY 0 3 129 0 0 4 2 0 ABCD'
played one-answer "$work/one-answer" "click Refresh;pick comboBox Product ID: 0x1;click Open;click Check;pick comboBox_3 (IN, Bulk);type 1234;click Send ViaBulkTrans;save $work/first.state;click Send ViaBulkTrans;save $work/second.state;quit"
traced one-answer "[emulator]   1209:0001 recorded at /dev/bus/usb/001/002, NODE, playing 3 recorded transfers
$recorded received bulk IN 0x81, room for 4 bytes
$recorded answered bulk IN 0x81 as recorded, 2 bytes: ab cd
$recorded received bulk IN 0x81, room for 4 bytes
$recorded gave no answer to bulk IN 0x81 (none recorded): cancelled"
[ "$(grep -c 'Send endPoint 0x81 via BulkTransfer success.' "$work/one-answer.out")" -eq 1 ] ||
    fail "one-answer: not exactly one read succeeded: $(cat "$work/one-answer.out")"
[ -z "$(pane "$work/first.state")" ] && [ "$(pane "$work/second.state")" = "Bulk transfer failed." ] ||
    fail "one-answer: the first read should succeed and the second time out: $(cat "$work/first.state" "$work/second.state")"

# Answers of 0 and 1 byte, as recorded, and a GET_DESCRIPTOR the session did
# not record, answered from the descriptors.
variant counted-answers '/^USBDEVFS_REAPURBNDELAY/d
/^@DEV /a USBDEVFS_REAPURBNDELAY 0 3 129 0 0 4 0 0\
USBDEVFS_REAPURBNDELAY 0 3 129 0 0 4 1 0 AB'
played counted-answers "$work/counted-answers" "click Refresh;pick comboBox Product ID: 0x1;click Open;click Check;pick comboBox_3 (IN, Bulk);type 1234;click Send ViaBulkTrans;click Send ViaBulkTrans;click Send ViaControlTrans;quit"
traced counted-answers "[emulator]   1209:0001 recorded at /dev/bus/usb/001/002, NODE, playing 2 recorded transfers
$recorded received bulk IN 0x81, room for 4 bytes
$recorded answered bulk IN 0x81 as recorded, 0 bytes
$recorded received bulk IN 0x81, room for 4 bytes
$recorded answered bulk IN 0x81 as recorded, 1 byte: ab
$recorded received control request, 8 bytes: 80 06 00 01 00 00 12 00
$recorded answered control request (not recorded: from its descriptors), 18 bytes: 12 01 00 02 00 00 00 40 09 12 01 00 01 06 01 02 ..."

# Recorded failures play as failures: a stalled OUT, an IN that ended in a
# protocol error, a stalled GET_DESCRIPTOR. The file is of umockdev 0.19
# (Debian 13), which writes what 0.17 writes.
played failures "$byhand/failures.usbrec" "click Refresh;pick comboBox Product ID: 0x1;click Open;click Check;pick comboBox_3 (OUT, Bulk);type 1234;click Send ViaBulkTrans;pick comboBox_3 (IN, Bulk);click Send ViaBulkTrans;click Send ViaControlTrans;save $work/failures.state;quit"
traced failures "[emulator]   1209:0001 recorded at /dev/bus/usb/001/002, NODE, playing 3 recorded transfers
$recorded received bulk OUT 0x02, 4 bytes: d2 00 00 00
$recorded answered bulk OUT 0x02 as recorded, stall (Broken pipe)
$recorded received bulk IN 0x81, room for 4 bytes
$recorded answered bulk IN 0x81 as recorded, error (Protocol error)
$recorded received control request, 8 bytes: 80 06 00 01 00 00 12 00
$recorded answered control request as recorded, stall (Broken pipe)"
[ "$(pane "$work/failures.state")" = "Bulk transfer failed.
Bulk transfer failed.
Control transfer failed." ] || fail "failures: the log pane says $(cat "$work/failures.state")"
! grep -q 'Transfer success' "$work/failures.out" || fail "failures: a transfer was reported a success: $(cat "$work/failures.out")"

# A device recorded unconfigured (empty bConfigurationValue) plays unconfigured.
variant unconfigured '0,/^A: bConfigurationValue=/s/^A: bConfigurationValue=.*/A: bConfigurationValue=/'
played unconfigured "$work/unconfigured" "click Refresh;pick comboBox Product ID: 0x1;click Open;save $work/unconfigured.state;quit"
[ "$(pane "$work/unconfigured.state")" = "获取配置描述符失败" ] && ! grep -q '^comboBox_2 ' "$work/unconfigured.state" ||
    fail "unconfigured: it played as configured: $(cat "$work/unconfigured.state")"

# Two configurations, of which the kernel cut the first at an endpoint of
# bLength 0 (it keeps 18 of the 32 bytes its wTotalLength says), the second
# one active: the device plays, with the second one's endpoint.
descriptors first-of-two-cut 1201000200000040091209000001000000020902200001010080320904000002ff0000000902190001020080320904000001ff00000007050202000200 \
    '0,/^A: bConfigurationValue=/s/^A: bConfigurationValue=.*/A: bConfigurationValue=2\\n/'
played first-of-two-cut "$work/first-of-two-cut" "click Refresh;pick comboBox Product ID: 0x9;click Open;click Check;save $work/first-of-two-cut.state;quit"
[ "$(grep '^comboBox_[23] ' "$work/first-of-two-cut.state")" = "comboBox_2 0:Interface #[0]: 0, Class: 255, SubClass: 0, Protocol: 0
comboBox_3 0:Endpoint 0x02 (OUT, Bulk), MaxPacketSize: 512" ] ||
    fail "first-of-two-cut: the window shows $(cat "$work/first-of-two-cut.state")"

# A device of more than 64 KiB of descriptors: two configurations of 35725
# bytes, each an interface, an endpoint and 140 vendor descriptors of 255 bytes.
vendor=$(printf 'ffff%0506d' 0)
body=0904000001ff00000007058102000200$(printf "$vendor%.0s" $(seq 140))
descriptors big-device "12010002000000400912010001060102030209028d8b0101008032${body}09028d8b0102008032$body"
played big-device "$work/big-device" "click Refresh;pick comboBox Product ID: 0x1;click Open;click Check;save $work/big-device.state;quit"
[ "$(grep '^comboBox_3 ' "$work/big-device.state")" = "comboBox_3 0:Endpoint 0x81 (IN, Bulk), MaxPacketSize: 512" ] ||
    fail "big-device: the window shows $(cat "$work/big-device.state")"

[ "$failed" -eq 0 ] && echo "recordings OK"
exit "$failed"
