#!/usr/bin/env bash
# Paired runs of parvel beside a plain copy of its input (`cat X > copy`), in one hyperfine run
# whose runs alternate between the commands, so that the page cache, the disk and the load of
# the machine weigh on both alike. Prints the median of each command and its ratio to the copy.
#
#   bench/paired_linearize.sh [--runs N] [--parvel NAME=BINARY]... FASTA...
#
# Without --parvel, the parvel of BUILD_DIR (default build/release) is timed. Several --parvel
# options time several builds side by side (for example the old and the new one). The copies
# and outputs go to OUT_DIR (default: beside each input, on the same file system), and are
# deleted before every run.
set -euo pipefail

runs=10
declare -a names=() binaries=()
while (($#)); do
    case $1 in
    --runs) runs=$2; shift 2 ;;
    --parvel) names+=("${2%%=*}"); binaries+=("$(realpath "${2#*=}")"); shift 2 ;;
    -h | --help) sed -n '2,10p' "$0"; exit 0 ;;
    *) break ;;
    esac
done
(($#)) || { echo "usage: $0 [--runs N] [--parvel NAME=BINARY]... FASTA..." >&2; exit 1; }
if ((${#names[@]} == 0)); then
    names=(parvel)
    binaries=("$(realpath "${BUILD_DIR:-build/release}/linearizer/parvel")")
fi
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One wrapper per command and run, each started the same way, so that hyperfine's parameter
# names them in the order they run: every command once per round, the order reversed from one
# round to the next, so that none always follows the same other one.
order=()
for i in "${!names[@]}"; do
    printf '#!/bin/sh\nexec %q "$1" "$2"\n' "${binaries[i]}" >"$work/${names[i]}"
done
printf '#!/bin/sh\nexec cat "$1" > "$2"\n' >"$work/cat"
tools="${names[*]} cat"
for ((r = 1; r <= runs; r++)); do
    round=($tools)
    ((r % 2 == 0)) && round=($(printf '%s\n' "${round[@]}" | tac))
    for tool in "${round[@]}"; do
        ln -s "$work/$tool" "$work/$tool.$r"
        order+=("$tool.$r")
    done
done
chmod +x "$work"/*
runs_list=$(IFS=,; echo "${order[*]}")

median() { jq -s 'sort | if length % 2 == 1 then .[length / 2 | floor]
                         else (.[length / 2 - 1] + .[length / 2]) / 2 end'; }

printf '| input | MB | command | median s | / cat |\n|---|---:|---|---:|---:|\n'
for input in "$@"; do
    out="${OUT_DIR:-$(dirname "$input")}/paired.$$.out"
    cat "$input" >/dev/null # warm the input
    hyperfine -N --style none --runs 1 --prepare "rm -f $out" \
        --cleanup "rm -f $out" -L run "$runs_list" \
        --export-json "$work/times.json" "$work/{run} $input $out" >/dev/null 2>&1
    rm -f "$out"
    mb=$(($(stat -c %s "$input") / 1000000))
    times_of() {
        jq --arg t "$1" '.results[] | select(.parameters.run | startswith($t + ".")) | .times[0]' \
            "$work/times.json" | median
    }
    copy=$(times_of cat)
    for tool in $tools; do
        t=$(times_of "$tool")
        printf '| %s | %s | %s | %.3f | %.3f |\n' "$(basename "$input")" "$mb" "$tool" "$t" \
            "$(jq -n "$t / $copy")"
    done
done
