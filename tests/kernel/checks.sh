# shellcheck shell=bash disable=SC2154 # $work is the caller's
# The checks of the kernel pass's scripts (scenarios.sh, hostile.sh and
# recording.sh in the guest, playback.sh on the host): their counters and
# output, and the helpers they share; sourced, not run. Expects $work, a
# folder for the check's details. window.sh drives the window.

passed=0
failed=0
# check WHAT COMMAND...: one check; the command prints the details of a failure.
check() {
    local what=$1
    shift
    if "$@" >"$work/details" 2>&1; then
        passed=$((passed + 1))
        echo "ok - $what"
    else
        failed=$((failed + 1))
        echo "not ok - $what"
        local line
        while IFS= read -r line; do echo "    $line"; done <"$work/details"
    fi
}

# same EXPECTED ACTUAL: equal texts, both shown when they differ.
same() {
    [ "$1" = "$2" ] && return 0
    printf 'expected:\n%s\ngot:\n%s\n' "$1" "$2"
    return 1
}

# nap SECONDS: sleeps. In the guest gadgets.sh's nap, which starts no process
# (each costs tens of milliseconds under emulation), comes first.
declare -F nap >/dev/null || nap() { sleep "$1"; }

# wait_until SECONDS COMMAND...: true as soon as the command is.
wait_until() {
    local limit=$(($1 * 10)) i
    shift
    for ((i = 0; i < limit; i++)); do
        "$@" 2>/dev/null && return 0
        nap 0.1
    done
    "$@"
}

# as_user COMMAND...: the command as a user without privileges (nobody), as a
# user would type it; from /, since the tree may be in a folder that only its
# owner may enter (a home folder, mktemp -d): what it runs must be elsewhere too.
as_user() { (cd / && setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"); }

kernel_log_clean() { ! dmesg | grep -E 'BUG:|WARNING:|Oops|segfault|general protection|Call Trace'; }
