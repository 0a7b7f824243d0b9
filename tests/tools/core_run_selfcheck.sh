#!/bin/sh
# The determinism self-check on psx_core_run, one case per call (they run as separate tests so that
# they spread over cores):
#   clean  with the masher on port 0, every window over an endless fixture passes with no restore
#          drift and no cold mismatch, also replayed with the devices caught up at other cycles
#          (three windows; two under the sanitizers, which run slower);
#   fault  an injected fault shows as exactly one cold mismatch of RAM in the middle of the span;
#   split  a fault injected for the replay with other catch-ups fails the window there, naming the
#          counters' digest;
#   abort  a slot save asked for while a window records aborts that window.
set -eu
runner=$1
exe=$2
case=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

export PSX_RB_SELFCHECK=1 PSX_RB_SELFCHECK_INTERVAL=120 PSX_RB_SELFCHECK_SPAN=32 PSX_RB_SELFCHECK_MASH=1

case $case in
clean)
  windows=3 frames=1900
  if [ -n "${VELMORA_TEST_SANITIZED:-}" ]; then
    windows=2 frames=1600
  fi
  "$runner" --exe "$exe" --frames $frames 2>"$dir/run.err" >/dev/null
  grep -q 'velmora: selfcheck enabled interval=120 span=32 fault=0 prime=1 mash=1 rate=75 seed=12648430' "$dir/run.err"
  pass=$(grep -c 'velmora: selfcheck win#[0-9]* PASS warm-resim(#2vs#3) 32/32; split-resim(#2vs#4) 32/32 ([1-9][0-9]* more catch-ups); cold(#1vs#2) mismatched=0/32; restore-drift 0/32 (pass=[0-9]* fail=0) mash_edges=[1-9]' "$dir/run.err" || true)
  if [ "$pass" -lt $windows ] || grep -q 'FAIL\|aborted\|DIVERGE\|COLD\|SPLIT' "$dir/run.err"; then
    echo "expected $windows clean windows, got $pass:"
    grep 'selfcheck' "$dir/run.err" | head -40
    exit 1
  fi
  ;;
fault)
  PSX_RB_SELFCHECK_FAULT=1 "$runner" --exe "$exe" --frames 1100 2>"$dir/fault.err" >/dev/null
  grep -q 'velmora: selfcheck win#1 fault injected idx=16' "$dir/fault.err"
  grep -q 'velmora: selfcheck win#1 COLD idx=16 parts=ram raw_pc=' "$dir/fault.err"
  grep -q 'velmora: selfcheck win#1 PASS warm-resim(#2vs#3) 32/32; split-resim(#2vs#4) 32/32 ([1-9][0-9]* more catch-ups); cold(#1vs#2) mismatched=1/32; restore-drift 0/32' "$dir/fault.err"
  ;;
split)
  PSX_RB_SELFCHECK_FAULT=split "$runner" --exe "$exe" --frames 1100 2>"$dir/split.err" >/dev/null
  grep -q 'velmora: selfcheck win#1 split fault injected idx=16' "$dir/split.err"
  grep -q 'velmora: selfcheck win#1 SPLIT idx=16 parts=tim raw_pc=' "$dir/split.err"
  grep -q 'velmora: selfcheck win#1 FAIL warm-resim(#2vs#3) 32/32; split-resim(#2vs#4) mismatched=1/32 first_idx=16 parts=tim ([1-9][0-9]* more catch-ups); cold(#1vs#2) mismatched=0/32' "$dir/split.err"
  ;;
abort)
  "$runner" --exe "$exe" --state-dir "$dir/states" --save-slot 0 --at-frame 910 --frames 1100 2>"$dir/abort.err" >/dev/null
  grep -q 'velmora: selfcheck win#1 aborted (user savestate during record)' "$dir/abort.err"
  grep -q 'savestate: SAVED slot 0' "$dir/abort.err"
  ;;
*)
  echo "unknown case $case"
  exit 2
  ;;
esac
