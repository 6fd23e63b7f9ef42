#!/usr/bin/env python3
"""Checks that dependencies between the modules under src/ point one way.

usage: check-includes.py <src folder> <build>/module-deps.txt

The build writes module-deps.txt from the DEPS each module lists in its
CMakeLists.txt: a line "<folder>" for every module folder, and a line
"<folder> <offer>" for what it may include from another folder ("runtime/"
for a whole folder, or "shell/app_handle.hpp" for one header). A source file
of a module that includes another module's header it does not list fails the
check, and so does a cycle among the listed dependencies.
"""

import re
import sys
from collections import defaultdict
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = {".cpp", ".hpp", ".in"}


def read_deps(path):
    allowed = defaultdict(set)
    for line in Path(path).read_text().splitlines():
        parts = line.split()
        if parts:
            allowed[parts[0]].update(parts[1:])
    return allowed


def may_include(offers, header):
    return any(header.startswith(o) if o.endswith("/") else header == o for o in offers)


def include_faults(src, allowed):
    """Includes of another module's headers that the module does not list."""
    module_folders = {p.name for p in src.iterdir() if p.is_dir()}
    faults = []
    for folder in sorted(module_folders):
        if folder not in allowed:
            faults.append(f"src/{folder}/: not a module (no velmora_module or velmora_headers)")
            continue
        for path in sorted((src / folder).rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES:
                continue
            for header in INCLUDE.findall(path.read_text(errors="replace")):
                target = header.split("/", 1)[0]
                if "/" not in header or target == folder or target not in module_folders:
                    continue
                if not may_include(allowed[folder], header):
                    faults.append(
                        f'{path.relative_to(src.parent)}: includes "{header}", '
                        f"which module {folder} does not list as a dependency"
                    )
    return faults


def cycle(allowed):
    """One cycle among the folders' listed dependencies, or None."""
    edges = {f: sorted({o.split("/", 1)[0] for o in offers} - {f}) for f, offers in allowed.items()}
    state = {}

    def visit(node, trail):
        state[node] = "open"
        for nxt in edges.get(node, []):
            if state.get(nxt) == "open":
                return trail[trail.index(nxt) :] + [nxt]
            if nxt not in state:
                found = visit(nxt, trail + [nxt])
                if found:
                    return found
        state[node] = "done"
        return None

    for start in sorted(edges):
        if start not in state:
            found = visit(start, [start])
            if found:
                return found
    return None


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    src, allowed = Path(argv[1]), read_deps(argv[2])
    faults = include_faults(src, allowed)
    loop = cycle(allowed)
    if loop:
        faults.append("modules depend on each other in a cycle: " + " -> ".join(loop))
    for fault in faults:
        print(fault)
    if not faults:
        print(f"{len(allowed)} modules include only what they list")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
