#!/usr/bin/env bash
# The Common Workflow Language descriptions of cwl/, run on small files by one runner:
#   cwltool: every description validated; parvel.cwl, qrix.cwl in table and in filter mode and
#            the workflow run; the workflow over a folder with a truncated input must fail and
#            show parvel's message;
#   toil:    the workflow run by toil-cwl-runner on its single-machine batch system.
# Every output folder must hold the files that single runs of parvel and qrix give, byte for
# byte, and nothing else. A runner that is not installed skips the test (status 77).
# Usage: cwl_test.sh cwltool|toil PARVEL QRIX CWL_FOLDER
set -uo pipefail
mode=$1 parvel=$2 qrix=$3 cwl=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
names=(alpha beta s.2)

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

skip_without() { # command package
  command -v "$1" >/dev/null && return
  echo "SKIP: $1 is not installed (Debian: apt-get install $2)"
  exit 77
}

# Wrapped records, some named by the ID list: three gzip files, one plain file with another
# extension, and a hidden file and a subfolder that the workflow leaves out.
make_inputs() { # folder
  local dir=$1 i name
  mkdir -p "$dir/in/sub"
  for i in "${!names[@]}"; do
    name=${names[$i]}
    printf '>%s_1\tfirst of %s\nMKTAYIAKQR\nQISFVKSH\n>%s_2\nACGT\nAC\n>shared\tin %s\nM%0*d\n' \
      "$name" "$name" "$name" "$name" "$((i + 1))" 0 | gzip -9 >"$dir/in/$name.fa.gz"
  done
  printf '>delta_1\nMK\nTA\n>shared\nGG\n' >"$dir/in/delta.fasta"
  printf '>hidden\nAC\n' >"$dir/in/.hidden.fa"
  printf '>nested\nAC\n' >"$dir/in/sub/nested.fa"
  printf '%s\n' shared beta_2 alpha_1 missing s.2_1 delta_1 >"$dir/ids.txt"
}

# What the workflow must give for each input file, from single runs: NAME.lin.fa,
# NAME.picked.txt, NAME.picked.fa and qrix's messages in NAME.log.
expected_outputs() { # folder
  local dir=$1 name input
  mkdir -p "$dir/want/all"
  for input in "$dir"/in/*.fa.gz "$dir/in/delta.fasta"; do
    name=$(basename "$input")
    name=${name%.gz}
    name=${name%.*}
    "$parvel" "$input" "$dir/want/all/$name.lin.fa" || fail "parvel $name: $?"
    (cd "$dir/want/all" && "$qrix" "$name.lin.fa" ../../ids.txt "$name.picked.txt" \
      "$name.picked.fa" >"$name.log") || fail "qrix $name: $?"
  done
}

# The same files and nothing else, byte for byte.
same_files() { # what want got
  local what=$1 want=$2 got=$3 file
  [ -d "$got" ] || {
    fail "$what: no output folder"
    return
  }
  diff <(cd "$want" && ls -A) <(cd "$got" && ls -A) >"$work/listing.diff" || {
    fail "$what: the output folder holds other files than these"
    cat "$work/listing.diff"
  }
  for file in $(cd "$want" && ls -A); do
    cmp -s "$want/$file" "$got/$file" || fail "$what: $file differs from a single run's"
  done
}

run_cwltool() { # name description [inputs...]; its output folder is got/NAME
  local name=$1
  shift
  cwltool --quiet --tmpdir-prefix "$work/tmp/" --tmp-outdir-prefix "$work/tmp/" \
    --outdir "$work/got/$name" "$@" >"$work/$name.json" 2>"$work/$name.err"
}

run_toil() { # name description [inputs...]
  local name=$1
  shift
  mkdir -p "$work/toil"
  toil-cwl-runner --batchSystem single_machine --jobStore "$work/jobstore" \
    --workDir "$work/toil" --logLevel ERROR --outdir "$work/got/$name" "$@" \
    >"$work/$name.json" 2>"$work/$name.err"
}

# Runs a description; a failure shows what the runner said.
expect_success() { # runner name description [inputs...]
  local runner=$1 name=$2 status
  shift
  "$runner" "$@"
  status=$?
  [ "$status" = 0 ] && return
  fail "$name: $runner ended with status $status"
  cat "$work/$name.err"
}

test_validate() {
  local description
  for description in parvel qrix many_files; do
    cwltool --validate "$cwl/$description.cwl" >"$work/validate.out" 2>&1 || {
      fail "cwltool --validate $description.cwl"
      cat "$work/validate.out"
    }
    ! grep -q WARNING "$work/validate.out" || fail "$description.cwl: validated with warnings"
  done
}

# Each tool alone: the outputs named by the inputs, qrix's messages in its log.
test_tools() {
  local want=$work/want
  mkdir -p "$want/parvel" "$want/table" "$want/filter"
  cp "$want/all/alpha.lin.fa" "$want/parvel/"
  "$qrix" "$want/all/alpha.lin.fa" "$want/table/rows.txt" >"$want/table/qrix.log"
  cp "$want/all"/alpha.picked.{txt,fa} "$want/all/alpha.log" "$want/filter/"
  expect_success run_cwltool parvel "$cwl/parvel.cwl" --in "$work/in/alpha.fa.gz" \
    --out alpha.lin.fa
  same_files parvel.cwl "$want/parvel" "$work/got/parvel"
  expect_success run_cwltool table "$cwl/qrix.cwl" --in "$want/all/alpha.lin.fa" --table rows.txt
  same_files "qrix.cwl, table mode" "$want/table" "$work/got/table"
  expect_success run_cwltool filter "$cwl/qrix.cwl" --in "$want/all/alpha.lin.fa" \
    --list "$work/ids.txt" --table alpha.picked.txt --filtered alpha.picked.fa --log alpha.log
  same_files "qrix.cwl, filter mode" "$want/filter" "$work/got/filter"
}

# A truncated input fails its parvel job, and with it the workflow; parvel's message, which
# it prints on standard output, reaches the runner's log.
test_truncated_input() {
  local status
  cp -r "$work/in" "$work/cut"
  printf '>x\nACGT\n' | gzip | head -c 15 >"$work/cut/cut.fa.gz"
  run_cwltool cut "$cwl/many_files.cwl" --in "$work/cut" --ids "$work/ids.txt"
  status=$?
  [ "$status" != 0 ] || fail "the workflow over a truncated input: status 0"
  grep -qF 'I/O ERROR. Could not read input.' "$work/cut.err" ||
    fail "the workflow over a truncated input: no word of parvel's message"
}

case $mode in
cwltool) skip_without cwltool cwltool ;;
toil) skip_without toil-cwl-runner toil ;;
*)
  echo "usage: $0 cwltool|toil PARVEL QRIX CWL_FOLDER"
  exit 2
  ;;
esac
# The workflow lists the folder in JavaScript, which both runners evaluate with Node.js.
skip_without node nodejs

# The descriptions call the programs by name, from the PATH that both runners hand on. Each
# name runs the built program by its own path, which a wrapper in its place (tests/valgrind.sh)
# relies on.
mkdir "$work/bin"
for program in "$parvel" "$qrix"; do
  printf '#!/usr/bin/env bash\nexec %q "$@"\n' "$program" >"$work/bin/$(basename "$program")"
  chmod +x "$work/bin/$(basename "$program")"
done
PATH=$work/bin:$PATH

make_inputs "$work"
expected_outputs "$work"
case $mode in
cwltool)
  test_validate
  test_tools
  expect_success run_cwltool all "$cwl/many_files.cwl" --in "$work/in" --ids "$work/ids.txt"
  same_files "many_files.cwl under cwltool" "$work/want/all" "$work/got/all"
  test_truncated_input
  ;;
toil)
  expect_success run_toil all "$cwl/many_files.cwl" --in "$work/in" --ids "$work/ids.txt"
  same_files "many_files.cwl under Toil" "$work/want/all" "$work/got/all"
  ;;
esac
if [ "$failures" = 0 ]; then
  echo "$mode: all checks passed"
  exit 0
fi
echo "$mode: $failures checks failed"
exit 1
