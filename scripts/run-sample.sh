#!/usr/bin/env bash
# Builds everything and does the main job on the bundled samples: kstrldos
# formats a blank 1.44 MB floppy image, copies samples/files in (and a
# MacBinary file with a resource fork), then copies the whole floppy back out
# into build/sample/out. On a terminal it then opens the floppy in
# kstrldos's full screen (HELP or F1 lists the commands, QUIT or ESC ends);
# without one it needs no standard input.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
"$top/scripts/build.sh"

kstrldos="$build/bin/kstrldos"
sample="$build/sample"
img="$sample/sample.img"
rm -rf "$sample"
mkdir -p "$sample/out"

dd if=/dev/zero of="$img" bs=512 count=2880 status=none
"$kstrldos" "$img" "/FKestrel Sample" </dev/null
# /MC takes a DOS file specification relative to the current directory.
(cd "$top/samples/files" && "$kstrldos" "$img" '/MC*') </dev/null
(cd "$top/samples/macbinary" && "$kstrldos" "$img" /KB '/MC*.bin') </dev/null
# Everything back out, as the PC sees it.
(cd "$sample/out" && "$kstrldos" "$img" '/C*') </dev/null

echo
echo "Sample floppy: $img"
echo "Its files, copied back out into $sample/out:"
ls -l "$sample/out"

if [ -t 0 ] && [ -t 1 ]; then
    echo
    echo "Opening the sample floppy full screen (QUIT or ESC to leave)..."
    sleep 1
    cd "$sample/out"
    exec "$kstrldos" "$img"
fi
