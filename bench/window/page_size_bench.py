"""Page: the JavaScript of the first screen (the signed-in home), gzip-
compressed, from the page's build output that is compiled into the program.
The first screen's scripts are the document's module script with everything
it imports statically, and the home route's chunk with its static imports;
the window itself is asked which scripts it preloaded by the time home was
drawn, and any outside that set are counted too. The crash-report and
analytics libraries must not be among them: they load after the first
screen."""

import gzip
import os
import re
import sys

from startup_bench import HOME_DRAWN
from support.service import LocalService
from window_bench import machine_load, report, signed_in, start_harness, wait

TARGET_KB = 250
WEB_DIST = os.environ.get("VELMORA_WEB_DIST", "")
HOME_MODULE = "/src/pages/(home)/index.tsx"
# Text found only in the chunk of each library.
LATER_LIBRARIES = {"crash reports": b"sentry.javascript", "analytics": b"rudderstackPolyfill"}
# Static imports of a minified module: `import{..}from"./x.js"`, `import"./x.js"`,
# `export{..}from"./x.js"` (a dynamic `import("./x.js")` has a parenthesis).
STATIC_IMPORT = re.compile(rb'(?:\bfrom|\bimport)\s*"(\./[^"]+\.js)"')

WINDOW_SCRIPTS = """
const links = [...document.querySelectorAll('script[src], link[rel=modulepreload]')];
return links.map((node) => new URL(node.src || node.href).pathname);
"""


def read(path):
    with open(os.path.join(WEB_DIST, path.lstrip("/")), "rb") as f:
        return f.read()


def static_closure(start):
    """The module and every module it imports statically (paths from the
    build folder's root)."""
    seen, queue = set(), [start]
    while queue:
        path = queue.pop()
        if path in seen:
            continue
        seen.add(path)
        folder = os.path.dirname(path)
        queue += [os.path.normpath(os.path.join(folder, found.decode())) for found in STATIC_IMPORT.findall(read(path))]
    return seen


def first_screen_modules():
    entry = re.search(r'<script type="module"[^>]*src="([^"]+)"', read("index.html").decode()).group(1)
    loader = re.search(re.escape(HOME_MODULE).encode() + rb'":[^"]*?import\("(\./[^"]+)"', read(entry))
    if not loader:
        raise AssertionError(f"the entry script has no loader for {HOME_MODULE}")
    home = os.path.normpath(os.path.join(os.path.dirname(entry), loader.group(1).decode()))
    return static_closure(entry) | static_closure(home)


def window_modules():
    harness = start_harness()
    service = LocalService()
    try:
        signed_in(harness, service)
        session = harness.start()
        wait(lambda: session.run(HOME_DRAWN), "the home screen", timeout=60)
        return set(session.run(WINDOW_SCRIPTS))
    finally:
        harness.close()
        service.close()


def main():
    if not os.path.isdir(WEB_DIST):
        print(f"no page build at {WEB_DIST!r} (VELMORA_WEB_DIST)")
        return 1
    modules = first_screen_modules()
    seen = {path for path in window_modules() if path.endswith(".js")}
    if seen - modules:
        print(f"  the window also loaded: {sorted(seen - modules)}")
    total, ok = 0, True
    for path in sorted(modules | seen):
        code = read(path)
        packed = len(gzip.compress(code, compresslevel=9))
        total += packed
        print(f"  {path}: {len(code) / 1024:.1f} KB, gzip {packed / 1024:.1f} KB")
        for library, marker in LATER_LIBRARIES.items():
            if marker in code:
                print(f"  the first screen loads the {library} library ({path})")
                ok = False
    every = [n for n in os.listdir(os.path.join(WEB_DIST, "assets")) if n.endswith(".js")]
    print(f"  {len(modules | seen)} of the build's {len(every)} scripts make the first screen; " f"{machine_load()}")
    ok = report("first screen's JavaScript (gzip)", total / 1024, TARGET_KB, "KB") and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
