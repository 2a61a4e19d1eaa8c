#!/usr/bin/env bash
# Builds everything and runs every test: a plain build, then the same tests
# under AddressSanitizer + UndefinedBehaviorSanitizer, then the threading
# tests under ThreadSanitizer; the tree is also built (not tested) with
# clang, whose warnings differ from GCC's; then Vardeno.dll, cross-built
# with mingw-w64, and the Windows suite under Wine.
# Then each fuzz target for a minute (VARDENO_FUZZ_SECONDS=N for another time;
# scripts/fuzz.sh runs them longer).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
run() {
    local dir=$1 sanitize=$2 label=${3:-}
    echo "=== build/$dir (sanitizers: ${sanitize:-none}) ==="
    cmake -S . -B "build/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARDENO_SANITIZE="$sanitize" \
        "${@:4}"
    cmake --build "build/$dir" -j "$jobs"
    local args=(--test-dir "build/$dir" --output-on-failure -j "$jobs" --timeout 300)
    [ -n "$label" ] && args+=(-L "$label")
    ctest "${args[@]}"
}

run release ""

echo "=== build/clang (clang, build only) ==="
cmake -S . -B build/clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build/clang -j "$jobs"

run asan "address,undefined"
run tsan "thread" threads
# The Windows suite makes its own Wine prefix and server (a CTest fixture).
# The end-to-end tests there drive the Linux build's display emulator and
# compare the wire with the Linux build's host program.
run windows "" "" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVARDENO_LINUX_BUILD="$PWD/build/release"
bash scripts/fuzz.sh --seconds "${VARDENO_FUZZ_SECONDS:-60}"
