#!/usr/bin/env bash
# Installs the build in $1 into a temporary prefix and checks what arrives there.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/fail.sh"

cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/usbworkbench" || fail_now "no executable bin/usbworkbench"
entry="$prefix/share/applications/usbworkbench.desktop"
test -f "$entry" || fail_now "no desktop entry"
desktop-file-validate "$entry"
grep -qx "Exec=usbworkbench" "$entry" || fail_now "the desktop entry does not start usbworkbench"
# Just these files: no udev rule, no test or demo pieces.
expected="bin/usbworkbench
bin/usbworkbench-udev-rule
share/applications/usbworkbench.desktop
share/icons/hicolor/48x48/apps/usbworkbench.png
share/icons/hicolor/scalable/apps/usbworkbench.svg
share/man/man1/usbworkbench-udev-rule.1
share/man/man1/usbworkbench.1
share/metainfo/example.usbworkbench.usbworkbench.metainfo.xml"
installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
test "$installed" = "$expected" || fail_now "installed: $installed"
test -x "$prefix/bin/usbworkbench-udev-rule" || fail_now "usbworkbench-udev-rule is not executable"
echo "install OK"
