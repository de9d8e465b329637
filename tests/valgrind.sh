#!/usr/bin/env bash
# Runs the test suite with every run of qrix and parvel under valgrind's memcheck: an invalid
# read or write, a use of uninitialised memory or a definite leak makes that run exit with
# status 99, which fails its test, and the full report is kept in a log folder.
#
# The programs free nothing before they exit: views, index arrays and stream buffers are held
# to the end by design. Such a block shows as still reachable, or as possibly lost when only
# pointers into it are left (the index's entries into an input read whole from a pipe), and
# neither counts as an error here.
#
#   tests/valgrind.sh [build-folder] [ctest arguments...]
#
# The build folder (default build/valgrind) is configured and built here. The programs are
# swapped for wrappers only while ctest runs. Left out: the tests that limit the address
# space or run in a memory group (valgrind needs far more), the install and package tests
# (they would install the wrappers), the fault sweep (it traces the programs and counts their
# calls, which a wrapper changes) and the large tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/valgrind}
shift || true

command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFT_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

logs=$(mktemp -d "${TMPDIR:-/tmp}/valgrind-logs-XXXXXX")
programs=("$build/record_tool/qrix" "$build/linearizer/parvel")

# Logs of clean runs are empty; what is left names each error with its stack. A folder
# left with nothing in it goes too.
prune_logs() {
  [ -d "$logs" ] || return 0
  find "$logs" -type f -empty -delete
  rmdir "$logs" 2>/dev/null || true
}

restore() {
  for p in "${programs[@]}"; do
    if [ -f "$p.real" ]; then mv -f "$p.real" "$p"; fi
  done
  prune_logs
}
trap restore EXIT

for p in "${programs[@]}"; do
  mv "$p" "$p.real"
  cat >"$p" <<EOF
#!/bin/sh
# valgrind keeps files of its own in TMPDIR, and its log would take a closed standard
# descriptor's number: a run given a TMPDIR that cannot hold them, or a closed descriptor (the
# tests of those), runs unchecked.
if [ -n "\${TMPDIR:-}" ] && ! [ -d "\$TMPDIR" -a -w "\$TMPDIR" ]; then exec "\$0.real" "\$@"; fi
for fd in 0 1 2; do [ -e /proc/self/fd/\$fd ] || exec "\$0.real" "\$@"; done
exec valgrind -q --error-exitcode=99 --leak-check=full --track-origins=yes \\
  --errors-for-leak-kinds=definite --show-leak-kinds=definite \\
  --log-file="$logs/\$(basename "\$0").%p.log" "\$0.real" "\$@"
EOF
  chmod +x "$p"
done

status=0
(cd "$build" && ctest -j "$(nproc)" --timeout 1800 --output-on-failure \
  -LE 'demo|large|install|sweep' -E 'OutOfMemoryIsReported|WindowMemory|SequenceLinesTakeNoMemory|LargerThanTheAddressSpaceLimit|FilterAddressSpace|FilterMemoryGroup|LongRecord|^Large\.' "$@") || status=$?

prune_logs
if [ -d "$logs" ]; then
  echo "valgrind: $(find "$logs" -type f | wc -l) run(s) reported errors; logs in $logs"
  status=1
else
  echo "valgrind: no run reported errors"
fi
exit "$status"
