#!/usr/bin/env bash
# Builds everything and runs every test: a plain build, then the same tests
# under AddressSanitizer + UndefinedBehaviorSanitizer, then the threading
# tests under ThreadSanitizer, then each fuzz target for a short fixed time
# (scripts/fuzz.sh runs them longer).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
run() {
    local dir=$1 sanitize=$2 label=${3:-}
    echo "=== build/$dir (sanitizers: ${sanitize:-none}) ==="
    cmake -S . -B "build/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARDENO_SANITIZE="$sanitize"
    cmake --build "build/$dir" -j "$jobs"
    local args=(--test-dir "build/$dir" --output-on-failure -j "$jobs" --timeout 300)
    [ -n "$label" ] && args+=(-L "$label")
    ctest "${args[@]}"
}

run release ""
run asan "address,undefined"
run tsan "thread" threads
bash scripts/fuzz.sh --seconds "${VARDENO_FUZZ_SECONDS:-15}"
