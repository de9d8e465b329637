#!/usr/bin/env bash
# Runs the examples through the chain: parvel, then qrix in table mode and in filter mode,
# printing the ID list, what each program says and what it wrote. tiny.fasta is shown whole;
# example.fasta (400 generated protein records, some sharing an ID) by its first lines. The files
# written stay in OUT (default ./demo), so that they can be opened after the run.
# Usage: demo.sh PARVEL QRIX EXAMPLES [OUT]
set -euo pipefail
parvel=$1 qrix=$2 examples=$3 work=${4:-demo}
mkdir -p "$work"

# Rows longer than 100 characters are cut in the middle for the table files, so that the length
# column stays in sight, and at the end for the others.
fit() { # FILE
  case $1 in
  *.txt) awk -F '\t' 'length($0) <= 100 || NF == 1 { print substr($0, 1, 100); next }
           { print substr($0, 1, 96 - length($NF)) "...\t" $NF }' ;;
  *) cut -c1-100 ;;
  esac
}

show() { # PATH [LINES]
  local lines name
  lines=$(wc -l <"$1")
  name=$(basename "$1")
  echo "---- $name ($lines lines, $(wc -c <"$1") bytes)"
  if [ -n "${2:-}" ] && [ "$lines" -gt "$2" ]; then
    head -n "$2" "$1" | fit "$name"
    echo "..."
  else
    fit "$name" <"$1"
  fi
}

run() { # NAME [LINES]
  local name=$1 lines=${2:-}
  echo "==== $name.fasta"
  echo "\$ parvel $name.fasta $name.lin.fasta"
  "$parvel" "$examples/$name.fasta" "$work/$name.lin.fasta"
  show "$work/$name.lin.fasta" "$lines"
  echo
  echo "\$ qrix $name.lin.fasta $name.table.txt"
  "$qrix" "$work/$name.lin.fasta" "$work/$name.table.txt"
  show "$work/$name.table.txt" "$lines"
  echo
  show "$examples/$name.ids.txt" "$lines"
  echo "\$ qrix $name.lin.fasta $name.ids.txt $name.filt.table.txt $name.filt.fasta"
  "$qrix" "$work/$name.lin.fasta" "$examples/$name.ids.txt" "$work/$name.filt.table.txt" \
    "$work/$name.filt.fasta"
  show "$work/$name.filt.table.txt" "$lines"
  show "$work/$name.filt.fasta" "$lines"
  echo
}

run tiny
run example 8

echo "The files written are in $work."
