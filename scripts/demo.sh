#!/usr/bin/env bash
# The main job: builds the driver library and drives it through the host
# stand-in exactly as the 1C host would, against the display emulator on a
# pseudo-terminal, then shows what the emulated display showed.
#
#   bash scripts/demo.sh [--text TEXT] [--model N] [--baud INDEX]
#   bash scripts/demo.sh --port /dev/ttyUSB0 ...   a real display instead
#   bash scripts/demo.sh --windows ...             the same with Vardeno.dll
#       and the Windows host stand-in under Wine; the emulator's line is
#       the COM port COM3 of a throwaway Wine prefix
set -euo pipefail
cd "$(dirname "$0")/.."

windows=0
args=()
for arg in "$@"; do
    if [ "$arg" = "--windows" ]; then
        windows=1
    else
        args+=("$arg")
    fi
done
set -- ${args[@]+"${args[@]}"}

bash scripts/install-deps.sh >/dev/null
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target Vardeno vardeno_host_program display_emulator display_hold >/dev/null

# The driver reads the host's text in the process locale, which must be UTF-8.
if [ "$(locale charmap 2>/dev/null)" != "UTF-8" ]; then
    export LC_ALL=C.UTF-8
fi

work=$(mktemp -d)
emulator_pid=""
prefix=""
cleanup() {
    if [ -n "$emulator_pid" ]; then
        kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null
    fi
    [ -n "$prefix" ] && bash scripts/wine-prefix.sh stop "$prefix" >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

if [ $windows = 1 ]; then
    cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
    cmake --build build/windows --target Vardeno vardeno_host_program >/dev/null
    # Under the Russian locale Wine's ANSI code page is 1251, as on a
    # Russian Windows.
    prefix=$work/wine-prefix
    export WINEPREFIX=$prefix WINEDEBUG=-all LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8
    echo "Making a Wine prefix (a few seconds)..."
    bash scripts/wine-prefix.sh start "$prefix" >/dev/null
    host=(wine build/windows/tools/host/vardeno_host.exe --library "Z:$PWD/build/windows/Vardeno.dll")
else
    host=(build/release/tools/host/vardeno_host --library build/release/libVardeno.so)
fi

protocol=framed
previous=""
for arg in "$@"; do
    if [ "$arg" = "--port" ]; then
        # Wine's console output is piped, or it redraws character by character.
        "${host[@]}" "$@" </dev/null | cat
        exit "${PIPESTATUS[0]}"
    fi
    # Models 2 and above speak ESC/POS: emulate that kind of display.
    if [ "$previous" = "--model" ] && [ "$arg" -ge 2 ] 2>/dev/null; then
        protocol=escpos
    fi
    previous=$arg
done

# A display at 9600 bit/s; the driver tries the configured speed first and
# searches the others when the display does not answer there.
emulator=(build/release/tools/display_emulator/display_emulator --protocol "$protocol" --speed 9600)
[ $windows = 1 ] && emulator+=(--link "$prefix/dosdevices/com3")
"${emulator[@]}" >"$work/display.out" &
emulator_pid=$!
for _ in $(seq 1 100); do
    [ -s "$work/display.out" ] && break
    sleep 0.05
done
port=$(head -n 1 "$work/display.out")
if [ $windows = 1 ]; then
    echo "Display emulator on $port, the Wine prefix's COM3"
    port=COM3
else
    echo "Display emulator on $port"
fi
echo

# Held, so that the emulator judges every byte by the speed it was sent at
# however quickly the driver reopens the port.
build/release/tools/display_emulator/display_hold "${host[@]}" --port "$port" "$@" </dev/null | cat

sleep 0.2
echo
echo "What the emulated display showed, screen by screen:"
tail -n +2 "$work/display.out"
