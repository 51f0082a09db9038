#!/usr/bin/env python3
"""Builds vetra's consumers the way outside projects would, and checks that
each reports its passing test as passed and its failing one as failed:

  * the package installed into a temporary prefix, used by a CMake project
    through find_package(vetra), vetra::vetra and vetra_discover_tests,
    then ctest in that project;
  * a CMake project that adds this source tree with add_subdirectory, and
    one that takes it with FetchContent: each builds the framework alone;
  * plain compiler command lines with pkg-config (-Wall -Wextra -Wpedantic
    -Wconversion), for a C99, a C11 and a C++17 file, against the static
    library and against the shared one (its SONAME, its exported symbols,
    and no C++ runtime under the C program);
  * registered tests and data-driven cases, as C11 and as C++17, built
    with -O2 -flto -Wl,--gc-sections, all registered and run;
  * real code that calls fopen, fread and malloc, tested through each of
    its failure paths with wrapped fakes: through the package's
    vetra_fake_wrap and through pkg-config with -Wl,--wrap=, as C11 and
    C++17, static and shared, forked, in process and under --jobs;
  * registered tests in a library that the program links, built the same
    way: a static archive linked whole, and a shared object (against the
    shared vetra) whose tests join the program's by themselves;
  * every form of the header's newer interface (forms.c: plain registered
    bodies, VETRA_TEST_VALUES, skips, cleanups, temporary folders, debug
    death checks, and in C++ the exception checks) built through pkg-config
    with -Wall -Wextra -Wpedantic -Wconversion -Werror as C99, C11 and
    C++17 (by cc and c++, and by clang and clang++ where they are), with
    and without NDEBUG, and run forked and in process: each test's TAP
    line and Error lines as expected.

    run.py BUILD_ROOT
"""

import json
import os
import re
import shutil
import subprocess
import sys

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HERE = os.path.join(SOURCE, "tests", "consumers")
sys.path.insert(0, os.path.join(SOURCE, "tests"))
import testlib  # noqa: E402 (found through the path above)
from testlib import check  # noqa: E402

# One CTest test per configuration, named after the test and its echo.
EXPECTED = {"t": "Passed", "t2": "Failed", "p [mode=fast]": "Passed", "p [mode=slow]": "Passed", "s": "Skipped",
            "prints": "Passed", "prints_partial": "Passed", "q [mode=fast]": "Passed", "q [mode=slow]": "Failed",
            "hang": "Passed", "w": "Passed", "w hang": "Passed"}
# PER_TEST: one CTest test per test, over all its configurations.
PER_TEST = {"t": "Passed", "t2": "Failed", "p": "Passed", "s": "Skipped", "prints": "Passed", "prints_partial": "Passed",
            "q": "Failed", "hang": "Passed", "w": "Passed", "w hang": "Passed"}


def run(cmd, env=None, **kw):
    """Runs cmd in env, else in testlib's clean environment: no setting the
    caller exported reaches a build, a ctest or a vetra program."""
    return subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, errors="replace", env=env or testlib.clean_env(), **kw)


def must(cmd, **kw):
    proc = run(cmd, **kw)
    if proc.returncode != 0:
        print(proc.stdout)
        raise SystemExit(f"FAIL: {' '.join(cmd)} exited with {proc.returncode}")
    return proc


def ctest_tests(build, *args):
    """CTest's own description of each test: name -> (command, properties)."""
    proc = must(["ctest", "--test-dir", build, "--show-only=json-v1", *args])
    return {t["name"]: (t.get("command", []), {p["name"]: p["value"] for p in t.get("properties", [])})
            for t in json.loads(proc.stdout)["tests"]}


def cmake_project(label, source, build, *defs):
    must(["cmake", "-S", source, "-B", build, *defs])
    must(["cmake", "--build", build, "-j", "4"])
    proc = run(["ctest", "--test-dir", build, "-j", "4"])
    results = dict(re.findall(r"Test +#\d+: (.+?) \.+\**\s*(Passed|Failed|Skipped|Not Run)", proc.stdout))
    want = {f"{lang}.{name}": result for lang in ("c", "cpp", "hang") for name, result in EXPECTED.items()}
    want["hang.hang"] = want["hang.w hang"] = "Failed"
    want.update({f"per.{name}": result for name, result in PER_TEST.items()})
    want.update({"reg./a/first": "Passed", "reg./a/second": "Passed", "reg./b/length [case=empty]": "Passed",
                 "reg./b/length [case=one]": "Passed", "reg./b/length [case=three]": "Passed"})
    want.update({f"fakes./loader/{name}": "Passed" for name in ("reads", "fopen_fails", "fread_fails")})
    want.update({f"fakes./loader/malloc_fails [case={which}]": "Passed" for which in ("path", "record", "data")})
    check(f"{label}: ctest runs each discovered configuration and judges only its own", results == want,
          f"expected {want}\ngot {results}\n{proc.stdout}")
    with open(os.path.join(build, "Testing", "Temporary", "LastTest.log"), errors="replace") as f:
        log = f.read()
    check(f"{label}: a discovered test's TIMEOUT ends the child, and the log says why",
          "Error: timed out after 1 second" in log, log[-2000:])
    own = [block for block in log.split("Testing: ")[1:] if block.startswith("hang.w\n")]
    check(f"{label}: a discovered test runs itself, not the test its name begins (w, not w hang)",
          len(own) == 1 and "w hang" not in own[0], own[0][:2000] if own else log[-2000:])
    slow = [block for block in log.split("Testing: ")[1:] if block.startswith("c.q [mode=slow]\n")]
    check(f"{label}: a configuration's test runs that configuration alone",
          len(slow) == 1 and "  mode=slow" in slow[0] and "mode=fast" not in slow[0] and
          "0 of 1 (0%) tests successful" in slow[0], slow[0][:2000] if slow else log[-2000:])
    selected = run(["ctest", "--test-dir", build, "-N", "-R", "slow"]).stdout
    check(f"{label}: ctest -R selects single configurations", "Total Tests: 6" in selected, selected[-1500:])
    # Each test starts the program itself: no shell stands between.
    tests = ctest_tests(build)
    program = {name: os.path.basename(command[0]) if command else "" for name, (command, _) in tests.items()}
    prefixes = {"c": "c_suite", "cpp": "cpp_suite", "hang": "c_hang", "per": "c_per_test", "reg": "registered",
                "fakes": "fakes"}
    check(f"{label}: each CTest test runs its program directly",
          all(program[name] == prefixes[name.split(".")[0]] for name in tests), str(program))
    command, properties = tests["c.q [mode=slow]"]
    check(f"{label}: a configuration's test fixes its parameter and names its test exactly",
          command[1:] == ["--seed", "1", "--param", "mode", "slow", "--color", "never", "q"] and
          {"VETRA_EXACT_NAMES=1", "VETRA_NO_TESTS=error", "VETRA_SKIPPED_STATUS=77"} <= set(properties["ENVIRONMENT"])
          and properties.get("SKIP_RETURN_CODE") == 77, f"{command}\n{properties}")
    reports = os.path.join(build, "junit")
    proc = run(["ctest", "--test-dir", build, "-j", "8", "-R", "^c[.]"],
               env=testlib.clean_env({"VETRA_JUNIT": os.path.join(reports, "r.xml")}))
    written = sorted(os.listdir(reports)) if os.path.isdir(reports) else []
    want_files = sorted("r." + re.sub(r"[^A-Za-z0-9._-]", "_", f"c_suite.{name}") + ".xml" for name in EXPECTED)
    check(f"{label}: VETRA_JUNIT under ctest -j 8 gives each test a report of its own", written == want_files,
          f"{written}\nagainst {want_files}")
    # A test renamed since discovery: its command, as CTest holds it, runs
    # a name that selects nothing, which fails and says so.
    command, properties = tests["reg./a/first"]
    env = testlib.clean_env(dict(entry.split("=", 1) for entry in properties["ENVIRONMENT"]))
    gone = run(command[:-1] + ["/a/renamed"], env=env)
    check(f"{label}: a discovered test that selects nothing fails, naming it",
          gone.returncode == 1 and "Error: no test matches the names '/a/renamed'" in gone.stdout, gone.stdout)
    # A discovery argument changed by a configure alone, with no build.
    must(["cmake", "-S", source, "-B", build, *defs, "-DCONSUMER_LABEL=fresh"])
    listed = run(["ctest", "--test-dir", build, "-N", "-L", "fresh"]).stdout
    check(f"{label}: a changed label of vetra_discover_tests applies without a rebuild",
          f"Total Tests: {2 * len(EXPECTED)}" in listed, listed[-1500:])
    # Two programs whose tests give one CTest name: CTest stops and says so.
    must(["cmake", "-S", source, "-B", build, *defs, "-DCONSUMER_CLASH=ON"])
    must(["cmake", "--build", build, "-j", "4"])
    clash = run(["ctest", "--test-dir", build, "-N"])
    said = " ".join(clash.stdout.split())
    check(f"{label}: two programs that give one CTest test name are an error naming both and TEST_PREFIX",
          clash.returncode != 0 and "the programs c_suite and c_clash both give the CTest test 'c.t'" in said and "set TEST_PREFIX" in said and
          "Total Tests" not in said, clash.stdout[-1500:])
    must(["cmake", "-S", source, "-B", build, *defs, "-DCONSUMER_CLASH=OFF"])
    # EXTRA_ARGS that change the configurations: CTest refuses the listing
    # made with the old ones until the build lists again, which it does.
    must(["cmake", "-S", source, "-B", build, *defs, "-DCONSUMER_REGISTERED_ARGS=--param;case;one"])
    stale = run(["ctest", "--test-dir", build, "-N"])
    check(f"{label}: a listing made with other EXTRA_ARGS is refused until the build lists again",
          stale.returncode != 0 and "registered was listed with other EXTRA_ARGS or PER_TEST than the last configure "
          "gave; build registered again" in " ".join(stale.stdout.split()), stale.stdout[-1500:])
    must(["cmake", "--build", build, "-j", "4"])
    narrowed = sorted(name for name in ctest_tests(build) if name.startswith("reg."))
    check(f"{label}: the build lists again with the new EXTRA_ARGS, whose --param fixes the case",
          narrowed == ["reg./a/first", "reg./a/second", "reg./b/length [case=one]"], str(narrowed))
    command, _ = ctest_tests(build)["reg./b/length [case=one]"]
    check(f"{label}: the configuration's test gives EXTRA_ARGS, then its own --param",
          command[1:] == ["--seed", "1", "--param", "case", "one", "--param", "case", "one", "--color", "never",
                          "/b/length"], str(command))
    must(["cmake", "-S", source, "-B", build, *defs, "-DCONSUMER_REGISTERED_ARGS="])
    must(["cmake", "--build", build, "-j", "4"])
    ldd = must(["ldd", os.path.join(build, "c_suite")]).stdout
    check(f"{label}: the C program needs no C++ runtime", "libstdc++" not in ldd, ldd)


# The consumer's own targets, and those CMake and CTest make; any other is
# vetra's, and only the framework may be.
CONSUMER_TARGETS = {"all", "clean", "depend", "edit_cache", "rebuild_cache", "test", "c_suite", "cpp_suite", "c_hang",
                    "registered", "c_per_test", "c_clash", "fakes", "vetra"}


def framework_only(label, build, library):
    """A project that adds vetra's source tree builds the framework alone
    (library, its path in the build)."""
    helped = must(["cmake", "--build", build, "--target", "help"]).stdout
    # Targets, less the object, preprocessed and assembly files of sources.
    targets = {t for t in re.findall(r"^\.\.\. (\S+)", helped, re.M) if not t.endswith((".o", ".i", ".s"))}
    check(f"{label}: the framework is vetra's only target (no halvic, tarnel, dorvane or tests)",
          "vetra" in targets and targets <= CONSUMER_TARGETS, str(sorted(targets - CONSUMER_TARGETS)))
    made = [os.path.relpath(os.path.join(d, f), build) for d, _, files in os.walk(build) for f in files
            if f.endswith((".a", ".so")) or os.access(os.path.join(d, f), os.X_OK) and "CMakeFiles" not in d]
    vetra_made = sorted(m for m in made if not m.startswith(tuple(t for t in CONSUMER_TARGETS if t != "vetra")))
    check(f"{label}: the build makes libvetra and the consumer's programs alone", vetra_made == [library],
          str(sorted(made)))


def pkg_config_program(label, prefix, compiler, std, source, exe, shared):
    env = testlib.clean_env({"PKG_CONFIG_PATH": os.path.join(prefix, "lib", "pkgconfig")})
    flags = must(["pkg-config", "--cflags", "--libs", "vetra"], env=env).stdout.split()
    # main's plain char** argv goes to vetra_suite_main without a cast or a warning.
    must([compiler, f"-std={std}", "-Wall", "-Wextra", "-Wpedantic", "-Wconversion", "-Werror", source, *flags, "-o",
          exe])
    run_env = testlib.clean_env({"LD_LIBRARY_PATH": os.path.join(prefix, "lib")}) if shared else None
    proc = run([exe, "--seed", "1"], env=run_env)
    lines = proc.stdout.splitlines()
    ok = (proc.returncode == 1 and any(l.startswith("t" + " " * 36 + "[ OK    ]") for l in lines)
          and any(l.startswith("t2" + " " * 35 + "[ ERROR ]") for l in lines))
    check(f"{label}: builds with pkg-config, passes t and fails t2", ok, proc.stdout)
    if compiler == "cc":
        ldd = must(["ldd", exe]).stdout
        check(f"{label}: the C program needs no C++ runtime", "libstdc++" not in ldd, ldd)


def registered_program(label, prefix, compiler, std, exe, shared):
    env = testlib.clean_env({"PKG_CONFIG_PATH": os.path.join(prefix, "lib", "pkgconfig")})
    flags = must(["pkg-config", "--cflags", "--libs", "vetra"], env=env).stdout.split()
    language = ["-x", "c++"] if compiler == "c++" else []
    must([compiler, f"-std={std}", "-O2", "-flto", "-ffunction-sections", "-fdata-sections", "-Wl,--gc-sections",
          "-Wall", "-Wextra", "-Wpedantic", "-Werror", *language, os.path.join(HERE, "registered.c"), "-x", "none",
          *flags, "-o", exe])
    run_env = testlib.clean_env({"LD_LIBRARY_PATH": os.path.join(prefix, "lib")}) if shared else None
    listed = run([exe, "--list-params"], env=run_env).stdout
    proc = run([exe, "--seed", "1"], env=run_env)
    check(f"{label}: -flto and --gc-sections keep every registered test",
          listed == "/a/first\n/a/second\n/b/length\n - case: empty, one, three\n" and proc.returncode == 0 and
          "5 of 5 (100%) tests successful" in proc.stdout, listed + proc.stdout)


def registered_library(label, prefix, compiler, std, root, shared):
    env = testlib.clean_env({"PKG_CONFIG_PATH": os.path.join(prefix, "lib", "pkgconfig")})
    flags = must(["pkg-config", "--cflags", "--libs", "vetra"], env=env).stdout.split()
    cflags = [f for f in flags if f.startswith("-I")]
    language = ["-x", "c++"] if compiler == "c++" else []
    common = [f"-std={std}", "-O2", "-flto", "-ffunction-sections", "-fdata-sections", "-Wall", "-Wextra", "-Wpedantic",
              "-Werror"]
    folder = os.path.join(root, label.replace(" ", "_").replace(",", ""))
    os.makedirs(folder, exist_ok=True)
    source = os.path.join(HERE, "registered_library.c")
    if shared:
        library = [os.path.join(folder, "libregistered.so")]
        must([compiler, *common, "-fPIC", "-shared", *language, source, "-x", "none", *flags, "-o", library[0]])
        library = ["-L" + folder, "-lregistered"]
    else:
        obj = os.path.join(folder, "registered_library.o")
        must([compiler, *common, *language, *cflags, "-c", source, "-o", obj])
        archive = os.path.join(folder, "libregistered.a")
        must([shutil.which("gcc-ar") or "ar", "rcs", archive, obj])
        library = ["-Wl,--whole-archive", archive, "-Wl,--no-whole-archive"]
    exe = os.path.join(folder, "program")
    must([compiler, *common, "-Wl,--gc-sections", *language, os.path.join(HERE, "registered_main.c"), "-x", "none",
          *library, *flags, "-o", exe])
    lib_path = ":".join(p for p in (folder, os.path.join(prefix, "lib")) if shared)
    run_env = testlib.clean_env({"LD_LIBRARY_PATH": lib_path}) if shared else None
    listed = run([exe, "--list"], env=run_env).stdout
    proc = run([exe, "--seed", "1"], env=run_env)
    lines = proc.stdout.splitlines()
    check(f"{label}: -flto and --gc-sections keep the library's tests, and its failing one fails the run",
          listed == "/lib/passes\n/lib/fails\n/main/uses\n" and proc.returncode == 1 and
          any(l.startswith("/lib/fails" + " " * 27 + "[ ERROR ]") for l in lines) and
          "2 of 3 (67%) tests successful" in proc.stdout, listed + proc.stdout)


def fakes_program(label, prefix, compiler, std, root, shared):
    """The module and its wrapped fakes' tests through pkg-config, the
    linker told of each wrapped function as the README says."""
    env = testlib.clean_env({"PKG_CONFIG_PATH": os.path.join(prefix, "lib", "pkgconfig")})
    flags = must(["pkg-config", "--cflags", "--libs", "vetra"], env=env).stdout.split()
    folder = os.path.join(root, label.replace(" ", "_").replace(",", "").replace("+", "p"))
    os.makedirs(folder, exist_ok=True)
    module = os.path.join(folder, "loader.o")
    must(["cc", "-std=c11", "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-c",
          os.path.join(SOURCE, "tests", "fixtures", "fakes", "loader.c"), "-o", module])
    language = ["-x", "c++"] if compiler == "c++" else []
    exe = os.path.join(folder, "fakes")
    must([compiler, f"-std={std}", "-Wall", "-Wextra", "-Wpedantic", "-Wconversion", "-Werror", *language,
          os.path.join(HERE, "fakes.c"), "-x", "none", module, "-Wl,--wrap=malloc,--wrap=fopen,--wrap=fread", *flags,
          "-o", exe])
    run_env = testlib.clean_env({"LD_LIBRARY_PATH": os.path.join(prefix, "lib")}) if shared else None
    for mode in ([], ["--no-fork"], ["--jobs", "4"]):
        proc = subprocess.run([exe, "--seed", "1", *mode], cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, env=run_env or testlib.clean_env())
        check(f"{label} {' '.join(mode)}: every failure path of the module is reached through a wrapped fake",
              proc.returncode == 0 and "6 of 6 (100%) tests successful" in proc.stdout, proc.stdout)


# forms.c's tests in their order: the TAP line's verdict after "N - NAME"
# and, for one that fails, the Error lines it wrote itself, its location cut.
FORMS = [
    ("/plain/ends", "ok", []), ("/plain/returns_early", "ok", []),
    ("/plain/fails", "not ok", ["assertion failed: 1 > 2 (1 > 2): body ran"]),
    ("/plain/fixture", "ok", []),
    ("/cases/length [case=one]", "ok", []), ("/cases/length [case=three]", "ok", []),
    ("/cases/length [case=two]", "not ok", ["assertion failed: strlen(VETRA_CASE(struct word)->name) == "
                                            "VETRA_CASE(struct word)->length (3 == 4)"]),
    ("/values/strings [case=ab]", "ok", []), ("/values/strings [case=cd]", "ok", []),
    ("/values/strings [case=efg]", "not ok", ["assertion failed: strlen(VETRA_VALUE(const char*)) == 2 (3 == 2)"]),
    ("/values/ints [case=0]", "ok", []), ("/values/ints [case=1]", "ok", []),
    ("/values/ints [case=2]", "not ok", ["assertion failed: VETRA_VALUE(int) % 2 == 0 (1 == 0)"]),
    ("/skip/bare", "ok # SKIP", []), ("/skip/reason", "ok # SKIP reason 7", []),
    ("/defer/last_first", "not ok", ['assertion failed: order != (const char*)arg ("-ba" != "-ba"): '
                                     'cleanups ran last first']),
    ("/temp/folder", "ok", []), ("/debug/dies", "ok", []),
    ("/debug/returns", "not ok", ["`returns()` was expected to exit with status 0, but it returned"]),
    ("/checks/hold", "ok", []),
    ("/checks/differ", "not ok", ['assertion failed: "abc" == "abd" in 3 bytes (first difference at offset 2 of 3: '
                                  '61 62 [63] |abc| against 61 62 [64] |abd|)',
                                  "assertion failed: 1.0 == 1.5 within 0.25 (1 == 1.5 within 0.25: the difference "
                                  "is 0.5)"]),
]
FORMS_CPP = [
    ("/cpp/escapes", "not ok", ["test threw std::out_of_range: past the end"]),
    ("/cpp/throws", "ok", []),
    ("/cpp/expect_fails", "not ok", ["`out_of_range()` threw std::out_of_range: 'past the end', expected nothing: row 4",
                                     "`returns()` threw nothing, expected std::exception: row 5"]),
]


def tap_results(text):
    """(name, verdict, the test's own Error lines) for each TAP result line."""
    results = []
    for line in text.splitlines():
        result = re.match(r"(ok|not ok) \d+ - (.*?)( # SKIP.*)?$", line)
        own = re.match(r"    Error: forms\.c:\d+: (.*)$", line)
        if result:
            results.append((result.group(2), result.group(1) + (result.group(3) or ""), []))
        elif own and results:
            results[-1][2].append(own.group(1))
    return results


def forms_program(label, prefix, compiler, std, root, shared, ndebug):
    """forms.c built with every warning an error, then run forked and in
    process: each test's TAP line and own Error lines as FORMS says."""
    env = testlib.clean_env({"PKG_CONFIG_PATH": os.path.join(prefix, "lib", "pkgconfig")})
    flags = must(["pkg-config", "--cflags", "--libs", "vetra"], env=env).stdout.split()
    language = ["-x", "c++"] if compiler.endswith("++") else []
    exe = os.path.join(root, "forms_" + re.sub(r"[^a-z0-9]+", "_", label.lower()))
    # No "-x none" after the source: clang 16 refuses it before -L and -l alone.
    must([compiler, f"-std={std}", "-Wall", "-Wextra", "-Wpedantic", "-Wconversion", "-Werror",
          *(["-DNDEBUG"] if ndebug else []), *language, os.path.join(HERE, "forms.c"), *flags, "-o", exe])
    # Under NDEBUG a debug death check's statement runs in the test and returns.
    want = [(name, "ok", []) if ndebug and name == "/debug/returns" else (name, verdict, lines)
            for name, verdict, lines in FORMS + (FORMS_CPP if language else [])]
    run_env = testlib.clean_env({"LD_LIBRARY_PATH": os.path.join(prefix, "lib")}) if shared else None
    for mode in ([], ["--no-fork"]):
        tap = exe + ".tap"
        if os.path.exists(tap):
            os.remove(tap)
        proc = run([exe, "--seed", "1", "--tap", tap, *mode], env=run_env)
        text = ""
        if os.path.exists(tap):
            with open(tap, errors="replace") as f:
                text = f.read()
        got = tap_results(text)
        check(f"{label}{', in process' if mode else ''}: every new form gives its test's result",
              proc.returncode == 1 and got == want and text.rstrip().endswith(f"\n1..{len(want)}"),
              f"status {proc.returncode}\ngot  {got}\nwant {want}\n{text[-3000:]}\n{proc.stdout[-2000:]}")


def install(build, prefix, *defs):
    shutil.rmtree(prefix, ignore_errors=True)
    must(["cmake", "-S", SOURCE, "-B", build, f"-DCMAKE_INSTALL_PREFIX={prefix}", "-DVETRA_BUILD_TESTS=OFF", *defs])
    must(["cmake", "--build", build, "-j", "4"])
    must(["cmake", "--install", build])


def main():
    root = os.path.abspath(sys.argv[1])
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    static = os.path.join(root, "prefix-static")
    shared = os.path.join(root, "prefix-shared")

    install(os.path.join(root, "vetra-static"), static)
    for header in ("include/vetra/vetra.h", "include/vetra/vetra_detail.h", "include/vetra/vetra_detail_cpp.h",
                   "include/vetra/vetra_detail_fakes.h", "lib/libvetra.a", "lib/cmake/vetra/vetraConfig.cmake",
                   "lib/cmake/vetra/vetraConfigVersion.cmake", "lib/pkgconfig/vetra.pc"):
        check(f"installed {header}", os.path.exists(os.path.join(static, header)))
    check("halvic, tarnel and dorvane are not installed",
          not any(n in f for _, _, files in os.walk(static) for f in files for n in ("halvic", "tarnel", "dorvane")))

    cmake_project("find_package", os.path.join(HERE, "package"), os.path.join(root, "package"),
                  f"-DCMAKE_PREFIX_PATH={static}")
    cmake_project("add_subdirectory", os.path.join(HERE, "subdirectory"), os.path.join(root, "subdirectory"),
                  f"-DVETRA_SOURCE_DIR={SOURCE}")
    framework_only("add_subdirectory", os.path.join(root, "subdirectory"), "vetra/libvetra.a")
    fetched = os.path.join(root, "fetchcontent")
    must(["cmake", "-S", os.path.join(HERE, "fetchcontent"), "-B", fetched, f"-DFETCHCONTENT_SOURCE_DIR_VETRA={SOURCE}"])
    must(["cmake", "--build", fetched, "-j", "4"])
    framework_only("FetchContent", fetched, "_deps/vetra-build/libvetra.a")
    pkg_config_program("pkg-config, C11", static, "cc", "c11", os.path.join(HERE, "suite.c"),
                       os.path.join(root, "c_pkg"), False)
    pkg_config_program("pkg-config, C99", static, "cc", "c99", os.path.join(HERE, "suite.c"),
                       os.path.join(root, "c99_pkg"), False)
    # Installed again under another prefix: vetra.pc finds its files from
    # where it lies, not from the prefix the build was configured with.
    moved = os.path.join(root, "prefix-moved")
    must(["cmake", "--install", os.path.join(root, "vetra-static"), "--prefix", moved])
    env = testlib.clean_env({"PKG_CONFIG_PATH": os.path.join(moved, "lib", "pkgconfig")})
    cflags = must(["pkg-config", "--cflags", "vetra"], env=env).stdout.split()
    include = cflags[0][2:] if cflags and cflags[0].startswith("-I") else ""
    check("pkg-config names the moved prefix's header",
          os.path.exists(os.path.join(include, "vetra", "vetra.h")) and
          os.path.realpath(include) == os.path.realpath(os.path.join(moved, "include")), " ".join(cflags))
    pkg_config_program("pkg-config, C11, moved prefix", moved, "cc", "c11", os.path.join(HERE, "suite.c"),
                       os.path.join(root, "c_pkg_moved"), False)
    pkg_config_program("pkg-config, C++17", static, "c++", "c++17", os.path.join(HERE, "suite.cpp"),
                       os.path.join(root, "cpp_pkg"), False)

    clang = ["clang"] if shutil.which("clang") and shutil.which("clang++") else []
    if not clang:
        print("note: no clang and clang++ here: the new forms are built with cc and c++ alone")
    for c_compiler in ["cc", *clang]:
        cxx = {"cc": "c++", "clang": "clang++"}[c_compiler]
        for compiler, std in ((c_compiler, "c99"), (c_compiler, "c11"), (cxx, "c++17")):
            for ndebug in (False, True):
                forms_program(f"new forms, {compiler}, {std.upper()}{', NDEBUG' if ndebug else ''}", static,
                              compiler, std, root, False, ndebug)

    install(os.path.join(root, "vetra-shared"), shared, "-DBUILD_SHARED_LIBS=ON")
    lib = os.path.join(shared, "lib", "libvetra.so")
    dynamic = must(["readelf", "-d", lib]).stdout
    check("the shared library's SONAME is libvetra.so.0.4", "Library soname: [libvetra.so.0.4]" in dynamic, dynamic)
    check("the shared library needs no C++ runtime", "libstdc++" not in dynamic, dynamic)
    symbols = must(["nm", "-D", "--defined-only", lib]).stdout.split("\n")
    exported = sorted(l.split()[-1] for l in symbols if l.strip())
    check("the shared library exports only the public API", exported and all(s.startswith("vetra_") for s in exported),
          "\n".join(exported))
    pkg_config_program("pkg-config, C11, shared", shared, "cc", "c11", os.path.join(HERE, "suite.c"),
                       os.path.join(root, "c_pkg_shared"), True)
    forms_program("new forms, cc, C11, shared", shared, "cc", "c11", root, True, False)
    registered_program("registered tests, C11", static, "cc", "c11", os.path.join(root, "c_registered"), False)
    registered_program("registered tests, C++17", static, "c++", "c++17", os.path.join(root, "cpp_registered"), False)
    registered_program("registered tests, C11, shared", shared, "cc", "c11", os.path.join(root, "c_registered_shared"),
                       True)
    fakes_program("wrapped fakes, pkg-config, C11", static, "cc", "c11", root, False)
    fakes_program("wrapped fakes, pkg-config, C++17", static, "c++", "c++17", root, False)
    fakes_program("wrapped fakes, pkg-config, C11, shared", shared, "cc", "c11", root, True)
    registered_library("registered tests in a static library, C11", static, "cc", "c11", root, False)
    registered_library("registered tests in a static library, C++17", static, "c++", "c++17", root, False)
    registered_library("registered tests in a shared library, C11", shared, "cc", "c11", root, True)
    registered_library("registered tests in a shared library, C++17", shared, "c++", "c++17", root, True)
    if testlib.problems:
        print(f"{len(testlib.problems)} consumer checks failed")
        return 1
    print("every consumer check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
