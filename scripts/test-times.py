#!/usr/bin/env python3
"""Where a test phase's time went, from the JUnit files that CTest wrote for it.

    test-times.py <phase name> <wall seconds> <junit.xml>...

Prints the sum of the tests' own times beside the phase's wall time (their ratio is how many
tests ran at once on average) and the 25 slowest tests with their times. A test that ran twice
(a UI test's second try) counts with both runs.
"""
import os
import sys
import xml.etree.ElementTree as ET

SLOWEST = 25


def main() -> int:
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    phase, wall = sys.argv[1], float(sys.argv[2])
    runs = []
    for path in sys.argv[3:]:
        if not os.path.exists(path):
            continue  # a phase's optional run (a second try) that did not happen
        try:
            root = ET.parse(path).getroot()
        except (OSError, ET.ParseError) as error:
            print(f"test-times: {path}: {error}", file=sys.stderr)
            continue
        for case in root.iter("testcase"):
            try:
                seconds = float(case.get("time", "0"))
            except ValueError:
                continue
            runs.append((seconds, case.get("name", "?")))
    total = sum(seconds for seconds, _ in runs)
    print(f"test.sh: {phase}: {len(runs)} test runs, {total:.0f} s of test time in "
          f"{wall:.0f} s of wall time ({total / wall if wall > 0 else 0:.1f} at once on average)")
    for seconds, name in sorted(runs, reverse=True)[:SLOWEST]:
        print(f"  {seconds:8.1f} s  {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
