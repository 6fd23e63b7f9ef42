"""The program's processes as /proc shows them: the children of a process,
the program under the WebDriver, and whether a process has ended. Standard
library only: the bare web view benchmark runs it under the system Python."""

import os
import subprocess


def child_processes(parent_pid):
    """(pid, name) of each process whose parent is `parent_pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        if int(fields[1]) == parent_pid:
            found.append((int(entry), name))
    return found


def program_pid(harness):
    """The pid of the program the harness's driver started (its only child)."""
    children = subprocess.run(["pgrep", "-P", str(harness.driver.pid)], capture_output=True, text=True).stdout.split()
    if len(children) != 1:
        raise AssertionError(f"the driver has {len(children)} children, not the program alone: {children}")
    return int(children[0])


def ended(pid):
    """True once the process has gone, or is a zombie its parent has not
    reaped yet (ended all the same)."""
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ", 1)[1].startswith("Z")
    except FileNotFoundError:
        return True
