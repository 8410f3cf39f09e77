#!/usr/bin/env bash
# Runs one shard of a GoogleTest program: the cases of its --gtest_filter in one process, with
# the program's own XML report kept for the run's case count and cost table.
#
#   run-shard.sh --results DIR --name NAME --limit S --case-limit S --budget S -- \
#       [emulator...] program --gtest_filter=A.b:A.c:...
#
# When the shard fails (or runs over --limit seconds), its cases run again one at a time, each in
# a process of its own, only to name the failing ones: the shard stays failed whatever they do.
# A case that passes alone but failed in the shard took something from a case before it, which
# is a fault of its own; the end of the output says which it was.
set -u

results=
name=
limit=600
case_limit=300
budget=1200
while [ $# -gt 0 ]; do
    case "$1" in
        --results) results=$2; shift 2 ;;
        --name) name=$2; shift 2 ;;
        --limit) limit=$2; shift 2 ;;
        --case-limit) case_limit=$2; shift 2 ;;
        --budget) budget=$2; shift 2 ;;
        --) shift; break ;;
        *) echo "run-shard: unknown option $1" >&2; exit 2 ;;
    esac
done
if [ $# -eq 0 ] || [ -z "$name" ] || [ -z "$results" ]; then
    echo "usage: run-shard.sh --results DIR --name NAME [...] -- program --gtest_filter=..." >&2
    exit 2
fi
filter=${*: -1}
case "$filter" in
    --gtest_filter=*) ;;
    *) echo "run-shard: the last argument must be the shard's --gtest_filter" >&2; exit 2 ;;
esac
cases=${filter#--gtest_filter=}
mkdir -p "$results"
started=$SECONDS
# The verdict lines also go to a file beside the shard's report, which the test script reads at
# the end of a phase: CTest keeps only the start of a long failed output.
summary="$results/$name.summary"
rm -f "$summary"
say() {
    echo "run-shard: $*"
    echo "run-shard: $*" >>"$summary"
}

# timeout sends TERM first, so the X server runner stops its servers; KILL follows if it hangs.
timeout -k 10 "$limit" "$@" "--gtest_output=xml:$results/$name.xml"
status=$?
[ "$status" -eq 0 ] && exit 0

if [ "$status" -eq 124 ]; then
    echo "run-shard: $name ran over its $limit s and was stopped"
else
    echo "run-shard: $name failed with status $status"
fi
IFS=: read -r -a list <<<"$cases"
if [ "${#list[@]}" -le 1 ]; then
    exit 1
fi
echo "run-shard: running the ${#list[@]} cases of $name one by one to name the failing ones"
failing=()
alone_pass=()
unrun=()
# The cases that the shard's own report marks failed (none when the process died before it
# wrote the report: then nothing is taken for a flake).
flakes=$(dirname "$0")/../known-flakes.txt
mapfile -t failed_in_shard < <(python3 - "$results/$name.xml" <<'PY' 2>/dev/null
import sys, xml.etree.ElementTree as ET
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.find("failure") is not None:
        print(f"{case.get('classname')}.{case.get('name')}")
PY
)
for one in "${list[@]}"; do
    left=$((budget - (SECONDS - started)))
    if [ "$left" -le 5 ]; then
        unrun+=("$one")
        continue
    fi
    [ "$left" -gt "$case_limit" ] && left=$case_limit
    echo "run-shard: --- $one alone"
    # The last --gtest_filter on the command line is the one GoogleTest keeps.
    if timeout -k 10 "$left" "$@" "--gtest_filter=$one" >"$results/$name.alone.log" 2>&1; then
        alone_pass+=("$one")
    else
        failing+=("$one")
        cat "$results/$name.alone.log"
    fi
done
rm -f "$results/$name.alone.log"
# Known flakes: when every case the shard failed is listed and passed alone, the shard passes.
if [ "$status" -ne 124 ] && [ "${#failed_in_shard[@]}" -gt 0 ] && [ "${#failing[@]}" -eq 0 ] &&
    [ "${#unrun[@]}" -eq 0 ]; then
    all_known=1
    for one in "${failed_in_shard[@]}"; do
        grep -q "^$(printf '%s' "$one" | sed 's/[][\.*^$/]/\\&/g')[[:space:]]" "$flakes" 2>/dev/null ||
            all_known=0
    done
    if [ "$all_known" -eq 1 ]; then
        for one in "${failed_in_shard[@]}"; do
            say "known flake $one failed in $name and passed alone"
        done
        exit 0
    fi
fi
say "$name FAILED"
for one in "${failing[@]}"; do
    say "  fails alone: $one"
done
if [ "${#failing[@]}" -eq 0 ]; then
    say "  every case passes alone: the failure depends on what ran before it in the shard, or"
    say "  on timing (the shard's log shows the first failure)"
fi
for one in "${unrun[@]}"; do
    say "  not run alone (out of time): $one"
done
exit 1
