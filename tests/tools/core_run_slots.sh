#!/bin/sh
# psx_core_run's savestate slots: a run that saves slot 3 after frame 100 and goes on to frame 200,
# a fresh run that loads slot 3 and goes on for 100 frames, and a run that never saved all end with
# the same digests; a save cut short by the file size limit keeps the old slot, which still loads;
# a damaged slot is refused and the run goes on from its start.
# A failed save fails the run.
set -eu
runner=$1
exe=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
st="$dir/states"

"$runner" --exe "$exe" --state-dir "$dir/plain" --frames 200 --digest >"$dir/c.txt" 2>"$dir/c.err"
"$runner" --exe "$exe" --state-dir "$st" --save-slot 3 --at-frame 100 --frames 200 --digest >"$dir/a.txt" 2>"$dir/a.err"
grep -q 'savestate: SAVED slot 3 @ pc=0x' "$dir/a.err"
if grep -q 'resume_pc was 0' "$dir/a.err"; then
  echo "the save fell back to the context's pc"
  exit 1
fi
slot=$(ls "$st"/openbios/state_*_slot03.pst)
test -s "$st/openbios/$(basename "$slot" .pst).thumb"
test -f "$st/.pst_bios_isolated"
"$runner" --exe "$exe" --state-dir "$st" --load-slot 3 --frames 100 --digest >"$dir/b.txt" 2>"$dir/b.err"
grep -q 'savestate: LOADED slot 3 -> resuming pc=0x' "$dir/b.err"
grep -q '^digest: core=' "$dir/a.txt"
cmp "$dir/a.txt" "$dir/c.txt"
cmp "$dir/a.txt" "$dir/b.txt"

# A save hit by the file size limit (writes past it fail with EFBIG) keeps the old slot.
cp "$slot" "$dir/old.pst"
if (
  trap '' XFSZ
  ulimit -f 8
  "$runner" --exe "$exe" --state-dir "$st" --save-slot 3 --at-frame 50 --frames 60 >/dev/null 2>"$dir/short.err"
); then
  echo "a failed save ended the run as a success"
  exit 1
fi
grep -q 'savestate: SAVE FAILED slot 3' "$dir/short.err"
grep -q 'the save into the slot failed' "$dir/short.err"
cmp "$slot" "$dir/old.pst"
if ls -a "$st/openbios" | grep -v '^\.\.\?$' | grep -qv '^state_'; then
  echo "a temporary file was left behind:"
  ls -a "$st/openbios"
  exit 1
fi
"$runner" --exe "$exe" --state-dir "$st" --load-slot 3 --frames 100 --digest >"$dir/b2.txt" 2>/dev/null
cmp "$dir/a.txt" "$dir/b2.txt"

# A truncated slot is refused with the machine unchanged: the run goes on as a never-saved one.
head -c 1000 "$dir/old.pst" >"$slot"
if "$runner" --exe "$exe" --state-dir "$st" --load-slot 3 --frames 200 --digest >"$dir/d.txt" 2>"$dir/d.err"; then
  echo "a truncated slot was loaded"
  exit 1
fi
grep -q "savestate: LOAD FAILED slot 3 $slot" "$dir/d.err"
grep -q 'cannot load slot 3' "$dir/d.err"
cmp "$dir/c.txt" "$dir/d.txt"
