#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each one for SECONDS (default 60).
#
#   scripts/fuzz.sh [SECONDS]
#
# FUZZ_JOBS=N runs N fuzzing processes per target (libFuzzer's fork mode,
# at most 4). The corpus grows in build-fuzz/corpus/<target> between runs;
# a crashing input is kept as build-fuzz/artifacts/<target>-crash-*, and the
# script then exits non-zero. FUZZ_TARGETS limits the run to some targets.
# The volume targets start from the floppy images made below; the targets
# that read PC files write their own seeds (TARGET --seeds DIR). Each
# process keeps its medium and PC files in memory (/dev/shm when that is a
# tmpfs, else a memfd and TMPDIR).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$top/build-fuzz}
seconds=${1:-60}
jobs=${FUZZ_JOBS:-1}
targets=(${FUZZ_TARGETS:-fuzz_mount_walk fuzz_catalog_update fuzz_macbinary fuzz_binhex fuzz_signature_file})

case $seconds in ''|*[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;; esac
if [ "$jobs" -gt 4 ]; then jobs=4; fi

flags="-g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTREL_FUZZ=ON -DKESTREL_TESTS=OFF -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" -j 4 --target fuzz_seeds "${targets[@]}"

# Seed volumes: hfsutils' floppies (folders, both forks, a catalog with an
# index, a fork with more than three extents), the damaged volumes of the
# tests (damaged-*) and our own FORMAT's. Each is
# cut after its last sector that is not zeros; the target pads with zeros.
seeds=$build/seeds
if [ ! -f "$seeds/.done" ] || [ ! -f "$seeds/damaged-leaf-link-past-the-tree" ]; then
  rm -rf "$seeds"
  mkdir -p "$seeds"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  (
    set -e
    cd "$work"
    export HOME=$work
    cut_image() {  # image seed-name (the alternate MDB at its end is left out)
      local sectors
      sectors=$(head -c $((2878 * 512)) "$1" | od -An -v -tx1 -w512 | awk '/[1-9a-f]/ { last = NR } END { print last + 0 }')
      head -c $((sectors * 512)) "$1" > "$seeds/$2"
    }
    floppy() { rm -f "$1"; dd if=/dev/zero of="$1" bs=512 count=2880 status=none; hformat -l "$2" "$1" >/dev/null; }
    macbinary() { "$build/fuzz/fuzz_seeds" --macbinary "$@"; }  # file name data-bytes rsrc-bytes
    floppy e.img Empty && cut_image e.img hfs-empty

    floppy t.img Tree
    hmount t.img >/dev/null
    printf 'some text\r' > x
    macbinary both.bin Both 700 300
    hmkdir :A :A:B :A:B:C :Docs
    hcopy -r x :A:note && hcopy -r x :A:B:C:deep && hcopy -m both.bin :Docs:Both && hcopy -r x ':Docs:Star*Name'
    hattrib -t TEXT -c ttxt :A:note
    humount >/dev/null
    cut_image t.img hfs-tree

    floppy m.img Many
    hmount m.img >/dev/null
    hmkdir :Dir
    for i in $(seq 100 219); do printf '%s' "$i" > "f$i"; done
    hcopy -r f1?? :Dir: && hcopy -r f2?? :
    humount >/dev/null
    cut_image m.img hfs-many

    # Fragmented free space: small files, every other one deleted, the
    # search for free blocks sent back to the start, then a big file.
    floppy g.img Frag
    hmount g.img >/dev/null
    head -c 3000 /dev/urandom > s
    for i in $(seq 10 39); do hcopy -r s ":s$i"; done
    for i in $(seq 10 2 39); do hdel ":s$i"; done
    humount >/dev/null
    printf '\0\0' | dd of=g.img bs=1 seek=$((1024 + 16)) conv=notrunc status=none
    hmount g.img >/dev/null
    macbinary frag.bin Frag 20000 9000
    hcopy -m frag.bin :Frag
    humount >/dev/null
    cut_image g.img hfs-fragmented

    # The damaged volumes of the tests, one seed per kind of damage.
    dd if=/dev/zero of=d.img bs=512 count=2880 status=none
    bash -c "$("$build/fuzz/fuzz_seeds" --damaged-base d.img)"
    "$build/fuzz/fuzz_seeds" --damaged d.img "$seeds"
  )
  "$build/fuzz/fuzz_seeds" "$seeds"
  touch "$seeds/.done"
fi

# The targets that read PC files write their own seeds.
own_seeds() { case $1 in fuzz_macbinary|fuzz_binhex|fuzz_signature_file) return 0 ;; esac; return 1; }

status=0
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  seed_dir=$seeds
  if own_seeds "$t"; then
    seed_dir=$build/seeds-$t
    mkdir -p "$seed_dir"
    "$build/fuzz/$t" --seeds "$seed_dir"
  fi
  mkdir -p "$corpus" "$build/artifacts"
  echo "== $t: ${seconds}s, $jobs process(es)"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=1474560
        -artifact_prefix="$build/artifacts/$t-" -print_final_stats=1)
  if [ "$jobs" -gt 1 ]; then args+=(-fork="$jobs"); fi
  log=$build/$t.log
  if TMPDIR=${TMPDIR:-/tmp} "$build/fuzz/$t" "${args[@]}" "$corpus" "$seed_dir" >"$log" 2>&1; then
    # The executions: libFuzzer's final count, or the last status line in fork mode.
    grep -E '^stat::number_of_executed_units|^#[0-9]+' "$log" | tail -n 1 || true
  else
    status=1
    echo "$t FAILED: see $log" >&2
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -n 10 >&2 || true
  fi
done
exit $status
