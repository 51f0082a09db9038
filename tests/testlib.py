"""What the test drivers share: the environment a vetra program runs in, the
JUnit schemas, the job count, and checks that compare and report.

A developer's shell may export settings of vetra (VETRA_REPEAT, VETRA_JOBS,
...), of Bazel's test protocol (TEST_*, TESTBRIDGE_*, XML_OUTPUT_FILE), of
GoogleTest (GTEST_*) or of the terminal (NO_COLOR, TERM). A driver runs its
programs without any of them: clean_env() drops them all, sets LC_ALL=C, and
then adds what the driver sets itself, which is all that reaches the
program. Variables of no vetra program (PATH, HOME, a sanitizer's options)
pass through. (CTest tests that start a vetra program with no driver
have every name the framework reads unset, by tests/clean_environment.cmake.)
"""

import difflib
import os
import subprocess

REPOSITORY = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DROPPED_PREFIXES = ("VETRA_", "TEST_", "TESTBRIDGE_", "GTEST_")
DROPPED_NAMES = ("XML_OUTPUT_FILE", "NO_COLOR", "TERM",
                 # The CI systems' parallel nodes, which VETRA_SHARDS_FROM_CI=1 reads.
                 "CI_NODE_INDEX", "CI_NODE_TOTAL", "CIRCLE_NODE_INDEX", "CIRCLE_NODE_TOTAL",
                 "BUILDKITE_PARALLEL_JOB", "BUILDKITE_PARALLEL_JOB_COUNT")

# The project's own JUnit schema, and the shared one beside the repository
# where a developer's checkout has it (a plain clone does not).
OWN_SCHEMA = os.path.join(REPOSITORY, "tests", "schemas", "junit.xsd")
SHARED_SCHEMA = os.path.normpath(os.path.join(REPOSITORY, "..", "shared", "schemas", "junit-10.xsd"))


def steers(name):
    """Whether a variable of that name may change what a vetra program does."""
    return name.startswith(DROPPED_PREFIXES) or name in DROPPED_NAMES


def clean_env(extra=None):
    """The caller's environment less every variable that steers a vetra
    program, in the C locale, with `extra` (the driver's own) added."""
    env = {name: value for name, value in os.environ.items() if not steers(name)}
    env["LC_ALL"] = "C"
    env.update(extra or {})
    return env


def run(argv, extra=None, timeout=120, **kw):
    """Runs argv in clean_env(extra), standard input empty unless `input`
    is given, both streams piped unless the caller says otherwise."""
    if "input" not in kw:
        kw.setdefault("stdin", subprocess.DEVNULL)
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.PIPE)
    return subprocess.run(argv, env=clean_env(extra), timeout=timeout, **kw)


def alive(pid):
    """Whether the process exists and is not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return not f.read().rsplit(") ", 1)[-1].startswith("Z")
    except OSError:
        return False


def jobs():
    """How many jobs to run at once: the CPUs this process may run on."""
    return len(os.sched_getaffinity(0))


def schemas():
    """The JUnit schemas a report is validated against: the project's own,
    and the shared one where it exists."""
    return [OWN_SCHEMA] + ([SHARED_SCHEMA] if os.path.exists(SHARED_SCHEMA) else [])


def validate_junit(path):
    """(valid, what xmllint said) for the report at path, against every
    schema of schemas()."""
    said = []
    valid = True
    for schema in schemas():
        proc = subprocess.run(["xmllint", "--noout", "--schema", schema, path], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, errors="replace")
        valid = valid and proc.returncode == 0
        said.append(f"{os.path.basename(schema)}: {proc.stdout.strip()}")
    return valid, "\n".join(said)


def diff(expected, actual, before="expected", after="actual", context=3):
    """A unified diff of two lists of lines, as one text."""
    return "\n".join(difflib.unified_diff(expected, actual, before, after, n=context, lineterm=""))


def lines(data):
    return (data.decode("utf-8", "backslashreplace") if isinstance(data, bytes) else data).split("\n")


problems = []
skipped = []


def check(label, ok, detail=""):
    """Prints ok or FAIL for label; a failure is counted, with its detail."""
    print(f"{'ok' if ok else 'FAIL'}: {label}")
    if not ok:
        problems.append(label)
        if detail:
            print(detail)
    return ok


def same(label, expected, actual):
    """Checks that actual is expected; on a mismatch shows a diff of texts
    (str or bytes), else both values."""
    if isinstance(expected, (bytes, str)) and type(expected) is type(actual):
        detail = diff(lines(expected), lines(actual)) if expected != actual else ""
    else:
        detail = f"expected {expected!r}\n  actual {actual!r}"
    return check(label, expected == actual, detail)


def skip(what, why):
    print(f"skip: {what}: {why}")
    skipped.append(what)


def status():
    """The exit status of a script: 1 after a failed check, 77 when all
    passed but a part was skipped, else 0."""
    if problems:
        print(f"{len(problems)} checks failed")
        return 1
    return 77 if skipped else 0
