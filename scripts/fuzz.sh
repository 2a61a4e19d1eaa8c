#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer, UndefinedBehavior-
# Sanitizer, libFuzzer) and runs each for a fixed time, starting from the seed
# corpus in tests/fuzz/corpus/. Inputs found on the way stay in build/fuzz/;
# a failing input is written to build/fuzz/artifacts/ and the script fails.
#
#   bash scripts/fuzz.sh [--seconds N] [TARGET...]
#
#   --seconds N     time per target (default 60)
#   TARGET          host_boundary, text_road, logger, display_answers (default: all)
#
# Rerun one failing input: build/fuzz/tests/fuzz/fuzz_<target> <artifact>
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
dir=build/fuzz
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds=$2; shift 2 ;;
        -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
        *) targets+=("$1"); shift ;;
    esac
done
[ ${#targets[@]} -gt 0 ] || targets=(host_boundary text_road logger display_answers)

bash scripts/install-deps.sh >/dev/null
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVARDENO_SANITIZE="address,undefined,fuzzer-no-link" \
    -DVARDENO_FUZZ=ON -DVARDENO_WERROR="${VARDENO_WERROR:-OFF}" >/dev/null
cmake --build "$dir" -j "$(nproc)" --target vardeno_fuzzers

# Inputs of the display's answers wait for the line; the others are quick.
# The slow target runs a few thousand inputs, too few for libFuzzer to grow
# its inputs step by step: it may use the full length from the start.
declare -A maxLength=([host_boundary]=2048 [text_road]=1024 [logger]=4096 [display_answers]=256)
declare -A extra=([display_answers]="-len_control=0")
mkdir -p "$dir/artifacts"
failed=()
for target in "${targets[@]}"; do
    binary="$dir/tests/fuzz/fuzz_$target"
    seeds="tests/fuzz/corpus/$target"
    found="$dir/corpus/$target"
    mkdir -p "$found" "$seeds"
    echo "=== fuzz_$target: ${seconds} s ==="
    log="$dir/fuzz_$target.log"
    # shellcheck disable=SC2086
    if "$binary" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -max_len="${maxLength[$target]:-1024}" \
        ${extra[$target]:-} -print_final_stats=1 -artifact_prefix="$dir/artifacts/$target-" "$found" "$seeds" >"$log" 2>&1; then
        grep -E '^(Done|stat::(number_of_executed_units|average_exec_per_sec))' "$log" | tr '\n' ' '
        echo
    else
        # The broken invariant or the sanitizer's report, with the frames in our code.
        grep -E 'invariant broken|ERROR:|runtime error|SUMMARY|#[0-9]+ .* in .*/(addin|device|driver|serial|support|tests|tools)/' \
            "$log" | head -30 || tail -40 "$log"
        echo "fuzz_$target FAILED: log in $log, input in $dir/artifacts/"
        failed+=("$target")
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz targets failed: ${failed[*]}"
    exit 1
fi
