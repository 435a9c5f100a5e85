# shellcheck shell=bash
# The window's steps of a recorded session, for the autopilot: the same when
# recording a gadget in the guest (recording.sh) and when playing the
# recording on the host (playback.sh, tests/recording_test.sh); sourced.
#
#   session_clicks VID:PID              the clicks, one a line, for window.sh's drive
#   session_steps VID:PID STATE_FILE    the whole session as one USBWB_AUTOPILOT value:
#                                       the clicks, what the window shows saved into
#                                       STATE_FILE, then "Close" and the window closed
#
# The clicks open the device, list its interfaces and endpoints, send the byte
# 0xd2 (the data field's "1234") to its first bulk OUT endpoint and read its
# device descriptor.
session_clicks() {
    local vendor=$((16#${1%:*})) product=$((16#${1#*:}))
    local entry
    printf -v entry 'Vendor ID: 0x%x,Product ID: 0x%x' "$vendor" "$product"
    printf '%s\n' "click Refresh" "pick comboBox $entry" "click Open" "click Check" \
        "pick comboBox_3 (OUT, Bulk)" "type 1234" "click Send ViaBulkTrans" "click Send ViaControlTrans"
}
session_steps() {
    local steps
    mapfile -t steps < <(session_clicks "$1")
    steps+=("save $2" "click Close" "quit")
    local IFS=';'
    echo "${steps[*]}"
}
