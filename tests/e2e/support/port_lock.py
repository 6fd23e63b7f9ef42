#!/usr/bin/env python3
"""Holds the lock of the page's fixed service port for a whole CTest run, as
the set-up and clean-up of a CTest fixture that the window tests on that port
require. Waiting for another checkout's test run to let go of the port then
counts against the set-up's own long time limit, never against a window
test's: the window tests start only once the port is this run's.

    python3 -m support.port_lock take <holder file> [port]   (from tests/e2e)
    python3 -m support.port_lock release <holder file>

The holder keeps the lock until it is released or the CTest process that
started it is gone (a run that was killed leaves no lock behind)."""

import os
import signal
import sys
import time

from support.service import SERVICE_PORT, take_lock


def hold(holder, ctest_pid):
    """The holder's life: until the holder file goes or CTest ends."""
    while os.path.exists(holder):
        try:
            os.kill(ctest_pid, 0)
        except ProcessLookupError:
            break
        time.sleep(0.5)
    try:
        os.remove(holder)
    except FileNotFoundError:
        pass


def take(holder, port):
    ctest_pid = os.getppid()
    lock = take_lock(port)
    sys.stdout.flush()
    if os.fork() > 0:
        # The child owns the lock now; this set-up step ends once the holder
        # has named itself.
        lock.close()
        while not os.path.exists(holder):
            time.sleep(0.05)
        print(f"port {port} taken for this test run (holder {holder})", flush=True)
        return
    os.setsid()
    # CTest reads the set-up's output until every writer has closed it.
    devnull = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(devnull, fd)
    with open(holder + ".new", "w") as f:
        f.write(f"{os.getpid()} {port}\n")
    os.replace(holder + ".new", holder)
    hold(holder, ctest_pid)
    os._exit(0)


def release(holder):
    try:
        with open(holder) as f:
            pid = int(f.read().split()[0])
    except (FileNotFoundError, ValueError, IndexError):
        print("no holder: nothing to release")
        return
    os.remove(holder)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            print("port released")
            return
        time.sleep(0.05)
    os.kill(pid, signal.SIGKILL)
    print("the holder did not end in 30 s: killed")


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "take":
        take(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else SERVICE_PORT)
    elif len(sys.argv) == 3 and sys.argv[1] == "release":
        release(sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
