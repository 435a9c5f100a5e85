#!/usr/bin/env bash
# Builds the program from two copies of the sources in two different folders
# and checks that both builds give the same bytes, build ID included, and that
# neither folder's name is in the program.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/fail.sh"

one="$work/one/usbworkbench"
other="$work/a-longer-name/two/usbworkbench-sources"
for tree in "$one" "$other"; do
    mkdir -p "$tree"
    tar -C "$source_dir" --exclude='./build*' --exclude=./.git --exclude=./debian/.debhelper -cf - . |
        tar -C "$tree" -xf -
done

build() {
    cmake -S "$1" -B "$1/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$1/build" --target usbworkbench -j2 >/dev/null
}
build "$one" &
first=$!
build "$other"
wait "$first"

cmp "$one/build/usbworkbench" "$other/build/usbworkbench" || fail_now "the two builds differ"
if grep -c -F -e "$work" "$one/build/usbworkbench" >/dev/null; then
    fail_now "the program holds the name of the folder it was built in:
$(grep -a -o -F -e "$work" "$one/build/usbworkbench" | sort | uniq -c)"
fi
echo "reproducible OK: $(readelf -n "$one/build/usbworkbench" | sed -n 's/^ *Build ID: //p')"
