#!/usr/bin/env python3
"""Checks that every concurrency test program of a ThreadSanitizer build was built and lists its
tests, and prints each program's shard and case counts.

usage: check-tsan-tests.py <build folder>

The programs come from <build>/zorva-tsan-targets.txt (written by tests/CMakeLists.txt from the
programs labelled concurrency). A program that was not built shows up in CTest as a single
"<program>_NOT_BUILT" test without labels, which `ctest -L concurrency` would silently leave out.
Exits 1 when a program is missing or has no concurrency test.
"""
import json
import os
import subprocess
import sys


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = sys.argv[1]
    with open(os.path.join(build, "zorva-tsan-targets.txt")) as f:
        programs = [line.strip() for line in f if line.strip()]
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    tests = json.loads(listing)["tests"]
    counts = {program: 0 for program in programs}
    unbuilt = []
    for test in tests:
        name = test["name"]
        if name.endswith("_NOT_BUILT") and name[:-len("_NOT_BUILT")] in counts:
            unbuilt.append(name[:-len("_NOT_BUILT")])
            continue
        labels = []
        for prop in test.get("properties", []):
            if prop["name"] == "LABELS":
                labels = prop["value"]
        if "concurrency" not in labels or not test.get("command"):
            continue
        # A shard is named <program>.<index>; its cases are in the program's shard list.
        program = name.rsplit(".", 1)[0]
        if program in counts:
            counts[program] += 1
    cases = {}
    for root, _, files in os.walk(build):
        for file in files:
            if file.endswith("_shards.cmake.json"):
                with open(os.path.join(root, file)) as f:
                    listed = json.load(f)
                cases[listed["program"]] = listed["cases"]
    failed = False
    print("ThreadSanitizer programs:")
    for program in programs:
        if program in unbuilt:
            print(f"  {program:44} NOT BUILT")
            failed = True
        elif counts[program] == 0:
            print(f"  {program:44} no concurrency test listed")
            failed = True
        else:
            print(f"  {program:44} {counts[program]:5} shards {cases.get(program, 0):5} cases")
    print(f"  {'total':44} {sum(counts.values()):5} shards {sum(cases.values()):5} cases")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
