"""Waiting on an event in the window tests and benchmarks: a check polled
until it passes, or a deadline (generous, for a busy machine) runs out."""

import time

# How long a window test waits for an event that must come (a page state, a
# zone's record, a file): generous, for a machine busy with other builds and
# tests. A wait ends as soon as its event comes, so passing runs are no slower.
DEADLINE = 60.0


def wait(check, what, timeout=DEADLINE, interval=0.1):
    """Answers the check's first true value; the measurements poll finely
    (a small `interval`)."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)
