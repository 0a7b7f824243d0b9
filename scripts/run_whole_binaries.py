#!/usr/bin/env python3
"""Runs every GoogleTest binary of a build whole, one process per binary.

CTest starts one process per test, which hides state that one test leaves behind for the next. This
pass runs each binary with all its tests in one process, in the binary's own order, with the
environment and working directory its tests are registered with. Binaries holding a single test are
skipped (the CTest pass ran them just so); binaries with a test that must run alone run one at a
time after the others.

Usage: scripts/run_whole_binaries.py BUILD_DIR [-j JOBS] [--timeout SECONDS] [--skip BINARY ...]
"""

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import time


def binaries(build_dir):
    out = subprocess.run(["ctest", "--test-dir", build_dir, "--show-only=json-v1"], check=True,
                         capture_output=True, text=True).stdout
    found = {}
    for test in json.loads(out).get("tests", []):
        command = test.get("command") or []
        if not any(a.startswith("--gtest_filter=") for a in command[1:]):
            continue
        # The command without the one-test flags: the binary, or a wrapper with the binary.
        whole = tuple(a for a in command if not a.startswith("--gtest_"))
        entry = found.setdefault(whole, {"tests": 0, "env": {}, "cwd": None, "serial": False, "skip": None})
        entry["tests"] += 1
        for prop in test.get("properties", []):
            name, value = prop.get("name"), prop.get("value")
            if name == "ENVIRONMENT":
                for item in value if isinstance(value, list) else [value]:
                    key, _, val = item.partition("=")
                    entry["env"][key] = val
            elif name == "WORKING_DIRECTORY":
                entry["cwd"] = value
            elif name == "RUN_SERIAL" and value in (True, "ON", "TRUE", "1"):
                entry["serial"] = True
            elif name == "SKIP_RETURN_CODE":
                entry["skip"] = int(value)
    return {command: e for command, e in found.items() if e["tests"] > 1}


def run_one(command, entry, timeout):
    env = dict(os.environ)
    env.update(entry["env"])
    start = time.monotonic()
    try:
        done = subprocess.run(list(command), cwd=entry["cwd"], env=env, capture_output=True, text=True,
                              errors="replace", timeout=timeout)
        code, output = done.returncode, done.stdout + done.stderr
        if entry["skip"] is not None and code == entry["skip"]:
            code = 0
    except subprocess.TimeoutExpired as e:
        code = "timeout"
        output = (e.stdout or b"").decode(errors="replace") + (e.stderr or b"").decode(errors="replace")
    return command, entry["tests"], code, time.monotonic() - start, output


def label(command):
    return " ".join(os.path.basename(a) for a in command)


def report(r):
    print(f"{'ok  ' if r[2] == 0 else 'FAIL'} {label(r[0])} ({r[1]} tests, {r[3]:.1f} s)", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--timeout", type=float, default=1500.0)
    parser.add_argument("--skip", action="append", default=[], help="a binary's file name not to run whole")
    args = parser.parse_args()

    found = {c: e for c, e in binaries(args.build_dir).items()
             if not any(os.path.basename(a) in args.skip for a in c)}
    parallel = [(p, e) for p, e in sorted(found.items()) if not e["serial"]]
    serial = [(p, e) for p, e in sorted(found.items()) if e["serial"]]
    results = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(args.jobs, 1)) as pool:
        for r in pool.map(lambda pe: run_one(pe[0], pe[1], args.timeout), parallel):
            results.append(r)
            report(r)
    for p, e in serial:
        r = run_one(p, e, args.timeout)
        results.append(r)
        report(r)

    failed = [r for r in results if r[2] != 0]
    for command, _, code, _, output in failed:
        lines = [l for l in output.splitlines() if "FAILED" in l or "Failure" in l]
        print(f"\n== {label(command)} run whole: exit {code}")
        print("\n".join(lines[:40]) if lines else "\n".join(output.splitlines()[-40:]))
    print(f"\n{len(results) - len(failed)} of {len(results)} test binaries pass when run whole")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
