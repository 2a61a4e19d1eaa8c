#!/usr/bin/env bash
# The main job: builds the driver library and drives it through the host
# stand-in exactly as the 1C host would, against the display emulator on a
# pseudo-terminal, then shows what the emulated display showed.
#
#   bash scripts/demo.sh [--text TEXT] [--model N] [--baud INDEX]
#   bash scripts/demo.sh --port /dev/ttyUSB0 ...   a real display instead
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >/dev/null
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target Vardeno vardeno_host_program display_emulator >/dev/null

# The driver reads the host's text in the process locale, which must be UTF-8.
if [ "$(locale charmap 2>/dev/null)" != "UTF-8" ]; then
    export LC_ALL=C.UTF-8
fi

host=(build/release/tools/host/vardeno_host --library build/release/libVardeno.so)
protocol=framed
previous=""
for arg in "$@"; do
    if [ "$arg" = "--port" ]; then
        exec "${host[@]}" "$@"
    fi
    # Models 2 and above speak ESC/POS: emulate that kind of display.
    if [ "$previous" = "--model" ] && [ "$arg" -ge 2 ] 2>/dev/null; then
        protocol=escpos
    fi
    previous=$arg
done

work=$(mktemp -d)
emulator_pid=""
cleanup() {
    [ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# A display at 9600 bit/s; the driver tries the configured speed first and
# searches the others when the display does not answer there.
build/release/tools/display_emulator/display_emulator --protocol "$protocol" --speed 9600 >"$work/display.out" &
emulator_pid=$!
for _ in $(seq 1 100); do
    [ -s "$work/display.out" ] && break
    sleep 0.05
done
port=$(head -n 1 "$work/display.out")
echo "Display emulator on $port"
echo

"${host[@]}" --port "$port" "$@"

sleep 0.2
echo
echo "What the emulated display showed, screen by screen:"
tail -n +2 "$work/display.out"
