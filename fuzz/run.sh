#!/usr/bin/env bash
# Builds the fuzz harnesses when needed, replays each harness's saved regressions, then fuzzes
# each for a bounded time on a scratch copy of its seed corpus. Any crash, sanitizer report
# or broken check makes the script fail; the input that caused it is kept and shown.
#
#   fuzz/run.sh [seconds] [harness...]
#
#   seconds          time per harness (default: $FUZZ_SECONDS, else 60)
#   harness          any of the harnesses below (default: all of them)
#   FUZZ_BUILD_DIR   build tree (default: build/fuzz); configured when missing, with
#                    $FUZZ_CXX (default: clang++)
#   FUZZ_PARALLEL=1  fuzz the harnesses at the same time instead of one after another
#   FUZZ_KEEP        folder that receives each harness's log and grown corpus (default: none)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-${FUZZ_SECONDS:-60}}
[ $# -gt 0 ] && shift
all=(fuzz_table fuzz_filter fuzz_linearize fuzz_view_pages fuzz_decode)
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=("${all[@]}")
# Absolute, since each harness runs in a folder of its own.
build=$(realpath -m "${FUZZ_BUILD_DIR:-$root/build/fuzz}")
artifacts=$build/artifacts

# Inputs larger than these add time, not paths: the texts' structure shows in a few lines.
max_len() {
    case $1 in
    fuzz_table) echo 8192 ;;
    fuzz_filter) echo 4096 ;;
    fuzz_linearize) echo 4096 ;;
    fuzz_view_pages) echo 64 ;;
    fuzz_decode) echo 4096 ;;
    *) echo "unknown harness: $1" >&2 && return 1 ;;
    esac
}

for h in "${harnesses[@]}"; do max_len "$h" >/dev/null; done

if [ ! -f "$build/CMakeCache.txt" ]; then
    CXX=${FUZZ_CXX:-clang++} cmake -S "$root" -B "$build" -DFT_FUZZ=ON -DFT_TESTS=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target "${harnesses[@]}" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

# Shows what went wrong and keeps the input that did it.
report_crash() {
    local h=$1 log=$2
    echo "FAIL $h (log follows)"
    grep -v -E '^#[0-9]+|^INFO:|^\s*$' "$log" | tail -n 60
    mkdir -p "$artifacts/$h"
    for crash in "$work/$h/"crash-* "$work/$h/"leak-* "$work/$h/"timeout-* "$work/$h/"oom-*; do
        [ -f "$crash" ] || continue
        cp "$crash" "$artifacts/$h/"
        echo "input kept as $artifacts/$h/$(basename "$crash"):"
        od -A d -c "$crash" | head -n 20
    done
}

replay_regressions() {
    local h=$1 bin=$2
    local cases=("$root/fuzz/regressions/$h"/*)
    [ -f "${cases[0]}" ] || return 0
    if ! "$bin" -artifact_prefix="$work/$h/" "${cases[@]}" >"$work/$h/replay.log" 2>&1; then
        report_crash "$h" "$work/$h/replay.log"
        return 1
    fi
    echo "ok   $h: ${#cases[@]} regression case(s) replayed"
}

fuzz_one() {
    local h=$1 bin=$build/fuzz/$1
    mkdir -p "$work/$h/corpus"
    cp "$root/fuzz/corpus/$h/"* "$work/$h/corpus/"
    replay_regressions "$h" "$bin" || return 1
    local status=0
    (cd "$work/$h" && "$bin" -max_total_time="$seconds" -max_len="$(max_len "$h")" \
        -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/$h/" \
        corpus >log 2>&1) || status=$?
    if [ -n "${FUZZ_KEEP:-}" ]; then
        mkdir -p "$FUZZ_KEEP/$h"
        cp "$work/$h/log" "$FUZZ_KEEP/$h/log"
        cp -r "$work/$h/corpus" "$FUZZ_KEEP/$h/"
    fi
    if [ "$status" != 0 ]; then
        report_crash "$h" "$work/$h/log"
        return 1
    fi
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$h/log")
    echo "ok   $h: ${runs:-?} executions in ${seconds} s, corpus $(ls "$work/$h/corpus" | wc -l)"
}

failed=0
if [ "${FUZZ_PARALLEL:-0}" = 1 ]; then
    pids=()
    for h in "${harnesses[@]}"; do
        fuzz_one "$h" &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
else
    for h in "${harnesses[@]}"; do fuzz_one "$h" || failed=1; done
fi
exit "$failed"
