#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
"$top/scripts/build.sh"
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 300
# A short bounded fuzz run of every target (clang build in build-fuzz/).
"$top/scripts/fuzz.sh" "${FUZZ_SECONDS:-20}"
