# shellcheck shell=bash
# The verdicts of the host test scripts (tests/*_test.sh); sourced, not run.
# Two conventions, each written once: fail counts a failure and goes on (the
# script ends with exit "$failed"), fail_now ends the script at once.
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}
fail_now() {
    echo "FAIL: $*"
    exit 1
}
