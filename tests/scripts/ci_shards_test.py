#!/usr/bin/env python3
"""The test run's shards and tiers: how cases are packed into shards, what a shard does when a
case fails, and which tier and rotation groups the cost model picks.

    ci_shards_test.py <project root>

Fake GoogleTest programs (small python scripts that list cases, honour --gtest_filter and write
--gtest_output reports) stand in for the real ones, so each behaviour is shown on a fixture
small enough to read.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

ROOT = sys.argv[1] if len(sys.argv) > 1 else os.getcwd()
SHARD = os.path.join(ROOT, "tests", "support", "shard_tests.py")
RUNNER = os.path.join(ROOT, "tests", "support", "run-shard.sh")
PLAN = os.path.join(ROOT, "scripts", "ci_plan.py")

# A fake test program: lists CASES; runs the cases of its last --gtest_filter; a case fails when
# its name is in FAIL, or in FAIL_AFTER_OTHERS and another case ran before it in the process,
# or hangs when in HANG. Writes a GoogleTest-like XML report when asked.
FAKE = textwrap.dedent('''\
    #!/usr/bin/env python3
    import sys, time, os
    CASES = {cases!r}
    FAIL = {fail!r}
    FAIL_AFTER_OTHERS = {after!r}
    HANG = {hang!r}
    args = sys.argv[1:]
    if "--gtest_list_tests" in args:
        suite = None
        for case in CASES:
            s, n = case.split(".", 1)
            if s != suite:
                print(s + ".")
                suite = s
            print("  " + n)
        sys.exit(0)
    filt = [a for a in args if a.startswith("--gtest_filter=")][-1].split("=", 1)[1].split(":")
    out = [a for a in args if a.startswith("--gtest_output=xml:")]
    ran, failed = [], []
    for case in filt:
        if case in HANG:
            time.sleep(60)
        bad = case in FAIL or (case in FAIL_AFTER_OTHERS and bool(ran))
        ran.append(case)
        if bad:
            failed.append(case)
        print(("[  FAILED  ] " if bad else "[       OK ] ") + case)
    if out:
        with open(out[0].split(":", 1)[1], "w") as f:
            f.write("<testsuites>")
            for case in ran:
                s, n = case.rsplit(".", 1)
                body = "<failure message='x'/>" if case in failed else ""
                f.write(f"<testcase classname='{{s}}' name='{{n}}' status='run' time='0.1'>"
                        f"{{body}}</testcase>")
            f.write("</testsuites>")
    sys.exit(1 if failed else 0)
    ''')


def fake_program(folder, cases, fail=(), after=(), hang=()):
    path = os.path.join(folder, "fake_tests")
    with open(path, "w") as f:
        f.write(FAKE.format(cases=list(cases), fail=list(fail), after=list(after),
                            hang=list(hang)))
    os.chmod(path, 0o755)
    return path


def shard(folder, program, *options, labels="unit", costs=None):
    out = os.path.join(folder, "t_shards.cmake")
    command = [sys.executable, SHARD, "--program", program, "--target", "t", "--out", out,
               "--runner", RUNNER, "--results", os.path.join(folder, "results"),
               "--labels", labels, "--timeout", "300"]
    if costs:
        command += ["--costs", costs]
    done = subprocess.run(command + list(options), capture_output=True, text=True)
    return done, out


class ShardPacking(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="shardtest")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def shards(self, out):
        with open(out + ".json") as f:
            return json.load(f)

    def test_cases_pack_in_order_by_count_and_measured_cost(self):
        cases = [f"S.c{i}" for i in range(7)] + ["Slow.big", "T.a"]
        costs = os.path.join(self.dir, "costs.tsv")
        with open(costs, "w") as f:
            f.write("t\tSlow.big\t25\nother\tT.a\t99\n")
        program = fake_program(self.dir, cases)
        done, out = shard(self.dir, program, "--max-cases", "3", "--budget", "20", costs=costs)
        self.assertEqual(done.returncode, 0, done.stderr)
        got = [s["cases"] for s in self.shards(out)["shards"]]
        # Three a shard at most; the 25-s case, over the budget, stands alone; a cost of another
        # program with the same case name is not taken.
        self.assertEqual(got, [["S.c0", "S.c1", "S.c2"], ["S.c3", "S.c4", "S.c5"], ["S.c6"],
                               ["Slow.big"], ["T.a"]])
        self.assertEqual(sum(len(c) for c in got), self.shards(out)["cases"])

    def test_alone_main_road_labels_and_disabled_cases(self):
        cases = ["Run.one", "Run.two", "Road.live", "Other.a", "Other.DISABLED_b",
                 "DISABLED_Off.c"]
        program = fake_program(self.dir, cases)
        done, out = shard(self.dir, program, "--alone=^Run\\.:demo", "--main-road=^Road\\.",
                          "--extra-labels=e2e", labels="ui")
        self.assertEqual(done.returncode, 0, done.stderr)
        listed = self.shards(out)["shards"]
        by_cases = {tuple(s["cases"]): s for s in listed}
        self.assertEqual(sorted(by_cases), [("Other.a",), ("Road.live",), ("Run.one",),
                                            ("Run.two",)])
        self.assertEqual(by_cases[("Run.one",)]["lock"], "demo")
        self.assertIn("mainroad", by_cases[("Road.live",)]["labels"])
        # The main road is never in a rotation group; every other screen shard is in one.
        self.assertFalse(any(l.startswith("rot") for l in by_cases[("Road.live",)]["labels"]))
        for key in [("Other.a",), ("Run.one",), ("Run.two",)]:
            labels = by_cases[key]["labels"]
            self.assertEqual([l for l in labels if l.startswith("rot")].__len__(), 1, labels)
            self.assertIn("e2e", labels)
        with open(out) as f:
            text = f.read()
        self.assertIn("RESOURCE_LOCK [=[demo]=]", text)
        self.assertNotIn("DISABLED", text)

    def test_unit_shards_have_no_rotation_group(self):
        program = fake_program(self.dir, ["U.a", "U.b"])
        done, out = shard(self.dir, program)
        self.assertEqual(done.returncode, 0, done.stderr)
        for s in self.shards(out)["shards"]:
            self.assertEqual(s["labels"], ["unit"])

    def test_a_program_without_cases_fails_and_a_broken_listing_stops_the_build(self):
        program = fake_program(self.dir, [])
        done, out = shard(self.dir, program)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(out) as f:
            self.assertIn("t_NO_CASES", f.read())
        broken = os.path.join(self.dir, "broken")
        with open(broken, "w") as f:
            f.write("#!/bin/sh\necho crashed >&2\nexit 3\n")
        os.chmod(broken, 0o755)
        done, _ = shard(self.dir, broken)
        self.assertNotEqual(done.returncode, 0)


class ShardRunner(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="shardrun")
        # The runner reads the known flakes beside its own folder, as in the tree.
        os.makedirs(os.path.join(self.dir, "support"))
        self.runner = os.path.join(self.dir, "support", "run-shard.sh")
        shutil.copy(RUNNER, self.runner)
        self.flakes = os.path.join(self.dir, "known-flakes.txt")
        with open(self.flakes, "w") as f:
            f.write("# none\n")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_shard(self, program, cases, limit=30):
        return subprocess.run(
            ["bash", self.runner, "--results", os.path.join(self.dir, "results"), "--name",
             "t.1", "--limit", str(limit), "--case-limit", "10", "--budget", "60", "--",
             program, "--gtest_filter=" + ":".join(cases)],
            capture_output=True, text=True, timeout=120)

    def test_outcomes(self):
        cases = ["A.one", "A.two", "A.three"]
        rows = [
            # fail, fail after others, hang, listed flakes, exit, words in the output
            ((), (), (), "", 0, []),
            (("A.two",), (), (), "", 1, ["fails alone: A.two", "t.1 FAILED"]),
            ((), ("A.three",), (), "", 1, ["every case passes alone"]),
            # A listed flake that passes alone lets the shard pass, and says so.
            ((), ("A.three",), (), "A.three\tdepends on timing\tnot yet\n", 0,
             ["known flake A.three"]),
            # A listed case that also fails alone is no flake.
            (("A.two",), (), (), "A.two\tx\ty\n", 1, ["fails alone: A.two"]),
            # Being listed as a prefix of another name does not count.
            ((), ("A.three",), (), "A.thre\tx\ty\n", 1, ["every case passes alone"]),
            # A hung shard is stopped at its limit and its cases named one by one.
            ((), (), ("A.one",), "", 1, ["ran over its 3 s", "fails alone: A.one"]),
        ]
        for fail, after, hang, flakes, code, words in rows:
            with self.subTest(fail=fail, after=after, hang=hang, flakes=flakes):
                with open(self.flakes, "w") as f:
                    f.write("# cases\n" + flakes)
                program = fake_program(self.dir, cases, fail, after, hang)
                done = self.run_shard(program, cases, limit=3 if hang else 30)
                self.assertEqual(done.returncode, code, done.stdout + done.stderr)
                for word in words:
                    self.assertIn(word, done.stdout)
                report = os.path.join(self.dir, "results", "t.1.xml")
                self.assertEqual(os.path.exists(report), not hang)
                if os.path.exists(report):
                    os.remove(report)


# The cost model's table as a large run measured it, fixed here so that the choices below do
# not move when the tree's own table is measured again.
PHASES = textwrap.dedent("""\
    # phase\tcpu_s\twall_sum_s\tserial_s\tlongest_s\tobjects\tfixed_cpu_s
    asan_build\t4860\t\t\t\t2100\t700
    release_build\t900\t\t\t\t900\t120
    tsan_build\t870\t\t\t\t600\t150
    fuzz_build\t800\t\t\t\t300\t300
    extra_build\t400\t\t\t\t70\t300
    asan_tests_nonui\t928\t2284\t175\t182\t\t
    asan_tests_ui\t1386\t2973\t324\t265\t\t
    tsan_tests\t481\t600\t0\t120\t\t
    replay_runs\t60\t60\t0\t10\t\t
    fuzz_runs\t\t\t\t\t\t330
    unit_tests\t118\t\t\t\t\t
    mainroad_tests\t\t\t\t52\t\t
    """)


class TierChoice(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tierchoice")
        cls.phases = os.path.join(cls.dir, "phases.tsv")
        with open(cls.phases, "w") as f:
            f.write(PHASES)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def plan(self, *args):
        done = subprocess.run([sys.executable, PLAN, "plan", "--phases", self.phases] +
                              list(args), capture_output=True, text=True, check=True)
        values = {}
        for line in done.stdout.splitlines():
            if "=" in line and line.split("=", 1)[0].isupper():
                key, value = line.split("=", 1)
                values[key] = value.strip("'")
        return values, done.stdout

    def test_small_cold_machine_takes_the_reduced_tier_with_its_floor(self):
        values, text = self.plan("--cores", "2", "--cache-files", "0")
        self.assertEqual(values["TIER"], "reduced", text)
        phases = values["PHASES"].split()
        for floor in ["asan_build", "unit_tests", "mainroad_tests", "replay_runs"]:
            self.assertIn(floor, phases)
        self.assertNotIn("fuzz_runs", phases)
        self.assertIn("fuzz_runs", values["SKIPPED"])
        self.assertLessEqual(int(values["ESTIMATE"]), 75 * 60)

    def test_large_warm_machine_runs_everything_and_the_switch_wins(self):
        values, _ = self.plan("--cores", "16", "--cache-files", "4000",
                              "--warm-trees", "asan,release,tsan,fuzz")
        self.assertEqual(values["TIER"], "full")
        self.assertEqual(values["SKIPPED"], "")
        values, _ = self.plan("--cores", "16", "--tier", "reduced")
        self.assertEqual(values["TIER"], "reduced")
        values, _ = self.plan("--cores", "1", "--tier", "full")
        self.assertEqual(values["TIER"], "full")

    def test_rotation_covers_every_group_within_five_commits(self):
        taken = set()
        firsts = []
        for count in range(100, 105):
            values, _ = self.plan("--cores", "2", "--cache-files", "0", "--commit-count",
                                  str(count))
            groups = values["ROT_GROUPS"].split()
            self.assertTrue(groups, "a reduced run took no rotation group")
            firsts.append(groups[0])
            taken.update(groups)
        self.assertEqual(len(set(firsts)), 5)
        self.assertEqual(taken, {"0", "1", "2", "3", "4"})

    def test_a_slower_machine_measured_after_the_build_reduces_more(self):
        fast, _ = self.plan("--cores", "4", "--cache-files", "0", "--speed", "1.0")
        # The build took twice the model's time on this machine: 40 of the 75 minutes are gone.
        slow, _ = self.plan("--cores", "4", "--cache-files", "0", "--speed", "2.0",
                            "--started", "asan_build", "--elapsed", str(40 * 60))
        self.assertGreaterEqual(len(fast["ROT_GROUPS"].split()) if fast["TIER"] == "reduced"
                                else 5, len(slow["ROT_GROUPS"].split()))
        self.assertEqual(slow["TIER"], "reduced")
        self.assertIn("asan_build", slow["PHASES"].split())

    def test_the_minutes_of_a_finished_build_are_not_counted_twice(self):
        # A 2-core reduced run whose build took the model's 41 minutes: 34 are left, and the
        # floor after the build takes some 7 of them, so rotation groups fit.
        values, text = self.plan("--cores", "2", "--cache-files", "0", "--started", "asan_build",
                                 "--elapsed", str(41 * 60), "--commit-count", "7")
        self.assertEqual(values["TIER"], "reduced", text)
        self.assertGreaterEqual(len(values["ROT_GROUPS"].split()), 3, text)
        self.assertLessEqual(int(values["ESTIMATE"]), 34 * 60, text)

    def test_the_reduced_groups_are_chosen_again_from_the_floors_pace(self):
        # After the floor's tests the groups are chosen again: tests that ran at twice their
        # estimate leave room for fewer of them, never more, and what is done is not paid again.
        log = os.path.join(self.dir, "floor-log.tsv")
        args = ["--cores", "2", "--cache-files", "0", "--commit-count", "7", "--phase-log", log,
                "--started", "asan_build,extra_build,unit_tests,mainroad_tests",
                "--elapsed", str(50 * 60)]
        chosen = {}
        for pace in (1.0, 2.0):
            with open(log, "w") as f:
                f.write(f"asan_build\t2700\t5000\t0\t2000\t\n"
                        f"extra_build\t60\t100\t0\t2000\t\n"
                        f"unit_tests\t{int(134 * pace)}\t120\t0\t2000\tu.xml\n"
                        f"mainroad_tests\t{int(52 * pace)}\t30\t0\t2000\tm.xml\n")
            values, text = self.plan(*args)
            self.assertEqual(values["TIER"], "reduced", text)
            chosen[pace] = values["ROT_GROUPS"].split()
            self.assertLessEqual(int(values["ESTIMATE"]), 25 * 60, text)
        self.assertTrue(chosen[1.0], chosen)
        self.assertLess(len(chosen[2.0]), len(chosen[1.0]), chosen)

    def test_a_release_build_already_made_is_not_paid_again_by_its_group(self):
        # Group 0 holds the run command's shard, which starts the Release client: before the
        # Release build its cost carries that build, once the build is done it does not.
        build = os.path.join(self.dir, "release-build")
        os.makedirs(build, exist_ok=True)
        shards = [{"name": f"g{g}.{n}", "cases": [], "labels": [f"rot{g}"], "seconds": 60.0,
                   "serial": False, "lock": "zorva_demo_run" if (g, n) == (0, 0) else ""}
                  for g in range(5) for n in range(4)]
        with open(os.path.join(build, "t_shards.cmake.json"), "w") as f:
            json.dump({"shards": shards}, f)
        floor = "asan_build,extra_build,unit_tests,mainroad_tests"
        cost = {}
        for started in (floor, floor + ",release_build"):
            values, text = self.plan("--cores", "2", "--cache-files", "0", "--commit-count", "0",
                                     "--build", build, "--started", started,
                                     "--elapsed", str(50 * 60))
            found = re.search(r"group rot0\s+([0-9.]+) min", text)
            self.assertIsNotNone(found, text)
            cost[started] = float(found.group(1))
        self.assertGreater(cost[floor] - cost[floor + ",release_build"], 2.0, cost)

    def test_the_full_tier_keeps_what_still_fits_after_slow_tests(self):
        # A 4-core run chose the full tier; its build took 20 minutes and its non-screen tests
        # 15 (the model's 7.7). Rows: the phase log, the minutes spent, what must be left out.
        cases = [
            ("on the model's pace", 7.7 * 60, 33, []),
            ("twice the model's pace", 15 * 60, 40, ["fuzz_build", "fuzz_runs"]),
            ("three times, the screen tests kept", 23 * 60, 48,
             ["tsan_build", "tsan_tests", "fuzz_build", "fuzz_runs"]),
        ]
        for name, nonui_wall, spent, left_out in cases:
            with self.subTest(name):
                log = os.path.join(self.dir, "phases-log.tsv")
                with open(log, "w") as f:
                    f.write(f"asan_build\t1223\t4831\t0\t1700\t\n"
                            f"release_build\t270\t1057\t0\t2430\t\n"
                            f"asan_tests_nonui\t{nonui_wall}\t775\t0\t2430\tx.xml\n")
                values, text = self.plan(
                    "--cores", "4", "--cache-files", "0", "--keep-full", "--phase-log", log,
                    "--started", "asan_build,release_build,asan_tests_nonui",
                    "--elapsed", str(spent * 60))
                self.assertEqual(values["TIER"], "full", text)
                phases = values["PHASES"].split()
                # Nothing started is cut, and the screen tests that follow still run.
                for kept in ["asan_build", "release_build", "asan_tests_nonui", "asan_tests_ui"]:
                    self.assertIn(kept, phases, text)
                for phase in left_out:
                    self.assertNotIn(phase, phases, text)
                    self.assertIn(phase, values["SKIPPED"], text)
                if not left_out:
                    self.assertEqual(values["SKIPPED"], "", text)
                if spent < 45:
                    self.assertLessEqual(int(values["ESTIMATE"]), (75 - spent) * 60, text)

    def test_speed_ignores_a_build_that_compiled_little(self):
        def speed(*args):
            return float(subprocess.run([sys.executable, PLAN, "speed", "--phases", self.phases] +
                                        list(args), capture_output=True, text=True,
                                        check=True).stdout)
        self.assertEqual(speed("--measured", "10", "--hit", "1", "--misses", "3"), 1.0)
        self.assertGreater(speed("--measured", "20000", "--hit", "0", "--misses", "2000"), 2.0)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
