#!/usr/bin/env bash
# The main job: builds the driver library and drives it through the host
# stand-in, as the 1C host would. Arguments go to the host stand-in.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >/dev/null
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target Vardeno vardeno_host_program >/dev/null
exec build/release/tools/host/vardeno_host --library build/release/libVardeno.so "$@"
