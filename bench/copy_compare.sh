#!/usr/bin/env bash
# Times kstrldos against hfsutils and cp, whole processes, in paired runs:
#   copy in   2,000 PC files of 100 B to 20 KB (about 24 MB) onto a fresh
#             100 MB volume made by hformat: kstrldos /MC*, hmount + hcopy -r
#             + humount, and cp -r of the same files;
#   copy out  all of them back from the volume hcopy filled (the same image for
#             both tools): kstrldos /C*, hmount + hcopy -r + humount, cp -r;
#   /MD       one folder made on a 1 GB volume holding 10,000 files: kstrldos
#             /MD against hmount + hmkdir + humount.
# Every timed part starts after a sync, since kstrldos syncs the image before
# it reports done and the others leave their writes in the page cache: what
# the set-up left dirty is not charged to either. Within a run the tools go
# one after the other, in an order that alternates from run to run. Prints,
# for each case, the median wall time with its min-max, the median of the
# paired ratios with their min-max, the peak resident memory (from
# /usr/bin/time -v; for hfsutils the largest of its processes) and, for /MD,
# the 512-byte sectors of the image that changed and what was written (strace).
# Usage: bench/copy_compare.sh [build-dir] [runs]   (runs: 5 or more, default 5)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$top/build}}
runs=${2:-5}
kstrldos="$build/bin/kstrldos"
[ -x "$kstrldos" ] || { echo "no $kstrldos: build first" >&2; exit 1; }
[[ "$runs" =~ ^[0-9]+$ ]] && [ "$runs" -ge 5 ] || { echo "runs must be a number of at least 5" >&2; exit 1; }
for tool in hformat hmount hls hcopy hmkdir humount python3 strace /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/copy-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work"   # hfsutils keeps its current volume there
cd "$work"
results="$work/results.tsv"   # case, tool, run, seconds, peak KiB
: >"$results"
memlog="$work/mem.log"

# Runs one process with its peak memory appended to $memlog.
measured() { /usr/bin/time -v -a -o "$memlog" "$@"; }

# timed CASE TOOL RUN FUNCTION: syncs, then times FUNCTION (whose processes
# go through `measured`) and records the wall time and the largest peak.
timed() {
  local case=$1 tool=$2 run=$3 fn=$4 t0 t1 peak
  : >"$memlog"
  sync
  t0=$(date +%s%N)
  "$fn"
  t1=$(date +%s%N)
  peak=$(awk -F: '/Maximum resident set size/ { if ($2 + 0 > m) m = $2 + 0 } END { print m + 0 }' "$memlog")
  printf '%s\t%s\t%s\t%s\t%s\n' "$case" "$tool" "$run" "$(( t1 - t0 ))" "$peak" >>"$results"
}

# Identical files, compared by name without regard to case.
same_files() {
  python3 - "$1" "$2" <<'PY'
import os, sys
src, got = sys.argv[1], sys.argv[2]
orig = {n.upper(): open(os.path.join(src, n), "rb").read() for n in os.listdir(src)}
back = {n.upper(): open(os.path.join(got, n), "rb").read() for n in os.listdir(got)}
bad = [n for n, b in orig.items() if back.get(n) != b]
if bad or len(back) != len(orig):
    print(f"{got}: {len(bad)} of {len(orig)} files missing or different, {len(back)} found"
          + (f" (first: {bad[0]})" if bad else ""), file=sys.stderr)
    sys.exit(1)
PY
}

python3 - <<'PY'
import os, random
rng = random.Random(2026)
for d, count, low, high in (("files", 2000, 100, 20480), ("many", 10000, 100, 2048)):
    os.mkdir(d)
    total = 0
    for i in range(count):
        size = low + int((high - low) * rng.random() ** 0.7)
        total += size
        with open(f"{d}/F{i:05d}.DAT", "wb") as f:
            f.write(rng.randbytes(size))
    print(f"{d}: {count} files, {total / 1e6:.1f} MB")
PY

dd if=/dev/zero of=fresh.img bs=1M count=100 status=none
hformat -l Bench fresh.img >/dev/null
humount >/dev/null 2>&1 || true

# The 1 GB volume of the /MD case: 10,000 files copied in by kstrldos itself.
truncate -s 1G big.img
hformat -l Big big.img >/dev/null
humount >/dev/null 2>&1 || true
(cd many && "$kstrldos" "$work/big.img" '/MC*' </dev/null >"$work/big-in.log")
hmount big.img >/dev/null
[ "$(hls -1a | wc -l)" -eq 10000 ] || { echo "the 1 GB volume does not hold 10,000 files" >&2; exit 1; }
humount >/dev/null
catalog_kb=$(python3 - <<'PY'
import struct
with open("big.img", "rb") as f:
    f.seek(1024)
    mdb = f.read(162)
print(struct.unpack(">I", mdb[146:150])[0] // 1024)   # drCTFlSize
PY
)
echo "big.img: 1 GB, 10,000 files, catalog file ${catalog_kb} KiB"

ours_in()    { (cd files && measured "$kstrldos" "$work/ours.img" '/MC*' </dev/null >"$work/ours-in.log"); }
theirs_in()  { measured hmount theirs.img >/dev/null; measured hcopy -r files/* :; measured humount >/dev/null; }
cp_in()      { measured cp -r files cp-in; }
ours_out()   { (cd ours-out && measured "$kstrldos" "$work/out-ours.img" '/C*' </dev/null >"$work/ours-out.log"); }
theirs_out() { measured hmount out-theirs.img >/dev/null; measured hcopy -r ':*' theirs-out/; measured humount >/dev/null; }
cp_out()     { measured cp -r cp-in cp-out; }
ours_md()    { measured "$kstrldos" "$work/md-ours.img" '/MDNew' </dev/null >"$work/ours-md.log"; }
theirs_md()  { measured hmount md-theirs.img >/dev/null; measured hmkdir :New; measured humount >/dev/null; }

# What one run of FUNCTION writes, from strace: "KiB in N calls" (the
# image's writes and a few bytes of messages), untimed.
written() {
  local log="$work/strace.log"
  rm -f "$log"*
  measured() { strace -ff -qq -e trace=write,pwrite64,writev,pwritev,pwritev2 -o "$log" "$@"; }
  "$1"
  measured() { /usr/bin/time -v -a -o "$memlog" "$@"; }
  cat "$log".* | awk '/= [0-9]+$/ { n++; b += $NF } END { printf "%.1f KiB in %d calls\n", b / 1024, n }'
}

# Sectors of 512 bytes that differ between two images of the same size.
changed_sectors() {
  python3 - "$1" "$2" <<'PY'
import sys
n = 0
with open(sys.argv[1], "rb") as a, open(sys.argv[2], "rb") as b:
    while True:
        x, y = a.read(1 << 20), b.read(1 << 20)
        if not x and not y:
            break
        if x != y:
            n += sum(x[i:i + 512] != y[i:i + 512] for i in range(0, max(len(x), len(y)), 512))
print(n)
PY
}

for run in $(seq 1 "$runs"); do
  rm -rf ours.img theirs.img cp-in cp-out ours-out theirs-out out-ours.img out-theirs.img md-ours.img md-theirs.img
  cp fresh.img ours.img
  cp fresh.img theirs.img
  if [ $((run % 2)) -eq 1 ]; then order="ours theirs cp"; else order="theirs ours cp"; fi
  for t in $order; do timed in "$t" "$run" "${t}_in"; done

  cp theirs.img out-ours.img
  cp theirs.img out-theirs.img
  mkdir ours-out theirs-out
  for t in $order; do timed out "$t" "$run" "${t}_out"; done
  same_files files ours-out
  same_files files theirs-out
  if [ "$run" -eq 1 ]; then
    # What kstrldos copied in, read back by hcopy.
    mkdir check-in
    hmount ours.img >/dev/null && hcopy -r ':*' check-in/ && humount >/dev/null
    same_files files check-in
    rm -rf check-in
  fi

  cp --sparse=always big.img md-ours.img
  cp --sparse=always big.img md-theirs.img
  for t in $order; do
    [ "$t" = cp ] || timed md "$t" "$run" "${t}_md"
  done
  if [ "$run" -eq 1 ]; then
    md_changed_ours=$(changed_sectors big.img md-ours.img)
    md_changed_theirs=$(changed_sectors big.img md-theirs.img)
    cp --sparse=always big.img md-ours.img
    cp --sparse=always big.img md-theirs.img
    md_written_ours=$(written ours_md)
    md_written_theirs=$(written theirs_md)
  fi
  hmount md-ours.img >/dev/null
  hls -d :New >/dev/null || { echo "kstrldos /MD made no folder New" >&2; exit 1; }
  humount >/dev/null
  echo "run $run of $runs done"
done
echo "all 2000 files came back whole from both tools in every run"

python3 - "$results" "$md_changed_ours" "$md_changed_theirs" "$md_written_ours" "$md_written_theirs" <<'PY'
import statistics, sys
from collections import defaultdict
rows = [l.split("\t") for l in open(sys.argv[1]).read().splitlines()]
secs = defaultdict(dict)
peak = defaultdict(list)
for case, tool, run, ns, kb in rows:
    secs[(case, tool)][int(run)] = int(ns) / 1e9
    peak[(case, tool)].append(int(kb))

def spread(v):
    return f"{statistics.median(v):7.3f} s [{min(v):.3f}-{max(v):.3f}]"

names = {"ours": "kstrldos", "theirs": "hfsutils", "cp": "cp"}
titles = {"in": "copy in (2,000 files, 24 MB, fresh 100 MB volume)",
          "out": "copy out (the same files back from the volume)",
          "md": "/MD on a 1 GB volume holding 10,000 files"}
runs = len(secs[("in", "ours")])
print(f"\n{runs} paired runs; median [min-max]; peak resident memory is the median of the runs")
for case in ("in", "out", "md"):
    print(f"\n{titles[case]}")
    for tool in ("ours", "theirs", "cp"):
        if (case, tool) not in secs:
            continue
        t = list(secs[(case, tool)].values())
        print(f"  {names[tool]:<9} {spread(t)}   peak {statistics.median(peak[(case, tool)]) / 1024:6.1f} MiB")
    for other in ("theirs", "cp"):
        if (case, other) not in secs:
            continue
        a, b = secs[(case, "ours")], secs[(case, other)]
        r = [a[k] / b[k] for k in a]
        label = "hcopy" if case != "md" else "hmount+hmkdir+humount"
        if other == "cp":
            label = "cp"
        print(f"  ours/{label:<22} {statistics.median(r):5.2f} [{min(r):.2f}-{max(r):.2f}]")
    if case == "md":
        print(f"  sectors that differ afterwards: kstrldos {sys.argv[2]}, hfsutils {sys.argv[3]}")
        print(f"  written (strace): kstrldos {sys.argv[4]}, hfsutils {sys.argv[5]}")
print("\naims: copy in ours/hcopy <= 0.50; copy out ours/hcopy <= 0.80 and ours/cp <= 1.10; /MD ours/hfsutils <= 1.0")
PY
