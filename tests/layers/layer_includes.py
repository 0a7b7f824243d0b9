#!/usr/bin/env python3
"""Layer check over the includes of every product source.

Each product folder and each public header has a layer; a file may include only headers of its own
layer and of the layers below. Where a lower layer must reach up it calls through a registration the
upper layer fills (core_upcalls.h, guest_events.h and the like), so no include is needed.

Run as: layer_includes.py [SOURCE_DIR]    (exit status 1 and one line per violation on failure)
   or:  layer_includes.py --expect FILE TREE   (the check's findings over TREE, known violations
                                               ignored, must be the lines of FILE)
"""
import os
import re
import sys

LAYERS = [
    "platform",     # OS services, logging, hashes, TOML, fibers
    "machine",      # guest core, devices, disc readers, game configuration
    "renderer",     # OpenGL renderer, frame generation, post-effects, texture replacement
    "state",        # savestates, digests, rollback engine and the rollback controller library
    "netplay",      # netplay session, transport, lobby client
    "extensions",   # mods, native overlays and BIOS modules, text translation
    "host",         # the host frame, input and menus, host audio output, diagnostics
    "launcher",     # launcher and setup host
    "program",      # the executable's entry point: registers the launcher and setup host with the host
]

# Folders of product sources (and their private headers), by path prefix; the longest prefix wins.
FOLDERS = {
    "runtime/platform": "platform",
    "runtime/core": "machine",
    "runtime/gte": "machine",
    "runtime/gpu": "machine",
    "runtime/cdrom": "machine",
    "runtime/spu": "machine",
    "runtime/mdec": "machine",
    "runtime/sio": "machine",
    "runtime/disc": "machine",
    "runtime/config": "machine",
    "runtime/renderer": "renderer",
    "runtime/textures": "renderer",
    "runtime/state": "state",
    "net": "state",
    "runtime/netplay": "netplay",
    "runtime/lobby": "netplay",
    "runtime/mods": "extensions",
    "runtime/overlay": "extensions",
    "runtime/xlate": "extensions",
    "runtime/diag": "host",  # crash reports, the watchdog and the debug server, which reads the host too
    "runtime/host": "host",
    "runtime/host/main.cpp": "program",
    "runtime/input": "host",
    "runtime/audio": "host",
    "launcher": "launcher",
    "setup": "launcher",
}

# Public headers take the layer of the folder whose module owns them: by name pattern first, then
# the explicit names below (which override a pattern).
HEADER_PATTERNS = [
    (r"launcher/include/launcher/.*", "launcher"),
    (r"runtime/include/config/.*", "runtime/config"),
    (r"runtime/include/disc/.*", "runtime/disc"),
    (r"runtime/include/host/.*", "runtime/host"),
    (r"runtime/include/input/.*", "runtime/input"),
    (r"runtime/include/psx/rnet_.*", "net"),
    (r"runtime/include/psx/(gpu|gr_|ws_|sw_renderer|color_lut).*", "runtime/gpu"),
    (r"runtime/include/psx/(gte|pgxp).*", "runtime/gte"),
    (r"runtime/include/psx/(gl_|fg_|postfx|present_thread|render_|interp_schedule|openxr|vk_|vr_|png_).*",
     "runtime/renderer"),
    (r"runtime/include/psx/(hd_|duck_|texture_image).*", "runtime/textures"),
    (r"runtime/include/psx/(netplay).*", "runtime/netplay"),
    (r"runtime/include/psx/lobby.*", "runtime/lobby"),
    (r"runtime/include/psx/mod_.*", "runtime/mods"),
    (r"runtime/include/psx/(overlay|bios_module).*", "runtime/overlay"),
    (r"runtime/include/psx/(sio|memcard).*", "runtime/sio"),
    (r"runtime/include/psx/(spu|audio_trace).*", "runtime/spu"),
    (r"runtime/include/psx/host_(clock|fiber|fs|modules|path)\.h", "runtime/platform"),
    (r"runtime/include/psx/host_.*", "runtime/host"),
    (r"runtime/include/psx/.*", "runtime/core"),
]
HEADERS = {
    "runtime/include/host/launch_timing.h": "runtime/platform",
    "runtime/include/psx/audio_pump.h": "runtime/audio",
    "runtime/include/psx/boot_state.h": "runtime/state",
    "runtime/include/psx/cdrom.h": "runtime/cdrom",
    "runtime/include/psx/codegen_host.h": "setup",
    "runtime/include/psx/crash_file.h": "runtime/platform",
    "runtime/include/psx/crash_report.h": "runtime/diag",
    "runtime/include/psx/debug_server.h": "runtime/diag",
    "runtime/include/psx/dialog_program.h": "runtime/platform",
    "runtime/include/psx/env_switch.h": "runtime/platform",
    "runtime/include/psx/fatal_halt.h": "runtime/platform",
    "runtime/include/psx/font8x8.h": "runtime/host",
    "runtime/include/psx/freeze_watchdog.h": "runtime/diag",
    "runtime/include/psx/frontend_notify.h": "runtime/state",
    "runtime/include/psx/hash.h": "runtime/platform",
    "runtime/include/psx/host_span.h": "runtime/platform",
    "runtime/include/psx/host_upcalls.h": "runtime/core",  # tables the host fills
    "runtime/include/psx/host_video_settings.h": "runtime/config",  # plain record the menu and launcher share
    "runtime/include/psx/launcher.h": "launcher",
    "runtime/include/psx/launcher_upcalls.h": "runtime/host",  # tables the launcher and setup host fill
    "runtime/include/psx/launcher_mod_provider.h": "runtime/mods",
    "runtime/include/psx/log.h": "runtime/platform",
    "runtime/include/psx/mdec.h": "runtime/mdec",
    "runtime/include/psx/mod_memory.h": "runtime/core",
    "runtime/include/psx/mod_upcalls.h": "runtime/core",
    "runtime/include/psx/net_pad.h": "runtime/sio",
    "runtime/include/psx/np_sched.h": "runtime/state",
    "runtime/include/psx/pad_ext.h": "runtime/netplay",
    "runtime/include/psx/post_load_probe.h": "runtime/host",
    "runtime/include/psx/present_cadence.h": "runtime/renderer",
    "runtime/include/psx/present_shot.h": "runtime/renderer",
    "runtime/include/psx/present_telemetry.h": "runtime/renderer",
    "runtime/include/psx/rab.h": "runtime/audio",
    "runtime/include/psx/rb_engine.h": "runtime/state",
    "runtime/include/psx/rb_engine_upcalls.h": "runtime/state",
    "runtime/include/psx/rb_status.h": "runtime/state",
    "runtime/include/psx/rbe_snap_ring.h": "net",
    "runtime/include/psx/rewind.h": "runtime/input",
    "runtime/include/psx/savestate.h": "runtime/state",
    "runtime/include/psx/sdl_audio_device.h": "runtime/audio",
    "runtime/include/psx/setup_host.h": "setup",
    "runtime/include/psx/state_digest.h": "runtime/state",
    "runtime/include/psx/overlay_loader_upcalls.h": "runtime/state",
    "runtime/include/psx/text_xlate.h": "runtime/xlate",
    "runtime/include/psx/xlate_upcalls.h": "runtime/core",
    "runtime/include/psx/toml_document.h": "runtime/platform",
}

# Known violations, one (file, header) pair each, that the check lets through while they are being
# mended; it fails when one is no longer needed.
EXCEPTIONS = set()

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
INCLUDE_ROOTS = ["runtime/include", "launcher/include"]
PRODUCT = ["runtime", "net", "launcher", "setup"]


def folder_layer(rel):
    best = None
    for prefix, layer in FOLDERS.items():
        if (rel == prefix or rel.startswith(prefix + "/")) and (best is None or len(prefix) > len(best[0])):
            best = (prefix, layer)
    return best[1] if best else None


def layer_of(rel):
    if rel.startswith(tuple(root + "/" for root in INCLUDE_ROOTS)):
        owner = HEADERS.get(rel)
        if owner is None:
            owner = next((o for pattern, o in HEADER_PATTERNS if re.fullmatch(pattern, rel)), None)
        return folder_layer(owner) if owner else None
    return folder_layer(rel)


def resolve(source_dir, including, name):
    for base in [os.path.dirname(including)] + INCLUDE_ROOTS:
        rel = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(source_dir, rel)):
            return rel
    return None


def product_files(source_dir):
    for top in PRODUCT:
        for directory, _, names in os.walk(os.path.join(source_dir, top)):
            for name in sorted(names):
                if name.endswith((".cpp", ".c", ".h", ".hpp", ".inc")):
                    yield os.path.relpath(os.path.join(directory, name), source_dir)
    for root in INCLUDE_ROOTS:
        for directory, _, names in os.walk(os.path.join(source_dir, root)):
            for name in sorted(names):
                yield os.path.relpath(os.path.join(directory, name), source_dir)


def check(source_dir, exceptions):
    rank = {layer: i for i, layer in enumerate(LAYERS)}
    problems, files, used = [], set(), set()
    for rel in product_files(source_dir):
        if rel in files:
            continue
        files.add(rel)
        own = layer_of(rel)
        if own is None:
            problems.append(f"{rel}: no layer (add its folder or header to the table)")
            continue
        with open(os.path.join(source_dir, rel), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = resolve(source_dir, rel, m.group(1))
                if target is None:
                    continue
                theirs = layer_of(target)
                if theirs is None:
                    problems.append(f"{target}: no layer (add its folder or header to the table)")
                elif rank[theirs] > rank[own]:
                    if (rel, target) in exceptions:
                        used.add((rel, target))
                        continue
                    problems.append(f"{rel}:{number}: {own} includes {target} ({theirs})")
    for rel, target in sorted(exceptions - used):
        problems.append(f"exception {rel} -> {target} no longer needed: remove it")
    return sorted(set(problems)), len(files)


def main():
    args = sys.argv[1:]
    if len(args) == 3 and args[0] == "--expect":
        with open(args[1], encoding="utf-8") as f:
            expected = [line.rstrip("\n") for line in f if line.strip()]
        found, _ = check(args[2], set())
        if found != expected:
            print("expected:", *expected, "found:", *found, sep="\n  ")
            return 1
        print(f"{len(found)} violation(s) found as expected")
        return 0
    source_dir = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    problems, count = check(source_dir, EXCEPTIONS)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} layer violation(s)")
        return 1
    print(f"{count} product files include only their own layer and those below")
    return 0


if __name__ == "__main__":
    sys.exit(main())
