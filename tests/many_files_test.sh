#!/usr/bin/env bash
# The README's "Many files" recipes, run as they are written there on three small gzip files:
# every output must be byte for byte what single runs of parvel and qrix give, and a failing
# run (a truncated input, a missing ID list) must make the recipe's status non-zero.
#   parallel, xargs: the README's code block marked <!-- recipe: NAME -->.
#   snakemake:       examples/Snakefile, planned with -n, then run.
#   slurm:           examples/Snakefile through the profile examples/slurm, with an srun that
#                    runs each job here and notes the resources it was asked for.
# Usage: many_files_test.sh parallel|xargs|snakemake|slurm PARVEL QRIX README SNAKEFILE
set -uo pipefail
mode=$1 parvel=$2 qrix=$3 readme=$4 snakefile=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
names=(alpha beta s.2)

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The recipes need their tool; a missing one fails the test, so that it never passes unrun.
need() {
  command -v "$1" >/dev/null && return
  echo "FAIL: $1 is not installed (Debian: apt-get install $1)"
  exit 1
}

# The fenced block after the marker line, without its fences.
readme_recipe() { # name
  awk -v marker="<!-- recipe: $1 -->" '
    $0 == marker {found = 1; next}
    found == 1 && /^```/ {found = 2; next}
    found == 2 && /^```/ {exit}
    found == 2 {print}' "$readme"
}

# Wrapped records, some named by the ID list, gzip-compressed with the gzip tool. "s.2" has a
# dot in its name, which only the last two extensions may lose.
make_inputs() { # folder
  local dir=$1 i name
  mkdir -p "$dir/in"
  for i in "${!names[@]}"; do
    name=${names[$i]}
    printf '>%s_1\tfirst of %s\nMKTAYIAKQR\nQISFVKSH\n>%s_2\nACGT\nAC\n>shared\tin %s\nM%0*d\n' \
      "$name" "$name" "$name" "$name" "$((i + 1))" 0 | gzip -9 >"$dir/in/$name.fa.gz"
  done
  printf '%s\n' shared beta_2 alpha_1 missing s.2_1 >"$dir/ids.txt"
}

# What one file gives when run by hand, in the recipes' file names.
expected_outputs() { # folder
  local dir=$1 name
  mkdir -p "$dir/expected"
  for name in "${names[@]}"; do
    "$parvel" "$dir/in/$name.fa.gz" "$dir/expected/$name.lin.fa" || fail "parvel $name: $?"
    (cd "$dir" && "$qrix" "expected/$name.lin.fa" ids.txt "expected/$name.picked.txt" \
      "expected/$name.picked.fa" >"expected/$name.log") || fail "qrix $name: $?"
  done
}

run_recipe() { # folder; prints the recipe's output, returns its status
  local dir=$1
  case $mode in
  parallel | xargs) (cd "$dir" && bash -c "$recipe") ;;
  snakemake)
    (cd "$dir" && snakemake -s "$snakefile" --cores 2 --keep-going --quiet \
      --config in=in ids=ids.txt out=out)
    ;;
  slurm)
    # Snakemake looks at its cluster jobs every 10 s, and every second where CI=true.
    (cd "$dir" && CI=true snakemake -s "$snakefile" --profile "$(dirname "$snakefile")/slurm" \
      --quiet --config in=in ids=ids.txt out=out)
    ;;
  esac
}

check_outputs() { # folder
  local dir=$1 name file
  for name in "${names[@]}"; do
    for file in "$name.lin.fa" "$name.picked.fa" "$name.picked.txt" "$name.log"; do
      cmp -s "$dir/expected/$file" "$dir/out/$file" ||
        fail "$mode: out/$file differs from a single run's"
    done
  done
}

# All three files, and nothing but them: the same outputs as single runs, status 0.
test_success() {
  local dir=$work/ok status
  make_inputs "$dir"
  expected_outputs "$dir"
  run_recipe "$dir" >"$work/ok.out" 2>&1
  status=$?
  [ "$status" = 0 ] || {
    fail "$mode on three good files: status $status"
    cat "$work/ok.out"
  }
  check_outputs "$dir"
  (cd "$dir/expected" && ls) >"$work/expected.list"
  (cd "$dir/out" && ls) >"$work/actual.list"
  diff -u "$work/expected.list" "$work/actual.list" || fail "$mode wrote other files than these"
}

# A fourth input that is cut short fails its parvel run; the recipe says so, and the three
# good files still get their outputs.
test_truncated_input() {
  local dir=$work/cut status
  make_inputs "$dir"
  expected_outputs "$dir"
  printf '>x\nACGT\n' | gzip | head -c 15 >"$dir/in/cut.fa.gz"
  run_recipe "$dir" >"$work/cut.out" 2>&1
  status=$?
  local want=1
  [ "$mode" = xargs ] && want=123
  [ "$status" = "$want" ] ||
    fail "$mode with a truncated input: status $status, not $want"
  check_outputs "$dir"
}

# Without the ID list every qrix run fails (or, for Snakemake, there is no plan).
test_missing_list() {
  local dir=$work/nolist status
  make_inputs "$dir"
  rm "$dir/ids.txt"
  run_recipe "$dir" >"$work/nolist.out" 2>&1
  status=$?
  [ "$status" != 0 ] || fail "$mode without the ID list: status 0"
}

# The dry run plans one linearize and one pick job per input, and writes nothing.
test_plan() {
  local dir=$work/plan status
  make_inputs "$dir"
  (cd "$dir" && snakemake -s "$snakefile" -n --config in=in ids=ids.txt out=out) \
    >"$work/plan.out" 2>&1
  status=$?
  [ "$status" = 0 ] || fail "snakemake -n: status $status"
  for rule in linearize pick; do
    grep -Eq "^$rule +3( |$)" "$work/plan.out" || fail "snakemake -n plans no 3 $rule jobs"
  done
  [ ! -e "$dir/out" ] || fail "snakemake -n wrote outputs"
  [ "$failures" = 0 ] || cat "$work/plan.out"
}

# In place of Slurm's srun: notes its options and runs the job script, its last argument.
fake_srun() {
  printf '#!/usr/bin/env bash\nprintf "%%s\\n" "$*" >>%q\nexec bash "${@: -1}"\n' \
    "$work/srun.log" >"$work/bin/srun"
  chmod +x "$work/bin/srun"
}

# Each job asked for one core and the memory of its rule: 80 MiB for parvel, and for qrix
# 23 MiB and 81 bytes per list line, a quarter more, in megabytes.
test_profile_resources() {
  local lines mb name
  lines=$(($(wc -l <"$work/ok/ids.txt") + 1))
  mb=$((((23 * 1048576 + 81 * lines) * 5 / 4 + 999999) / 1000000))
  for name in "${names[@]}"; do
    grep -qE -- "^--job-name=smk-linearize-$name --cpus-per-task=1 --mem=84M " "$work/srun.log" ||
      fail "slurm: linearize $name was not sent with --mem=84M"
    grep -qE -- "^--job-name=smk-pick-$name --cpus-per-task=1 --mem=${mb}M " "$work/srun.log" ||
      fail "slurm: pick $name was not sent with --mem=${mb}M"
  done
  [ "$failures" = 0 ] || cat "$work/srun.log"
}

case $mode in
parallel | xargs)
  need "$mode"
  recipe=$(readme_recipe "$mode")
  [ -n "$recipe" ] || {
    echo "FAIL: the README has no block marked <!-- recipe: $mode -->"
    exit 1
  }
  ;;
snakemake)
  need snakemake
  test_plan
  ;;
slurm) need snakemake ;;
*)
  echo "usage: $0 parallel|xargs|snakemake|slurm PARVEL QRIX README SNAKEFILE"
  exit 2
  ;;
esac

# The recipes call the programs by name, as a user who installed them does. Each name runs the
# built program by its own path, which a wrapper in its place (tests/valgrind.sh) relies on.
mkdir "$work/bin"
for program in "$parvel" "$qrix"; do
  printf '#!/usr/bin/env bash\nexec %q "$@"\n' "$program" >"$work/bin/$(basename "$program")"
  chmod +x "$work/bin/$(basename "$program")"
done
PATH=$work/bin:$PATH
[ "$mode" = slurm ] && fake_srun

test_success
[ "$mode" = slurm ] && test_profile_resources
test_truncated_input
test_missing_list
if [ "$failures" = 0 ]; then
  echo "$mode: all checks passed"
  exit 0
fi
echo "$mode: $failures checks failed"
exit 1
