#!/usr/bin/env bash
# Side-by-side benchmark of parvel and qrix against the installed peers (seqkit, seqtk,
# samtools, bioawk, awk) and against the machine's limits (read, copy, memchr scan).
#
#   bench/run.sh [--smoke] [--shapes prot,reads,contigs] [--factor F] [--runs N]
#                [--no-scaling] [--scenarios sets,scaling,limited,repeats] [--help]
#
# Scenarios (default: all): sets, the shapes' tasks side by side; scaling, qrix on prot at
# several sizes; limited, filter and table mode on prot with a memory limit of half the input
# (cgroup v1, as root), the input evicted from the page cache before every run; repeats, the
# same records once and three times over, with a long and a short list, and 1 M identical
# records.
#
# Environment (all optional):
#   BUILD_DIR        build folder holding qrix and parvel (default: build/release of the project;
#                    configured and built there when the programs are missing)
#   BENCH_TOOLS_DIR  where the bench tools are built when BUILD_DIR has none (build/bench-tools)
#   DATA_DIR         generated data sets, kept between runs (default: bench/data)
#   OUT_DIR          outputs of the timed commands, deleted before every run (DATA_DIR/out)
#   RESULTS_DIR      the report, latest.md, and the raw hyperfine data (bench/results)
#   SLOW_SECONDS, SLOW_RUNS  a command whose first run takes longer than SLOW_SECONDS (15) is
#                    timed SLOW_RUNS (2) times only, so that the slowest peers do not take
#                    most of the run
#   REPEAT_TIMEOUT   seconds after which a run of the repeats scenario is stopped (300)
#
# Every command runs once under peak_rss (peak memory, exit status, output check; this run also
# warms the files), then RUNS times under hyperfine. Outputs and indexes are deleted before
# every run, so each run does the whole work.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$root/build/release}
BENCH_TOOLS_DIR=${BENCH_TOOLS_DIR:-$root/build/bench-tools}
DATA_DIR=${DATA_DIR:-$here/data}
OUT_DIR=${OUT_DIR:-$DATA_DIR/out}
SLOW_SECONDS=${SLOW_SECONDS:-15}
SLOW_RUNS=${SLOW_RUNS:-2}
RESULTS_DIR=${RESULTS_DIR:-$here/results}

shapes=prot,reads,contigs
factor=1
runs=5
scaling=1
scenarios=sets,scaling,limited,repeats
report_name=latest.md

usage() { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; }

while (($#)); do
    case $1 in
    --smoke) factor=0.001 runs=1 report_name=smoke.md ;;
    --shapes) shapes=$2 && shift ;;
    --factor) factor=$2 && shift ;;
    --runs) runs=$2 && shift ;;
    --no-scaling) scaling=0 ;;
    --scenarios) scenarios=$2 && shift ;;
    -h | --help) usage && exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2 && usage >&2 && exit 1 ;;
    esac
    shift
done

say() { printf '%s\n' "$*" >&2; }
calc() { awk "BEGIN { printf \"%.9g\", ($1) }"; }
q() { printf '%q' "$1"; }

work=$(mktemp -d)
memory_group=""
trap 'rm -rf "$work"; [[ -z $memory_group ]] || rmdir "$memory_group" 2>/dev/null || true' EXIT
rm -rf "$RESULTS_DIR/raw"
mkdir -p "$DATA_DIR" "$OUT_DIR" "$RESULTS_DIR/raw"
report=$work/report.md
log=$RESULTS_DIR/${report_name%.md}.log
: >"$log"
unset SEQKIT_THREADS

# ---------------------------------------------------------------------------------------------
# Programs

qrix=$BUILD_DIR/record_tool/qrix
parvel=$BUILD_DIR/linearizer/parvel

# Built every time (a no-op when up to date), so that a run never times programs older than
# the sources.
build_programs() {
    say "building qrix and parvel in $BUILD_DIR"
    [[ -f $BUILD_DIR/CMakeCache.txt ]] || cmake -S "$root" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >>"$log"
    cmake --build "$BUILD_DIR" --target qrix parvel >>"$log"
}

tools=$BUILD_DIR/bench
build_bench_tools() {
    [[ -x $tools/gen_fasta && -x $tools/memchr_scan && -x $tools/peak_rss ]] && return
    tools=$BENCH_TOOLS_DIR
    [[ -f $tools/CMakeCache.txt ]] || cmake -S "$here" -B "$tools" -DCMAKE_BUILD_TYPE=Release >>"$log"
    cmake --build "$tools" >>"$log"
}

# The linearizer may still be a stub that only prints its usage line: time it only when it
# linearizes a small wrapped file correctly.
parvel_works() {
    printf '>a\tx y\nAC\nGT\n>b\nA\n' >"$work/probe.fa"
    "$parvel" "$work/probe.fa" "$work/probe.lin.fa" >/dev/null 2>&1 &&
        [[ $(cat "$work/probe.lin.fa" 2>/dev/null) == $'>a\tx y\nACGT\n>b\nA' ]]
}

have() { command -v "$1" >/dev/null 2>&1; }

seqkit_threads() {
    seqkit --help 2>/dev/null | sed -n 's/.*--threads.*(default \([0-9]*\)).*/\1/p' | head -1
}

tool_versions() {
    echo "| program | version | threads |"
    echo "|---|---|---:|"
    echo "| qrix | $(git -C "$root" describe --always --dirty 2>/dev/null || echo '?') (this tree) | 1 |"
    echo "| parvel | same build$( ((parvel_ok)) || echo ': not functional yet, not timed') | 1 |"
    have seqkit && echo "| seqkit | $(seqkit version 2>&1 | head -1 | sed 's/^seqkit //') | $seqkit_j by default; also timed with \`-j 1\` |"
    have seqtk && echo "| seqtk | $(seqtk 2>&1 | sed -n 's/^Version: *//p') | 1 |"
    have samtools && echo "| samtools | $(samtools --version | head -1 | sed 's/^samtools //') | 1 |"
    have bioawk && echo "| bioawk | $(bioawk --version 2>&1 | head -1) | 1 |"
    have awk && echo "| awk | $( (awk -W version 2>/dev/null || awk --version 2>/dev/null) | head -1) | 1 |"
    echo "| hyperfine | $(hyperfine --version | sed 's/^hyperfine //') | |"
    local missing=""
    for peer in seqkit seqtk samtools bioawk awk; do have $peer || missing+=" $peer"; done
    if [[ -n $missing ]]; then echo && echo "Not installed, skipped:$missing."; fi
}

machine() {
    local cpu mem fs
    cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -1)
    mem=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo 2>/dev/null)
    fs=$(df -PT "$DATA_DIR" 2>/dev/null | awk 'NR == 2 { print $2 }')
    echo "Machine: ${cpu:-unknown CPU}, $(nproc) CPUs, ${mem:-? GiB} RAM, Linux $(uname -r);" \
        "data on ${fs:-?}. Medians of $runs run(s) ($SLOW_RUNS for commands over $SLOW_SECONDS s), warm files;" \
        "every output deleted before each run." \
        "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null)."
}

# ---------------------------------------------------------------------------------------------
# Data sets

info() { sed -n "s/^$2=//p" "$1.info"; }

# make_set SHAPE FACTOR [--no-wrapped]: the prefix of the set, generated if missing.
make_set() {
    local prefix=$DATA_DIR/${1}_x$2
    if [[ ! -f $prefix.info || (${3:-} != --no-wrapped && ! -f $prefix.fasta) ]]; then
        say "generating $1 at factor $2"
        local start=$SECONDS
        local options=()
        [[ -z ${3:-} ]] || options+=("$3")
        "$tools/gen_fasta" "${options[@]}" "$1" "$2" "$prefix"
        say "  done in $((SECONDS - start)) s"
    fi
    echo "$prefix"
}

# ---------------------------------------------------------------------------------------------
# Measuring one command

rows=$work/rows.tsv

# measure KIND LABEL THREADS PREPARE COMMAND CHECK, with input_bytes set to the input's size
#   KIND: ours, peer, fetch (an index-based peer with a ready index), limit.
#   CHECK: a shell command printing a short check of the output (records written, identical).
measure() {
    local kind=$1 label=$2 threads=$3 prepare=$4 command=$5 check=$6
    local json
    measured=$((measured + 1))
    json=$RESULTS_DIR/raw/$(printf '%03d' "$measured").json
    say "  $label"
    [[ -z $prepare ]] || sh -c "$prepare"
    local started_at
    started_at=$(date +%s.%N)
    # Only the end of its messages goes to the log: seqkit warns once per list line.
    "$tools/peak_rss" "$work/rss" sh -c "$command" >"$work/stdout" 2>"$work/stderr" || true
    tail -n 20 "$work/stderr" >>"$log"
    local n=$runs
    (($(calc "$(date +%s.%N) - $started_at > $SLOW_SECONDS"))) && ((n > SLOW_RUNS)) && n=$SLOW_RUNS
    local rss status
    read -r rss status <"$work/rss"
    local checked
    checked=$(sh -c "$check" 2>>"$log" || true)
    local args=(--runs "$n" --warmup 0 --ignore-failure --style none -n "$label" --export-json "$json")
    [[ -z $prepare ]] || args+=(--prepare "$prepare")
    echo "### $label: $command" >>"$log"
    hyperfine "${args[@]}" "$command" >>"$log" 2>&1
    local median cpu
    median=$(json_number "$json" median)
    cpu=$(calc "$(json_number "$json" user) + $(json_number "$json" system)")
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$kind" "$label" "$threads" "$median" "$cpu" \
        "$rss" "$status" "$checked" "$input_bytes" >>"$rows"
    last_median=$median last_rss=$rss last_stdout=$(cat "$work/stdout")
}
measured=0

json_number() { grep -o "\"$2\": *[-0-9.eE+]*" "$1" | head -1 | sed 's/.*: *//'; }

records_in() { echo "{ grep -c '^>' $(q "$1") || true; } | sed 's/\$/ records/'"; }
rows_in() { echo "wc -l <$(q "$1") | sed 's/\$/ rows/'"; }
same_as() { echo "sh $(q "$work/compare.sh") $(q "$1") $(q "$2")"; }

# seqtk writes a space where a header has its first TAB: tell that apart from real damage.
cat >"$work/compare.sh" <<'EOF'
if cmp -s "$1" "$2"; then echo identical; exit; fi
if [ "$(stat -c %s "$1")" = "$(stat -c %s "$2")" ] &&
    cmp -l "$2" "$1" | awk '$2 != 11 || $3 != 40 { bad = 1; exit } END { exit bad }'; then
    echo "identical but TAB -> space"
else
    echo DIFFERS
fi
EOF

# A group of rows for one task ends with its table: ours against the fastest peer (any number
# of threads; failed runs and ready-index fetches excluded) and against the limit.
# end_group TASK LIMIT_NAME LIMIT_SECONDS
end_group() {
    awk -F'\t' -v task="$1" -v limit_name="$2" -v limit="$3" '
        { kind[NR] = $1; label[NR] = $2; thr[NR] = $3; med[NR] = $4; cpu[NR] = $5
          rss[NR] = $6; st[NR] = $7; chk[NR] = $8; bytes[NR] = $9
          if ($1 == "peer" && $7 == 0 && (best == "" || $4 < best)) { best = $4; best_label = $2 } }
        END {
            for (i = 1; i <= NR; ++i) {
                name = kind[i] == "ours" ? "**" label[i] "**" : label[i]
                if (st[i] != 0) name = name " (exit " st[i] ")"
                if (kind[i] == "fetch") name = name " (fetch only, ready index)"
                vs_peer = vs_limit = ""
                if (kind[i] == "ours") {
                    if (best != "") vs_peer = sprintf("%.2f (%s)", med[i] / best, best_label)
                    if (limit > 0) vs_limit = sprintf("%.2f (%s)", med[i] / limit, limit_name)
                }
                printf "| %s | %s | %s | %.3f | %.2f | %.0f | %.1f | %s | %s | %s |\n", task, name,
                    thr[i], med[i], cpu[i], bytes[i] / 1e6 / med[i], rss[i] / 1024, vs_peer, vs_limit, chk[i]
            }
        }' "$rows" >>"$report"
    : >"$rows"
}

table_head() {
    echo "| task | program | threads | median s | CPU s | MB/s in | peak RSS MiB | ours / fastest peer | ours / limit | output |"
    echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---|"
}

# ---------------------------------------------------------------------------------------------
# Tasks of one set

limits() {
    local prefix=$1 out=$OUT_DIR/copy
    for file in "$prefix.fasta" "$prefix.lin.fasta"; do
        [[ -f $file ]] || continue
        local name=${file##*/}
        input_bytes=$(stat -c %s "$file")
        measure limit "cat $name > /dev/null" 1 "" "cat $(q "$file") >/dev/null" "true"
        measure limit "cat $name > copy" 1 "rm -f $(q "$out")" "cat $(q "$file") >$(q "$out")" "true"
        [[ $file == *.fasta && $file != *.lin.fasta ]] && copy_limit=$last_median
        measure limit "memchr scan $name" 1 "" "$(q "$tools/memchr_scan") $(q "$file")" "true"
        [[ $file == *.lin.fasta ]] && scan_limit=$last_median
    done
    rm -f "$out"
    end_group limits "" 0
}

linearize() {
    local in=$1.fasta expected=$1.lin.fasta out=$OUT_DIR/lin.fasta
    local qin qout
    qin=$(q "$in") qout=$(q "$out")
    local prep="rm -f $qout" check
    input_bytes=$(stat -c %s "$in")
    check=$(same_as "$out" "$expected")
    if ((parvel_ok)); then
        measure ours "parvel" 1 "$prep" "$(q "$parvel") $qin $qout" "$check"
    fi
    if have seqtk; then measure peer "seqtk seq -l 0" 1 "$prep" "seqtk seq -l 0 $qin >$qout" "$check"; fi
    if have seqkit; then
        measure peer "seqkit seq -w 0" "$seqkit_j" "$prep" "seqkit seq -w 0 $qin -o $qout" "$check"
        measure peer "seqkit seq -w 0 -j 1" 1 "$prep" "seqkit seq -w 0 -j 1 $qin -o $qout" "$check"
    fi
    if have awk; then
        local program='/^>/ { if (NR > 1) printf "\n"; print; next } { printf "%s", $0 } END { printf "\n" }'
        measure peer "awk one-liner" 1 "$prep" "awk $(q "$program") $qin >$qout" "$check"
    fi
    rm -f "$out"
    end_group linearize copy "$copy_limit"
}

table() {
    local in=$1.lin.fasta out=$OUT_DIR/table.txt records
    records=$(info "$1" records)
    local qin qout prep
    qin=$(q "$in") qout=$(q "$out") prep="rm -f $(q "$out")"
    input_bytes=$(stat -c %s "$in")
    measure ours "qrix IN table" 1 "$prep" "$(q "$qrix") $qin $qout" "$(rows_in "$out")"
    if have seqkit; then
        measure peer "seqkit fx2tab -n -l" "$seqkit_j" "$prep" "seqkit fx2tab -n -l $qin -o $qout" "$(rows_in "$out")"
        measure peer "seqkit fx2tab -n -l -j 1" 1 "$prep" "seqkit fx2tab -n -l -j 1 $qin -o $qout" "$(rows_in "$out")"
    fi
    if have samtools; then
        measure peer "samtools faidx (index build)" 1 "rm -f $qin.fai" "samtools faidx $qin" "$(rows_in "$in.fai")"
    fi
    if have bioawk; then
        local program='{ print $name "\t" length($seq) }'
        measure peer "bioawk -c fastx" 1 "$prep" "bioawk -c fastx $(q "$program") $qin >$qout" "$(rows_in "$out")"
    fi
    rm -f "$out"
    end_group table scan "$scan_limit"
}

# filter PREFIX ROLE: the list PREFIX.ids_ROLE.txt against the linear file.
filter() {
    local prefix=$1 in=$1.lin.fasta ids=$1.ids_$2.txt seqkit_ids=$1.ids_$2.seqkit.txt
    local out=$OUT_DIR/filt.fasta tab=$OUT_DIR/filt.table.txt lines
    lines=$(info "$prefix" "list_$2")
    local qin qids qout prep check task="filter $lines IDs"
    qin=$(q "$in") qids=$(q "$ids") qout=$(q "$out")
    prep="rm -f $qout $(q "$tab")" check=$(records_in "$out")
    input_bytes=$(stat -c %s "$in")
    measure ours "qrix IN ids table out" 1 "$prep" "$(q "$qrix") $qin $qids $(q "$tab") $qout" "$check"
    local ours_rss=$last_rss summary
    summary=$(grep -i 'considered' <<<"$last_stdout" || true)
    if have seqkit; then
        local qsk
        qsk=$(q "$seqkit_ids")
        measure peer "seqkit grep -f ids" "$seqkit_j" "$prep" "seqkit grep -f $qsk $qin -o $qout" "$check"
        measure peer "seqkit grep -f ids -j 1" 1 "$prep" "seqkit grep -j 1 -f $qsk $qin -o $qout" "$check"
        measure peer "seqkit grep -f ids --id-regexp" "$seqkit_j" "$prep" "seqkit grep --id-regexp '^(\\S+)' -f $qids $qin -o $qout" "$check"
        # seqkit's faidx names its index IN.fai like samtools, and fills it with the IDs of its
        # default parsing (up to the first space, TAB included), which it then rejects as
        # malformed when it reads the index back. So the build runs take seqkit's own view of
        # the list, and the ready-index fetch reads an index that samtools built.
        measure peer "seqkit faidx -l ids (with index build)" "$seqkit_j" "$prep $qin.fai" "seqkit faidx $qin -l $qsk -o $qout" "$check"
        measure peer "seqkit faidx -l ids -j 1 (with index build)" 1 "$prep $qin.fai" "seqkit faidx -j 1 $qin -l $qsk -o $qout" "$check"
        if have samtools; then
            rm -f "$in.fai" && samtools faidx "$in"
            measure fetch "seqkit faidx -l ids, samtools' index" "$seqkit_j" "$prep" "seqkit faidx $qin -l $qids -o $qout" "$check"
        fi
    fi
    if have seqtk; then measure peer "seqtk subseq" 1 "$prep" "seqtk subseq $qin $qids >$qout" "$check"; fi
    if have samtools; then
        measure peer "samtools faidx -r ids (with index build)" 1 "$prep $qin.fai" "samtools faidx --continue $qin -r $qids -o $qout" "$check"
        measure fetch "samtools faidx -r ids" 1 "$prep" "samtools faidx --continue $qin -r $qids -o $qout" "$check"
    fi
    rm -f "$out" "$tab"
    end_group "$task" scan "$scan_limit"
    anonymous_note "$prefix" "$ids" "$ours_rss" "$summary"
}

# The record tool's memory beyond its mapped input, per record, once three times the list's
# size is set aside.
anonymous_note() {
    local records input list
    records=$(info "$1" records) input=$(info "$1" linear_bytes) list=$(stat -c %s "$2")
    awk -v rss="$3" -v in_bytes="$input" -v list="$list" -v n="$records" -v name="${2##*/}" \
        -v summary="$4" 'BEGIN {
        beyond = rss * 1024 - in_bytes
        printf "- qrix with %s: peak RSS minus the mapped input %.1f MiB, %.1f bytes per record" \
            " beyond 3 times the list (%.1f MiB). qrix: \"%s\"\n", name, beyond / 1048576,
            (beyond - 3 * list) / n, list / 1048576, summary
    }' >>"$report.notes"
}

run_set() {
    local shape=$1 prefix
    prefix=$(make_set "$shape" "$factor")
    say "timing $shape at factor $factor"
    {
        echo
        echo "### $shape, factor $factor: $(info "$prefix" records) records," \
            "wrapped $(calc "$(info "$prefix" wrapped_bytes) / 1e6" | xargs printf '%.1f') MB," \
            "linear $(calc "$(info "$prefix" linear_bytes) / 1e6" | xargs printf '%.1f') MB"
        echo
        table_head
    } >>"$report"
    : >"$report.notes"
    copy_limit=0 scan_limit=0
    limits "$prefix"
    linearize "$prefix"
    table "$prefix"
    filter "$prefix" small
    [[ -f $prefix.ids_large.txt ]] && filter "$prefix" large
    if [[ -s $report.notes ]]; then echo && cat "$report.notes"; fi >>"$report"
    rm -f "$prefix.lin.fasta.fai"
}

# ---------------------------------------------------------------------------------------------
# Scaling: qrix on prot at 1/4, 1/2, 1 and 2 times the factor, time per input record.

scaling() {
    say "scaling"
    {
        echo
        echo "### Scaling: qrix on prot, time per record"
        echo
        echo "| factor | records | linear MB | scan ns/rec | table s | table ns/rec | filter small: IDs, s, ns/rec | filter large: IDs, s, ns/rec | filter large peak RSS MiB |"
        echo "|---:|---:|---:|---:|---:|---:|---|---|---:|"
    } >>"$report"
    local step
    for step in 0.25 0.5 1 2; do
        local f prefix option=--no-wrapped
        f=$(calc "$factor * $step" | xargs printf '%g')
        [[ $step == 1 ]] && option=""
        prefix=$(make_set prot "$f" $option)
        scaling_row "$prefix" "$f"
    done
}

scaling_row() {
    local prefix=$1 in=$1.lin.fasta table=$OUT_DIR/table.txt out=$OUT_DIR/filt.fasta
    local n qin qtable qout
    n=$(info "$prefix" records) qin=$(q "$in") qtable=$(q "$table") qout=$(q "$out")
    input_bytes=$(stat -c %s "$in")
    measure limit "memchr scan x$2" 1 "" "$(q "$tools/memchr_scan") $qin" true
    local scan=$last_median
    measure ours "qrix table x$2" 1 "rm -f $qtable" "$(q "$qrix") $qin $qtable" true
    local table_s=$last_median cells=()
    for role in small large; do
        local ids=$prefix.ids_$role.txt
        measure ours "qrix filter $role x$2" 1 "rm -f $qtable $qout" "$(q "$qrix") $qin $(q "$ids") $qtable $qout" true
        cells+=("$(info "$prefix" list_$role), $(printf '%.3f' "$last_median"), $(calc "$last_median / $n * 1e9" | xargs printf '%.0f')")
    done
    : >"$rows"
    rm -f "$table" "$out"
    printf '| %s | %s | %.1f | %.0f | %.3f | %.0f | %s | %s | %.1f |\n' "$2" "$n" \
        "$(calc "$(info "$prefix" linear_bytes) / 1e6")" "$(calc "$scan / $n * 1e9")" "$table_s" \
        "$(calc "$table_s / $n * 1e9")" "${cells[0]}" "${cells[1]}" "$(calc "$last_rss / 1024")" >>"$report"
}

# ---------------------------------------------------------------------------------------------
# Limited memory: the input twice the memory that the run may use, evicted before every run.

# make_memory_group BYTES: a cgroup-v1 memory group with that limit, in $memory_group; fails
# where the machine has none or does not let us make one.
make_memory_group() {
    local group=/sys/fs/cgroup/memory/qrix_bench_$$
    [[ -d /sys/fs/cgroup/memory ]] || return 1
    mkdir -p "$group" 2>/dev/null && echo "$1" >"$group/memory.limit_in_bytes" 2>/dev/null ||
        { rmdir "$group" 2>/dev/null; return 1; }
    memory_group=$group
}

# in_limit COMMAND: the command run inside the memory group.
in_limit() { echo "echo \$\$ >$(q "$memory_group/cgroup.procs") && exec $1"; }
# evict FILE: drops the file's pages from the page cache.
evict() { echo "dd if=$(q "$1") iflag=nocache count=0 status=none"; }

limited() {
    local prefix in out=$OUT_DIR/filt.fasta tab=$OUT_DIR/filt.table.txt
    prefix=$(make_set prot "$factor" --no-wrapped)
    in=$prefix.lin.fasta
    input_bytes=$(stat -L -c %s "$in")
    local limit=$((input_bytes / 2))
    {
        echo
        echo "### Memory-limited: prot, factor $factor, $(calc "$input_bytes / 1e6" | xargs printf '%.1f') MB linear, limit $((limit >> 20)) MiB, input evicted before every run"
        echo
    } >>"$report"
    if ! make_memory_group "$limit"; then
        say "limited: no cgroup-v1 memory group can be made here (needs root): skipped"
        echo "Skipped: this machine cannot set a memory limit (cgroup v1, as root)." >>"$report"
        return
    fi
    table_head >>"$report"
    local qin qout qtab cold prep
    qin=$(q "$in") qout=$(q "$out") qtab=$(q "$tab")
    # The previous run's outputs go first and everything else is written back, so that no run
    # meets the writeback of the one before it.
    prep="rm -f $qout $qtab; sync; $(evict "$in")"
    measure limit "cold cat IN > /dev/null" 1 "$prep" "$(in_limit "cat $qin") >/dev/null" true
    cold=$last_median
    measure ours "qrix IN table, cold" 1 "$prep" "$(in_limit "$(q "$qrix") $qin $qtab")" "$(rows_in "$tab")"
    end_group "table, limited" "cold read" "$cold"
    for role in small large; do
        local ids=$prefix.ids_$role.txt seqkit_ids=$prefix.ids_$role.seqkit.txt check task
        check=$(records_in "$out") task="filter $(info "$prefix" list_$role) IDs, limited"
        measure limit "cold cat IN > /dev/null" 1 "$prep" "$(in_limit "cat $qin") >/dev/null" true
        cold=$last_median
        measure ours "qrix IN ids table out, cold" 1 "$prep" \
            "$(in_limit "$(q "$qrix") $qin $(q "$ids") $qtab $qout")" "$check"
        # The time to write the output, the other half of what the run cannot beat.
        measure limit "cat qrix's output > copy" 1 "rm -f $qtab" "cat $qout >$qtab" true
        if have seqtk; then
            measure peer "seqtk subseq, cold" 1 "$prep" "$(in_limit "seqtk subseq $qin $(q "$ids")") >$qout" "$check"
        fi
        if have seqkit; then
            measure peer "seqkit grep -f ids, cold" "$seqkit_j" "$prep" \
                "$(in_limit "seqkit grep -f $(q "$seqkit_ids") $qin -o $qout")" "$check"
        fi
        end_group "$task" "cold read" "$cold"
    done
    limited_repeats
    rm -f "$out" "$tab"
}

# A set held twice and ten times over, larger than the memory the run may use, with the set's
# short list and its long one: the ties between the copies of each record found are settled by
# reading the copies, in the same limit.
limited_repeats() {
    local prefix rep ids check task qrep size copies
    prefix=$(make_set prot "$(calc "$factor / 8")" --no-wrapped)
    rep=$DATA_DIR/repeats_limited.lin.fasta
    for copies in 2 10; do
        for ((c = 0; c < copies; ++c)); do cat "$prefix.lin.fasta"; done >"$rep"
        input_bytes=$(stat -L -c %s "$rep")
        make_memory_group $((input_bytes / 2)) || break
        qrep=$(q "$rep") check=$(records_in "$out")
        prep="rm -f $qout $qtab; sync; $(evict "$rep")"
        for size in small large; do
            ids=$prefix.ids_$size.txt
            task="filter $(info "$prefix" "list_$size") IDs, a set $copies times over ($(calc "$input_bytes / 1e6" | xargs printf '%.0f') MB, limit $((input_bytes >> 21)) MiB)"
            measure limit "cold cat IN > /dev/null" 1 "$prep" "$(in_limit "cat $qrep") >/dev/null" true
            cold=$last_median
            measure ours "qrix IN ids table out, cold" 1 "$prep" \
                "$(in_limit "$(q "$qrix") $qrep $(q "$ids") $qtab $qout")" "$check"
            if have seqtk; then
                measure peer "seqtk subseq, cold" 1 "$prep" \
                    "$(in_limit "seqtk subseq $qrep $(q "$ids")") >$qout" "$check"
            fi
            end_group "$task" "cold read" "$cold"
        done
    done
    rm -f "$rep"
}

# ---------------------------------------------------------------------------------------------
# Repeated records: the same records once and three times over, with the set's long list and
# its short one, and 1 M identical records.

repeats() {
    local prefix one three same pair out=$OUT_DIR/filt.fasta tab=$OUT_DIR/filt.table.txt
    local stop="timeout ${REPEAT_TIMEOUT:-300}"
    prefix=$(make_set prot "$(calc "$factor / 100")" --no-wrapped)
    one=$prefix.lin.fasta three=$DATA_DIR/repeats_x3.lin.fasta
    same=$DATA_DIR/repeats_identical.lin.fasta pair=$DATA_DIR/repeats_identical.ids.txt
    cat "$one" "$one" "$one" >"$three"
    [[ -f $same ]] || awk 'BEGIN { for (i = 0; i < 1000000; ++i) printf ">r\nACGT\n" }' >"$same"
    printf 'r\nr\n' >"$pair"
    {
        echo
        echo "### Repeated records: prot at factor $(calc "$factor / 100"), once and three times over; 1 M records \`>r\`, \`ACGT\`"
        echo
        table_head
    } >>"$report"
    local prep="rm -f $(q "$out") $(q "$tab")" ids
    # The long list takes the sorted index, the short one the ranking.
    for ids in "$prefix.ids_large.txt" "$prefix.ids_small.txt"; do
        for input in "$one" "$three"; do
            input_bytes=$(stat -L -c %s "$input")
            measure ours "qrix ${input##*/} $(grep -c '' "$ids") ids" 1 "$prep" \
                "$stop $(q "$qrix") $(q "$input") $(q "$ids") $(q "$tab") $(q "$out")" "$(records_in "$out")"
        done
    done
    input_bytes=$(stat -L -c %s "$same")
    measure ours "qrix 1 M identical records, list r r" 1 "$prep" \
        "$stop $(q "$qrix") $(q "$same") $(q "$pair") $(q "$tab") $(q "$out")" "$(records_in "$out")"
    end_group "repeated records" "" 0
    rm -f "$out" "$tab" "$three"
}

# ---------------------------------------------------------------------------------------------

have hyperfine || { echo "run.sh: hyperfine is needed (Debian package hyperfine)" >&2 && exit 1; }
build_programs
build_bench_tools
# Copies, so that a rebuild during a long run cannot mix two versions in one report.
mkdir "$work/bin"
cp "$qrix" "$parvel" "$work/bin/"
qrix=$work/bin/qrix parvel=$work/bin/parvel
parvel_ok=0
parvel_works && parvel_ok=1
seqkit_j=1
have seqkit && seqkit_j=$(seqkit_threads) && seqkit_j=${seqkit_j:-4}
started=$SECONDS

{
    echo "## Benchmark results"
    echo
    echo "$(date -u '+%Y-%m-%d %H:%M UTC'). $(machine)"
    echo
    tool_versions
} >"$report"
((parvel_ok)) || say "parvel does not linearize yet (stub?): its rows are skipped"

IFS=, read -r -a shape_list <<<"$shapes"
if [[ ,$scenarios, == *,sets,* ]]; then
    for shape in "${shape_list[@]}"; do run_set "$shape"; done
fi
if ((scaling)) && [[ ,$scenarios, == *,scaling,* && ,$shapes, == *,prot,* ]]; then scaling; fi
if [[ ,$scenarios, == *,limited,* ]]; then limited; fi
if [[ ,$scenarios, == *,repeats,* ]]; then repeats; fi

{
    echo
    echo "Ratios are of median wall times (below 1: ours is faster). The fastest peer is taken"
    echo "over every thread count, without ready-index fetches and failed runs; the limit is"
    echo "\`cat > copy\` of the wrapped input for linearize and the memchr scan of the linear input"
    echo "for table and filter. Total benchmark time: $((SECONDS - started)) s; load average at the end:"
    echo "$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null)."
} >>"$report"

cp "$report" "$RESULTS_DIR/$report_name"
cat "$report"
say "report saved to $RESULTS_DIR/$report_name; hyperfine output in $log"
