#!/bin/sh
# psx_core_run: a state saved at a frame and loaded into a new run ends with the same digests as the
# run that saved it; a damaged state file fails the run with a message.
set -eu
runner=$1
exe=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$runner" --exe "$exe" --max-cycles 9000000 --save-state "$dir/s.pst" --at-frame 5 --digest >"$dir/a.txt"
"$runner" --exe "$exe" --max-cycles 9000000 --load-state "$dir/s.pst" --digest >"$dir/b.txt" 2>/dev/null
grep -q '^digest: core=' "$dir/a.txt"
cmp "$dir/a.txt" "$dir/b.txt"
head -c 1000 "$dir/s.pst" >"$dir/bad.pst"
if "$runner" --exe "$exe" --max-cycles 9000000 --load-state "$dir/bad.pst" 2>"$dir/err.txt"; then
  echo "a damaged state was accepted"
  exit 1
fi
grep -q 'cannot load the savestate' "$dir/err.txt"
