"""scripts/bench-smoke fails a Google Benchmark program that lists a benchmark it did not run, and a
plain program whose output lacks one of its figures; the benches here are small stand-ins."""
import json
import os
import subprocess
import sys
import tempfile

smoke = sys.argv[1]

# Lists $LISTED (under --benchmark_filter, as the library does); a run writes $RUNS where
# --benchmark_out says and ends with $CODE. A plain program prints $OUT.
GBENCH = r"""#!/usr/bin/env bash
filter=. out=""
for a; do
  case $a in
    --benchmark_filter=*) filter=${a#*=} ;;
    --benchmark_out=*) out=${a#*=} ;;
  esac
done
for a; do
  if [ "$a" = --benchmark_list_tests=true ]; then
    printf '%s\n' $LISTED | grep -E -- "$filter" || true
    exit 0
  fi
done
printf '%s' "$RUNS" >"$out"
exit "${CODE:-0}"
"""
PLAIN = """#!/usr/bin/env bash
printf '%s\\n' "$OUT"
"""


def run(name, ran=None, aggregate=False, error=False, iterations=1):
    r = {"name": name + ("_mean" if aggregate else ""), "run_name": name,
         "run_type": "aggregate" if aggregate else "iteration", "iterations": iterations}
    if error:
        r.update(error_occurred=True, error_message="nothing arrived")
    return r


# (what, listed names, runs, the run's arguments, its exit code, exit code wanted, words wanted)
GBENCH_CASES = [
    ("every listed one ran", "A B/iterations:4", [run("A"), run("B/iterations:4")], [], 0, 0, ""),
    ("one listed did not run", "A B", [run("A")], [], 0, 1, "1 of 2 listed benchmarks did not run: B"),
    ("a run of no iterations", "A", [run("A", iterations=0)], [], 0, 1, "did not run: A"),
    ("aggregates alone", "A/repeats:5", [run("A/repeats:5", aggregate=True, iterations=5)], [], 0, 0, ""),
    ("an error", "A", [run("A", error=True)], [], 0, 1, "A ended with an error: nothing arrived"),
    ("under the run's filter", "A B", [run("A")], ["--benchmark_filter=^A$"], 0, 0, ""),
    ("a failed run", "A", [run("A")], [], 3, 1, "ended with 3"),
    ("nothing listed", "", [], [], 0, 1, "lists no benchmark"),
]
# (what, output, patterns, exit code wanted)
FIGURE_CASES = [
    ("the figure's number", "p50 p90\n  row 1.5 2.5", ["row +[0-9.]+ +[0-9.]+"], 0),
    ("the label alone", "p50 p90\n  row not measured: gone", ["row +[0-9.]+ +[0-9.]+"], 1),
    ("each of two", "one 1 ms\ntwo 2 ms", ["one [0-9]+ ms", "two [0-9]+ ms"], 0),
    ("one of two missing", "one 1 ms\ntwo ? ms", ["one [0-9]+ ms", "two [0-9]+ ms"], 1),
]

failed = []
with tempfile.TemporaryDirectory() as d:
    gbench, plain = os.path.join(d, "gbench"), os.path.join(d, "plain")
    for path, text in ((gbench, GBENCH), (plain, PLAIN)):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)
    for what, listed, runs, args, code, want, words in GBENCH_CASES:
        doc = json.dumps({"benchmarks": runs})
        p = subprocess.run(["bash", smoke, "--gbench", "--env", f"LISTED={listed}", "--env", f"RUNS={doc}",
                            "--env", f"CODE={code}", gbench, *args], capture_output=True, text=True)
        said = p.stdout + p.stderr
        if p.returncode != want or words not in said:
            failed.append(f"{what}: ended with {p.returncode} (want {want}), said {said!r}")
    for what, out, patterns, want in FIGURE_CASES:
        flags = [a for pat in patterns for a in ("--figure", pat)]
        p = subprocess.run(["bash", smoke, *flags, "--env", f"OUT={out}", plain], capture_output=True, text=True)
        if p.returncode != want:
            failed.append(f"{what}: ended with {p.returncode} (want {want}), said {p.stdout + p.stderr!r}")
for f in failed:
    print(f)
if failed:
    sys.exit(1)
print(f"{len(GBENCH_CASES) + len(FIGURE_CASES)} smoke runs ended as they should")
