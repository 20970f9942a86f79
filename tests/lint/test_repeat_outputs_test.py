"""scripts/test-repeat reads each test's output from ctest's LastTest.log by the test's name, a
value-parameterised case's too (its name is followed by its parameter there)."""
import sys
import tempfile
import types

# The script has no .py name to import it by: its text runs in a module of its own, not as main.
tr = types.ModuleType("test_repeat")
tr.__file__ = sys.argv[1]
with open(sys.argv[1]) as f:
    exec(compile(f.read(), sys.argv[1], "exec"), tr.__dict__)

BLOCK = """{n}/3 Testing: {name}
{n}/3 Test: {name}
Command: "x"
Output:
----------------------------------------------------------
{lines}
<end of output>
Test time =   0.01 sec
----------------------------------------------------------
Test Passed.

"""
retry = ("wine-run: wine ended the run with 1 after 4 ms, in wine's own group "
         "\"wine fails to map the shared user data at start\"; running it again")
log = "".join([
    BLOCK.format(n=1, name="Plain.One", lines="skipped"),
    BLOCK.format(n=2, name="Cases/Param.Two/Left  # GetParam() = Left", lines=retry + "\n[  PASSED  ] 1 test."),
    BLOCK.format(n=3, name="Plain.Three", lines="[  PASSED  ] 1 test."),
])
with tempfile.NamedTemporaryFile("w", suffix=".log") as f:
    f.write(log)
    f.flush()
    got = tr.outputs(f.name)
want = {"Plain.One": ["skipped"], "Cases/Param.Two/Left": [retry, "[  PASSED  ] 1 test."],
        "Plain.Three": ["[  PASSED  ] 1 test."]}
if got != want:
    print(f"outputs read as {got}, want {want}")
    sys.exit(1)
retried = [name for name, lines in got.items() if any(tr.RETRIED.search(l) for l in lines)]
if retried != ["Cases/Param.Two/Left"]:
    print(f"runs given again read as {retried}")
    sys.exit(1)
print("each test's output read under its own name")
