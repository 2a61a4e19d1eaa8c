#!/usr/bin/env bash
# The same settings and text through the Linux library and through
# Vardeno.dll under Wine put the same bytes on the line: each host program
# (the Linux one natively, the Windows one through Wine) drives a fresh
# display emulator that records what it receives, and the two records'
# bytes are compared, per display model. Both run held (display_hold, next
# to the emulator), so the emulator is sure of every speed in its records.
#
#   wire_bytes_match.sh EMULATOR LINUX_HOST LINUX_LIBRARY WINDOWS_HOST WINDOWS_LIBRARY COM_NUMBER
# Runs in the Wine prefix named by WINEPREFIX. VARDENO_WINE_ANSI_CODE_PAGE,
# when set, is the ANSI code page the Windows runs must have: "1251", or
# "other" for any but 1251.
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
    # The last emulator's port must not be taken for this one's: the new
    # process truncates the file only once it has started.
    rm -f "$work/emulator.out"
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

# Whether the Windows run had the ANSI code page this run is for.
code_page_as_meant() {
    case "${VARDENO_WINE_ANSI_CODE_PAGE:-}" in
    "") true ;;
    other) [ -n "$1" ] && [ "$1" != 1251 ] ;;
    *) [ "$1" = "$VARDENO_WINE_ANSI_CODE_PAGE" ] ;;
    esac
}

# Letters and signs that windows-1251 has, Latin letters with marks that it
# lacks, and a character beyond 16 bits (two units of the host's text).
text=$'Итого: 1 250,00 руб.\nCafé №5 «Ёлка» 😀!'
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
    code_page=$(sed -n 's/^ANSI code page \([0-9]*\).*/\1/p' "$work/windows.$model.out")
    if [ -z "$linux" ] || ! grep -q 'Close(1) .* -> ok, result true' "$work/windows.$model.out"; then
        echo "model $model: a run did not reach its end"
        cat "$work/linux.$model.out" "$work/windows.$model.out"
        failed=1
    elif ! code_page_as_meant "$code_page"; then
        echo "model $model: Wine ran with the ANSI code page '$code_page', not the one this run is for (${VARDENO_WINE_ANSI_CODE_PAGE})"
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
        echo "model $model: the same ${#linux} hex digits on the line from both builds (ANSI code page $code_page)"
    fi
done
exit $failed
