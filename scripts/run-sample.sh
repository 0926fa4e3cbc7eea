#!/usr/bin/env bash
# Builds everything, makes the sample Macintosh floppy from samples/files and
# runs the most complete program on it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
"$top/scripts/build.sh"

img="$build/sample/sample.img"
mkdir -p "$build/sample"
if [ ! -f "$img" ]; then
  dd if=/dev/zero of="$img" bs=512 count=2880 status=none
  hformat -l "Kestrel Sample" "$img" >/dev/null
  export HOME=${HOME:-/tmp}
  hmount "$img" >/dev/null
  for f in "$top"/samples/files/*; do
    hcopy -t "$f" ":$(basename "$f")" || hcopy -r "$f" ":$(basename "$f")"
  done
  humount "$img" >/dev/null
fi
echo "Sample floppy: $img"
exec "$build/bin/devchain" --drive "A=$img" "$@"
