#!/usr/bin/env bash
# Side-by-side benchmark of parvel and qrix against the installed peers (seqkit, seqtk,
# samtools, bioawk, awk) and against the machine's limits (read, copy, memchr scan).
#
#   bench/run.sh [--smoke] [--shapes prot,reads,contigs] [--factor F] [--runs N] [--no-scaling]
#                [--scenarios sets,scaling,memory,limited,repeats,tmpdir] [--help]
#
# Scenarios (default: all): sets, the shapes' tasks side by side; scaling, qrix on prot at
# several sizes; memory, the peak anonymous memory of the sets' tasks, of table mode from a
# pipe and from .gz and .zst copies, beside seqtk's and seqkit's; limited, filter and table
# mode on prot with a memory limit of half the input, then in memory groups of 64, 128 and 256
# MiB beside seqtk (cgroup v1, as root), the input evicted from the page cache before every
# run; repeats, the same records once and three times over, with a long and a short list, and
# 1 M identical records; tmpdir, compressed prot with TMPDIR on a 200 MB tmpfs (as root).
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
#   GROUP_TIMEOUT    the same for a run in the small memory groups (300)
#   LIMITED_PARTS    the parts of the limited scenario to run, of half, repeats and groups
#                    (default: all three)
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
scenarios=sets,scaling,memory,limited,repeats,tmpdir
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
memory_group="" tmpdir_mount=""
made_groups=()
cleanup() {
    rm -rf "$work"
    local group
    for group in "${made_groups[@]}"; do
        [[ -z $group ]] || rmdir "$group" 2>/dev/null || true
    done
    [[ -z $tmpdir_mount ]] || { umount "$tmpdir_mount" && rmdir "$tmpdir_mount"; } 2>/dev/null || true
}
trap cleanup EXIT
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
    read -r rss status _ <"$work/rss"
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
    made_groups+=("$group")
}

# in_limit COMMAND: the command run inside the memory group.
in_limit() { echo "echo \$\$ >$(q "$memory_group/cgroup.procs") && exec $1"; }
# evict FILE: drops the file's pages from the page cache.
evict() { echo "dd if=$(q "$1") iflag=nocache count=0 status=none"; }

limited() {
    local parts=,${LIMITED_PARTS:-half,repeats,groups},
    [[ $parts != *,half,* ]] || limited_half
    [[ $parts != *,repeats,* ]] || limited_repeats
    [[ $parts != *,groups,* ]] || limited_groups
}

limited_half() {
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
    rm -f "$out" "$tab"
}

# A set held twice and ten times over, larger than the memory the run may use, with the set's
# short list and its long one: the ties between the copies of each record found are settled by
# reading the copies, in the same limit.
limited_repeats() {
    local prefix rep ids check task qrep size copies cold prep
    local out=$OUT_DIR/filt.fasta tab=$OUT_DIR/filt.table.txt qout qtab
    qout=$(q "$out") qtab=$(q "$tab")
    prefix=$(make_set prot "$(calc "$factor / 8")" --no-wrapped)
    rep=$DATA_DIR/repeats_limited.lin.fasta
    {
        echo
        echo "### Memory-limited repeats: prot at factor $(calc "$factor / 8") held twice and ten times over, limit half the file, input evicted before every run"
        echo
    } >>"$report"
    if ! make_memory_group $((64 << 20)); then
        echo "Skipped: this machine cannot set a memory limit (cgroup v1, as root)." >>"$report"
        return
    fi
    table_head >>"$report"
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
# Runs outside hyperfine: one sampled run each, for memory and for limits that may kill.

# sampled COMMAND: runs it once under peak_rss; sets sampled_status, sampled_anon (KiB),
# sampled_rss (KiB) and sampled_seconds; its output goes to $work/stdout and $work/stderr.
sampled() {
    "$tools/peak_rss" "$work/rss" sh -c "$1" >"$work/stdout" 2>"$work/stderr" || true
    tail -n 20 "$work/stderr" >>"$log"
    read -r sampled_rss sampled_status sampled_anon sampled_seconds <"$work/rss"
}

# status_text STATUS: the exit status as the tables show it.
status_text() {
    case $1 in
    0) echo 0 ;;
    124) echo "timed out" ;;
    137) echo "killed (signal 9)" ;;
    *) if (($1 > 128)); then echo "killed (signal $(($1 - 128)))"; else echo "exit $1"; fi ;;
    esac
}

mib() { calc "$1 / 1024" | xargs printf '%.1f'; }

# make_compressed PREFIX: gzip and zstd copies of the linear file, made when missing.
make_compressed() {
    local lin=$1.lin.fasta
    if [[ ! -f $lin.gz ]]; then
        say "compressing $lin with gzip"
        gzip -c "$lin" >"$lin.gz.part" && mv "$lin.gz.part" "$lin.gz"
    fi
    if [[ ! -f $lin.zst ]]; then
        say "compressing $lin with zstd"
        zstd -q -c -T4 "$lin" >"$lin.zst.part" && mv "$lin.zst.part" "$lin.zst"
    fi
}

# found_count PREFIX ROLE: how many records of the set the list names (its ID being the header
# up to the first TAB), counted once by awk and kept beside the list.
found_count() {
    local ids=$1.ids_$2.txt
    if [[ ! -f $ids.found ]]; then
        awk 'NR == FNR { want[$0] = 1; next }
             /^>/ { id = substr($0, 2); sub(/\t.*/, "", id); if (id in want) ++n }
             END { print n + 0 }' "$ids" "$1.lin.fasta" >"$ids.found"
    fi
    cat "$ids.found"
}

# ---------------------------------------------------------------------------------------------
# Memory: the peak anonymous memory of every task, ours beside seqtk's and seqkit's.

memory_programs=(ours seqtk seqkit seqkit_j1)

# memory_task SET TASK EXPECTED COMMAND... (one per memory_programs entry, "" for none):
# every command runs once, sampled; CHECK (in memory_check) prints what its output is.
memory_task() {
    local set=$1 task=$2 i cells=() ours_rss=""
    shift 2
    say "  memory: $set, $task"
    for ((i = 0; i < ${#memory_programs[@]}; ++i)); do
        local command=${1:-}
        shift || true
        if [[ -z $command ]]; then
            cells+=("-")
            continue
        fi
        sh -c "$memory_prepare"
        sampled "$command"
        local cell verdict
        cell=$(mib "$sampled_anon")
        verdict=$(sh -c "$memory_check" 2>>"$log" || true)
        ((sampled_status == 0)) || cell+=", $(status_text "$sampled_status")"
        [[ $verdict == right ]] || cell+=", $verdict"
        cells+=("$cell")
        [[ -n $ours_rss ]] || ours_rss=$(mib "$sampled_rss")
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$set" "$task" "${memory_programs[i]}" \
            "$sampled_anon" "$sampled_rss" "$sampled_status" "$command" >>"$RESULTS_DIR/memory.tsv"
    done
    printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$set" "$task" "${cells[@]}" "$ours_rss" >>"$report"
}

# Checks that print "right" or what is wrong, for memory_check.
rows_check() { echo "n=\$(wc -l <$(q "$1")); [ \"\$n\" = $2 ] && echo right || echo \"wrong: \$n rows\""; }
records_check() {
    echo "n=\$({ grep -c '^>' $(q "$1") || true; }); [ \"\$n\" = $2 ] && echo right || echo \"wrong: \$n records\""
}
same_check() {
    echo "case \$(sh $(q "$work/compare.sh") $(q "$1") $(q "$2")) in identical*) echo right ;; *) echo wrong ;; esac"
}

memory_set() {
    local shape=$1 prefix lin wrapped records
    prefix=$(make_set "$shape" "$factor")
    make_compressed "$prefix"
    lin=$prefix.lin.fasta wrapped=$prefix.fasta records=$(info "$prefix" records)
    local qlin qwrap out=$OUT_DIR/mem.out tab=$OUT_DIR/mem.table.txt qout qtab
    qlin=$(q "$lin") qwrap=$(q "$wrapped") qout=$(q "$out") qtab=$(q "$tab")
    local set="$shape x$factor"
    memory_prepare="rm -f $qout $qtab"

    memory_check=$(same_check "$out" "$lin")
    memory_task "$set" "linearize" "$(q "$parvel") $qwrap $qout" "seqtk seq -l 0 $qwrap >$qout" \
        "seqkit seq -w 0 $qwrap -o $qout" "seqkit seq -w 0 -j 1 $qwrap -o $qout"

    memory_check=$(rows_check "$tab" "$records")
    local source label
    for source in plain pipe gz zst; do
        local qrix_in=$qlin seqtk_in=$qlin seqkit_in=$qlin feed=""
        case $source in
        plain) label="table" ;;
        pipe) label="table, from a pipe" feed="cat $qlin | " qrix_in=/dev/stdin seqtk_in=- seqkit_in=- ;;
        gz) label="table, .gz" qrix_in=$qlin.gz seqtk_in=$qlin.gz seqkit_in=$qlin.gz ;;
        # Neither peer reads zstd (seqtk takes it for text, seqkit 2.3 rejects it): they get
        # zstd's output through a pipe.
        zst) label="table, .zst (peers through zstd -dc)" qrix_in=$qlin.zst seqtk_in=- seqkit_in=- ;;
        esac
        local peer_feed=$feed
        [[ $source == zst ]] && peer_feed="zstd -dc $qlin.zst | "
        memory_task "$set" "$label" "$feed$(q "$qrix") $qrix_in $qtab" \
            "${peer_feed}seqtk comp $seqtk_in >$qtab" \
            "${peer_feed}seqkit fx2tab -n -l $seqkit_in -o $qtab" \
            "${peer_feed}seqkit fx2tab -n -l -j 1 $seqkit_in -o $qtab"
    done

    local role
    for role in small large; do
        [[ -f $prefix.ids_$role.txt ]] || continue
        local ids skids found
        ids=$(q "$prefix.ids_$role.txt") skids=$(q "$prefix.ids_$role.seqkit.txt")
        found=$(found_count "$prefix" "$role")
        memory_check=$(records_check "$out" "$found")
        memory_task "$set" "filter $(info "$prefix" "list_$role") IDs" \
            "$(q "$qrix") $qlin $ids $qtab $qout" "seqtk subseq $qlin $ids >$qout" \
            "seqkit grep -f $skids $qlin -o $qout" "seqkit grep -j 1 -f $skids $qlin -o $qout"
    done
    rm -f "$out" "$tab"
}

memory() {
    say "memory"
    {
        echo
        echo "### Peak anonymous memory (RssAnon of the command's processes, sampled every 5 ms), MiB"
        echo
        echo "One run each; mapped file pages do not count. seqtk: \`seq -l 0\`, \`comp\`, \`subseq\`;"
        echo "seqkit: \`seq -w 0\`, \`fx2tab -n -l\`, \`grep -f\`, at its default $seqkit_j threads and with \`-j 1\`."
        echo "A cell notes a failed run or an output that is not right (rows, records, bytes)."
        echo
        echo "| set | task | qrix / parvel | seqtk | seqkit | seqkit -j 1 | qrix / parvel peak RSS MiB (mapped pages included) |"
        echo "|---|---|---:|---:|---:|---:|---:|"
    } >>"$report"
    : >"$RESULTS_DIR/memory.tsv"
    local shape
    for shape in "${shape_list[@]}"; do memory_set "$shape"; done
}

# ---------------------------------------------------------------------------------------------
# Small memory groups: qrix and seqtk in the same group of 64, 128 and 256 MiB.

# make_named_group NAME BYTES: a cgroup-v1 memory group of its own for each limit, so that no
# limit has to be lowered below what the page cache of an earlier run holds charged.
make_named_group() {
    local group=/sys/fs/cgroup/memory/qrix_bench_$$_$1
    [[ -d /sys/fs/cgroup/memory ]] || return 1
    mkdir -p "$group" 2>/dev/null && echo "$2" >"$group/memory.limit_in_bytes" 2>/dev/null ||
        { rmdir "$group" 2>/dev/null; return 1; }
    memory_group=$group
    made_groups+=("$group")
}

# group_runs LABEL PREPARE COMMAND OUTPUTS...: RUNS runs in the current group, the outputs
# compared with the reference copies (OUTPUT.ref) made outside any limit. A run that times out
# ends the series.
group_runs() {
    local label=$1 prepare=$2 command=$3 r times=() statuses=() verdicts=() peak_anon=0
    shift 3
    say "    $label"
    for ((r = 0; r < runs; ++r)); do
        sh -c "$prepare"
        sampled "$(group_timeout) sh -c $(q "$(in_limit "$command")")"
        times+=("$sampled_seconds") statuses+=("$(status_text "$sampled_status")")
        ((sampled_anon <= peak_anon)) || peak_anon=$sampled_anon
        local verdict=right output
        (($#)) || verdict=-
        for output in "$@"; do
            cmp -s "$output" "$output.ref" || verdict=wrong
        done
        verdicts+=("$verdict")
        ((sampled_status != 124)) || break
    done
    local median
    median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }')
    printf '| %s | %s | %s | %.2f | %s | %s | %s | %s |\n' "$group_label" "$group_task" "$label" "$median" \
        "$(IFS=,; echo "${times[*]}" | sed 's/,/, /g')" "$(mib "$peak_anon")" \
        "$(unique_list "${statuses[@]}")" "$(unique_list "${verdicts[@]}")" >>"$report"
}

# unique_list ITEM...: the distinct items in their first order, each with its count if >1.
unique_list() {
    printf '%s\n' "$@" | awk '!(($0) in n) { order[++k] = $0 } { ++n[$0] }
        END { for (i = 1; i <= k; ++i) printf "%s%s%s", (i > 1 ? "; " : ""), order[i],
              (n[order[i]] > 1 ? " x" n[order[i]] : "") }'
}

# Stopped by SIGTERM, so that a timeout (status 124) is told apart from the group's SIGKILL.
group_timeout() { echo "timeout -k 10 ${GROUP_TIMEOUT:-300}"; }

# reference COMMAND OUTPUTS...: the command run once without a limit, its outputs kept as
# OUTPUT.ref for the comparisons.
reference() {
    local command=$1 output
    shift
    rm -f "$@"
    sh -c "$command" >/dev/null 2>>"$log" || true
    for output in "$@"; do mv "$output" "$output.ref"; done
}

limited_groups() {
    local prot reads out=$OUT_DIR/grp.fasta tab=$OUT_DIR/grp.table.txt qout qtab
    prot=$(make_set prot "$factor" --no-wrapped) reads=$(make_set reads "$factor" --no-wrapped)
    qout=$(q "$out") qtab=$(q "$tab")
    {
        echo
        echo "### Small memory groups: qrix and seqtk in the same cgroup-v1 group, input evicted before every run"
        echo
    } >>"$report"
    if ! make_named_group probe $((64 << 20)); then
        say "limited groups: no cgroup-v1 memory group can be made here (needs root): skipped"
        echo "Skipped: this machine cannot set a memory limit (cgroup v1, as root)." >>"$report"
        return
    fi
    {
        echo "Runs: up to $runs (a run stopped by the timeout of ${GROUP_TIMEOUT:-300} s ends the series). \"right\": every output"
        echo "byte for byte as the same program wrote it without a limit. seqtk's table is \`seqtk comp\`;"
        echo "peak anon MiB is the largest over the runs of the anonymous memory, sampled every 5 ms."
        echo
        echo "| limit MiB | task | program | median s | runs s | peak anon MiB | status | output |"
        echo "|---:|---|---|---:|---|---:|---|---|"
    } >>"$report"
    # (set, list role or table) pairs; the list's role names which list.
    local jobs=("$reads small" "$prot large" "$reads table" "$prot table") job
    for job in "${jobs[@]}"; do
        local prefix=${job% *} role=${job#* } qin
        qin=$(q "$prefix.lin.fasta")
        if [[ $role == table ]]; then
            reference "$(q "$qrix") $qin $qtab" "$tab"
            mv "$tab.ref" "$tab.qrix.ref"
            reference "seqtk comp $qin >$qtab" "$tab"
            mv "$tab.ref" "$tab.seqtk.ref"
        else
            local ids
            ids=$(q "$prefix.ids_$role.txt")
            reference "$(q "$qrix") $qin $ids $qtab $qout" "$tab" "$out"
            mv "$tab.ref" "$tab.qrix.ref" && mv "$out.ref" "$out.qrix.ref"
            reference "seqtk subseq $qin $ids >$qout" "$out"
            mv "$out.ref" "$out.seqtk.ref"
        fi
        local mib
        for mib in 64 128 256; do
            make_named_group "$mib" $((mib << 20)) || continue
            group_label=$mib
            local set_name=${prefix##*/}
            if [[ $role == table ]]; then
                group_task="table, ${set_name%_x*}"
            else
                group_task="filter, ${set_name%_x*} + $(info "$prefix" "list_$role") IDs"
            fi
            local prep="rm -f $qout $qtab; sync; $(evict "$prefix.lin.fasta")"
            group_runs "cold cat IN > /dev/null" "$prep" "cat $qin >/dev/null"
            if [[ $role == table ]]; then
                ln -sf "$tab.qrix.ref" "$tab.ref"
                group_runs qrix "$prep" "$(q "$qrix") $qin $qtab" "$tab"
                ln -sf "$tab.seqtk.ref" "$tab.ref"
                group_runs "seqtk comp" "$prep" "seqtk comp $qin >$qtab" "$tab"
            else
                ln -sf "$tab.qrix.ref" "$tab.ref" && ln -sf "$out.qrix.ref" "$out.ref"
                group_runs qrix "$prep" "$(q "$qrix") $qin $ids $qtab $qout" "$tab" "$out"
                ln -sf "$out.seqtk.ref" "$out.ref"
                group_runs "seqtk subseq" "$prep" "seqtk subseq $qin $ids >$qout" "$out"
            fi
        done
        rm -f "$out" "$tab" "$out".*ref "$tab".*ref
    done
}

# ---------------------------------------------------------------------------------------------
# A small TMPDIR: qrix decodes compressed input into a temporary file there.

tmpdir_scenario() {
    local mount_point=$DATA_DIR/tmpdir_mount.$$
    {
        echo
        echo "### TMPDIR on a 200 MB file system: compressed input, decoded into a temporary file there"
        echo
    } >>"$report"
    mkdir -p "$mount_point"
    if ! mount -t tmpfs -o size=200M tmpfs "$mount_point" 2>>"$log"; then
        rmdir "$mount_point"
        say "tmpdir: a 200 MB tmpfs cannot be mounted here (needs root): skipped"
        echo "Skipped: a 200 MB file system cannot be mounted here (tmpfs, as root)." >>"$report"
        return
    fi
    tmpdir_mount=$mount_point
    {
        echo "\"right\": a run that succeeds wrote what the same command writes on the plain linear file with the"
        echo "default TMPDIR; a run that fails exited with 2 and \`I/O ERROR. Could not read input.\`, left its"
        echo "outputs empty and nothing in TMPDIR. The small set (factor $(calc "$factor / 20")) decodes to less than 200 MB."
        echo
        echo "| set | input | task | status | message | s | TMPDIR used after | output |"
        echo "|---|---|---|---|---|---:|---:|---|"
    } >>"$report"
    local big small
    big=$(make_set prot "$factor" --no-wrapped) small=$(make_set prot "$(calc "$factor / 20")" --no-wrapped)
    make_compressed "$big"
    make_compressed "$small"
    local prefix
    for prefix in "$small" "$big"; do tmpdir_set "$prefix"; done
    umount "$mount_point" && rmdir "$mount_point"
    tmpdir_mount=""
}

tmpdir_set() {
    local prefix=$1 lin=$1.lin.fasta out=$OUT_DIR/tmpdir.fasta tab=$OUT_DIR/tmpdir.table.txt
    local qlin qids qout qtab name
    qlin=$(q "$lin") qids=$(q "$prefix.ids_small.txt") qout=$(q "$out") qtab=$(q "$tab")
    name=${prefix##*/}
    reference "$(q "$qrix") $qlin $qtab" "$tab"
    mv "$tab.ref" "$tab.table.ref"
    reference "$(q "$qrix") $qlin $qids $qtab $qout" "$tab" "$out"
    local format task
    for format in gz zst; do
        for task in table filter; do
            local command outputs
            if [[ $task == table ]]; then
                command="$(q "$qrix") $qlin.$format $qtab" outputs=("$tab")
                ln -sf "$tab.table.ref" "$tab.expected"
            else
                command="$(q "$qrix") $qlin.$format $qids $qtab $qout" outputs=("$tab" "$out")
                ln -sf "$tab.ref" "$tab.expected"
                ln -sf "$out.ref" "$out.expected"
            fi
            say "  tmpdir: $name.lin.fasta.$format, $task"
            rm -f "$out" "$tab"
            sampled "TMPDIR=$(q "$tmpdir_mount") $command"
            local message used verdict=right output
            message=$(grep -v '^This is ' "$work/stdout" | awk '{ printf "%s%s", (NR > 1 ? " / " : ""), $0 }')
            used=$(df -P "$tmpdir_mount" | awk 'NR == 2 { print $3 }')
            for output in "${outputs[@]}"; do
                if ((sampled_status == 0)); then
                    cmp -s "$output" "$output.expected" || verdict=wrong
                else
                    [[ -f $output && ! -s $output ]] || verdict=wrong
                fi
            done
            if ((sampled_status != 0)); then
                [[ $sampled_status == 2 && $message == *"I/O ERROR. Could not read input."* ]] || verdict=wrong
                ((used < 1024)) || verdict=wrong
            fi
            [[ $task == table ]] || task="filter $(info "$prefix" list_small) IDs"
            printf '| %s | .%s | %s | %s | %s | %.2f | %s KiB | %s |\n' "$name" "$format" "$task" \
                "$(status_text "$sampled_status")" "${message:-}" "$sampled_seconds" "$used" \
                "$verdict" >>"$report"
        done
    done
    rm -f "$out" "$tab" "$out".ref "$tab".ref "$tab".table.ref "$out".expected "$tab".expected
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
if [[ ,$scenarios, == *,memory,* ]]; then memory; fi
if [[ ,$scenarios, == *,limited,* ]]; then limited; fi
if [[ ,$scenarios, == *,repeats,* ]]; then repeats; fi
if [[ ,$scenarios, == *,tmpdir,* ]]; then tmpdir_scenario; fi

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
