#!/bin/sh
# The translator's perf map on psx_core_run: with PSX_JIT_PERF_MAP set, /tmp/perf-<pid>.map names
# the chain step and every translated body by its guest address, one "start size name" line each;
# without it no map is written.
set -eu
runner=$1
exe=$2

PSX_JIT=1 PSX_JIT_PERF_MAP=1 "$runner" --exe "$exe" --frames 20 >/dev/null 2>&1 &
pid=$!
wait $pid
map=/tmp/perf-$pid.map
trap 'rm -f "$map"' EXIT
if [ ! -s "$map" ]; then
  echo "no perf map at $map"
  exit 1
fi
if grep -qvE '^[0-9a-f]+ [0-9a-f]+ jit_(chain_step|[0-9a-f]{8})$' "$map"; then
  echo "malformed lines:"
  grep -vE '^[0-9a-f]+ [0-9a-f]+ jit_(chain_step|[0-9a-f]{8})$' "$map" | head
  exit 1
fi
grep -q ' jit_chain_step$' "$map"
grep -q ' jit_8001[0-9a-f]\{4\}$' "$map"

PSX_JIT=1 "$runner" --exe "$exe" --frames 5 >/dev/null 2>&1 &
quiet=$!
wait $quiet
if [ -e "/tmp/perf-$quiet.map" ]; then
  rm -f "/tmp/perf-$quiet.map"
  echo "a map was written without the switch"
  exit 1
fi
