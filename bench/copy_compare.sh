#!/usr/bin/env bash
# Times the main job against hfsutils and cp, in one run: 2,000 PC files of
# 100 B to 20 KB (about 24 MB) copied onto a fresh 100 MB HFS volume made by
# hformat, then all copied back out; kstrldos /MC and /C, hcopy -r both ways,
# and cp of the same files. Prints the wall times and their ratios.
# Usage: bench/copy_compare.sh [build-dir]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$top/build}}
kstrldos="$build/bin/kstrldos"
[ -x "$kstrldos" ] || { echo "no $kstrldos: build first" >&2; exit 1; }
for tool in hformat hmount hcopy humount python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/copy-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work"   # hfsutils keeps its current volume there
cd "$work"

python3 - <<'PY'
import os, random
rng = random.Random(2026)
os.mkdir("files")
total = 0
for i in range(2000):
    size = 100 + int(20380 * rng.random() ** 0.7)
    total += size
    with open(f"files/F{i:04d}.DAT", "wb") as f:
        f.write(rng.randbytes(size))
print(f"{2000} files, {total / 1e6:.1f} MB")
PY

dd if=/dev/zero of=fresh.img bs=1M count=100 status=none
hformat -l Bench fresh.img >/dev/null
cp fresh.img ours.img
cp fresh.img theirs.img

now() { date +%s.%N; }
elapsed() { python3 -c "print(f'{$2 - $1:.3f}')"; }
# Wall times of the tools alone, with no extra sync: kstrldos pushes the
# image to the disk itself (fsync) before it reports /MC done, the others
# leave their writes in the page cache.

t0=$(now); (cd files && "$kstrldos" "$work/ours.img" '/MC*' </dev/null >"$work/ours-in.log"); t1=$(now)
ours_in=$(elapsed "$t0" "$t1")
mkdir ours-out
t0=$(now); (cd ours-out && "$kstrldos" "$work/ours.img" '/C*' </dev/null >"$work/ours-out.log"); t1=$(now)
ours_out=$(elapsed "$t0" "$t1")

t0=$(now); hmount theirs.img >/dev/null; hcopy -r files/* :; humount >/dev/null; t1=$(now)
theirs_in=$(elapsed "$t0" "$t1")
mkdir theirs-out
t0=$(now); hmount theirs.img >/dev/null; hcopy -r ':*' theirs-out/; humount >/dev/null; t1=$(now)
theirs_out=$(elapsed "$t0" "$t1")

t0=$(now); cp -r files cp-in; t1=$(now)
cp_in=$(elapsed "$t0" "$t1")
t0=$(now); cp -r cp-in cp-out; t1=$(now)
cp_out=$(elapsed "$t0" "$t1")

# The copies must be whole for the times to mean anything.
python3 - <<'PY'
import os, sys
orig = {n: open(f"files/{n}", "rb").read() for n in os.listdir("files")}
for d in ("ours-out", "theirs-out"):
    got = {n.upper(): open(f"{d}/{n}", "rb").read() for n in os.listdir(d)}
    bad = [n for n, b in orig.items() if got.get(n.upper()) != b]
    if bad:
        print(f"{d}: {len(bad)} of {len(orig)} files missing or different (first: {bad[0]})")
        sys.exit(1)
print("all 2000 files came back whole from both tools")
PY

ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
printf '\n%-10s %10s %10s %10s %14s %10s\n' "" kstrldos hcopy cp "ours/hcopy" "ours/cp"
printf '%-10s %9ss %9ss %9ss %14s %10s\n' "copy in" "$ours_in" "$theirs_in" "$cp_in" \
  "$(ratio "$ours_in" "$theirs_in")" "$(ratio "$ours_in" "$cp_in")"
printf '%-10s %9ss %9ss %9ss %14s %10s\n' "copy out" "$ours_out" "$theirs_out" "$cp_out" \
  "$(ratio "$ours_out" "$theirs_out")" "$(ratio "$ours_out" "$cp_out")"
echo "aim: ours/hcopy at most 0.50, ours/cp at most 1.50"
