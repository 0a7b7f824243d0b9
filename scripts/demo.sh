#!/usr/bin/env bash
# Runs the demo guest program (demo/demo.c, built as build/demo/demo.exe) in the MIPS interpreter:
# with a display, in a window with sound for FRAMES frames (default 600: ten seconds); without one, or
# when the window cannot open, headless for 120 frames, then writes video memory (both frame
# buffers) to PNG and prints where it is.
# Usage: scripts/demo.sh [PNG]   (default PNG: build/demo/demo.png)
# Environment: VELMORA_BUILD_DIR (default: build), FRAMES.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELMORA_BUILD_DIR:-$root/build}"
runner="$build/bin/psx_core_run"
exe="$build/demo/demo.exe"
png="$(realpath -m "${1:-$build/demo/demo.png}")"

for f in "$runner" "$exe"; do
  if [ ! -e "$f" ]; then
    echo "demo: $f is missing: build the tree first (scripts/setup.sh)" >&2
    exit 1
  fi
done

# The runner leaves its run report and heartbeat in the working folder: keep them in the build.
cd "$build/demo"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  if "$runner" --exe "$exe" --renderer opengl --window 960x720 --audio --frames "${FRAMES:-600}"; then
    exit 0
  fi
  echo "demo: no window could open; drawing headless instead" >&2
fi
"$runner" --exe "$exe" --frames "${FRAMES:-120}" --vram-png "$png"
echo "demo: drawn headless; the picture (video memory with both frame buffers) is in $png"
