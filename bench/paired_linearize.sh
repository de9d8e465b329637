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
# One wrapper per command, each started the same way, so that hyperfine's parameter can name
# the command and the runs alternate.
printf '#!/bin/sh\nexec cat "$1" > "$2"\n' >"$work/cat"
for i in "${!names[@]}"; do
    printf '#!/bin/sh\nexec %q "$1" "$2"\n' "${binaries[i]}" >"$work/${names[i]}"
done
chmod +x "$work"/*
tools=$(IFS=,; echo "${names[*]},cat")
reps=$(seq -s, 1 "$runs")

median() { jq -s 'sort | if length % 2 == 1 then .[length / 2 | floor]
                         else (.[length / 2 - 1] + .[length / 2]) / 2 end'; }

printf '| input | MB | command | median s | / cat |\n|---|---:|---|---:|---:|\n'
for input in "$@"; do
    out="${OUT_DIR:-$(dirname "$input")}/paired.$$.out"
    cat "$input" >/dev/null # warm the input
    hyperfine -N --style none --runs 1 --prepare "rm -f $out" \
        --cleanup "rm -f $out" -L tool "$tools" -L rep "$reps" \
        --export-json "$work/times.json" "$work/{tool} $input $out" >/dev/null 2>&1
    rm -f "$out"
    mb=$(($(stat -c %s "$input") / 1000000))
    copy=$(jq '.results[] | select(.parameters.tool == "cat") | .times[0]' "$work/times.json" | median)
    for tool in ${tools//,/ }; do
        t=$(jq --arg t "$tool" '.results[] | select(.parameters.tool == $t) | .times[0]' \
            "$work/times.json" | median)
        printf '| %s | %s | %s | %.3f | %.3f |\n' "$(basename "$input")" "$mb" "$tool" "$t" \
            "$(jq -n "$t / $copy")"
    done
done
