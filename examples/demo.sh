#!/usr/bin/env bash
# Runs the examples through the chain: parvel, then qrix in table mode and in filter mode,
# printing what each program says and what it wrote. tiny.fasta is shown whole; example.fasta
# (400 generated protein records, some sharing an ID) is shown by its first lines.
set -euo pipefail
parvel=$1 qrix=$2 examples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

show() { # FILE [LINES]
  local lines
  lines=$(wc -l <"$work/$1")
  echo "---- $1 ($lines lines, $(wc -c <"$work/$1") bytes)"
  if [ -n "${2:-}" ] && [ "$lines" -gt "$2" ]; then
    head -n "$2" "$work/$1" | cut -c1-100
    echo "..."
  else
    cat "$work/$1"
  fi
}

run() { # NAME [LINES]
  local name=$1 lines=${2:-}
  echo "==== $name.fasta"
  echo "\$ parvel $name.fasta $name.lin.fasta"
  "$parvel" "$examples/$name.fasta" "$work/$name.lin.fasta"
  show "$name.lin.fasta" "$lines"
  echo
  echo "\$ qrix $name.lin.fasta $name.table.txt"
  "$qrix" "$work/$name.lin.fasta" "$work/$name.table.txt"
  show "$name.table.txt" "$lines"
  echo
  echo "\$ qrix $name.lin.fasta $name.ids.txt $name.filt.table.txt $name.filt.fasta"
  "$qrix" "$work/$name.lin.fasta" "$examples/$name.ids.txt" "$work/$name.filt.table.txt" \
    "$work/$name.filt.fasta"
  show "$name.filt.table.txt" "$lines"
  show "$name.filt.fasta" "$lines"
  echo
}

run tiny
run example 8
