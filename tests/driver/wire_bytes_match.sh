#!/usr/bin/env bash
# The same settings and text through the Linux library and through
# Vardeno.dll under Wine put the same bytes on the line: each host program
# (the Linux one natively, the Windows one through Wine) drives a fresh
# display emulator that records what it receives, and the two records'
# bytes are compared, per display model. Both run held (display_hold, next
# to the emulator), so the emulator is sure of every speed in its records.
#
#   wire_bytes_match.sh EMULATOR LINUX_HOST LINUX_LIBRARY WINDOWS_HOST WINDOWS_LIBRARY COM_NUMBER
# Runs in the Wine prefix named by WINEPREFIX.
set -euo pipefail
emulator=$1 linux_host=$2 linux_library=$3 windows_host=$4 windows_library=$5 com=$6
hold=$(dirname "$emulator")/display_hold
work=$(mktemp -d)
emulator_pid=""
stop_emulator() {
    if [ -n "$emulator_pid" ]; then
        kill "$emulator_pid" 2>/dev/null || true
        wait "$emulator_pid" 2>/dev/null || true
        emulator_pid=""
    fi
}
trap 'stop_emulator; rm -rf "$work"' EXIT

# start_emulator PROTOCOL RECORD [OPTIONS...]: the port's path in $port.
start_emulator() {
    local protocol=$1 record=$2
    shift 2
    "$emulator" --protocol "$protocol" --speed 9600 --record "$record" "$@" >"$work/emulator.out" &
    emulator_pid=$!
    for _ in $(seq 1 200); do
        [ -s "$work/emulator.out" ] && break
        sleep 0.05
    done
    port=$(head -n 1 "$work/emulator.out")
    [ -n "$port" ] || { echo "the display emulator did not start" >&2; exit 1; }
}

# The bytes received, in order, as hex; the speeds beside them for people.
wire() {
    awk '$2 == "rx" { printf "%s", $4 }' "$1"
}
speeds() {
    awk '$2 == "rx" { print $3, $4 }' "$1"
}

text=$'Итого: 1 250,00 руб.\nЁлка, сдача 5,00'
failed=0
# Framed and ESC/POS; the configured speed (115200) is not the display's
# (9600), so the speed search is on the line too.
for model in 0 2; do
    protocol=framed
    [ "$model" -ge 2 ] && protocol=escpos

    start_emulator "$protocol" "$work/linux.$model"
    "$hold" "$linux_host" --library "$linux_library" --port "$port" --model "$model" --baud 0 --text "$text" \
        >"$work/linux.$model.out" 2>&1
    sleep 0.2
    stop_emulator

    start_emulator "$protocol" "$work/windows.$model" --link "$WINEPREFIX/dosdevices/com$com"
    "$hold" wine "$windows_host" --library "$windows_library" --port "COM$com" --model "$model" --baud 0 --text "$text" \
        </dev/null >"$work/windows.$model.out" 2>&1
    sleep 0.2
    stop_emulator

    linux=$(wire "$work/linux.$model")
    windows=$(wire "$work/windows.$model")
    if [ -z "$linux" ] || ! grep -q 'Close(1) .* -> ok, result true' "$work/windows.$model.out"; then
        echo "model $model: a run did not reach its end"
        cat "$work/linux.$model.out" "$work/windows.$model.out"
        failed=1
    elif grep -q ' unsure$' "$work/linux.$model" "$work/windows.$model"; then
        echo "model $model: the emulator had to guess a speed though both hosts ran held"
        failed=1
    elif [ "$linux" != "$windows" ]; then
        echo "model $model: the bytes differ"
        echo "--- Linux (speed, bytes):"; speeds "$work/linux.$model"
        echo "--- Windows (speed, bytes):"; speeds "$work/windows.$model"
        failed=1
    else
        echo "model $model: the same ${#linux} hex digits on the line from both builds"
    fi
done
exit $failed
