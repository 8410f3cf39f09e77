#!/usr/bin/env python3
"""The test run's cost model: what each phase costs on this machine, and which tier fits.

    ci_plan.py speed --measured CPU --hit H
    ci_plan.py plan --cores N --cache-files F [--tier full|reduced] [--budget S] [--elapsed S]
                    [--commit-count C] [--build DIR] [--speed X] [--started P,P...]

Reads the measured costs of tests/costs/phases.tsv (CPU and wall seconds from a run on a large
machine) and, when --build names a built test tree, the shards that its programs wrote
(*_shards.cmake.json) with the case costs of tests/costs/cases.tsv. Prints each phase's
estimate for N cores and a compiler cache holding F objects, the tier chosen and the arithmetic
behind it, and ends with shell assignments for scripts/test.sh (lines KEY=VALUE):

  TIER          full or reduced
  PHASES        the phases to run, in order
  SKIPPED       what a reduced run leaves out, by name
  ROT_GROUPS    the rotation groups of non-unit shards that a reduced run takes
  ESTIMATE      the whole run's estimate in seconds

full runs every phase; reduced runs, when full does not fit the budget (75 minutes less what the
run has already spent), one build, every unit test, the e2e main road and the fuzz corpora
replayed under the sanitizers, then as many rotation groups of the other shards as fit (starting
at group C mod 5, so that consecutive commits take the groups in turn), then ThreadSanitizer and
the clang fuzzing where they fit. --speed (the ratio of this machine's measured build CPU to the
model's) scales the estimates once a build has run; --started lists phases already begun, which
are never cut.
"""
import argparse
import glob
import json
import math
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GROUPS = 5


def read_phases(path):
    phases = {}
    with open(path) as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            parts = line.rstrip("\n").split("\t")
            name, values = parts[0], parts[1:]
            keys = ["cpu", "wall_sum", "serial", "longest", "objects", "fixed"]
            phases[name] = {k: float(v) for k, v in zip(keys, values) if v != ""}
    return phases


def read_shards(build, costs_path):
    shards = []
    for path in sorted(glob.glob(os.path.join(build, "**", "*_shards.cmake.json"),
                                 recursive=True)):
        with open(path) as f:
            shards.extend(json.load(f)["shards"])
    # The tree's other CTest tests (scripts, the soak), with the times the large run measured
    # for them (cases.tsv rows of the program "ctest").
    known = {s["name"] for s in shards}
    measured = {}
    if os.path.exists(costs_path):
        with open(costs_path) as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if len(parts) == 3 and parts[0] == "ctest":
                    measured[parts[1]] = float(parts[2])
    try:
        listing = json.loads(subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                                            capture_output=True, text=True, check=True).stdout)
    except (OSError, subprocess.CalledProcessError, ValueError):
        return shards
    for test in listing.get("tests", []):
        if test["name"] in known:
            continue
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        shards.append({"name": test["name"], "cases": [], "labels": props.get("LABELS", []),
                       "seconds": measured.get(test["name"], 10.0),
                       "serial": bool(props.get("RUN_SERIAL")), "lock": ""})
    return shards


def build_estimate(model, cores, hit, speed):
    # A hit costs about a twentieth of a compile (hashing, reading the object); links and the
    # program listings never hit.
    cpu = model["cpu"] * speed
    fixed = model.get("fixed", 0.0) * speed
    compile_cpu = cpu - fixed
    spent = compile_cpu * ((1 - hit) + hit * 0.05) + fixed
    return spent / cores + 10


def test_estimate(cpu, wall_sum, serial, longest, cores, speed):
    # Tests run two per core (most of a screen test waits on its peers and X server) under a
    # load bound of one per core: the phase takes whichever of CPU, waiting or its longest test
    # is the bound, after the tests that run alone.
    jobs = 2 * cores
    parallel = max(cpu * speed / cores, wall_sum * speed / jobs, longest * speed)
    return serial * speed + parallel


def shard_cost(shard, ratios):
    labels = shard["labels"]
    kind = "ui" if "ui" in labels else "nonui"
    # Each shard also starts its process (and the screen shards their X server) once.
    wall = shard["seconds"] + (1.0 if kind == "ui" else 0.6)
    return wall, wall * ratios[kind]


def group_of(shard):
    for label in shard["labels"]:
        if label.startswith("rot"):
            return int(label[3:])
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=["plan", "speed"])
    parser.add_argument("--cores", type=int, default=1)
    parser.add_argument("--measured", type=float, default=0)
    parser.add_argument("--hit", type=float, default=0)
    parser.add_argument("--misses", type=int, default=0)
    parser.add_argument("--warm-trees", default="")
    parser.add_argument("--cache-files", type=float, default=0)
    parser.add_argument("--tier", choices=["", "full", "reduced"], default="")
    parser.add_argument("--budget", type=float, default=75 * 60)
    parser.add_argument("--elapsed", type=float, default=0)
    parser.add_argument("--commit-count", type=int, default=0)
    parser.add_argument("--build")
    parser.add_argument("--speed", type=float, default=1.0)
    parser.add_argument("--started", default="")
    parser.add_argument("--phase-log")
    parser.add_argument("--keep-full", action="store_true")
    parser.add_argument("--phases", default=os.path.join(ROOT, "tests", "costs", "phases.tsv"))
    args = parser.parse_args()

    model = read_phases(args.phases)
    if args.command == "speed":
        # This machine's CPU seconds for the first build against the model's, for the share of
        # cache hits the build really had; bounded, so that one odd build cannot swing the plan.
        m = model["asan_build"]
        fixed = m.get("fixed", 0.0)
        expected = (m["cpu"] - fixed) * ((1 - args.hit) + args.hit * 0.05) + fixed
        ratio = args.measured / expected if expected > 0 and args.measured > 0 else 1.0
        # A build that compiled little (a warm tree) says nothing of the machine's speed.
        if args.misses < 200:
            ratio = 1.0
        print(f"{min(3.0, max(0.5, ratio)):.2f}")
        return 0
    cores = max(1, args.cores)
    speed = args.speed
    started = set(filter(None, args.started.split(",")))
    # The share of a tree's objects that the compiler cache may already hold: none for a tree
    # this machine's cache has never seen built, else the cache's fill against all trees' objects.
    objects = sum(m.get("objects", 0) for m in model.values())
    fill = min(1.0, args.cache_files / objects) if objects else 0.0
    warm = set(filter(None, args.warm_trees.split(",")))
    tree_of = {"asan_build": "asan", "extra_build": "asan", "release_build": "release",
               "tsan_build": "tsan", "fuzz_build": "fuzz"}
    hits = {name: (fill if tree in warm else 0.0) for name, tree in tree_of.items()}
    hit = sum(hits[n] * model[n].get("objects", 0) for n in hits) / max(1.0, objects)

    est = {}
    for name in tree_of:
        est[name] = build_estimate(model[name], cores, hits[name], speed)
    for name in ("asan_tests_nonui", "asan_tests_ui", "tsan_tests", "replay_runs"):
        m = model[name]
        est[name] = test_estimate(m["cpu"], m.get("wall_sum", 0), m.get("serial", 0),
                                  m.get("longest", 0), cores, speed)
    # The fuzzing's length is set by its budget, not the machine.
    est["fuzz_runs"] = model["fuzz_runs"].get("fixed", 330)

    # The test phases this run has finished, against their estimates: on a machine whose tests
    # wait longer than the model's (a shared machine's load, a slow disk), the test phases still
    # to come take longer by as much. Bounded, as the build's speed is.
    done = read_phase_log(args.phase_log) if args.phase_log else {}
    test_speed, tested = pace(done, est, [p for p in done if p.endswith(
        ("_tests", "_tests_nonui", "_tests_ui"))])
    if tested:
        for p in ("asan_tests_nonui", "asan_tests_ui", "tsan_tests", "replay_runs"):
            if p not in done:
                est[p] *= test_speed

    full = ["asan_build", "release_build", "asan_tests_nonui", "asan_tests_ui", "tsan_build",
            "tsan_tests", "fuzz_build", "fuzz_runs"]
    full_total = sum(est[p] for p in full)
    left = args.budget - args.elapsed
    already = sum(est[p] for p in full if p in started)

    print(f"ci_plan: {cores} cores, compiler cache {int(args.cache_files)} objects of about "
          f"{int(objects)}, trees built before: {', '.join(sorted(warm)) or 'none'} "
          f"({hit:.0%} hits expected), machine speed x{speed:.2f} of the model")
    print(f"ci_plan: budget {args.budget / 60:.0f} min, {args.elapsed / 60:.1f} min spent")
    if tested:
        print(f"ci_plan: the tests so far took x{test_speed:.2f} of their estimate "
              f"({', '.join(tested)}); the tests to come are scaled by it")
    print("ci_plan: full tier estimate:")
    for p in full:
        print(f"  {p:22} {est[p] / 60:7.1f} min{'  (started)' if p in started else ''}")
    print(f"  {'total':22} {full_total / 60:7.1f} min")

    tier = args.tier
    if not tier:
        tier = "full" if full_total - already <= left else "reduced"
        why = (f"full needs {(full_total - already) / 60:.1f} min, {left / 60:.1f} min left: "
               f"{'fits' if tier == 'full' else 'does not fit'}")
    else:
        why = "chosen by --tier or ZORVA_CI_TIER"
    keep = tier == "reduced" and not args.tier and args.keep_full and "asan_tests_nonui" in started
    if not keep:
        print(f"ci_plan: tier {tier} ({why})")

    if tier == "full":
        emit(tier, [p for p in full], [], [], full_total - already)
        return 0
    if keep:
        # The full tier's sanitizer tests have begun: what is left of it is kept in its order
        # while it fits, and the rest is left out (a started phase is never cut).
        phases = [p for p in full if p in started]
        skipped = []
        total = 0.0
        print(f"ci_plan: tier full kept ({why}); what is left of it:")
        blocks = [(name, [p for p in parts if p not in started])
                  for name, parts in (("asan_tests_ui", ["asan_tests_ui"]),) + EXTRAS]
        # The screen tests hold the end-to-end main road, which no run goes without.
        total = take_while_fits([b for b in blocks if b[1]], est, total, left, phases, skipped,
                                always={"asan_tests_ui"})
        print(f"  {'total':22} {total / 60:7.1f} min of {left / 60:.1f} left")
        emit("full", phases, skipped, [], total)
        return 0

    # Reduced: one sanitizer build for everything, with the replay programs and benchmarks.
    ratios = {"ui": model["asan_tests_ui"]["cpu"] / max(1.0, model["asan_tests_ui"]["wall_sum"]),
              "nonui": model["asan_tests_nonui"]["cpu"] /
              max(1.0, model["asan_tests_nonui"]["wall_sum"])}
    shards = read_shards(args.build, os.path.join(ROOT, "tests", "costs", "cases.tsv")) \
        if args.build else []
    must = ["asan_build", "extra_build", "unit_tests", "mainroad_tests", "replay_runs"]
    if shards:
        unit = [s for s in shards if "unit" in s["labels"]]
        road = [s for s in shards if "mainroad" in s["labels"]]
        groups = {g: [s for s in shards if group_of(s) == g] for g in range(GROUPS)}

        def tests_cost(chosen):
            if not chosen:
                return 0.0
            walls = [shard_cost(s, ratios) for s in chosen]
            serial = sum(w for (w, _), s in zip(walls, chosen) if s["serial"] or s["lock"])
            par = [(w, c) for (w, c), s in zip(walls, chosen) if not (s["serial"] or s["lock"])]
            return test_estimate(sum(c for _, c in par), sum(w for w, _ in par), serial,
                                 max((w for w, _ in par), default=0), cores, speed)

        est["unit_tests"] = tests_cost(unit) + 20
        est["mainroad_tests"] = tests_cost(road)
        group_est = {g: tests_cost(groups[g]) for g in range(GROUPS)}
        # The run command's shards (they hold its lock) start the Release client.
        needs_release = {g: any(s["lock"] == "zorva_demo_run" for s in groups[g])
                         for g in range(GROUPS)}
    else:
        # Before the build: the shards are not known yet; the model's shares stand in.
        nonui = est["asan_tests_nonui"]
        ui = est["asan_tests_ui"]
        unit_share = model.get("unit_tests", {}).get("cpu", 0) / max(1.0, model["asan_tests_nonui"]["cpu"])
        est["unit_tests"] = nonui * unit_share + 20
        est["mainroad_tests"] = model.get("mainroad_tests", {}).get("longest", 120) * speed
        rest = (nonui * (1 - unit_share) + ui) / GROUPS
        group_est = {g: rest for g in range(GROUPS)}
        needs_release = {g: False for g in range(GROUPS)}
    # What is already begun is paid for in the minutes spent.
    # The floor's tests done, against their estimates: the groups still to come take as much
    # longer (or shorter) on this machine.
    floor_speed, floor_done = pace(done, est, ["unit_tests", "mainroad_tests"])
    if floor_done:
        print(f"ci_plan: the floor's tests took x{floor_speed:.2f} of their estimate; "
              f"the groups, ThreadSanitizer's tests and the replay are scaled by it")
        group_est = {g: c * floor_speed for g, c in group_est.items()}
        for p in ("tsan_tests", "replay_runs"):
            if p not in done:
                est[p] *= floor_speed
    total = sum(est[p] for p in must if p not in started)
    print("ci_plan: reduced tier, always run:")
    for p in must:
        print(f"  {p:22} {est[p] / 60:7.1f} min")
    chosen_groups = []
    skipped = []
    start = args.commit_count % GROUPS
    # A release build begun already is paid for in the minutes spent.
    release_in = "release_build" in started
    for i in range(GROUPS):
        g = (start + i) % GROUPS
        cost = group_est[g]
        if needs_release[g] and not release_in:
            cost += est["release_build"]
        if total + cost <= left:
            chosen_groups.append(g)
            total += cost
            release_in = release_in or needs_release[g]
            print(f"  {'group rot%d' % g:22} {cost / 60:7.1f} min  taken")
        else:
            skipped.append(f"group rot{g}")
            print(f"  {'group rot%d' % g:22} {cost / 60:7.1f} min  left out (over the budget)")
    phases = list(must)
    if release_in:
        phases.insert(1, "release_build")
    phases.append("rotation_tests")
    total = take_while_fits(EXTRAS, est, total, left, phases, skipped)
    print(f"  {'total':22} {total / 60:7.1f} min of {left / 60:.1f} left")
    emit(tier, phases, skipped, chosen_groups, total)
    return 0


# The phases a run may leave out at its end, in the order they are kept while they fit.
EXTRAS = (("tsan", ["tsan_build", "tsan_tests"]), ("fuzz", ["fuzz_build", "fuzz_runs"]))


def take_while_fits(blocks, est, total, left, phases, skipped, always=()):
    """Adds each (name, phases) block to `phases` while the total fits the minutes left (a block
    named in `always` is taken whatever it costs), else to `skipped`; prints each and returns the
    new total."""
    for name, parts in blocks:
        cost = sum(est[p] for p in parts)
        if total + cost <= left or name in always:
            phases += parts
            total += cost
            print(f"  {name:22} {cost / 60:7.1f} min  taken")
        else:
            skipped += parts
            print(f"  {name:22} {cost / 60:7.1f} min  left out (over the budget)")
    return total


def pace(done, est, names):
    """The finished phases' wall time against their estimates, bounded as the build's speed is;
    1 when none of `names` has finished."""
    names = [p for p in names if p in done and p in est]
    if not names:
        return 1.0, names
    ratio = sum(done[p] for p in names) / max(1.0, sum(est[p] for p in names))
    return min(3.0, max(0.5, ratio)), names


def read_phase_log(path):
    """The wall seconds of each phase a run's log (build/ci-phases.tsv) has finished."""
    walls = {}
    if not os.path.exists(path):
        return walls
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) >= 2:
                try:
                    walls[fields[0]] = float(fields[1])
                except ValueError:
                    pass
    return walls


def emit(tier, phases, skipped, groups, total):
    print(f"TIER={tier}")
    print(f"PHASES='{' '.join(phases)}'")
    print(f"SKIPPED='{', '.join(skipped)}'")
    print(f"ROT_GROUPS='{' '.join(str(g) for g in groups)}'")
    print(f"ESTIMATE={int(math.ceil(total))}")


if __name__ == "__main__":
    sys.exit(main())
