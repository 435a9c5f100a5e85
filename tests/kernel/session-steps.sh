# shellcheck shell=bash
# The window's steps of a recorded session, for the autopilot: the same when
# recording a gadget in the guest (recording.sh) and when playing the
# recording on the host (playback.sh, tests/recording_test.sh); sourced.
#
#   session_steps VID:PID STATE_FILE
#
# Opens the device, lists its interfaces and endpoints, sends the byte 0xd2
# (the data field's "1234") to its first bulk OUT endpoint, reads its device
# descriptor, saves what the window shows into STATE_FILE and closes it.
session_steps() {
    local vendor=$((16#${1%:*})) product=$((16#${1#*:}))
    local entry
    printf -v entry 'Vendor ID: 0x%x,Product ID: 0x%x' "$vendor" "$product"
    local steps=("click Refresh" "pick comboBox $entry" "click Open" "click Check"
        "pick comboBox_3 (OUT, Bulk)" "type 1234" "click Send ViaBulkTrans"
        "click Send ViaControlTrans" "save $2" "click Close" "quit")
    local IFS=';'
    echo "${steps[*]}"
}
