#!/usr/bin/env bash
# Decompression rates of parvel and qrix on compressed input, per format: parvel on X.gz,
# .bz2, .xz and .zst against the format's own tool piped into parvel (`gzip -dc X | parvel
# /dev/stdin ...`) and against seqkit (`seqkit seq -w 0`, default threads and -j 1); qrix's
# table mode on the compressed linear file against the plain one.
#
#   bench/compressed.sh [--factor F] [--runs N] [--smoke] [--help]
#
#   --factor F   size of the generated prot set (default 0.15: about 300 MB wrapped)
#   --runs N     hyperfine runs per command (default 3)
#   --smoke      a tiny set and one run, to check the script in seconds
#
# Environment (all optional): BUILD_DIR (default build/release, built when the programs are
# missing), DATA_DIR (generated and compressed sets, kept between runs; bench/data),
# RESULTS_DIR (the report compressed.md; bench/results). Outputs go to /dev/null so that the
# figures are those of reading and decoding, not of the disk.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$root/build/release}
DATA_DIR=${DATA_DIR:-$here/data}
RESULTS_DIR=${RESULTS_DIR:-$here/results}
factor=0.15
runs=3
report_name=compressed.md

usage() { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; }
while (($#)); do
    case $1 in
    --factor) factor=$2 && shift ;;
    --runs) runs=$2 && shift ;;
    --smoke) factor=0.001 runs=1 report_name=compressed_smoke.md ;;
    -h | --help) usage && exit 0 ;;
    *) echo "compressed.sh: unknown option $1" >&2 && usage >&2 && exit 1 ;;
    esac
    shift
done

say() { printf '%s\n' "$*" >&2; }
have() { command -v "$1" >/dev/null 2>&1; }
for tool in hyperfine gzip bzip2 xz zstd; do
    have $tool || { say "compressed.sh: $tool is not installed" && exit 2; }
done

parvel=$BUILD_DIR/linearizer/parvel
qrix=$BUILD_DIR/record_tool/qrix
gen=$BUILD_DIR/bench/gen_fasta
if [[ ! -x $parvel || ! -x $qrix || ! -x $gen ]]; then
    [[ -f $BUILD_DIR/CMakeCache.txt ]] || cmake -S "$root" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >&2
    cmake --build "$BUILD_DIR" -j 6 --target qrix parvel gen_fasta >&2
fi

mkdir -p "$DATA_DIR" "$RESULTS_DIR"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
set_prefix=$DATA_DIR/prot_x$factor
[[ -f $set_prefix.fasta ]] || { say "generating prot at factor $factor" && "$gen" prot "$factor" "$set_prefix" >&2; }

# Each format at its tool's default level; xz and zstd compress on several threads to save
# time here (the files stay one stream each, which the programs decode on one thread).
declare -A suffix=([gzip]=gz [bzip2]=bz2 [xz]=xz [zstd]=zst)
compress() {
    case $1 in
    gzip) gzip -c ;;
    bzip2) if have pbzip2; then pbzip2 -c; else bzip2 -c; fi ;;
    xz) xz -c -T6 ;;
    zstd) zstd -c -q -T6 ;;
    esac
}
for format in gzip bzip2 xz zstd; do
    for kind in fasta lin.fasta; do
        file=$set_prefix.$kind.${suffix[$format]}
        [[ -f $file ]] || { say "compressing $file" && compress $format <"$set_prefix.$kind" >"$file"; }
    done
done

# time_of COMMAND: the median of the runs in seconds, the command's output checked first.
time_of() {
    bash -c "$1" >/dev/null 2>&1 || { say "failed: $1" && echo "failed" && return; }
    hyperfine -N --style none --runs "$runs" --export-json "$work/t.json" "$1" >/dev/null 2>&1 ||
        hyperfine --style none --runs "$runs" --export-json "$work/t.json" "$1" >/dev/null
    sed -n 's/^ *"median": \([0-9.e+-]*\),*$/\1/p' "$work/t.json" | head -1
}
rate() { awk -v b="$1" -v t="$2" 'BEGIN { if (t + 0 > 0) printf "%.0f", b / t / 1e6; else print "-" }'; }
q() { printf '%q' "$1"; }

wrapped_bytes=$(stat -c %s "$set_prefix.fasta")
linear_bytes=$(stat -c %s "$set_prefix.lin.fasta")
report=$RESULTS_DIR/$report_name
{
    echo "# Compressed input, prot set at factor $factor ($wrapped_bytes bytes wrapped)"
    echo
    echo "Medians of $runs runs, warm files, outputs to /dev/null; MB/s of decompressed bytes."
    echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)."
    echo
    echo "| format | size | parvel X | tool -dc \| parvel | seqkit seq -w 0 | seqkit -j 1 | qrix table X | qrix table plain |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|"
} >"$report"
plain_table=$(time_of "$(q "$qrix") $(q "$set_prefix.lin.fasta") /dev/null")
for format in gzip bzip2 xz zstd; do
    say "timing $format"
    x=$set_prefix.fasta.${suffix[$format]}
    lx=$set_prefix.lin.fasta.${suffix[$format]}
    ours=$(time_of "$(q "$parvel") $(q "$x") /dev/null")
    piped=$(time_of "$format -dc $(q "$x") | $(q "$parvel") /dev/stdin /dev/null")
    seqkit_default=- seqkit_one=-
    if have seqkit; then
        seqkit_default=$(time_of "seqkit seq -w 0 $(q "$x") -o /dev/null")
        seqkit_one=$(time_of "seqkit seq -j 1 -w 0 $(q "$x") -o /dev/null")
    fi
    table=$(time_of "$(q "$qrix") $(q "$lx") /dev/null")
    cell() { [[ $1 == - || $1 == failed ]] && echo "$1" || printf '%.2f s, %s MB/s' "$1" "$(rate "$2" "$1")"; }
    echo "| $format | $(stat -c %s "$x") | $(cell "$ours" "$wrapped_bytes") | $(cell "$piped" "$wrapped_bytes") |" \
        "$(cell "$seqkit_default" "$wrapped_bytes") | $(cell "$seqkit_one" "$wrapped_bytes") |" \
        "$(cell "$table" "$linear_bytes") | $(cell "$plain_table" "$linear_bytes") |" >>"$report"
done
cat "$report"
