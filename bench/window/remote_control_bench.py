"""Remote control: another device of the zone sends "queue:pause" over the
zone synchronisation channel; the time runs until the native player of the
zone here makes its PAUSED event. That event carries the native side's wall
clock at the moment it was made (its measured-at time), which the page keeps
as the zone's state; the send time is taken just before the other device is
told to send, on the same clock. Between pauses the other device sends
"queue:play" and the zone plays again."""

import statistics
import sys
import time

from support.cases import PAUSED, PLAYING, zone_record
from support.second_device import SecondDevice
from support.service import LocalService
from window_bench import (
    machine_load,
    percentile,
    play_playlist,
    player_state,
    program_log,
    report,
    signed_in,
    start_harness,
    summary,
    wait,
    wait_connected,
)

COMMANDS = 200
MEDIAN_TARGET_MS = 50
P99_TARGET_MS = 200


def latency_ms(session, device, zone, message, status, after):
    """Sends the message from the other device and answers how long the zone
    took to make the native event of the status, and the event's time."""
    sent = time.time() * 1000
    device.send(message)
    state = wait(
        lambda: (lambda s: s if s and s["status"] == status and s["positionMeasuredAt"] > after else None)(
            player_state(session, zone)
        ),
        f"status {status} after {message}",
        timeout=30,
        interval=0.002,
    )
    # The next command waits until the zone's record shows this one done.
    wait(
        lambda: zone_record(session, zone)["playStatus"] == status,
        f"the zone's record at status {status}",
        timeout=30,
        interval=0.002,
    )
    return state["positionMeasuredAt"] - sent, state["positionMeasuredAt"]


def main():
    harness = start_harness()
    service = LocalService()
    device = None
    try:
        answer = signed_in(harness, service)
        zone = service.zones(answer)[0]["id"]
        session = harness.start()
        wait_connected(session, zone)
        play_playlist(session, service, answer, zone, "playlist-03")
        device = SecondDevice(service.base, zone, answer["accessToken"])
        last = player_state(session, zone)["positionMeasuredAt"]
        pauses, plays = [], []
        try:
            for _ in range(COMMANDS):
                took, last = latency_ms(session, device, zone, "queue:pause", PAUSED, last)
                pauses.append(took)
                took, last = latency_ms(session, device, zone, "queue:play", PLAYING, last)
                plays.append(took)
        except AssertionError:
            print(
                f"  after {len(pauses)} pauses and {len(plays)} plays (last event at {last}): "
                f"player state {player_state(session, zone)}",
                file=sys.stderr,
            )
            print(program_log(harness), file=sys.stderr)
            raise
    finally:
        if device:
            device.close()
        harness.close()
        service.close()
    print(f"  queue:pause to native PAUSED: {summary(pauses, 'ms')}; {machine_load()}")
    print(f"  queue:play to native PLAYING (for comparison): {summary(plays, 'ms')}")
    ok = report("remote pause median", statistics.median(pauses), MEDIAN_TARGET_MS, "ms")
    ok = report("remote pause p99", percentile(pauses, 0.99), P99_TARGET_MS, "ms") and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
