#!/usr/bin/env python3
"""Lists a GoogleTest program's cases and writes the CTest file that runs them in shards.

    shard_tests.py --program P --target T --out FILE --runner R --results DIR
                   --labels L --timeout S [--serial] [--costs TSV] [--budget SECONDS]
                   [--max-cases N] [--alone REGEX:LOCK] [--main-road REGEX]
                   [--extra-labels L] [--] [emulator...]

Called after the program is built. Each shard is one CTest test: one process (and, for a program
on an X server, one server) that runs a run of the program's cases in their listed order, so
that a suite's cases stay together. A shard closes when it holds --max-cases cases or its
measured cost reaches --budget seconds; the costs come from the TSV (program, case, seconds) that
the last large run measured, and a case it does not name costs the label's guess.

--alone REGEX:LOCK puts every case whose full name matches into a shard of its own that holds
the CTest resource lock LOCK (cases that share a folder outside the test's home). --main-road
REGEX gathers the matching cases into shards labelled "mainroad" beside the program's labels,
the part that a reduced run never leaves out. The program's own shards keep their order when
cases are added, so a name such as util_tests.3 stays near the same cases from run to run.

Beside the CTest file it writes FILE.json: each shard's name, cases and estimated seconds, which
the test script reads for its cost model and rotation.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import zlib

# Seconds a case costs when the cost table does not know it, by label: what the large run
# measured on average, rounded up.
GUESS = {"unit": 0.1, "peer": 1.5, "concurrency": 1.5, "crash": 5.0, "fault": 3.0, "ui": 2.5}


def listing(command):
    run = subprocess.run(command + ["--gtest_list_tests"], capture_output=True, text=True,
                         timeout=120)
    if run.returncode != 0:
        sys.stderr.write(run.stdout + run.stderr)
        raise SystemExit(f"shard_tests: {' '.join(command)} --gtest_list_tests failed "
                         f"({run.returncode})")
    cases = []
    suite = None
    for line in run.stdout.splitlines():
        if not line.strip():
            continue
        text = line.split("#", 1)[0].rstrip()
        if not line.startswith(" "):
            suite = text.strip()
            if suite.endswith("."):
                suite = suite[:-1]
            continue
        name = text.strip()
        if suite is None or not name:
            continue
        if suite.startswith("DISABLED_") or "/DISABLED_" in suite or name.startswith("DISABLED_"):
            continue
        cases.append(f"{suite}.{name}")
    return cases


def read_costs(path, program):
    costs = {}
    if not path or not os.path.exists(path):
        return costs
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) == 3 and parts[0] == program:
                try:
                    costs[parts[1]] = float(parts[2])
                except ValueError:
                    pass
    return costs


def cmake_quote(text):
    # A bracket argument takes any text as it stands.
    level = "="
    while f"]{level}]" in text:
        level += "="
    return f"[{level}[{text}]{level}]"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--target", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--runner", required=True)
    parser.add_argument("--results", required=True)
    parser.add_argument("--labels", required=True)
    parser.add_argument("--timeout", type=int, required=True)
    parser.add_argument("--serial", action="store_true")
    parser.add_argument("--costs")
    parser.add_argument("--budget", type=float, default=30.0)
    parser.add_argument("--max-cases", type=int, default=40)
    parser.add_argument("--alone", action="append", default=[])
    parser.add_argument("--main-road")
    parser.add_argument("--extra-labels", default="")
    parser.add_argument("emulator", nargs="*")
    args = parser.parse_args()

    labels = [label for label in args.labels.split(";") if label]
    labels += [label for label in re.split("[,;]", args.extra_labels) if label]
    # The program lists its cases without an X server (the runner passes a listing straight on).
    cases = listing([args.program])
    costs = read_costs(args.costs, args.target)
    guess = max((GUESS.get(label, 1.0) for label in labels), default=1.0)
    alone = []
    for spec in args.alone:
        pattern, _, lock = spec.rpartition(":")
        alone.append((re.compile(pattern), lock))
    main_road = re.compile(args.main_road) if args.main_road else None

    shards = []  # (cases, cost, extra labels, lock)
    current, current_cost = [], 0.0

    def close():
        nonlocal current, current_cost
        if current:
            shards.append((current, current_cost, [], None))
        current, current_cost = [], 0.0

    road, road_cost = [], 0.0
    for case in cases:
        cost = costs.get(case, guess)
        lock = next((lock for pattern, lock in alone if pattern.search(case)), None)
        if lock is not None:
            shards.append(([case], cost, [], lock))
            continue
        if main_road is not None and main_road.search(case):
            road.append(case)
            road_cost += cost
            continue
        if current and (len(current) >= args.max_cases or current_cost + cost > args.budget):
            close()
        current.append(case)
        current_cost += cost
    close()
    if road:
        shards.append((road, road_cost, ["mainroad"], None))

    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    names = []
    described = []
    lines = [f"# Made by shard_tests.py from {args.program}; do not edit.\n"]
    for index, (shard_cases, cost, more, lock) in enumerate(shards):
        name = f"{args.target}.{index + 1}"
        names.append(name)
        shard_labels = labels + more
        # Shards beyond the unit tests and the main road fall into five rotation groups by
        # their name, which a reduced run takes in turn.
        if "unit" not in shard_labels and "mainroad" not in shard_labels:
            shard_labels = shard_labels + [f"rot{zlib.crc32(name.encode()) % 5}"]
        # The shard's bound: what one case may take, plus three times the shard's measured cost,
        # plus room to run the cases of a failed shard one by one to name the failing ones.
        shard_limit = int(args.timeout + 3 * cost)
        case_limit = args.timeout
        ctest_limit = shard_limit + min(len(shard_cases) * case_limit, 2 * shard_limit) + 30
        command = ["bash", args.runner, "--results", args.results, "--name", name,
                   "--limit", str(shard_limit), "--case-limit", str(case_limit),
                   "--budget", str(ctest_limit - 15), "--"]
        command += args.emulator + [args.program, "--gtest_filter=" + ":".join(shard_cases)]
        lines.append("add_test(" + " ".join(cmake_quote(part) for part in [name] + command) +
                     ")\n")
        props = [f"LABELS {cmake_quote(';'.join(shard_labels))}", f"TIMEOUT {ctest_limit}"]
        if args.serial:
            props.append("RUN_SERIAL TRUE")
        if lock:
            props.append(f"RESOURCE_LOCK {cmake_quote(lock)}")
        lines.append(f"set_tests_properties({cmake_quote(name)} PROPERTIES {' '.join(props)})\n")
        described.append({"name": name, "cases": shard_cases, "seconds": round(cost, 2),
                          "labels": shard_labels, "serial": bool(args.serial),
                          "lock": lock or ""})
    if not shards:
        # A program that lists no case is a build fault, not an empty pass.
        name = f"{args.target}_NO_CASES"
        names.append(name)
        lines.append(f"add_test({cmake_quote(name)} {cmake_quote(args.program)} "
                     "--gtest_list_tests)\n")
        lines.append(f"set_tests_properties({cmake_quote(name)} PROPERTIES WILL_FAIL TRUE "
                     f"LABELS {cmake_quote(';'.join(labels))})\n")
    lines.append(f"set({args.target}_TESTS {' '.join(cmake_quote(n) for n in names)})\n")
    with open(args.out + ".tmp", "w") as f:
        f.writelines(lines)
    os.replace(args.out + ".tmp", args.out)
    with open(args.out + ".json.tmp", "w") as f:
        json.dump({"program": args.target, "cases": len(cases), "shards": described}, f,
                  indent=1)
    os.replace(args.out + ".json.tmp", args.out + ".json")
    return 0


if __name__ == "__main__":
    sys.exit(main())
