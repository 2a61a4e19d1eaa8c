#!/usr/bin/env bash
# The benchmark: builds the driver library, the display emulator and the
# benchmark program, then prints what each host call costs against the
# emulator on a pseudo-terminal (medians, ratios, CPU share).
#
#   bash scripts/bench.sh [--repeats N]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >/dev/null
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target Vardeno display_emulator vardeno_bench >/dev/null
exec build/release/tools/bench/vardeno_bench \
    --library build/release/libVardeno.so \
    --emulator build/release/tools/display_emulator/display_emulator "$@"
