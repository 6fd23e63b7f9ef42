"""Waiting on an event in the window tests and benchmarks: a check polled
until it passes, or a deadline (generous, for a busy machine) runs out."""

import time


def wait(check, what, timeout=20.0, interval=0.1):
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
