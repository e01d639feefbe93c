#!/usr/bin/env bash
# Installs a built tree into a scratch DESTDIR with cmake --install and checks
# that the three programs land in bin, the pages, compressed, in man1 and the
# reference documents, the licence and the example data in the documentation
# directory; what only the Debian package holds stays out.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR
set -euo pipefail
build=$1 source=$2 scratch=$3
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$scratch"
DESTDIR="$scratch" cmake --install "$build" --prefix /usr/local >"$scratch.log" 2>&1 ||
  { cat "$scratch.log"; fail "cmake --install failed"; }
installed=$(cd "$scratch" && find . -type f | sort)
expected=$(printf '%s\n' ./usr/local/bin/userconv ./usr/local/bin/votefix ./usr/local/bin/qzcheck \
  ./usr/local/share/man/man1/userconv.1.gz ./usr/local/share/man/man1/votefix.1.gz \
  ./usr/local/share/man/man1/qzcheck.1.gz \
  ./usr/local/share/doc/qzutils/README.md ./usr/local/share/doc/qzutils/design.md \
  ./usr/local/share/doc/qzutils/file-formats.md ./usr/local/share/doc/qzutils/copyright \
  ./usr/local/share/doc/qzutils/examples/BOOTH.QZ ./usr/local/share/doc/qzutils/examples/USER.QZ \
  ./usr/local/share/doc/qzutils/examples/demo.sh \
  ./usr/local/share/doc/qzutils/examples/release-1.3/BOOTH.QZ \
  ./usr/local/share/doc/qzutils/examples/release-1.3/USER.QZ | sort)
[ "$installed" = "$expected" ] || fail "installed files:"$'\n'"$installed"
for program in votefix userconv qzcheck; do
  [ -x "$scratch/usr/local/bin/$program" ] || fail "$program is not executable"
  cmp <(gzip -dc "$scratch/usr/local/share/man/man1/$program.1.gz") "$source/docs/man/$program.1" ||
    fail "the installed $program.1 differs from docs/man/$program.1"
done
for example in BOOTH.QZ USER.QZ release-1.3/BOOTH.QZ release-1.3/USER.QZ; do
  cmp "$scratch/usr/local/share/doc/qzutils/examples/$example" "$source/examples/$example" ||
    fail "the installed example $example differs from examples/$example"
done
echo "cmake --install puts both programs in bin, both pages in man1 and the examples in the doc directory"
