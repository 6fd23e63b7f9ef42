#!/usr/bin/env python3
"""Checks the C++ files a branch changes: clang-format and clang-tidy.

usage: lint-changed.py <build tree with compile_commands.json> [jobs]

The files are those that differ (committed or not) from where the branch left
its base: $VELMORA_LINT_BASE, else main, else origin/main. Without a base, or
on the base itself (CI on main), every C++ file of the tree is checked, in
`jobs` parallel clang-tidy runs. Formatting follows .clang-format
and tidy (the program's code under src/ and tools/) follows .clang-tidy: a
formatting difference fails the check, and so
does a tidy finding that .clang-tidy lists in WarningsAsErrors (the others are
shown as warnings).
"""

import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CXX = re.compile(r"^(src|tests|tools|bench)/.*\.(cpp|hpp)$")
# clang-tidy looks at the program's own code; tests and benchmarks are only
# formatted.
TIDY = re.compile(r"^(src|tools)/.*\.cpp$")
# GCC's precompiled headers mean nothing to clang; every file includes what it
# uses, so the forced include can go.
PCH_INCLUDE = re.compile(r"cmake_pch\.hxx$")


def git(*args):
    return subprocess.run(["git", *args], cwd=ROOT, capture_output=True, text=True)


def merge_base():
    for ref in filter(None, [os.environ.get("VELMORA_LINT_BASE"), "main", "origin/main"]):
        found = git("merge-base", "HEAD", ref)
        if found.returncode == 0:
            return ref, found.stdout.strip()
    return None, None


def changed_files(base):
    listed = git("diff", "--name-only", "--diff-filter=ACMR", base)
    untracked = git("ls-files", "--others", "--exclude-standard")
    names = set(listed.stdout.split()) | set(untracked.stdout.split())
    return sorted(n for n in names if CXX.match(n) and (ROOT / n).is_file())


def all_files():
    listed = git("ls-files")
    return sorted(n for n in listed.stdout.split() if CXX.match(n) and (ROOT / n).is_file())


def on_base(base):
    head = git("rev-parse", "HEAD").stdout.strip()
    return head == base


def format_faults(files):
    run = subprocess.run(["clang-format", "--dry-run", "--Werror", *files], cwd=ROOT, capture_output=True, text=True)
    return [] if run.returncode == 0 else [run.stderr.strip() or "clang-format failed"]


def tidy_database(build, tidy_dir):
    """The build's compile commands without the GCC-only parts."""
    entries = json.loads((build / "compile_commands.json").read_text())
    for entry in entries:
        words = shlex.split(entry.pop("command")) if "command" in entry else entry["arguments"]
        cleaned = []
        i = 0
        while i < len(words):
            if words[i] == "-include" and i + 1 < len(words) and PCH_INCLUDE.search(words[i + 1]):
                i += 2
                continue
            if words[i] != "-Winvalid-pch":
                cleaned.append(words[i])
            i += 1
        entry["arguments"] = cleaned
    tidy_dir.mkdir(parents=True, exist_ok=True)
    (tidy_dir / "compile_commands.json").write_text(json.dumps(entries))
    return {str(Path(e["directory"], e["file"]).resolve()) for e in entries}


def tidy(tidy_dir, headers, path):
    run = subprocess.run(
        [
            "clang-tidy",
            "-p",
            str(tidy_dir),
            "--quiet",
            f"--header-filter={headers}",
            "--extra-arg=-Wno-unknown-warning-option",
            # Asio does not see clang 14's C++20 coroutines over libstdc++ by itself.
            "--extra-arg=-DASIO_HAS_CO_AWAIT=1",
            "--extra-arg=-DASIO_HAS_STD_COROUTINE=1",
            str(path),
        ],
        cwd=ROOT,
        capture_output=True,
        text=True,
    )
    if run.stdout.strip():
        print(f"{path}:\n{run.stdout.strip()}")
    return None if run.returncode == 0 else f"{path}: clang-tidy errors (see above)"


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    build = Path(argv[1]).resolve()
    jobs = int(argv[2]) if len(argv) == 3 else os.cpu_count() or 1
    ref, base = merge_base()
    whole_tree = not base or on_base(base)
    if whole_tree:
        ref = "the whole tree"
        files = all_files()
    else:
        files = changed_files(base)
    if not files:
        print(f"lint: no C++ file changed since {ref}")
        return 0
    faults = format_faults(files)
    compiled = tidy_database(build, build / "tidy")
    sources = [ROOT / f for f in files if TIDY.match(f) and str(ROOT / f) in compiled]
    # Findings in headers count only for the headers the branch changed (all
    # of the program's own over the whole tree).
    changed_headers = [re.escape(str(ROOT / f)) for f in files if f.endswith(".hpp")]
    if whole_tree:
        headers = "^" + re.escape(str(ROOT)) + "/(src|tools)/.*\\.hpp$"
    else:
        headers = "^(" + "|".join(changed_headers) + ")$" if changed_headers else "^$"
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        found = pool.map(lambda path: tidy(build / "tidy", headers, path), sources)
        faults += [fault for fault in found if fault]
    for fault in faults:
        print(fault)
    what = f"{len(files)} files of {ref}" if whole_tree else f"{len(files)} changed files since {ref}"
    print(f"lint: {what} ({len(sources)} through clang-tidy): " + ("FAILED" if faults else "clean"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
