#!/usr/bin/env bash
# Runs the example through the chain: parvel, then qrix in table mode and in filter mode.
set -euo pipefail
parvel=$1 qrix=$2 examples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
show() { echo "---- $1"; cat "$work/$1"; }

echo "\$ parvel example.fasta example.lin.fasta"
"$parvel" "$examples/example.fasta" "$work/example.lin.fasta"
show example.lin.fasta

echo; echo "\$ qrix example.lin.fasta table.txt"
"$qrix" "$work/example.lin.fasta" "$work/table.txt"
show table.txt

echo; echo "\$ qrix example.lin.fasta example.ids.txt filt.table.txt filt.fasta"
"$qrix" "$work/example.lin.fasta" "$examples/example.ids.txt" "$work/filt.table.txt" "$work/filt.fasta"
show filt.table.txt
show filt.fasta
