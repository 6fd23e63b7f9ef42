"""The player's panels in the real window against the local service: the
device panel in Advanced Mode playing a zone on one output channel of the
four-channel sink (recorded and measured), the queue page reordered by
dragging with the pointer as a person does, and the take-over dialog when
another device of the zone (a socket.io client) plays the zone. Screenshots
are saved for a person to look at."""

import unittest

from support.cases import PLAYING, PanelCase, QUAD_NAME, ZONE_NAME, needs_display
from support.recording import record
from support.second_device import SecondDevice
from support.waits import wait


# A level above this is sound; below QUIET a channel is silent.
SOUND, QUIET = 0.01, 0.0005
OTHER_NAME = "Bar Tablet"

# Counts the take-over dialogs that open from now on (the page stays loaded).
COUNT_TAKE_OVERS = """
window.takeOvers = 0;
let open = false;
new MutationObserver(() => {
  const now = !!document.querySelector('[data-testid=take-over]');
  if (now && !open) window.takeOvers += 1;
  open = now;
}).observe(document.body, {childList: true, subtree: true});
return null;
"""


@needs_display
class DevicePanelTest(PanelCase):
    def test_advanced_mode_plays_the_zone_only_on_the_channel_chosen_in_the_panel(self):
        # A start in Advanced Mode: this device takes the zone that nobody plays.
        page, _, zone = self.start_zone(**{"settings-store": {"advancedMode": True}})
        me = self.home_device(zone)
        page.wait_text("Listening on")
        self.open_device_panel(page)
        row = wait(
            lambda: (lambda r: r if r and r["status"] == "connected" else None)(self.device_row(page, me)),
            "this device connected in the panel",
        )
        self.assertIn(" (This device)", row["text"])
        self.assertIn("Connected", row["text"])
        # The row's Speakers button lies inside the panel.
        inside = page.s.run(
            "const b = [...document.querySelectorAll('[data-testid=device-list] button')]"
            ".find((n) => n.innerText.trim() === 'Speakers');"
            "const panel = b.closest('[role=dialog]').getBoundingClientRect();"
            "const r = b.getBoundingClientRect();"
            "return r.left >= panel.left && r.right <= panel.right;"
        )
        self.assertTrue(inside)
        self.shot(page, "panel-devices")

        # No channel plays the zone: play only says so.
        self.service.request("DELETE", "/__test__/zone-messages")
        page.click("[data-testid=player-bar] button[aria-label=Play]")
        page.wait_text("No channels connected")
        page.wait_text("Please connect to a channel before playing music.")
        # Shown once the toast has slid in.
        wait(
            lambda: page.s.run(
                "const t = document.querySelector('[data-sonner-toast]');"
                "return !!t && getComputedStyle(t).opacity === '1' && t.getAnimations().length === 0;"
            ),
            "the toast shown",
        )
        self.shot(page, "panel-no-channels")
        self.assertNotEqual(self.player_state(page, zone).get("status"), PLAYING)
        self.assertEqual([m["event"] for m in self.zone_messages("queue:play")], [])

        # Speakers, then the four-channel sink's channels: "Play here" on the third.
        self.press(page, "[data-testid=device-list] button", "Speakers")
        page.find("[data-testid=speaker-list]")
        page.wait_text("You can play music from multiple zones on this device using speakers and their channels.")
        quad = page.s.run(
            "const all = window.__velmoraPage.speakers.getState().speakers;"
            "return Object.values(all).find((s) => s.device.device_name === arguments[0]).device.id;",
            QUAD_NAME,
        )
        self.shot(page, "panel-speakers")
        self.press(page, f"[data-speaker-id='{quad}'] button", "Channels")
        page.find("[data-testid=channel-list] li[data-channel='3']")
        self.assertEqual(
            page.s.run(
                "return [...document.querySelectorAll('[data-testid=channel-list] li')]"
                ".map((n) => n.querySelector('span').innerText)"
            ),
            ["Channel 1", "Channel 2", "Channel 3", "Channel 4"],
        )
        self.press(page, "[data-testid=channel-list] li[data-channel='2'] button", "Play here")
        held = "return [...document.querySelectorAll('[data-testid=channel-zone]')].map((n) => n.innerText)"
        wait(lambda: page.s.run(held) == ["None", "None", ZONE_NAME, "None"], "the third channel holding the zone")
        page.find("[data-testid=channel-list] li[data-channel='2'] button[aria-label='Mute Channel 3']")
        self.shot(page, "panel-channels")
        page.click("[aria-label=Close]")

        # A playlist started in the zone sounds on that channel alone.
        self.follow(page, "/playlist/playlist-03")
        page.wait_text("Deep Rest")

        def play():
            page.click("[data-testid=playlist-view] button[aria-label=Play]")
            self.wait_player(page, zone, lambda s: s.get("status") == PLAYING, "the zone playing")

        (quad_rec, quad_start), (stereo_rec, stereo_start) = record(
            [("velmora_quad", 4), ("velmora_stereo", 2)], 1.5, play
        )
        try:
            levels = [quad_rec.rms(channel, skip_seconds=quad_start) for channel in (1, 2, 3, 4)]
            stereo = [stereo_rec.rms(channel, skip_seconds=stereo_start) for channel in (1, 2)]
        finally:
            quad_rec.remove()
            stereo_rec.remove()
        self.assertGreater(levels[2], SOUND, levels)
        self.assertLess(max(levels[0], levels[1], levels[3]), QUIET, levels)
        self.assertLess(max(stereo), QUIET, stereo)
        self.shot(page, "panel-playing-on-channel")


@needs_display
class QueueTest(PanelCase):
    def drag(self, page, source, target):
        """Drags the handle of row `source` to row `target` of the queue page
        with the pointer, in small steps, as a hand does."""
        points = page.s.run(
            "const rows = [...document.querySelectorAll('[data-testid=queue-page] li')];"
            "rows[arguments[0]].scrollIntoView({block: 'nearest'});"
            "return rows.map((row) => { const r = row.querySelector('button[aria-label^=\"Drag to reorder\"]')"
            ".getBoundingClientRect();"
            " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; });",
            source,
        )
        (x0, y0), (x1, y1) = points[source], points[target]
        moves = [
            {"type": "pointerMove", "origin": "viewport", "x": x0, "y": y0, "duration": 0},
            {"type": "pointerDown", "button": 0},
            # Past the sensor's 4 px threshold, then on in steps.
            {"type": "pointerMove", "origin": "viewport", "x": x0, "y": y0 + (8 if y1 >= y0 else -8), "duration": 0},
            {"type": "pause", "duration": 150},
        ]
        for step in range(1, 11):
            moves += [
                {
                    "type": "pointerMove",
                    "origin": "viewport",
                    "x": x1,
                    "y": round(y0 + (y1 - y0) * step / 10),
                    "duration": 0,
                },
                {"type": "pause", "duration": 50},
            ]
        moves += [{"type": "pause", "duration": 150}, {"type": "pointerUp", "button": 0}]
        page.s._call(
            "POST",
            "/actions",
            {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": moves}]},
        )
        page.s._call("DELETE", "/actions")

    def rows(self, page):
        return page.s.run(
            "return [...document.querySelectorAll('[data-testid=queue-page] li')]"
            ".map((n) => [n.dataset.songId, !!n.dataset.playing])"
        )

    def test_dragging_sends_the_playing_items_new_index_and_a_drop_in_place_sends_nothing(self):
        page, answer, zone = self.start_zone()
        playlist = self.service.request("GET", "/api/v1/playlist/playlist-03", token=answer["accessToken"])
        songs = [entry["song"]["id"] for entry in playlist["song_playlists"]]
        self.assertGreaterEqual(len(songs), 4)
        self.follow(page, "/playlist/playlist-03")
        self.press_css_when(page, "[data-testid=playlist-view] button[aria-label=Play]")
        self.wait_player(
            page, zone, lambda s: s.get("status") == PLAYING and s.get("songId") == songs[0], "the first song playing"
        )
        other = SecondDevice(self.service.base, zone, answer["accessToken"])
        self.addCleanup(other.close)
        other.hello(OTHER_NAME)
        self.follow(page, "/queue")
        page.wait_text("Up Next")
        wait(lambda: self.rows(page) == [[song, song == songs[0]] for song in songs], "the queue listed")
        self.shot(page, "queue-before")
        queue = "return window.__velmoraPage.connection(arguments[0]).client.queueState"
        before = page.s.run(queue, zone)
        self.assertEqual([item["id"] for item in before["queue"]], songs)
        me = self.home_device(zone)
        mark = len(other.lines)

        # An item dropped on itself changes nothing and sends nothing ...
        self.drag(page, 2, 2)
        # ... which the next real move shows. This device plays the zone: the
        # queue travels to the zone as its shared records.
        self.drag(page, 1, len(songs) - 1)
        moved = songs[:1] + songs[2:] + songs[1:2]

        def shares(order):
            return lambda line: (
                line["event"] in ("connection:notify", "queue:update")
                and [i["id"] for i in line.get("queueState", {}).get("queue", [])] == order
            )

        seen = other.wait_for(shares(moved), "the moved queue", since=mark)
        self.assertEqual(seen["zoneState"]["playingQueueIndex"], 0)
        after = page.s.run(queue, zone)
        self.assertEqual([item["id"] for item in after["queue"]], moved)
        # Between the two queues the zone was told of none: the drop in place
        # made no queue of its own.
        told = [
            line["queueState"]["version"]
            for line in other.lines[mark:]
            if line.get("deviceId") == me and "queueState" in line
        ]
        self.assertLessEqual(set(told), {before["version"], after["version"]}, told)
        wait(lambda: self.rows(page) == [[song, song == songs[0]] for song in moved], "the reordered list")
        self.shot(page, "queue-after")

        # The playing item moved down one place keeps playing there, with its
        # new index; Up Next then starts at it (the song it passed counts as
        # played and is not listed).
        self.drag(page, 0, 1)
        again = [moved[1], moved[0]] + moved[2:]
        seen = other.wait_for(shares(again), "the second move")
        self.assertEqual(seen["zoneState"]["playingQueueIndex"], 1)
        wait(
            lambda: self.rows(page) == [[song, song == songs[0]] for song in again[1:]], "Up Next from the playing song"
        )
        state = self.player_state(page, zone)
        self.assertEqual((state.get("status"), state.get("songId")), (PLAYING, songs[0]))


@needs_display
class TakeOverTest(PanelCase):
    def test_the_dialog_opens_once_while_another_device_plays_and_moves_the_zone_here(self):
        page, answer, zone = self.start_zone()
        me = self.home_device(zone)
        self.follow(page, "/playlist/playlist-03")
        page.wait_text("Deep Rest")
        self.press_css_when(page, "[data-testid=playlist-view] button[aria-label=Play]")
        self.wait_player(page, zone, lambda s: s.get("status") == PLAYING, "the zone playing here")
        page.s.run(COUNT_TAKE_OVERS)

        other = SecondDevice(self.service.base, zone, answer["accessToken"])
        self.addCleanup(other.close)
        other.hello(OTHER_NAME)

        # The other device takes the zone: the music stops here and the dialog asks.
        def take_over():
            other.send("device:activate", recipient=["second-device"])
            dialog = page.find("[data-testid=take-over]")
            self.assertTrue(dialog)
            self.wait_player(page, zone, lambda s: s.get("status") != PLAYING, "the music stopped here")

        [(quiet, start)] = record([("velmora_stereo", 2)], 1.0, take_over)
        try:
            self.assertLess(quiet.rms(1, skip_seconds=start + 0.3), QUIET)
        finally:
            quiet.remove()
        text = page.s.run("return document.querySelector('[data-testid=take-over]').innerText")
        self.assertIn(f"{ZONE_NAME} is streaming from", text)
        self.assertIn(OTHER_NAME, text)
        self.assertIn("Listen on this device", text)
        self.shot(page, "take-over")
        self.press(page, "[data-testid=take-over] button", "Continue")
        wait(lambda: not page.s.run("return !!document.querySelector('[data-testid=take-over]')"), "the dialog closed")

        # Once: other pages and the other device's news do not bring it back.
        page.wait_text(OTHER_NAME)
        self.follow(page, "/search")
        other.notify(OTHER_NAME + " 2", active=True)
        page.wait_text(OTHER_NAME + " 2")
        self.follow(page, "/")
        page.wait_text("All soundscapes")
        self.assertEqual(page.s.run("return window.takeOvers"), 1)

        # The device panel lists both devices with their statuses.
        self.open_device_panel(page)
        wait(
            lambda: (self.device_row(page, "second-device") or {}).get("status") == "connected",
            "the other device connected",
        )
        self.assertIn("Click here to listen on this device", self.device_row(page, me)["text"])
        self.shot(page, "take-over-devices")
        page.click("[aria-label=Close]")

        # This device takes the zone back through the panel (which closes
        # as the question opens) ... then the other device takes the zone
        # again: the dialog may ask once more, and "Listen on this device"
        # brings the zone back here, with its sound.
        self.open_device_panel(page)
        self.press_css_when(page, f"[data-testid=device-list] li[data-device-id='{me}'] button")
        mark = len(other.lines)
        self.confirm_dialog(page, "This will stop the music on the other device")
        other.wait_for(lambda line: line["event"] == "device:deactivate", "its deactivation", since=mark)
        self.wait_player(page, zone, lambda s: s.get("status") == PLAYING, "the zone playing here again")
        self.wait_zone_record(page, zone, lambda r: r["playStatus"] == PLAYING, "playing here again")
        other.send("device:activate", recipient=["second-device"])
        mark = len(other.lines)
        page.find("[data-testid=take-over]")
        self.assertEqual(page.s.run("return window.takeOvers"), 2)

        def listen_here():
            self.press(page, "[data-testid=take-over] button", "Listen on this device")
            other.wait_for(lambda line: line["event"] == "device:deactivate", "its deactivation", since=mark)
            self.wait_player(page, zone, lambda s: s.get("status") == PLAYING, "the zone back here")

        [(sound, start)] = record([("velmora_stereo", 2)], 1.5, listen_here)
        try:
            self.assertGreater(sound.rms(1, skip_seconds=start), SOUND)
        finally:
            sound.remove()
        self.assertFalse(page.s.run("return !!document.querySelector('[data-testid=take-over]')"))
        self.shot(page, "take-over-back-here")


if __name__ == "__main__":
    unittest.main(verbosity=2)
