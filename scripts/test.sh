#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite, then again under
# AddressSanitizer + UndefinedBehaviorSanitizer, and the threaded tests under ThreadSanitizer.
# With CI=true, compiler warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
if [ "${CI:-}" = "true" ]; then
  preset=ci
  export VELMORA_WERROR=ON
fi

scripts/setup.sh "$preset"
ctest --preset "$preset"

for san in asan tsan; do
  echo "== $san =="
  scripts/setup.sh "$san"
  ctest --preset "$san"
done
