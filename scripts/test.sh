#!/usr/bin/env bash
# Builds everything and runs every test: a plain build, then the same tests
# under AddressSanitizer + UndefinedBehaviorSanitizer, then the threading
# tests under ThreadSanitizer; the tree is also built (not tested) with
# clang, whose warnings differ from GCC's; then Vardeno.dll, cross-built
# with mingw-w64, and the Windows suite under Wine; then both deliverables
# alone, as a packager builds them (no tests, no tools, no GoogleTest).
# Warnings are errors in every build here but the packager's.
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
        -DVARDENO_WERROR=ON "${@:4}"
    cmake --build "build/$dir" -j "$jobs"
    local args=(--test-dir "build/$dir" --output-on-failure -j "$jobs" --timeout 300)
    [ -n "$label" ] && args+=(-L "$label")
    ctest "${args[@]}"
}

run release ""

echo "=== build/clang (clang, build only) ==="
cmake -S . -B build/clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARDENO_WERROR=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build/clang -j "$jobs"

run asan "address,undefined"
run tsan "thread" threads
# The Windows suite makes its own Wine prefix and server (a CTest fixture).
# The end-to-end tests there drive the Linux build's display emulator and
# compare the wire with the Linux build's host program.
run windows "" "" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVARDENO_LINUX_BUILD="$PWD/build/release"

# What a packager builds: the two deliverables alone, with the compiler's
# warnings left as warnings, neither GoogleTest nor the tools configured.
# Where a private mount namespace is allowed, GoogleTest's sources and
# headers are hidden meanwhile, so that the build shows it needs neither.
package() {
    local dir=build/package-$1 deliverable=$2
    echo "=== $dir (the deliverable alone) ==="
    local without=()
    if unshare -m true 2>/dev/null; then
        without=(unshare -m bash -c 'for d in /usr/src/googletest /usr/include/gtest; do
                     [ -d "$d" ] && mount -t tmpfs none "$d"; done; exec "$@"' without-googletest)
    fi
    rm -rf "$dir"
    "${without[@]}" cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "${@:3}"
    "${without[@]}" cmake --build "$dir" -j "$jobs"
    [ -f "$dir/$deliverable" ] || { echo "$dir: no $deliverable"; exit 1; }
    if [ -e "$dir/googletest" ] || [ -e "$dir/tools" ] || [ -e "$dir/tests" ]; then
        echo "$dir: GoogleTest, tools or tests were configured"; exit 1
    fi
}
package linux libVardeno.so
package windows Vardeno.dll -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake

VARDENO_WERROR=ON bash scripts/fuzz.sh --seconds "${VARDENO_FUZZ_SECONDS:-60}"
