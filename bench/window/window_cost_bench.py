"""Live cost in the window: two zones in Advanced Mode play on the 4-channel
device (zone A on channels 1-2, zone B on 3-4) for 60 s while the window
shows a screen where nothing but the player bar's clock moves (no carousel,
no input). Measured from /proc: the CPU time of the program process and of
its web view processes over the minute, as a share of one core, and the
resident memory of all of them together at its end."""

import sys
import time

from window_bench import (Harness, LocalService, PROGRAM, command_name, cpu_seconds, machine_load,
                          memory_kib, play_playlist, player_state, program_log, resident_together_mib, program_pid, report, signed_in, start_harness,
                          wait, wait_connected, web_pids)

SECONDS = 60
SETTLE_SECONDS = 5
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



def measure(pids, seconds):
    before = {pid: cpu_seconds(pid) for pid in pids}
    start = time.monotonic()
    time.sleep(seconds)  # the measured minute: the program runs on its own
    elapsed = time.monotonic() - start
    return {pid: 100 * (cpu_seconds(pid) - before[pid]) / elapsed for pid in pids}


def main():
    harness = start_harness()
    service = LocalService()
    try:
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
        session.run("history.pushState(null, '', arguments[0]);"
                    "dispatchEvent(new PopStateEvent('popstate')); return null;", QUIET_SCREEN)
        wait(lambda: session.run("return location.pathname") == QUIET_SCREEN, "the quiet screen")
        time.sleep(SETTLE_SECONDS)  # the screen change and its requests are not measured
        program = program_pid(harness)
        web = web_pids(program)
        bar_width = session.run(COUNT_DRAWINGS)
        shares = measure([program, *web], SECONDS)
        drawings = session.run("return window.__benchDrawings")
        lengths = [(player_state(session, z) or {}).get("durationInSeconds") for z in zones]
        memory = {pid: memory_kib(pid) for pid in [program, *web]}
        together = resident_together_mib([program, *web])
        names = {pid: command_name(pid) for pid in [program, *web]}
        statuses = [session.run("return window.__velmoraPage.playerState(arguments[0]).status", z)
                    for z in zones]
    finally:
        harness.close()
        service.close()
    if statuses != [2, 2]:
        print(f"  the zones did not play through the minute: statuses {statuses}")
        return 1
    for pid in [program, *web]:
        rss, pss = memory[pid]
        print(f"  {names[pid]} ({pid}): cpu {shares[pid]:.2f} % of a core, "
              f"rss {rss / 1024:.0f} MB, pss {pss / 1024:.0f} MB")
    print(f"  two zones playing for {SECONDS} s on {QUIET_SCREEN}; {machine_load()}")
    print(f"  player bar changes on screen: {drawings / SECONDS:.1f} a second (songs of "
          f"{' and '.join(f'{n:g} s' for n in lengths if n)}, a {bar_width} px bar)")
    total_rss = sum(rss for rss, _ in memory.values()) / 1024
    total_pss = sum(pss for _, pss in memory.values()) / 1024
    print(f"  summed per process: rss {total_rss:.0f} MB (shared pages counted in each), "
          f"pss {total_pss:.0f} MB")
    web_share = sum(shares[pid] for pid in web)
    ok = report("native process cpu", shares[program], NATIVE_TARGET, "%")
    ok = report("web processes cpu", web_share, WEB_TARGET, "%") and ok
    # Every resident page of the three once; the summed RSS where the page
    # frames cannot be read.
    ok = report("resident memory together", together or total_rss, MEMORY_TARGET_MB, "MB") and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
