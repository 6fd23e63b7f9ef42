"""All-day cost in the window: two zones in Advanced Mode play on the
4-channel device (zone A on channels 1-2, zone B on 3-4). First for 60 s
while the window shows a screen where nothing but the player bar moves (no
carousel, no input), then for 60 s with the window minimised. Measured from
/proc as CPU time, which a busy machine disturbs far less than wall time: the
program and all its web processes together as a share of one core (the
budgets), each process, the program's time split by thread group, the web
content process's busiest threads, and the resident memory of them all at the
end of the first minute (the proportional figure beside it).

For scale, the first minute's drawing rate is measured again in a bare web
view (bare_web_view.py) in the same run, where the system Python can run it:
on a machine without a GPU every drawing of a web view has a fixed cost, and
the ratio of our web processes to it is what the page adds. The machine's
load average is printed beside every figure."""

import json
import os
import subprocess
import sys
import time

from x11_window import set_windows_shown
from support.cases import PROGRAM
from support.service import LocalService
from support.webdriver import Harness
from window_bench import (
    command_name,
    cpu_seconds,
    machine_load,
    memory_kib,
    play_playlist,
    player_state,
    program_log,
    resident_together_mib,
    program_pid,
    report,
    signed_in,
    start_harness,
    thread_cpu_seconds,
    wait,
    wait_connected,
    web_pids,
)

SECONDS = 60
SETTLE_SECONDS = 5
SYSTEM_PYTHON = "/usr/bin/python3"
SHOWN_TARGET = 3.0
MINIMISED_TARGET = 1.5
MEMORY_TARGET_MB = 300
QUIET_SCREEN = "/settings"

# Counts what the page changes on screen during the minute: each batch of
# changes to the player bar that moves its fill or its clock text is one
# drawing of the window (attributes alone draw nothing).
COUNT_DRAWINGS = """
window.__benchDrawings = 0;
const bar = document.querySelector('[data-testid=player-bar]');
const draws = (change) => change.type !== 'attributes' || change.attributeName === 'style';
new MutationObserver((changes) => {
  if (changes.some(draws)) window.__benchDrawings += 1;
}).observe(bar, {subtree: true, attributes: true, characterData: true, childList: true});
return bar.querySelector('[role=slider][aria-label="Song position"]').clientWidth;"""


def advanced_mode_state(harness, service):
    """Both zones on the 4-channel device, read from the program's own
    speaker list, as the speakers screen stores them."""
    answer = signed_in(harness, service)
    zones = [z["id"] for z in service.zones(answer)][:2]
    session = harness.start()
    speakers = session.invoke("get_speakers", {})["ok"]
    default = session.invoke("get_default_speaker", {})["ok"]
    harness.close(remove_home=False)
    quad = next(s for s in speakers if s["device"]["channels"] == 4)["device"]["id"]
    channels = [{"index": i, "volume": 1, "enabled": True, "zoneId": zones[i // 2]} for i in range(4)]
    store = {
        "defaultSpeakerId": default["device"]["id"],
        "defaultSpeaker": default,
        "speakers": {s["device"]["id"]: s for s in speakers},
        "channels": {quad: channels},
        "connectedSpeakers": {z: [{"speakerId": quad, "initialised": True}] for z in zones},
    }
    return zones, {"speaker-store": {"state": store, "version": 0}}


# Where the program's own time goes: the threads that put the web view's
# drawings into the window (the main thread, which also runs the page's
# messages, and WebKit's threads in this process), and those that play.
WINDOW_THREADS = ("ReceiveQueue", "VBlankMonitor")
SOUND_THREADS = ("threaded-ml", "decoder", "mixer-janitor")


def thread_group(program, tid, name):
    if tid == program or name in WINDOW_THREADS:
        return "window"
    return "sound" if name in SOUND_THREADS else "others"


def thread_shares(before, after, elapsed):
    """Each thread's share of a core between two readings, by thread id."""
    return {
        tid: (name, 100 * (used - before.get(tid, (name, 0.0))[1]) / elapsed) for tid, (name, used) in after.items()
    }


def busiest(shares, count=4):
    """The busiest thread names of a process (threads of one name summed)."""
    by_name = {}
    for name, share in shares.values():
        by_name[name] = by_name.get(name, 0.0) + share
    top = sorted(by_name.items(), key=lambda item: -item[1])[:count]
    return ", ".join(f"{name} {share:.2f}" for name, share in top)


def measure(pids, seconds):
    """Each process's share of a core over the span and each one's threads'
    shares (thread id to name and share)."""
    before = {pid: cpu_seconds(pid) for pid in pids}
    threads_before = {pid: thread_cpu_seconds(pid) for pid in pids}
    start = time.monotonic()
    time.sleep(seconds)  # the measured span: the program runs on its own
    elapsed = time.monotonic() - start
    shares = {pid: 100 * (cpu_seconds(pid) - before[pid]) / elapsed for pid in pids}
    threads = {pid: thread_shares(threads_before[pid], thread_cpu_seconds(pid), elapsed) for pid in pids}
    return shares, threads


def program_groups(program, threads):
    """The program's time by thread group."""
    groups = {"window": 0.0, "sound": 0.0, "others": 0.0}
    for tid, (name, share) in threads.items():
        groups[thread_group(program, tid, name)] += share
    return groups


def bare_web_view(rate):
    """The bare web view's shares at `rate` drawings a second, or None with
    the reason printed."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bare_web_view.py")
    try:
        done = subprocess.run([SYSTEM_PYTHON, script, f"{rate:.2f}", "30"], capture_output=True, text=True, timeout=120)
    except (OSError, subprocess.TimeoutExpired) as error:
        print(f"  bare web view not measured: {error}")
        return None
    if done.returncode != 0:
        print(f"  bare web view not measured: {done.stderr.strip().splitlines()[-1:]}")
        return None
    return json.loads(done.stdout)


def play_both(harness, service):
    """Signs in with both zones on the 4-channel device and plays a playlist
    in each; answers the zones and the driving session."""
    zones, state = advanced_mode_state(harness, service)
    harness = Harness(PROGRAM, keep_home=harness.home)
    answer = signed_in(harness, service, state)
    session = harness.start()
    try:
        for zone, playlist in zip(zones, ["playlist-01", "playlist-03"]):
            wait_connected(session, zone)
            play_playlist(session, service, answer, zone, playlist)
    except AssertionError:
        print(program_log(harness), file=sys.stderr)
        raise
    session.run(
        "history.pushState(null, '', arguments[0]);" "dispatchEvent(new PopStateEvent('popstate')); return null;",
        QUIET_SCREEN,
    )
    wait(lambda: session.run("return location.pathname") == QUIET_SCREEN, "the quiet screen")
    time.sleep(SETTLE_SECONDS)  # the screen change and its requests are not measured
    return harness, zones, session


def main():
    harness = start_harness()
    service = LocalService()
    try:
        harness, zones, session = play_both(harness, service)
        program = program_pid(harness)
        web = web_pids(program)
        pids = [program, *web]
        bar_width = session.run(COUNT_DRAWINGS)
        shown, shown_threads = measure(pids, SECONDS)
        load_shown = machine_load()
        drawings = session.run("return window.__benchDrawings") / SECONDS
        lengths = [(player_state(session, z) or {}).get("durationInSeconds") for z in zones]
        memory = {pid: memory_kib(pid) for pid in pids}
        together = resident_together_mib(pids)
        load_memory = machine_load()
        names = {pid: command_name(pid) for pid in pids}

        set_windows_shown(program, False)
        wait(lambda: session.run("return document.visibilityState") == "hidden", "the window minimised")
        time.sleep(SETTLE_SECONDS)
        minimised, minimised_threads = measure(pids, SECONDS)
        load_minimised = machine_load()
        set_windows_shown(program, True)
        statuses = [session.run("return window.__velmoraPage.playerState(arguments[0]).status", z) for z in zones]
    finally:
        harness.close()
        service.close()
    if statuses != [2, 2]:
        print(f"  the zones did not play through both minutes: statuses {statuses}")
        return 1
    print(f"  two zones playing, {SECONDS} s with the window on {QUIET_SCREEN}, then {SECONDS} s minimised")
    for pid in pids:
        rss, pss = memory[pid]
        print(
            f"  {names[pid]} ({pid}): cpu {shown[pid]:.2f} % of a core shown, {minimised[pid]:.2f} % "
            f"minimised, rss {rss / 1024:.0f} MB, pss {pss / 1024:.0f} MB"
        )
        if pid != program:
            print(f"    busiest threads, shown: {busiest(shown_threads[pid])}")
            print(f"    busiest threads, minimised: {busiest(minimised_threads[pid])}")
    groups_shown = program_groups(program, shown_threads[program])
    groups_minimised = program_groups(program, minimised_threads[program])
    print(
        "  the program's threads, shown → minimised: "
        + ", ".join(f"{group} {groups_shown[group]:.2f} → {groups_minimised[group]:.2f} %" for group in groups_shown)
        + f" (window: the main thread, {', '.join(WINDOW_THREADS)}; "
        f"sound: {', '.join(SOUND_THREADS)})"
    )
    print(f"    busiest, shown: {busiest(shown_threads[program])}")
    print(f"    busiest, minimised: {busiest(minimised_threads[program])}")
    web_shown = sum(shown[pid] for pid in web)
    print(
        f"  window shown: the player bar changed on screen {drawings:.1f} times a second (songs of "
        f"{' and '.join(f'{n:g} s' for n in lengths if n)} on a {bar_width} px bar); "
        f"program {shown[program]:.2f} %, web processes {web_shown:.2f} %"
    )
    bare = bare_web_view(drawings)
    if bare:
        ours, theirs = sum(shown.values()), bare["web"] + bare["window"]
        print(
            f"  a bare web view drawing {drawings:.1f} times a second: web process {bare['web']:.2f} %, "
            f"its window's process {bare['window']:.2f} %, together {theirs:.2f} %; ours together / "
            f"bare together {ours / theirs if theirs > 0 else float('nan'):.2f}, our web processes / "
            f"its web process {web_shown / bare['web'] if bare['web'] > 0 else float('nan'):.2f} "
            f"({machine_load()})"
        )
    ok = report(f"program and web processes cpu, window shown ({load_shown})", sum(shown.values()), SHOWN_TARGET, "%")
    ok = (
        report(
            f"program and web processes cpu, window minimised ({load_minimised})",
            sum(minimised.values()),
            MINIMISED_TARGET,
            "%",
        )
        and ok
    )
    # Every resident page of them all once; the summed RSS where the page
    # frames cannot be read. The proportional figure counts a shared page in
    # shares, so it is the smaller.
    total_rss = sum(rss for rss, _ in memory.values()) / 1024
    total_pss = sum(pss for _, pss in memory.values()) / 1024
    ok = (
        report(
            f"resident memory together (pss {total_pss:.0f} MB, rss summed per process {total_rss:.0f} MB; "
            f"{load_memory})",
            together or total_rss,
            MEMORY_TARGET_MB,
            "MB",
        )
        and ok
    )
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
