#!/usr/bin/env bash
# Runs votefix on a scratch copy of the example data and shows what it changed.
# Usage: demo.sh VOTEFIX EXAMPLES_DIR SCRATCH_DIR
set -eu
votefix=$1 examples=$2 scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch"
cp "$examples/BOOTH.QZ" "$examples/USER.QZ" "$scratch/"
cd "$scratch"
echo "== votefix in $scratch"
status=0
"$votefix" || status=$?
echo
echo "== exit status $status"
echo "== tallies changed in BOOTH.QZ (before < > after):"
diff <(tr -d '\r' < "$examples/BOOTH.QZ") <(tr -d '\r' < BOOTH.QZ) || true
echo "== bytes changed in USER.QZ: $(cmp -l "$examples/USER.QZ" USER.QZ | wc -l)"
exit "$status"
