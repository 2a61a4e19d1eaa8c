#!/usr/bin/env bash
# The benchmark: builds the driver library, the display emulator and the
# benchmark program, then prints what each host call costs against the
# emulator on a pseudo-terminal (medians, ratios, CPU share). Then the same
# for the Windows build (Vardeno.dll and the benchmark cross-built, run
# under Wine in a throwaway prefix, the Linux emulators linked into it as
# COM ports); without mingw-w64 and Wine only the Linux table is printed.
#
#   bash scripts/bench.sh [--repeats N]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >/dev/null
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target Vardeno display_emulator vardeno_bench >/dev/null
build/release/tools/bench/vardeno_bench \
    --library build/release/libVardeno.so \
    --emulator build/release/tools/display_emulator/display_emulator "$@"

echo
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || ! command -v wine >/dev/null; then
    echo "Windows build: not measured (no mingw-w64 or Wine here)"
    exit 0
fi
if ! { cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
           -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVARDENO_LINUX_BUILD="$PWD/build/release" &&
       cmake --build build/windows --target Vardeno vardeno_bench; } >build/bench-windows.log 2>&1; then
    echo "Windows build: not measured (the cross-build failed; see build/bench-windows.log)"
    exit 0
fi

work=$(mktemp -d)
prefix=$work/wine-prefix
pids=()
cleanup() {
    for pid in ${pids[@]+"${pids[@]}"}; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    bash scripts/wine-prefix.sh stop "$prefix" >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
export WINEPREFIX=$prefix WINEDEBUG=-all LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8
if ! bash scripts/wine-prefix.sh start "$prefix" >/dev/null; then
    echo "Windows build: not measured (no Wine prefix could be made)"
    exit 0
fi

# The same three displays as on Linux: a silent one, a framed one and an
# ESC/POS one, as COM21, COM22 and COM23 of the prefix.
ports=()
number=21
for options in "--silent" "--protocol framed" "--protocol escpos"; do
    # shellcheck disable=SC2086
    build/release/tools/display_emulator/display_emulator $options --speed 115200 \
        --link "$prefix/dosdevices/com$number" >"$work/emulator$number.out" &
    pids+=($!)
    for _ in $(seq 1 100); do
        [ -s "$work/emulator$number.out" ] && break
        sleep 0.05
    done
    ports+=("COM$number")
    number=$((number + 1))
done
# Wine's console output is piped, or it redraws character by character.
wine build/windows/tools/bench/vardeno_bench.exe --library "Z:$PWD/build/windows/Vardeno.dll" \
    --ports "$(IFS=,; echo "${ports[*]}")" "$@" </dev/null | cat
