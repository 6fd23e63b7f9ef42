"""Live cost in the window: two zones in Advanced Mode play on the 4-channel
device (zone A on channels 1-2, zone B on 3-4). First for 60 s while the
window shows a screen where nothing but the player bar moves (no carousel, no
input): the program process's CPU (its budget) and the resident memory of it
and its web processes together at the end. Then for 60 s with the window
minimised, so that nothing changes on screen while both zones play on: the
web processes' CPU (its budget). Measured from /proc as shares of one core,
with the program's own time split into the threads that draw the window and
those that play, so that what the moving player bar costs it shows apart.

For scale, the drawing rate of the first minute is also measured in a bare
web view (bare_web_view.py) where the system Python can run it: on a machine
without a GPU every drawing of a web view has a fixed cost."""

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
NATIVE_TARGET = 3.0
WEB_TARGET = 2.0
MEMORY_TARGET_MB = 350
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


def measure(pids, seconds):
    """Each process's share of a core over the minute, and the program's
    (the first pid) split by thread group."""
    program = pids[0]
    before = {pid: cpu_seconds(pid) for pid in pids}
    threads_before = thread_cpu_seconds(program)
    start = time.monotonic()
    time.sleep(seconds)  # the measured minute: the program runs on its own
    elapsed = time.monotonic() - start
    shares = {pid: 100 * (cpu_seconds(pid) - before[pid]) / elapsed for pid in pids}
    groups = {"window": 0.0, "sound": 0.0, "others": 0.0}
    for tid, (name, used) in thread_cpu_seconds(program).items():
        spent = used - threads_before.get(tid, (name, 0.0))[1]
        groups[thread_group(program, tid, name)] += 100 * spent / elapsed
    return shares, groups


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
        drawings = session.run("return window.__benchDrawings") / SECONDS
        lengths = [(player_state(session, z) or {}).get("durationInSeconds") for z in zones]
        memory = {pid: memory_kib(pid) for pid in pids}
        together = resident_together_mib(pids)
        names = {pid: command_name(pid) for pid in pids}

        set_windows_shown(program, False)
        wait(lambda: session.run("return document.visibilityState") == "hidden", "the window minimised")
        time.sleep(SETTLE_SECONDS)
        minimised, minimised_threads = measure(pids, SECONDS)
        set_windows_shown(program, True)
        statuses = [session.run("return window.__velmoraPage.playerState(arguments[0]).status", z) for z in zones]
    finally:
        harness.close()
        service.close()
    if statuses != [2, 2]:
        print(f"  the zones did not play through both minutes: statuses {statuses}")
        return 1
    print(
        f"  two zones playing, {SECONDS} s with the window on {QUIET_SCREEN}, then {SECONDS} s "
        f"minimised; {machine_load()}"
    )
    for pid in pids:
        rss, pss = memory[pid]
        print(
            f"  {names[pid]} ({pid}): cpu {shown[pid]:.2f} % of a core shown, {minimised[pid]:.2f} % "
            f"minimised, rss {rss / 1024:.0f} MB, pss {pss / 1024:.0f} MB"
        )
    print(
        "  the program's threads, shown → minimised: "
        + ", ".join(f"{group} {shown_threads[group]:.2f} → {minimised_threads[group]:.2f} %" for group in shown_threads)
        + f" (window: the main thread, {', '.join(WINDOW_THREADS)}; "
        f"sound: {', '.join(SOUND_THREADS)})"
    )
    total_rss = sum(rss for rss, _ in memory.values()) / 1024
    total_pss = sum(pss for _, pss in memory.values()) / 1024
    print(f"  summed per process: rss {total_rss:.0f} MB (shared pages counted in each), " f"pss {total_pss:.0f} MB")
    web_shown = sum(shown[pid] for pid in web)
    print(
        f"  window shown: the player bar changed on screen {drawings:.1f} times a second (songs of "
        f"{' and '.join(f'{n:g} s' for n in lengths if n)} on a {bar_width} px bar); "
        f"web processes {web_shown:.2f} %"
    )
    bare = bare_web_view(drawings)
    if bare:
        print(
            f"  a bare web view drawing {drawings:.1f} times a second: web process {bare['web']:.2f} %, "
            f"its window's process {bare['window']:.2f} %"
        )
    ok = report("native process cpu, window shown", shown[program], NATIVE_TARGET, "%")
    ok = (
        report(
            "web processes cpu, nothing changing on screen (minimised)",
            sum(minimised[pid] for pid in web),
            WEB_TARGET,
            "%",
        )
        and ok
    )
    # Every resident page of the three once; the summed RSS where the page
    # frames cannot be read.
    ok = report("resident memory together", together or total_rss, MEMORY_TARGET_MB, "MB") and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
