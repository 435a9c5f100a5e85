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
# Only the program and its entry: no test or demo pieces.
extra=$(find "$prefix" -type f ! -path "$prefix/bin/usbworkbench" ! -path "$entry")
test -z "$extra" || { echo "unexpected files installed: $extra"; exit 1; }
echo "install OK"
