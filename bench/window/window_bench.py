"""What the window benchmarks share: the program under WebKitWebDriver with
the demo account signed in against the local service, the processes of the
running program, and the printing of figures against their targets. The
window tests' support package (tests/e2e/support, on PYTHONPATH from the
launchers) does the driving; this adds the measuring."""

import glob
import json
import os
import statistics
import struct
import sys
import time

from support.cases import PLAYING, PROGRAM
from support.service import auth_record
from support.waits import wait as support_wait
from support.webdriver import Harness

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PFN_MASK = (1 << 55) - 1


def needs_window():
    """Ends the benchmark (as passed) where it cannot run here."""
    if not PROGRAM or not os.environ.get("DISPLAY"):
        print("skipped: needs VELMORA_PROGRAM and DISPLAY (scripts/test-env.sh start)")
        sys.exit(0)


def report(name, value, target, unit, lower_is_better=True):
    """One budget line: the figure, its target and the ratio between them."""
    ratio = value / target if lower_is_better else target / value
    verdict = "within" if ratio <= 1 else "OVER"
    print(f"  {name}: {value:.3g} {unit}  (target {target:g} {unit}, ratio {ratio:.2f}, {verdict})", flush=True)
    return ratio <= 1


def percentile(values, fraction):
    """The nearest-rank percentile."""
    ordered = sorted(values)
    rank = max(1, min(len(ordered), int(-(-fraction * len(ordered) // 1))))
    return ordered[rank - 1]


def summary(values, unit):
    return (
        f"n={len(values)} min={min(values):.1f} median={statistics.median(values):.1f} "
        f"p99={percentile(values, 0.99):.1f} max={max(values):.1f} {unit}"
    )


def machine_load():
    with open("/proc/loadavg") as f:
        return "load average " + " ".join(f.read().split()[:3])


def signed_in(harness, service, extra_state=None):
    """Writes the demo user's record (and any further store entries) into the
    program's state file, as an earlier sign-in leaves it; answers the
    service's sign-in answer."""
    answer = service.sign_in()
    os.makedirs(harness.data_dir, exist_ok=True)
    state_file = os.path.join(harness.data_dir, "state-store.json")
    with open(state_file, "w") as f:
        json.dump({"auth": auth_record(answer), **(extra_state or {})}, f)
    os.chmod(state_file, 0o600)
    return answer


def wait(check, what, timeout=30.0, interval=0.05):
    """Polls finely: the measurements time what they wait for."""
    return support_wait(check, what, timeout, interval)


def wait_connected(session, zone):
    wait(
        lambda: session.run(
            "const c = window.__velmoraPage.connection(arguments[0]);" "return !!c && c.isConnected;", zone
        ),
        f"zone {zone} connected",
    )


def player_state(session, zone):
    return session.run("return window.__velmoraPage.playerState(arguments[0])", zone)


def listen_here(session, zone):
    """Makes this program the zone's active device, as "Listen on this
    device" does, and waits until the zone says so. A request made while the
    connection still introduces itself can be refused: it is made again."""
    ask = (
        "const c = window.__velmoraPage.connection(arguments[0]);"
        "if (!c.queue.raw.isActive) void c.device.active(c.queue.raw.deviceState.deviceId);"
        "return c.queue.raw.isActive;"
    )
    for _ in range(6):
        try:
            return wait(lambda: session.run(ask, zone), f"this program active in zone {zone}", timeout=5, interval=0.5)
        except AssertionError:
            pass
    raise AssertionError(f"this program did not become the active device of zone {zone}")


def play_playlist(session, service, answer, zone, playlist_id):
    """Starts the playlist on the zone through its connection, as the page's
    play button does, and waits until it plays."""
    playlist = service.request("GET", f"/api/v1/playlist/{playlist_id}?withAudio=true", token=answer["accessToken"])
    listen_here(session, zone)
    session.run(
        "window.__velmoraPage.connection(arguments[0]).queue" ".initPlaylist({playlist: arguments[1]}); return null;",
        zone,
        playlist,
    )
    try:
        wait(lambda: (player_state(session, zone) or {}).get("status") == PLAYING, f"zone {zone} playing", timeout=60)
    except AssertionError:
        print(f"zone {zone}: {player_state(session, zone)!r}", file=sys.stderr)
        raise


# --- the running program's processes -------------------------------------


def children(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(p) for p in f.read().split()]
    except FileNotFoundError:
        pass
    return found


def command_name(pid):
    with open(f"/proc/{pid}/comm") as f:
        return f.read().strip()


def program_pid(harness):
    """The program that the driver started for the latest session."""
    programs = [
        p for p in children(harness.driver.pid) if os.path.realpath(f"/proc/{p}/exe") == os.path.realpath(PROGRAM)
    ]
    if not programs:
        raise AssertionError("the driver runs no program")
    return max(programs, key=started_at_ticks)


def web_pids(pid):
    """The program's web view processes (web content, network, ...)."""
    found, queue = [], children(pid)
    while queue:
        child = queue.pop()
        found.append(child)
        queue += children(child)
    return [p for p in found if command_name(p).startswith("WebKit")]


def stat_fields(pid):
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    # The command name may hold spaces: the fields after it start past ")".
    return text[text.rindex(")") + 2 :].split()


def started_at_ticks(pid):
    return int(stat_fields(pid)[19])


def seconds_since_start(pid):
    """How long ago the process started, on the clock its start is kept on."""
    return time.clock_gettime(time.CLOCK_BOOTTIME) - started_at_ticks(pid) / CLOCK_TICKS


def cpu_seconds(pid):
    fields = stat_fields(pid)
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def thread_cpu_seconds(pid):
    """Each live thread's name and CPU time, from the scheduler's nanosecond
    count (the tick count moves in steps too coarse for one thread)."""
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                threads[int(tid)] = (name, int(f.read().split()[0]) / 1e9)
        except OSError:
            continue  # the thread ended while it was read
    return threads


def memory_kib(pid):
    """Resident and proportional set sizes (shared pages counted once across
    processes in the latter)."""
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("Rss", "Pss"):
                values[key] = int(rest.split()[0])
    return values.get("Rss", 0), values.get("Pss", 0)


def program_log(harness):
    """The tail of the program's log, to show why a step failed."""
    found = glob.glob(os.path.join(harness.home, "state", "**", "*.log"), recursive=True)
    return "".join(open(path, errors="replace").read()[-6000:] for path in found)


def resident_frames(pid):
    """The physical page frames that the process has resident (the kernel
    shows them to root only: an empty set otherwise)."""
    frames = set()
    page = os.sysconf("SC_PAGE_SIZE")
    with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/pagemap", "rb") as pagemap:
        for line in maps:
            start, end = (int(x, 16) for x in line.split()[0].split("-"))
            if line.rstrip().endswith("[vsyscall]"):
                continue
            pagemap.seek(start // page * 8)
            for (entry,) in struct.iter_unpack("<Q", pagemap.read((end - start) // page * 8)):
                if entry >> 63 and entry & PFN_MASK:
                    frames.add(entry & PFN_MASK)
    return frames


def resident_together_mib(pids):
    """The processes' resident memory together: every physical page once,
    however many of them map it (shared libraries, shared memory). None
    where the page frames are hidden."""
    frames = set().union(*(resident_frames(pid) for pid in pids))
    return len(frames) * os.sysconf("SC_PAGE_SIZE") / 2**20 if frames else None


def start_harness():
    needs_window()
    return Harness(PROGRAM)
