# Shared by the guest's scripts (scenarios.sh, hostile.sh); sourced, not run.
# The checks' counters and output, and what the window (driven by the
# autopilot, see start and drive in each script) last saved into $state.
# Expects $work, $run, $state and $watchdog to be set by the caller.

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

# finish: closes the window, as its user would; the exit status in $exit_status.
finish() {
    printf 'quit\n' >"$work/$run.next"
    mv "$work/$run.next" "$work/$run.step$step"
    exit_status=0
    wait "$watchdog" || exit_status=$?
}

# entries NAME: the entries of list box NAME as the window last wrote them.
entries() {
    local line
    while IFS= read -r line; do
        [[ $line == "$1 "* ]] && echo "${line#"$1 "}"
    done <"$state"
}
# The log pane's messages, without their timestamps.
log_pane() {
    local line
    while IFS= read -r line; do
        [[ $line =~ ^textBrowser\ [0-9-]+\ [0-9:]+--\>(.*)$ ]] && echo "${BASH_REMATCH[1]}"
    done <"$state"
}

kernel_log_clean() { ! dmesg | grep -E 'BUG:|WARNING:|Oops|segfault|general protection|Call Trace'; }
