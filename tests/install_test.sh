#!/usr/bin/env bash
# What a user gets from the build, checked from the outside.
#   install: `cmake --install` into a temporary prefix puts exactly the two programs, their
#            manual pages (compressed with gzip -9n), the copyright file and the Debian
#            changelog there; the programs run, and man, groff and mandoc read both pages
#            without a warning.
#   package: `cpack -G DEB` makes one package holding the same files under /usr, with its name,
#            version, maintainer and dependencies in the control file, that lintian accepts.
# Usage: install_test.sh install|package CMAKE SOURCE_DIR BUILD_DIR VERSION DEBIAN_VERSION
set -uo pipefail
mode=$1 cmake=$2 source=$3 build=$4 version=$5 debian_version=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A checker that is missing skips the test on a developer's machine (ctest's status 77) but
# fails it in CI, which must install it.
need() {
  local tool
  for tool; do
    command -v "$tool" >/dev/null && continue
    if [ "${CI:-}" = true ]; then
      echo "FAIL: $tool is not installed"
      exit 1
    fi
    echo "SKIP: $tool is not installed"
    exit 77
  done
}

expected_files() {
  printf '%s\n' "$1/bin/parvel" "$1/bin/qrix" "$1/share/man/man1/parvel.1.gz" \
    "$1/share/man/man1/qrix.1.gz" "$1/share/doc/fasta-tools/copyright" \
    "$1/share/doc/fasta-tools/changelog.Debian.gz" | sort
}

# The same bytes as `gzip -9n` of the source gives: best compression, no name or time stamp.
check_gzip9n() { # installed file, source file
  if ! gzip -9n -c "$2" | cmp -s - "$1"; then
    fail "$(basename "$1") is not gzip -9n of $(basename "$2")"
  fi
}

# The copyright file's licence paragraph, unindented, is the text of LICENSE below its
# copyright line, and its Copyright field names the same holder.
check_copyright() { # installed copyright file
  local copyright=$1 holder
  holder=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
  grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
    "$copyright" || fail "copyright: not in the machine-readable format"
  grep -qx "Copyright: $holder" "$copyright" || fail "copyright: does not name '$holder'"
  awk '/^License: Expat$/ {n++; next} n == 2' "$copyright" | sed 's/^ //; s/^\.$//' \
    >"$work/licence.copyright"
  sed '1,/^Copyright (c) /d' "$source/LICENSE" | sed '1{/^$/d}' >"$work/licence.source"
  diff -u "$work/licence.source" "$work/licence.copyright" >"$work/licence.diff" || {
    fail "copyright: the Expat paragraph differs from LICENSE:"
    cat "$work/licence.diff"
  }
}

check_docs() { # installed doc folder
  [ -f "$1/copyright" ] && check_copyright "$1/copyright"
  [ -f "$1/changelog.Debian.gz" ] &&
    check_gzip9n "$1/changelog.Debian.gz" "$source/cmake/debian/changelog"
}

check_file_list() { # what, file of actual paths, file of expected paths
  local what=$1 actual=$2 expected=$3
  if ! diff -u "$expected" "$actual" >"$work/list.diff"; then
    fail "$what holds other files than expected:"
    cat "$work/list.diff"
  fi
}

# The programs start and are the version being packaged.
check_programs() {
  local bin=$1 out
  out=$("$bin/qrix" 2>&1)
  local status=$?
  [ "$status" = 1 ] || fail "installed qrix without arguments: status $status, not 1"
  [ "$(head -n 1 <<<"$out")" = "This is Quenrix (qrix) v$version" ] ||
    fail "installed qrix's banner is not of version $version: $out"
  out=$(printf '>a\nAC\nGT\n' | "$bin/parvel" /dev/stdin /dev/stdout 2>&1 | od -An -c | tr -s ' ')
  [ "$out" = " > a \n A C G T \n" ] || fail "installed parvel did not linearize: $out"
}

check_no_output() { # what, file
  if [ -s "$2" ]; then
    fail "$1:"
    cat "$2"
  fi
}

check_page() { # installed page, compressed
  local name
  name=$(basename "$1" .1.gz)
  check_gzip9n "$1" "$source/man/$name.1"
  local page=$work/$name.1
  gzip -dc "$1" >"$page" || fail "$name.1.gz does not decompress"
  for section in NAME SYNOPSIS DESCRIPTION FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -Eq "^\.SH \"?$section\"?$" "$page" || fail "$name.1 has no section $section"
  done
  grep -Eq "^\.TH ${name^^} 1 [0-9-]+ \"$name $version\"" "$page" ||
    fail "$name.1's title line does not name version $version"

  LC_ALL=C MANWIDTH=80 man --warnings=all -l -P cat "$1" >"$work/page.txt" 2>"$work/err" ||
    fail "man -l $name.1 failed"
  check_no_output "man -l $name.1 warns" "$work/err"
  grep -q "^NAME" "$work/page.txt" || fail "man -l $name.1 rendered no NAME section"

  groff -ww -z -man "$page" 2>"$work/err" || fail "groff failed on $name.1"
  check_no_output "groff -ww warns on $name.1" "$work/err"

  mandoc -T lint -W warning "$page" >"$work/err" 2>&1 || fail "mandoc -T lint failed on $name.1"
  check_no_output "mandoc -T lint warns on $name.1" "$work/err"

  # whatis and apropos find the page only when its NAME line parses.
  lexgrog "$page" >"$work/whatis" 2>&1 || fail "lexgrog cannot parse the NAME of $name.1"
  grep -q "\"$name - " "$work/whatis" || fail "$name.1's NAME line is not '$name \\- ...'"
}

test_install() {
  need man groff mandoc lexgrog
  local prefix=$work/prefix
  "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
    cat "$work/install.log"
    fail "cmake --install failed"
    return
  }
  expected_files "$prefix" >"$work/expected"
  find "$prefix" \( -type f -o -type l \) | sort >"$work/actual"
  check_file_list "the install prefix" "$work/actual" "$work/expected"
  for program in qrix parvel; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
  done
  check_programs "$prefix/bin"
  for page in "$prefix/share/man/man1/qrix.1.gz" "$prefix/share/man/man1/parvel.1.gz"; do
    [ -f "$page" ] && check_page "$page"
  done
  check_docs "$prefix/share/doc/fasta-tools"
}

test_package() {
  need dpkg-deb dpkg-parsechangelog lintian
  local cpack
  cpack=$(dirname "$cmake")/cpack
  "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    fail "cpack -G DEB failed"
    return
  }
  local debs=("$work"/out/*.deb)
  if [ "${#debs[@]}" != 1 ] || [ ! -f "${debs[0]}" ]; then
    fail "cpack made ${#debs[@]} packages, not 1: ${debs[*]}"
    return
  fi
  local deb=${debs[0]}
  case $(basename "$deb") in
  "fasta-tools_${debian_version}_"*.deb) ;;
  *) fail "package file name $(basename "$deb")" ;;
  esac

  dpkg-deb -c "$deb" | awk '$1 ~ /^-/ {print $NF}' | sort >"$work/actual"
  expected_files ./usr >"$work/expected"
  check_file_list "the package" "$work/actual" "$work/expected"

  [ "$(dpkg-deb -f "$deb" Package)" = fasta-tools ] || fail "control: Package"
  [ "$(dpkg-deb -f "$deb" Version)" = "$debian_version" ] || fail "control: Version"
  [ "$(dpkg-deb -f "$deb" Maintainer)" = "$(cache_value FT_PACKAGE_MAINTAINER)" ] ||
    fail "control: Maintainer '$(dpkg-deb -f "$deb" Maintainer)' is not FT_PACKAGE_MAINTAINER"
  dpkg-deb -f "$deb" Depends | grep -q 'libc6' ||
    fail "control: Depends does not name libc6: $(dpkg-deb -f "$deb" Depends)"

  dpkg-deb -x "$deb" "$work/root"
  check_programs "$work/root/usr/bin"
  local docs=$work/root/usr/share/doc/fasta-tools
  check_docs "$docs"
  gzip -dc "$docs/changelog.Debian.gz" >"$work/changelog"
  [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$debian_version" ] ||
    fail "changelog.Debian.gz: the top entry is not of version $debian_version"
  check_lintian "$deb"
}

cache_value() { # name
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}

# lintian must find no error and no warning. Informational tags are not failures; those it
# reports today are hardening-no-bindnow and hardening-no-fortify-functions (the build does
# not add Debian's hardening flags) and binary-has-unneeded-section .comment (CPack's strip
# keeps the compiler's version note).
check_lintian() { # package
  # initial-upload-closes-no-bugs: a first upload to Debian closes its ITP bug; this package
  # is built from the source tree and is not uploaded, so there is no bug to close.
  local suppressed=initial-upload-closes-no-bugs
  # lintian leaves its temporary files behind: they go to the test's own folder, removed
  # with it.
  mkdir -p "$work/tmp"
  TMPDIR="$work/tmp" lintian --fail-on error,warning --suppress-tags "$suppressed" "$1" \
    >"$work/lintian" 2>&1 ||
    fail "lintian rejects the package:"
  grep -v '^running with root privileges' "$work/lintian" >"$work/lintian.tags"
  check_no_output "lintian reports" "$work/lintian.tags"
}

case $mode in
install) test_install ;;
package) test_package ;;
*)
  echo "usage: $0 install|package CMAKE BUILD_DIR VERSION"
  exit 2
  ;;
esac
if [ "$failures" = 0 ]; then
  echo "$mode: all checks passed"
  exit 0
fi
echo "$mode: $failures checks failed"
exit 1
