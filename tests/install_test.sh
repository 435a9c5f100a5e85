#!/usr/bin/env bash
# Installs the build in $1 into a temporary prefix and checks what arrives there.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/usbworkbench" || { echo "no executable bin/usbworkbench"; exit 1; }
entry="$prefix/share/applications/usbworkbench.desktop"
test -f "$entry" || { echo "no desktop entry"; exit 1; }
desktop-file-validate "$entry"
grep -qx "Exec=usbworkbench" "$entry" || { echo "the desktop entry does not start usbworkbench"; exit 1; }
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
test "$installed" = "$expected" || { echo "installed: $installed"; exit 1; }
test -x "$prefix/bin/usbworkbench-udev-rule" || { echo "usbworkbench-udev-rule is not executable"; exit 1; }
echo "install OK"
