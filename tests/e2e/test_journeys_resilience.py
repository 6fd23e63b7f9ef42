"""Whole-program journeys in the real window, against the local service and
the test sound server: the service restarting under a playing zone, the
system's media keys and "now playing" controls, and signing out while two
zones play. Screenshots of each step are saved as journey-<n>-<step>.png."""

import json
import os
import sys
import time
import unittest
import urllib.error
import urllib.request

from support.cases import BAR, JourneyCase, PAUSED, PLAYING, PROGRAM, needs_window_and_sound
from support.second_device import SecondDevice
from support.service import auth_record
from support.waits import wait
from support.webdriver import Harness


SHUFFLE_ON = 2
# Levels of the recorded sink: music plays above SOUND, silence stays below QUIET.
SOUND, QUIET = 0.005, 0.0005


@needs_window_and_sound
class ServiceRestartJourney(JourneyCase):
    """The service goes away mid-song and comes back after the access token
    the program holds has expired."""

    journey = 5
    # Short-lived access tokens: every token issued before the service stops
    # has expired by the time it is back.
    TOKEN_SECONDS = 8

    def test_the_music_goes_on_the_zone_reconnects_with_a_fresh_token_and_the_records_reconcile(self):
        self.service.request("POST", "/__test__/token-lifetime", {"seconds": self.TOKEN_SECONDS})
        page, answer = self.start_signed_in()
        # The zones and the catalogue are read with tokens of their own: the
        # sign-in's lives only a few seconds, and the program may take longer
        # than that to show its home screen on a busy machine.
        zone = self.service.zones(self.service.sign_in())[0]["id"]
        self.wait_connected(page, zone)
        device = self.home_device(zone)
        # One long song covers the whole outage.
        playlist = self.playlist(
            self.service.sign_in()["accessToken"],
            lambda p: len(p["song_playlists"]) >= 3 and p["song_playlists"][0]["song"]["durationInSeconds"] >= 90,
        )
        song = playlist["song_playlists"][0]["song"]
        self.play_from_its_page(page, zone, playlist)
        recording = self.record()
        recording.wait_for(1.0)
        self.shot(page, "1-playing")

        before = self.player_state(page, zone)
        old_token = self.state()["auth"]["accessToken"]
        self.service.stop()
        stopped = time.time()
        # With the service away, the queue is shuffled here: only this device
        # knows the new order until the service is back.
        self.click(page, BAR + "button[aria-label=Shuffle]")
        wait(
            lambda: self.js(
                page,
                "return document.querySelector(arguments[0]).getAttribute('aria-pressed')",
                BAR + "button[aria-label=Shuffle]",
            )
            == "true",
            "shuffle on",
        )
        self.shot(page, "2-service-away")
        wait(lambda: time.time() > stopped + self.TOKEN_SECONDS + 1, "the old tokens to expire", self.TOKEN_SECONDS + 5)
        self.service.launch()
        back = time.time()
        self.assertFalse(self.accepted(old_token, answer["id"]), "the token held before the restart still works")

        # The zone's socket is accepted again: the service sees this device's
        # hello and lists it as the zone's active device.
        # The records kept across the restart still list the device, so the
        # hello itself is waited for: it follows the service's answer to the
        # new socket, and a periodic notify can come before it.
        self.wait_connected(page, zone, timeout=40)
        wait(
            lambda: ("connection:hello", device)
            in [(m["event"], m["deviceId"]) for m in self.service.request("GET", "/__test__/zone-messages")],
            "the program's hello to the restarted service",
            40,
        )
        wait(
            lambda: any(d["deviceId"] == device and d["isActive"] for d in self.zone_records(zone)["devices"]),
            "the program's device back in the zone",
            40,
        )
        new_token = wait(
            lambda: self.state()["auth"]["accessToken"] != old_token and self.state()["auth"]["accessToken"],
            "a refreshed token stored",
        )
        self.assertTrue(self.accepted(new_token, answer["id"]))
        reconnected = time.time() - back

        # The records reconcile: the service holds this device's records,
        # with the order and shuffle made while it was away.
        client = self.js(
            page,
            "const c = window.__velmoraPage.connection(arguments[0]).client;"
            "return {zoneState: c.zoneState, queueState: c.queueState};",
            zone,
        )

        def reconciled():
            held = self.zone_records(zone)
            return (
                held
                if (held["zoneState"] == client["zoneState"] and held["queueState"] == client["queueState"])
                else None
            )

        held = wait(reconciled, "the service to hold the program's records")
        self.assertEqual(held["zoneState"]["shuffle"], SHUFFLE_ON)
        self.assertEqual(held["queueState"]["queue"][held["zoneState"]["playingQueueIndex"]]["id"], song["id"])
        self.assertEqual(
            sorted(item["id"] for item in held["queueState"]["queue"]),
            sorted(entry["song"]["id"] for entry in playlist["song_playlists"]),
        )

        # The music went on through it all, on the same song, in time.
        recording.stop()
        seconds = int(recording.seconds())
        levels = [recording.rms(1, skip_seconds=s, seconds=1) for s in range(seconds)]
        self.assertTrue(all(level > SOUND for level in levels), f"1 s levels: {levels}")
        self.wait_player(
            page, zone, lambda s: s["status"] == PLAYING and s["songId"] == song["id"], "the same song still playing"
        )
        # As far into the song as the time since: no restart, no jump.
        advanced = self.current_position(page, zone) - before["positionMs"]
        elapsed = time.time() * 1000 - before["positionMeasuredAt"]
        self.assertLess(abs(advanced - elapsed), 1500, f"advanced {advanced} ms in {elapsed:.0f} ms")
        self.assertNotIn("You are offline", page.text())
        self.shot(page, "3-reconnected")
        print(
            f"outage {back - stopped:.1f} s, reconnected {reconnected:.1f} s after the service was back",
            file=sys.stderr,
        )


@needs_window_and_sound
class MediaKeysJourney(JourneyCase):
    """The desktop's media keys and "now playing" controls over MPRIS."""

    journey = 6

    def shown(self):
        """What the system's media controls show: title, artist, artwork, status."""
        fields = self.playerctl(
            "metadata", "--format", "{{xesam:title}}\t{{xesam:artist}}\t{{mpris:artUrl}}\t{{status}}"
        )
        return dict(zip(["title", "artist", "artwork", "status"], fields.split("\t")))

    def wait_shown(self, check, what, timeout=20.0):
        def matched():
            shown = self.shown()
            return shown if check(shown) else None

        return wait(matched, f"the media controls to show {what} (they show {self.shown()!r})", timeout)

    def image_bytes(self, path):
        with urllib.request.urlopen(f"{self.service.base}/{path.lstrip('/')}", timeout=10) as response:
            return response.read()

    def silent(self):
        quiet = self.record()
        quiet.wait_for(1.0)
        quiet.stop()
        return quiet.rms(1, skip_seconds=0.5)

    def test_the_media_keys_reach_the_zone_and_the_controls_show_the_song(self):
        page, answer = self.start_signed_in()
        zone = self.service.zones(answer)[0]["id"]
        self.wait_connected(page, zone)
        playlist = self.playlist(
            answer["accessToken"],
            lambda p: len(p["song_playlists"]) >= 3
            and p.get("image")
            and all(e["song"]["durationInSeconds"] >= 45 for e in p["song_playlists"][:2]),
        )
        songs = [entry["song"] for entry in playlist["song_playlists"]]
        other = SecondDevice(self.service.base, zone, answer["accessToken"])
        self.addCleanup(other.close)
        self.play_from_its_page(page, zone, playlist)

        # The system's controls show the song, its first artist and the
        # playlist's artwork, as a file the program keeps.
        shown = self.wait_shown(
            lambda s: s["title"] == songs[0]["name"] and s["artwork"], "the first song with artwork"
        )
        self.assertEqual(shown["artist"], songs[0]["songArtists"][0]["artist"]["name"])
        self.assertEqual(shown["status"], "Playing")
        self.assertTrue(shown["artwork"].startswith("file:///"), shown["artwork"])
        with open(shown["artwork"][len("file://") :], "rb") as artwork:
            self.assertEqual(artwork.read(), self.image_bytes(playlist["image"]["filePath"]))
        self.shot(page, "1-playing")

        self.playerctl("play-pause")
        self.wait_player(page, zone, lambda s: s["status"] == PAUSED, "paused by the media key")
        other.wait_for(lambda line: (line.get("zoneState") or {}).get("playStatus") == PAUSED, "the zone paused")
        self.wait_shown(lambda s: s["status"] == "Paused", "paused")
        self.assertLess(self.silent(), QUIET)
        self.shot(page, "2-paused")

        self.playerctl("play-pause")
        self.wait_player(page, zone, lambda s: s["status"] == PLAYING, "playing again")
        self.wait_shown(lambda s: s["status"] == "Playing", "playing")

        self.playerctl("next")
        self.wait_player(
            page, zone, lambda s: s["songId"] == songs[1]["id"] and s["status"] == PLAYING, "the next song"
        )
        other.wait_for(
            lambda line: (line.get("zoneState") or {}).get("playingQueueIndex") == 1
            and line["zoneState"].get("playStatus") == PLAYING,
            "the zone on its next song",
        )
        self.wait_shown(lambda s: s["title"] == songs[1]["name"], "the next song")
        page.wait_text(songs[1]["name"])

        # A jump to 30 s into the song, as the panel's position slider asks.
        self.playerctl("position", "30")
        self.wait_player(
            page,
            zone,
            lambda s: s["songId"] == songs[1]["id"] and s["status"] == PLAYING and 29_000 <= s["positionMs"] <= 32_000,
            "at 30 s",
        )
        other.wait_for(
            lambda line: 29_000 <= (line.get("zoneState") or {}).get("positionMs", 0) <= 33_000, "the zone at 30 s"
        )
        self.assertGreaterEqual(float(self.playerctl("position")), 29.0)
        playing = self.record()
        playing.wait_for(1.5)
        playing.stop()
        self.assertGreater(playing.rms(1, skip_seconds=0.5), SOUND)
        self.shot(page, "3-next-song-at-30s")


@needs_window_and_sound
class SignOutJourney(JourneyCase):
    """Signing out while two zones play in Advanced Mode on the 4-channel device."""

    journey = 7

    def start_with_two_zones_on_the_quad_device(self):
        answer = self.service.sign_in()
        zones = [z["id"] for z in self.service.zones(answer)][:2]
        self.assertEqual(len(zones), 2)
        page = self.start()
        speakers = page.s.invoke("get_speakers", {})["ok"]
        default = page.s.invoke("get_default_speaker", {})["ok"]
        quad = next(s for s in speakers if s["device"]["channels"] == 4)
        self.harness.close(remove_home=False)
        # Channels 1-2 of the four-channel device play the first zone, 3-4 the second.
        quad_id = quad["device"]["id"]
        speaker_store = {
            "defaultSpeakerId": default["device"]["id"],
            "defaultSpeaker": default,
            "speakers": {s["device"]["id"]: s for s in speakers},
            "channels": {
                quad_id: [{"index": i, "volume": 1, "enabled": True, "zoneId": zones[i // 2]} for i in range(4)]
            },
            "connectedSpeakers": {z: [{"speakerId": quad_id, "initialised": True}] for z in zones},
        }
        self.harness = Harness(PROGRAM, keep_home=self.harness.home)
        with open(self.state_file, "w") as f:
            json.dump({"auth": auth_record(answer), "speaker-store": {"state": speaker_store, "version": 0}}, f)
        os.chmod(self.state_file, 0o600)
        page = self.start()
        page.wait_text("You're here!")
        for zone in zones:
            self.wait_connected(page, zone)
        # The channels are connected to their zones as the speaker panel
        # does it. (The stored assignment alone leaves the zones without
        # native players after a start: the start-up's switch to Advanced
        # Mode clears them.)
        for n, zone in enumerate(zones):
            answer_js = page.s._call(
                "POST",
                "/execute/async",
                {
                    "script": (
                        "const [zone, quad, channels, done] = arguments; const page = window.__velmoraPage;"
                        "page.provider.connectChannel(zone, page.speakers.getState().speakers[quad], channels, true)"
                        ".then(() => done('ok'), (e) => done(String(e)));"
                    ),
                    "args": [zone, quad_id, [2 * n, 2 * n + 1]],
                },
            )
            self.assertEqual(answer_js, "ok")
        return page, answer, zones

    def test_signing_out_stops_every_zone_forgets_the_session_and_shows_sign_in(self):
        page, answer, zones = self.start_with_two_zones_on_the_quad_device()
        devices = [self.home_device(zone) for zone in zones]
        token = answer["accessToken"]
        playlists = [
            self.playlist(token, lambda p: p["id"] == wanted and len(p["song_playlists"]) >= 2)
            for wanted in ("playlist-01", "playlist-03")
        ]
        # Each zone is taken to this program ("Listen on this device"), then
        # plays its playlist.
        for zone, device, playlist in zip(zones, devices, playlists):
            self.js(
                page,
                "window.__velmoraPage.connection(arguments[0]).device.active(arguments[1]);" "return null;",
                zone,
                device,
            )
            wait(
                lambda zone=zone: self.js(
                    page, "return window.__velmoraPage.connection(arguments[0])" ".client.deviceState.isActive", zone
                ),
                f"this program active in zone {zone}",
            )
            self.js(
                page,
                "window.__velmoraPage.connection(arguments[0]).queue"
                ".initPlaylist({playlist: arguments[1]}); return null;",
                zone,
                playlist,
            )
        for zone, playlist in zip(zones, playlists):
            first = playlist["song_playlists"][0]["song"]["id"]
            self.wait_player(
                page,
                zone,
                lambda s, first=first: s["status"] == PLAYING and s["songId"] == first,
                f"zone {zone} playing",
            )
        both = self.record("velmora_quad", 4)
        both.wait_for(1.5)
        both.stop()
        levels = [both.rms(channel, skip_seconds=0.5) for channel in range(1, 5)]
        self.assertTrue(all(level > SOUND for level in levels), f"channel levels while both play: {levels}")
        page.click("nav button[aria-haspopup=dialog]")
        page.wait_text("Playing")
        self.shot(page, "1-two-zones-playing")
        page.click('button[aria-label="Close"]')

        self.service.request("DELETE", "/__test__/zone-messages")
        page.click("header button")
        page.wait_text("Log out")
        self.shot(page, "2-account-menu")
        page.click("[role=menuitem]:last-child")

        page.wait_path("/sign-in")
        page.wait_text("Email address")
        self.wait_state(lambda s: "auth" not in s)
        # Nothing of the session is left in the state file; the page that
        # loads anew may have noted the program's version again.
        self.assertLessEqual(set(self.state()), {"app-version-store"})
        # Every zone said goodbye to its zone and stopped: the device is silent.
        said = [
            (m["event"], m["zoneId"], m["deviceId"]) for m in self.service.request("GET", "/__test__/zone-messages")
        ]
        for zone, device in zip(zones, devices):
            self.assertIn(("connection:goodbye", zone, device), said)
        silence = self.record("velmora_quad", 4)
        silence.wait_for(1.5)
        silence.stop()
        levels = [silence.rms(channel, skip_seconds=0.5) for channel in range(1, 5)]
        self.assertTrue(all(level < QUIET for level in levels), f"channel levels after sign-out: {levels}")
        self.assertEqual(self.js(page, "return window.__velmoraPage.connectedZones()"), [])
        self.shot(page, "3-signed-out")


if __name__ == "__main__":
    unittest.main(verbosity=2)
