# shellcheck shell=bash
# The one line that says a folder is full, for the kernel pass's scripts on
# the host (vm) and in the guest (checks.sh): a write that fails there loses
# the lines that would have said what failed. Sourced, not run.
#
#   disk_full KB DIR...   prints "disk full: N kB left in DIR" for each DIR
#                         with less than KB kilobytes free; true when none is
disk_full() {
    local need=$1 dir left full=0
    shift
    for dir in "$@"; do
        left=$(df -Pk "$dir" 2>/dev/null | awk 'NR == 2 { print $4 }')
        if [ -n "$left" ] && [ "$left" -lt "$need" ]; then
            echo "disk full: $left kB left in $dir"
            full=1
        fi
    done
    [ "$full" -eq 0 ]
}
