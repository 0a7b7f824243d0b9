#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite (one process per test, then each
# test binary whole), then again under AddressSanitizer + UndefinedBehaviorSanitizer (long guest
# runs and fuzz loops with fewer iterations), and the threaded tests under ThreadSanitizer.
# With CI=true, compiler warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
if [ "${CI:-}" = "true" ]; then
  preset=ci
  export VELMORA_WERROR=ON
fi

# The renderer's tests draw with Mesa's software rasteriser into real windows: without a display
# every pass runs under one Xvfb server (a test started alone brings its own).
export LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy
# With no session bus named, SDL's start asks D-Bus to autolaunch one, which forks the (threaded)
# test process; under the sanitizers the forked child can wait forever on an allocator lock held by
# another thread at the fork. The tests name a bus that is not there, so nothing is launched.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/velmora-test-session-bus
with_display() {
  if [ -n "${DISPLAY:-}" ]; then
    "$@"
  else
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
  fi
}

# A CI machine's disk is sized for one whole build tree at a time: there each pass's tree goes once
# its tests have run.
drop_tree() {
  if [ "${CI:-}" = "true" ]; then rm -rf "$1"; fi
}

# Each pass ends with the minutes and seconds it took, and the run with the whole time.
started=$SECONDS
pass_started=$SECONDS
pass_done() {
  local t=$((SECONDS - pass_started))
  printf '== %s took %dm%02ds ==\n' "$1" $((t / 60)) $((t % 60))
  pass_started=$SECONDS
}

scripts/setup.sh "$preset"
pass_done "setup and build"
with_display glxinfo -B || true
with_display ctest --preset "$preset"
pass_done "tests"
# Each test binary once more as a whole, so that no test depends on running in a process of its own.
echo "== test binaries run whole =="
with_display python3 scripts/run_whole_binaries.py build -j 8
pass_done "test binaries run whole"
drop_tree build

echo "== asan =="
scripts/setup.sh asan
pass_done "asan build"
with_display ctest --preset asan
pass_done "asan tests"
drop_tree build-asan

# ThreadSanitizer runs the threaded tests only, so only they are built.
echo "== tsan =="
cmake --preset tsan
cmake --build --preset tsan --target velmora_threads_tests
pass_done "tsan build"
with_display ctest --preset tsan
pass_done "tsan tests"
t=$((SECONDS - started))
printf '== all passes took %dm%02ds ==\n' $((t / 60)) $((t % 60))
