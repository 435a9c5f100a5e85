# shellcheck shell=bash disable=SC2154 # $work is the caller's
# The checks of the kernel pass's scripts (scenarios.sh, hostile.sh and
# recording.sh in the guest, playback.sh on the host): their counters and
# output, their end, and the helpers they share; sourced, not run. Expects
# $work, a folder for the check's details, and $results where the script
# brings files back (if it does). window.sh drives the window.
#
# A script ends with checks_done, its last line. A script that ends before it
# (a command that ends the script, a signal, a full disk) says so in one line
# with where it was (at WHERE), and exits with status 2 or more: status 1 is
# for failed checks alone. Then script_exit runs, if the script defines one
# (to keep its files, or remove its folder).

# shellcheck source=disk.sh
source "$(dirname "${BASH_SOURCE[0]}")/disk.sh"

passed=0
failed=0
where="before its first check"
checks_finished=0
at() { where=$1; }
# checks_done [PREFIX]: the last line, "PREFIX N passed, N failed"; true when none failed.
checks_done() {
    checks_finished=1
    echo "${1:-}$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
checks_exit() {
    local status=$1
    if [ "$status" -ne 0 ] || [ "$checks_finished" = 0 ]; then
        disk_full 1024 "$work" ${results:+"$results"}
        [ "$checks_finished" = 1 ] || echo "not ok - ${0##*/} ended early, $where (exit status $status)"
    fi
    if declare -F script_exit >/dev/null; then script_exit; fi
    [ "$checks_finished" = 1 ] || [ "$status" -ge 2 ] || exit 2
}
# A signal (the guest's time-out) ends the script, once: timeout sends its
# TERM to the script and then to its whole process group, and a second run of
# the handler would cut the first one's end (checks_exit) short. A part
# running has got the signal too: it is given 3 s to say where it was.
checks_signalled=""
checks_signal() {
    [ -n "$checks_signalled" ] && return
    checks_signalled=$1
    local i
    for ((i = 0; i < 30; i++)); do
        [ -n "${part_pid:-}" ] && kill -0 "$part_pid" 2>/dev/null || break
        nap 0.1
    done
    exit "$1"
}
trap 'checks_exit $?' EXIT
trap 'checks_signal 143' TERM
trap 'checks_signal 130' INT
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

# part SCRIPT ARG...: another script of the pass, run as one check of this
# one. It prints its own checks; when it fails, one line here says whether
# they failed or it ended early (exit statuses as checks_exit gives them).
part() {
    local status=0
    # In the background, so that a signal to this script is handled at once (checks_signal).
    bash "$@" </dev/null &
    part_pid=$!
    wait "$part_pid" || status=$?
    part_pid=""
    case "$status" in
    0) return 0 ;;
    1) echo "not ok - ${1##*/}: its failed checks are above" ;;
    *) echo "not ok - ${1##*/} ended early (exit status $status)" ;;
    esac
    failed=$((failed + 1))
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
