#!/usr/bin/env bash
# The Windows suite's throwaway Wine prefix, made fresh for each run.
#
#   wine-prefix.sh start PREFIX   make the prefix, keep a wine server up
#   wine-prefix.sh stop PREFIX    stop the server, remove the prefix
#
# A kept server makes each test program start in well under a second. It
# also gives up by itself a while after its last client, should the stop
# never come (an interrupted run).
set -euo pipefail
action=$1
prefix=$2
export WINEPREFIX=$prefix WINEDEBUG=-all
export LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8
case "$action" in
start)
    if [ -d "$prefix" ]; then
        wineserver -k >/dev/null 2>&1 || true
        rm -rf "$prefix"
    fi
    mkdir -p "$prefix"
    # The server and the prefix's own programs outlive this script: none
    # may hold its output open, or CTest would wait for them.
    wineserver -p300 </dev/null >"$prefix.log" 2>&1
    wineboot -i </dev/null >>"$prefix.log" 2>&1
    echo "Wine prefix ready: $prefix"
    ;;
stop)
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$prefix" "$prefix.log"
    ;;
*)
    echo "usage: $0 start|stop PREFIX" >&2
    exit 2
    ;;
esac
