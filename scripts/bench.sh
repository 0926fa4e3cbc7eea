#!/usr/bin/env bash
# Builds the benchmarks (optimised, into build-bench/ or $BENCH_BUILD_DIR) and
# runs them; extra arguments go to the benchmark (e.g. --benchmark_filter=).
# Needs libbenchmark-dev and hfsutils (scripts/setup.sh installs both).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$top/build-bench}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTREL_BENCH=ON -DKESTREL_TESTS=OFF >/dev/null
cmake --build "$build" -j 4 --target catalog_bench
"$build/bench/catalog_bench" "$@"
