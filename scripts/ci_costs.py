#!/usr/bin/env python3
"""The test run's measurements: counts, the fuzz corpora's replay, and the cost tables.

    ci_costs.py count <gtest results folder> <junit.xml>
        Prints the CTest tests that a CTest run ran (its JUnit file) and the GoogleTest cases
        that its shards ran (their XML reports), beside the cases their shards listed.
    ci_costs.py replay <replay programs folder> <corpus folder> <jobs>
        Runs every fuzz target's replay program over its seed corpus, <jobs> at a time; exits 1
        when any of them fails, with its output.
    ci_costs.py update <build folder> <phase times tsv>
        Rewrites tests/costs/cases.tsv (each case's seconds) and tests/costs/phases.tsv (each
        phase's CPU and wall) from a whole run's reports. Run it after a full-tier run on a
        large machine, and review the change like code.
"""
import concurrent.futures
import glob
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def gtest_cases(folder):
    """(program, case, seconds, ran) of each GoogleTest case in a folder of XML reports."""
    out = []
    for path in sorted(glob.glob(os.path.join(folder, "*.xml"))):
        shard = os.path.basename(path)[:-4]
        program = shard.rsplit(".", 1)[0]
        try:
            root = ET.parse(path).getroot()
        except (OSError, ET.ParseError):
            continue
        for case in root.iter("testcase"):
            name = f"{case.get('classname', '?')}.{case.get('name', '?')}"
            ran = case.get("status", "run") == "run" and case.get("result", "completed") != "skipped"
            try:
                seconds = float(case.get("time", "0"))
            except ValueError:
                seconds = 0.0
            out.append((program, name, seconds, ran))
    return out


def junit_tests(path):
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return []
    return [(case.get("name", "?"), float(case.get("time", "0") or 0))
            for case in root.iter("testcase")]


def count(folder, junit):
    tests = junit_tests(junit)
    cases = gtest_cases(folder)
    ran = sum(1 for c in cases if c[3])
    print(f"{len(tests)} CTest tests; {ran} GoogleTest cases run of {len(cases)} reported")
    return 0


def replay(programs, corpora, jobs):
    listing = os.path.join(programs, "targets.txt")
    with open(listing) as f:
        targets = [line.strip() for line in f if line.strip()]

    def run(target):
        program = os.path.join(programs, target)
        corpus = os.path.join(corpora, target)
        if not os.path.isdir(corpus):
            return target, 0, "no seed corpus", 0
        done = subprocess.run([program, corpus], capture_output=True, text=True, timeout=600)
        # The program's last line counts the inputs it ran.
        match = re.search(r"^replay: (\d+) inputs$", done.stdout, re.M)
        inputs = int(match.group(1)) if match else 0
        return target, done.returncode, done.stdout[-4000:] + done.stderr[-8000:], inputs

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, int(jobs))) as pool:
        for target, rc, text, inputs in pool.map(run, targets):
            if rc == 0:
                print(f"  {target:32} {inputs:5} inputs  no finding")
            else:
                failed += 1
                print(f"  {target:32} FAILED (exit {rc})\n{text}")
    print(f"ci_costs: {len(targets)} replay programs, {failed} failed")
    return 1 if failed else 0


def update(build, phase_times):
    cases = []
    for folder in sorted(glob.glob(os.path.join(build, "Testing", "gtest-*"))):
        cases += gtest_cases(folder)
    seen = {}
    for program, name, seconds, ran in cases:
        if ran:
            seen[(program, name)] = max(seconds, seen.get((program, name), 0.0))
    # The tree's CTest tests that are not shards (scripts, the soak), as the program "ctest".
    for junit in glob.glob(os.path.join(build, "Testing", "junit", "*.xml")):
        for name, seconds in junit_tests(junit):
            if not name.rsplit(".", 1)[-1].isdigit():
                seen[("ctest", name)] = max(seconds, seen.get(("ctest", name), 0.0))
    path = os.path.join(ROOT, "tests", "costs", "cases.tsv")
    with open(path, "w") as f:
        for (program, name), seconds in sorted(seen.items()):
            f.write(f"{program}\t{name}\t{seconds:.3f}\n")
    print(f"ci_costs: {len(seen)} cases into {path}")

    phases_path = os.path.join(ROOT, "tests", "costs", "phases.tsv")
    header, model = [], {}
    with open(phases_path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                header.append(line)
                continue
            parts = line.rstrip("\n").split("\t")
            model[parts[0]] = parts[1:] + [""] * (6 - len(parts[1:]))
    shards = {}
    for js in glob.glob(os.path.join(build, "**", "*_shards.cmake.json"), recursive=True):
        with open(js) as f:
            for shard in json.load(f)["shards"]:
                shards[shard["name"]] = shard
    hits0 = misses0 = 0
    with open(phase_times) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) < 6:
                continue
            name, wall, cpu = parts[0], float(parts[1]), float(parts[2])
            hits, misses, junit = int(parts[3]), int(parts[4]), parts[5]
            dh, dm = hits - hits0, misses - misses0
            hits0, misses0 = hits, misses
            row = model.setdefault(name, [""] * 6)
            if name.endswith("_build"):
                # A build that compiled little says nothing of a cold build's cost.
                if dm < 200:
                    continue
                hit = dh / (dh + dm)
                fixed = float(row[5] or 0)
                # Back to the cost of a build with nothing in the cache.
                row[0] = f"{(cpu - fixed) / ((1 - hit) + hit * 0.05) + fixed:.0f}"
                row[4] = f"{dh + dm}"
            elif junit:
                tests = junit_tests(junit)
                alone = [t for n, t in tests
                         if shards.get(n, {}).get("serial") or shards.get(n, {}).get("lock")]
                row[0] = f"{cpu:.0f}"
                row[1] = f"{sum(t for _, t in tests):.0f}"
                row[2] = f"{sum(alone):.0f}"
                row[3] = f"{max((t for _, t in tests), default=0):.0f}"
                # The reduced tier's floor before a build has listed its shards: the unit
                # tests' share of this phase, and the main road's length.
                total = sum(t for _, t in tests)
                unit = sum(t for n, t in tests if "unit" in shards.get(n, {}).get("labels", []))
                road = [t for n, t in tests
                        if "mainroad" in shards.get(n, {}).get("labels", [])]
                if unit and total:
                    model.setdefault("unit_tests", [""] * 6)[0] = f"{cpu * unit / total:.0f}"
                if road:
                    model.setdefault("mainroad_tests", [""] * 6)[3] = f"{max(road):.0f}"
            else:
                row[0] = f"{cpu:.0f}"
                if name == "fuzz_runs":
                    row[5] = f"{wall:.0f}"
    with open(phases_path, "w") as f:
        f.writelines(header)
        for name, row in model.items():
            f.write(name + "\t" + "\t".join(row[:6]) + "\n")
    print(f"ci_costs: {len(model)} phases into {phases_path}")
    return 0


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    command, rest = sys.argv[1], sys.argv[2:]
    if command == "count" and len(rest) == 2:
        return count(*rest)
    if command == "replay" and len(rest) == 3:
        return replay(*rest)
    if command == "update" and len(rest) == 2:
        return update(*rest)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
