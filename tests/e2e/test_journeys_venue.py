"""Whole-product journeys of venue staff in the real window, against the
local service and the test sound server: a newcomer's first playlist, two
zones on the channels of one four-channel device, another device of the zone
that drives it, takes it over and gives it back, and a downloaded playlist
played while the service is out of reach. Each step is saved as a screenshot
(journey-<n>-<step>.png) for a person to look at."""

import json
import os
import sys
import time
import unittest

from support.cases import ELEMENT, PAUSED, PLAYING, QUAD_NAME, ScreensCase, needs_window_and_sound, save_screenshot
from support.levels import level_spread, song_samples, stretch_levels
from support.recording import Recording
from support.second_device import SecondDevice
from support.waits import DEADLINE, wait
from support.webdriver import WebDriverError


STOPPED = 1
# How long each measured recording is, and what a recording's level may lose
# to a period a busy machine drops.
RECORDED_S = 3
SPREAD_SLACK = 1.25
# Levels (RMS of a channel): the demo songs play well above SOUND; a silent
# channel of a null sink stays below SILENCE.
SOUND, SILENCE = 0.01, 0.0005


class JourneyCase(ScreensCase):
    journey = 0

    def shot(self, page, name):
        return save_screenshot(page.s, f"journey-{self.journey}-{name}.png")

    def player_state(self, page, zone):
        return page.s.run("return window.__velmoraPage.playerState(arguments[0])", zone)

    def wait_player(self, page, zone, check, what, timeout=DEADLINE):
        def matching():
            state = self.player_state(page, zone)
            return state if state and check(state) else None

        return wait(matching, f"{what} (the zone is at {self.player_state(page, zone)!r})", timeout)

    def wait_connected(self, page, zone):
        page.s.wait_for(
            "const c = window.__velmoraPage.connection(%s); return !!c && c.isConnected;" % json.dumps(zone),
            DEADLINE,
        )

    def playlist(self, answer, playlist_id):
        return self.service.request(
            "GET", f"/api/v1/playlist/{playlist_id}?withAudio=true", token=answer["accessToken"]
        )

    def hover_and_press(self, page, card_css, button_css):
        """Moves the pointer over a card, as a person does to show its play
        button, and presses that button."""
        page.s.run("document.querySelector(arguments[0]).scrollIntoView({block: 'center'}); return null;", card_css)
        card = page.find(card_css)
        page.s._call(
            "POST",
            "/actions",
            {
                "actions": [
                    {
                        "type": "pointer",
                        "id": "mouse",
                        "parameters": {"pointerType": "mouse"},
                        "actions": [{"type": "pointerMove", "duration": 0, "origin": {ELEMENT: card}, "x": 0, "y": 0}],
                    }
                ]
            },
        )
        page.click(f"{card_css} {button_css}")

    def listen(self, sink="velmora_stereo", channels=2, seconds=1.5):
        """Records a sink for a while; answers the recording, stopped."""
        recording = Recording(sink, channels)
        self.addCleanup(recording.remove)
        try:
            recording.wait_for(seconds + 0.3)
        finally:
            recording.stop()
        return recording

    def levels(self, recording):
        """Each channel's level, leaving out the recording's first 0.3 s."""
        return [recording.rms(channel, skip_seconds=0.3) for channel in range(1, recording.channels + 1)]

    def bar_position(self, page):
        return self.js(
            page,
            "return Number(document.querySelector('[aria-label=\"Song position\"]')"
            ".getAttribute('data-position-ms'))",
        )

    def assertQuieter(self, before, after, ratio):
        """Each channel's level fell about as the volume did (the music's own
        level moves a little from one moment to the next), and still sounds."""
        for then, now in zip(before, after):
            self.assertLess(now, 2.5 * ratio * then, (ratio, before, after))
            self.assertGreater(now, 0.3 * ratio * then, (ratio, before, after))

    def bar_volume(self, page):
        return self.js(
            page,
            "const n = document.querySelector('[data-testid=player-bar] [role=slider]"
            "[aria-label=Volume]'); return n && n.getAttribute('aria-valuenow')",
        )

    def bar_song(self, page):
        return self.js(
            page, "const n = document.querySelector('[data-testid=now-playing-song]');" "return n ? n.innerText : null"
        )

    def press_when_free(self, page, css, timeout=15.0):
        """Presses a control once nothing covers it (a dialog that is still
        closing takes the pointer for a moment)."""
        deadline = time.time() + timeout
        while True:
            try:
                return page.click(css)
            except WebDriverError:
                if time.time() > deadline:
                    raise
                time.sleep(0.1)

    def navigate(self, page, path):
        """Moves to a page inside the running page, as its links do (going to
        an address would load the whole page anew)."""
        page.s.run(
            "window.history.pushState({}, '', arguments[0]);"
            "window.dispatchEvent(new PopStateEvent('popstate')); return null;",
            path,
        )
        page.wait_path(path)

    def change_zone(self, page, name):
        self.press_when_free(page, "nav button[aria-haspopup=dialog]")
        self.press(page, "[role=dialog] li button", name)
        wait(
            lambda: self.js(
                page,
                "return [...document.querySelectorAll('nav span')]" ".some((n) => n.innerText === arguments[0])",
                name,
            ),
            f"zone {name} chosen",
        )


@needs_window_and_sound
class NewcomerJourney(JourneyCase):
    journey = 1

    def test_signs_in_chooses_a_zone_and_plays_a_playlist_from_home(self):
        page = self.start()
        page.wait_path("/sign-in")
        page.wait_text("Email address")
        self.shot(page, "1-sign-in")
        page.type("input[autocomplete=email]", "demo@velmora.test")
        page.type("input[autocomplete=current-password]", "velmora-demo")
        page.click("button[type=submit]")

        page.wait_path("/zones/selection")
        answer = self.service.sign_in()
        zone = self.service.zones(answer)[0]
        page.wait_text(zone["name"])
        self.shot(page, "2-zone-selection")
        self.press(page, "main ul li button", zone["name"])
        page.wait_path("/")
        page.wait_text("All soundscapes")
        self.wait_connected(page, zone["id"])
        grid = 'section[aria-label="All soundscapes"]'
        wait(
            lambda: self.js(page, f"return document.querySelectorAll('{grid} [data-playlist-id]').length"),
            "the grid of playlists",
        )
        self.shot(page, "3-home")

        playlist = self.playlist(answer, "playlist-12")
        # The zone's volume as the service keeps it for a zone that never
        # played, shown before anything plays.
        volume = "0.5"
        wait(lambda: self.bar_volume(page) == volume, "the zone's volume on the bar")
        songs = [entry["song"] for entry in playlist["song_playlists"]]
        self.hover_and_press(
            page, f"{grid} a[data-playlist-id=playlist-12]", f"button[aria-label='Play {playlist['name']}']"
        )
        self.wait_player(
            page,
            zone["id"],
            lambda s: s["status"] == PLAYING and s["songId"] == songs[0]["id"],
            "the playlist's first song playing",
        )
        left, right = self.levels(self.listen())
        self.assertGreater(left, SOUND)
        self.assertGreater(right, SOUND)

        # The player bar shows the song, its playlist and a moving position.
        wait(lambda: self.bar_song(page) == songs[0]["name"], "the song on the player bar")
        self.assertIn(
            playlist["name"], self.js(page, "return document.querySelector('[data-testid=now-playing]')" ".innerText")
        )
        first = self.bar_position(page)
        wait(lambda: self.bar_position(page) >= first + 1000, "the position a second further")
        self.assertLessEqual(self.bar_position(page), songs[0]["durationInSeconds"] * 1000)
        self.assertRegex(
            self.js(page, "return document.querySelector('[data-testid=progress-position]')" ".innerText"),
            r"^0:0[1-9]$",
        )
        # Starting the playlist kept the zone's volume.
        self.assertEqual(self.bar_volume(page), volume)
        self.assertEqual(self.player_state(page, zone["id"])["volume"], float(volume))
        self.shot(page, "4-playing")


@needs_window_and_sound
class AdvancedModeJourney(JourneyCase):
    journey = 2

    def open_channels(self, page, quad):
        self.press_when_free(page, "button[aria-label=Devices]")
        page.find("[data-testid=device-list]")
        # No device plays the zone yet: this one is made its active device first.
        if "Click here to listen on this device" in page.text():
            self.press_css(page, "[data-testid=device-list] li button")
            self.confirm_dialog(page, "This will stop the music on the other device")
            # The question took the panel away: it is opened again.
            wait(
                lambda: not self.js(page, "return !!document.querySelector('[data-testid=device-list]')"),
                "the question closed the panel",
            )
            self.press_when_free(page, "button[aria-label=Devices]")
        self.press(page, "[data-testid=device-list] button", "Speakers")
        self.press(page, f"[data-speaker-id='{quad}'] button", "Channels")
        page.find("[data-testid=channel-list]")

    def play_here(self, page, channel, zone_name):
        self.press(page, f"[data-channel='{channel}'] button", "Play here")
        wait(
            lambda: self.js(
                page,
                "return document.querySelector(arguments[0]).innerText",
                f"[data-channel='{channel}'] [data-testid=channel-zone]",
            )
            == zone_name,
            f"channel {channel + 1} playing {zone_name}",
        )

    def close_panel(self, page):
        self.press_when_free(page, "[data-radix-popper-content-wrapper] button[aria-label=Close]")
        wait(
            lambda: not self.js(page, "return !!document.querySelector('[data-testid=channel-list]')"),
            "the device panel closed",
        )

    def play_playlist(self, page, zone, playlist):
        self.navigate(page, f"/playlist/{playlist['id']}")
        page.wait_text(playlist["name"])
        page.click("[data-testid=playlist-view] button[aria-label=Play]")
        first = playlist["song_playlists"][0]["song"]["id"]
        self.wait_player(
            page, zone, lambda s: s["status"] == PLAYING and s["songId"] == first, f"{playlist['name']} playing"
        )

    def set_bar_volume(self, page, tenths):
        """Moves the player bar's volume slider with the keyboard: to the
        bottom, then up by tenths."""
        thumb = page.find("[data-testid=player-bar] [role=slider][aria-label=Volume]")
        keys = ["\ue011"] + ["\ue00e"] * tenths  # Home, then Page Up
        page.s._call("POST", f"/element/{thumb}/value", {"text": "".join(keys)})

    def playing_at(self, page, zone):
        """The zone's song and its position now, in seconds."""
        state = self.player_state(page, zone)
        at = state["positionMs"] + (self.js(page, "return Date.now()") - state["positionMeasuredAt"])
        return state["songId"], at / 1000

    def song_spread(self, playlist, start, end):
        """The loudest over the quietest level of the playlist's music, in
        stretches as long as a recording, that start between `start` and
        `end` (each a song and a position), a second either side."""
        songs = [entry["song"] for entry in playlist["song_playlists"]]
        ids = [song["id"] for song in songs]
        first, last = ids.index(start[0]), ids.index(end[0])
        levels = [[], []]
        for index in range(first, last + 1):
            channels = song_samples(songs[index]["audio"]["filePath"])
            begin = start[1] - 1 if index == first else 0
            finish = end[1] + 1 if index == last else None
            for channel, samples in zip(levels, channels):
                channel += stretch_levels(samples, RECORDED_S, begin, finish)
        return max(level_spread(channel) for channel in levels)

    def test_two_zones_play_on_their_own_channels_of_one_device(self):
        page, answer = self.start_signed_in()
        zone_a, zone_b = self.service.zones(answer)[:2]
        self.wait_connected(page, zone_a["id"])
        speakers = page.s.invoke("get_speakers", {})["ok"]
        quad = next(s["device"]["id"] for s in speakers if s["device"]["device_name"] == QUAD_NAME)

        self.navigate(page, "/settings")
        page.wait_text("Advanced Speakers Mode")
        self.press_css(page, "button[role=switch]")
        self.confirm_dialog(page, "Advanced Speakers Mode allows you")
        wait(
            lambda: self.js(
                page, "return document.querySelector('button[role=switch]')" ".getAttribute('aria-checked')"
            )
            == "true",
            "Advanced Speakers Mode on",
        )
        self.shot(page, "1-advanced-mode-on")

        # Zone A on channels 1 and 2 of the four-channel device.
        self.open_channels(page, quad)
        self.play_here(page, 0, zone_a["name"])
        self.play_here(page, 1, zone_a["name"])
        self.shot(page, "2-channels-of-zone-a")
        self.close_panel(page)
        spa_morning, deep_rest = self.playlist(answer, "playlist-01"), self.playlist(answer, "playlist-03")
        self.play_playlist(page, zone_a["id"], spa_morning)
        only_a = self.levels(self.listen("velmora_quad", 4))
        self.assertGreater(min(only_a[:2]), SOUND, only_a)
        self.assertLess(max(only_a[2:]), SILENCE, only_a)

        # Zone B on channels 3 and 4, with another playlist.
        self.change_zone(page, zone_b["name"])
        self.wait_connected(page, zone_b["id"])
        self.open_channels(page, quad)
        self.play_here(page, 2, zone_b["name"])
        self.play_here(page, 3, zone_b["name"])
        self.assertEqual(
            [
                self.js(
                    page,
                    "return document.querySelector(arguments[0]).innerText",
                    f"[data-channel='{c}'] [data-testid=channel-zone]",
                )
                for c in range(4)
            ],
            [zone_a["name"]] * 2 + [zone_b["name"]] * 2,
        )
        self.close_panel(page)
        self.play_playlist(page, zone_b["id"], deep_rest)
        wait(lambda: self.bar_song(page) == deep_rest["song_playlists"][0]["song"]["name"], "zone B's song")
        zone_a_from = self.playing_at(page, zone_a["id"])
        both = self.levels(self.listen("velmora_quad", 4, seconds=RECORDED_S))
        self.assertGreater(min(both), SOUND, both)
        self.shot(page, "3-both-zones-playing")
        self.assertEqual(self.player_state(page, zone_a["id"])["status"], PLAYING)

        # Zone B turned down from the player bar: zone A keeps its level.
        was = self.player_state(page, zone_b["id"])["volume"]
        zone_a_volume = self.player_state(page, zone_a["id"])["volume"]
        self.set_bar_volume(page, 1)
        self.wait_player(page, zone_b["id"], lambda s: abs(s["volume"] - 0.1) < 0.005, "zone B at 0.1")
        quieter = self.levels(self.listen("velmora_quad", 4, seconds=RECORDED_S))
        zone_a_to = self.playing_at(page, zone_a["id"])
        # Zone A's two recordings hold different parts of its music: their
        # ratio may be what the song's own stretches of that length span
        # between the two moments, and no more.
        spread = SPREAD_SLACK * self.song_spread(spa_morning, zone_a_from, zone_a_to)
        print(f"zone A: levels {both[:2]} then {quieter[:2]}; its song's spread {spread:.2f}", file=sys.stderr)
        self.assertLess(spread, was / 0.1, "the song's own spread hides zone B's turn-down: another song is needed")
        for channel in (0, 1):
            self.assertGreater(quieter[channel], both[channel] / spread, (both, quieter, spread))
            self.assertLess(quieter[channel], both[channel] * spread, (both, quieter, spread))
        self.assertQuieter(both[2:], quieter[2:], 0.1 / was)
        self.assertEqual(self.player_state(page, zone_a["id"])["volume"], zone_a_volume)
        self.shot(page, "4-zone-b-turned-down")

        # Zone A paused from the bar: zone B plays on, on its channels alone.
        self.change_zone(page, zone_a["name"])
        page.click("[data-testid=player-bar] button[aria-label=Pause]")
        self.wait_player(page, zone_a["id"], lambda s: s["status"] == PAUSED, "zone A paused")
        only_b = self.levels(self.listen("velmora_quad", 4))
        self.assertLess(max(only_b[:2]), SILENCE, only_b)
        self.assertGreater(min(only_b[2:]), SILENCE * 4, only_b)
        self.assertEqual(self.player_state(page, zone_b["id"])["status"], PLAYING)
        self.shot(page, "5-zone-a-paused")


class BrowserDevice(SecondDevice):
    """The second device as a browser device of the zone, named, with
    messages that carry fields of their own."""

    def wait_new(self, check, what, timeout=20.0):
        """Waits for a matching line among those that arrive from now on."""
        seen = len(self.lines)
        deadline = time.time() + timeout
        while time.time() < deadline:
            for line in self.lines[seen:]:
                if check(line):
                    return line
            seen = len(self.lines)
            self.read(0.2)
        raise AssertionError(f"the second device saw no {what}: {self.lines[-3:]!r}")

    def command(self, line, message_type):
        start = len(self.lines)
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        ack = None
        deadline = time.time() + 20
        while ack is None:
            ack = next((x for x in self.lines[start:] if x["event"] == "ack" and x["type"] == message_type), None)
            if ack is None:
                if time.time() > deadline:
                    raise AssertionError(f"no acknowledgement of {message_type}")
                self.read(0.2)
        if ack["error"]:
            raise AssertionError(f"{message_type} refused: {ack['error']}")
        return ack

    def send(self, message_type, **fields):
        return self.command(f"send {message_type} {json.dumps(fields)}", message_type)

    def hello(self, name):
        return self.command(f"hello {name}", "connection:hello")


@needs_window_and_sound
class SecondDeviceJourney(JourneyCase):
    journey = 3
    OTHER = "Bar Tablet"

    def test_another_device_drives_the_zone_takes_it_over_and_gives_it_back(self):
        page, answer = self.start_signed_in()
        zone = self.service.zones(answer)[0]
        self.wait_connected(page, zone["id"])
        playlist = self.playlist(answer, "playlist-03")
        songs = [entry["song"] for entry in playlist["song_playlists"]]
        self.navigate(page, "/playlist/playlist-03")
        page.wait_text(playlist["name"])
        page.click("[data-testid=playlist-view] button[aria-label=Play]")
        self.wait_player(
            page,
            zone["id"],
            lambda s: s["status"] == PLAYING and s["songId"] == songs[0]["id"],
            "the playlist playing here",
        )

        other = BrowserDevice(self.service.base, zone["id"], answer["accessToken"])
        self.addCleanup(other.close)
        other.hello(self.OTHER)
        other.wait_for(
            lambda line: line["event"] == "device:sync" and len(line["devices"] or []) == 2, "both devices in the zone"
        )

        # Pause from the other device: the music stops here.
        other.send("queue:pause")
        self.wait_player(page, zone["id"], lambda s: s["status"] == PAUSED, "paused by the other device")
        self.assertLess(max(self.levels(self.listen())), SILENCE)
        page.find("[data-testid=player-bar] button[aria-label=Play]")
        self.shot(page, "1-paused-by-the-other-device")

        # Play and skip from the other device: the next song plays here.
        other.send("queue:play")
        self.wait_player(page, zone["id"], lambda s: s["status"] == PLAYING, "playing again")
        self.wait_zone_record(page, zone["id"], lambda r: r["playStatus"] == PLAYING, "playing again")
        other.send("queue:next")
        self.wait_player(
            page, zone["id"], lambda s: s["songId"] == songs[1]["id"] and s["status"] == PLAYING, "the next song"
        )
        wait(lambda: self.bar_song(page) == songs[1]["name"], "the next song on the player bar")
        loud = self.levels(self.listen(seconds=3))
        self.assertGreater(min(loud), SOUND, loud)
        self.shot(page, "2-skipped-by-the-other-device")

        # Volume from the other device: the sound here is quieter, the bar's slider follows.
        was = self.player_state(page, zone["id"])["volume"]
        other.send("volume:set-volume", volume=0.1)
        self.wait_player(page, zone["id"], lambda s: abs(s["volume"] - 0.1) < 0.005, "the volume at 0.1")
        wait(lambda: self.bar_volume(page) == "0.1", "the bar's volume at 0.1")
        soft = self.levels(self.listen(seconds=3))
        self.assertQuieter(loud, soft, 0.1 / was)
        self.shot(page, "3-volume-from-the-other-device")

        # The other device takes the active role: the program stops and offers to take it back.
        other.send("device:activate", recipient=["second-device"])
        other.wait_for(lambda line: line["event"] == "device:activate", "its activation")
        self.wait_player(page, zone["id"], lambda s: s["status"] != PLAYING, "stopped here")
        self.assertLess(max(self.levels(self.listen())), SILENCE)
        dialog = page.find("[data-testid=take-over]")
        self.assertIsNotNone(dialog)
        wait(
            lambda: self.OTHER in self.js(page, "return document.querySelector('[data-testid=take-over]').innerText"),
            "the other device named in the take-over dialog",
        )
        self.assertIn(f"{zone['name']} is streaming from", page.text())
        self.shot(page, "4-taken-over")

        # "Listen on this device" takes the zone back: it plays here again.
        self.press(page, "[data-testid=take-over] button", "Listen on this device")
        other.wait_new(lambda line: line["event"] == "device:deactivate", "its deactivation")
        self.wait_player(
            page, zone["id"], lambda s: s["status"] == PLAYING and s["songId"] == songs[1]["id"], "playing here again"
        )
        back = self.levels(self.listen())
        self.assertGreater(min(back), SILENCE * 4, back)
        self.assertNotIn("is streaming from", page.text())
        self.shot(page, "5-taken-back")


@needs_window_and_sound
class OfflineJourney(JourneyCase):
    journey = 4

    def media_requests(self):
        return [r for r in self.service.requests() if r["path"].startswith("/media/")]

    def test_a_downloaded_playlist_plays_from_disk_while_the_service_is_out_of_reach(self):
        page, answer = self.start_signed_in()
        zone = self.service.zones(answer)[0]
        self.wait_connected(page, zone["id"])
        playlist = self.playlist(answer, "playlist-09")
        songs = [entry["song"]["id"] for entry in playlist["song_playlists"]]
        self.navigate(page, f"/playlist/{playlist['id']}")
        page.wait_text(playlist["name"])
        self.press_css(page, "[data-download-state=none]")
        page.find("[data-download-state=busy]", timeout=5)
        self.shot(page, "1-downloading")
        page.find("[data-download-state=downloaded]", timeout=120)
        self.shot(page, "2-downloaded")
        for song in songs:
            self.assertGreater(os.path.getsize(os.path.join(self.harness.data_dir, "songs", f"{song}.vlmr")), 1000)

        # The health check fails: the program says so and shows what it has on disk.
        self.service.health("503")
        page.wait_text("You are offline", timeout=60)
        page.wait_path("/downloaded")
        page.find(f"a[data-playlist-id={playlist['id']}]")
        self.shot(page, "3-offline")

        # The service would not hand out these songs now: they play from disk.
        for song in songs:
            self.service.request("POST", "/__test__/media", {"songId": song, "mode": "fail"})
        self.service.clear_requests()
        self.hover_and_press(
            page, f"a[data-playlist-id={playlist['id']}]", f"button[aria-label='Play {playlist['name']}']"
        )
        self.wait_player(
            page,
            zone["id"],
            lambda s: s["status"] == PLAYING and s["songId"] == songs[0],
            "the downloaded playlist playing",
        )
        levels = self.levels(self.listen())
        self.assertGreater(min(levels), SOUND, levels)
        wait(lambda: self.bar_song(page) == playlist["song_playlists"][0]["song"]["name"], "the song on the bar")
        self.assertEqual(self.media_requests(), [])
        self.shot(page, "4-playing-offline")

        # The service answers again: the program is online, and the music plays on.
        self.service.health("ok")
        wait(lambda: "You are offline" not in page.text(), "back online", 40)
        self.navigate(page, "/search")
        page.wait_path("/search")
        page.find("input[type=search]")
        self.assertEqual(self.player_state(page, zone["id"])["status"], PLAYING)
        self.shot(page, "5-online-again")


if __name__ == "__main__":
    unittest.main(verbosity=2)
