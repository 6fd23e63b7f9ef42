"""Start-up: from the launch of the program to its signed-in home screen drawn
with the local service's data (the carousel, the grid of soundscapes and the
chosen zone), over several launches on one user profile, as staff start the
program each day. The launch is the program process's own start time."""

import statistics
import sys
import time

from support.service import LocalService
from window_bench import machine_load, program_pid, report, seconds_since_start, signed_in, start_harness, summary, wait

LAUNCHES = 7
TARGET_SECONDS = 1.5

HOME_DRAWN = """
return !!document.querySelector('[data-testid=carousel] [data-playlist-id]')
  && !!document.querySelector('section[aria-label="All soundscapes"] [data-playlist-id]')
  && document.body.innerText.includes("You're here!");
"""


# Milestones of the page's load, in ms of the wall clock.
PAGE_MILESTONES = """
const t = performance.timing;
return {navigation: t.navigationStart, parsed: t.domInteractive, scripts: t.domContentLoadedEventEnd};
"""


def launch_to_home(harness):
    """Seconds from the program's start to its home screen, and the phases in
    between (ms): the native start to the page's navigation, the page's
    document and scripts, and the first screen's data and drawing."""
    session = harness.start()
    try:
        pid = program_pid(harness)
        wait(lambda: session.run(HOME_DRAWN), "the home screen", timeout=60, interval=0.01)
        took = seconds_since_start(pid)
        drawn = time.time() * 1000
        page = session.run(PAGE_MILESTONES)
        launched = drawn - took * 1000
        phases = {
            "native start to page navigation": page["navigation"] - launched,
            "page document and scripts": page["scripts"] - page["navigation"],
            "first screen's data and drawing": drawn - page["scripts"],
        }
        return took, phases
    finally:
        session.close()
        harness.sessions.remove(session)


def main():
    harness = start_harness()
    service = LocalService()
    try:
        signed_in(harness, service)
        launch_to_home(harness)  # the first start sets up the profile's folders
        runs = [launch_to_home(harness) for _ in range(LAUNCHES)]
    finally:
        harness.close()
        service.close()
    times = [took for took, _ in runs]
    print(f"  launch to signed-in home: {summary([t * 1000 for t in times], 'ms')}; {machine_load()}")
    for phase in runs[0][1]:
        print(f"    {phase}: median {statistics.median(p[phase] for _, p in runs):.0f} ms")
    ok = report("start-up median", statistics.median(times), TARGET_SECONDS, "s")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
