"""Journeys where what the player shows must be what the venue hears: the
program closed and started again while a zone plays (Simple and Advanced
Mode, the zone's volume kept), signing out and in again while a zone plays,
Advanced Mode switched off and on while a zone plays, and this device's own
status in the device panel after it has heard nothing for minutes. The
sinks are recorded and measured; screenshots of each step are saved as
journey-<n>-<step>.png."""

import json
import sys
import time
import unittest

from support.cases import BAR, JourneyCase, PAUSED, PLAYING, PROGRAM, needs_display, needs_window_and_sound
from support.service import DEMO, auth_record
from support.waits import DEADLINE, wait
from support.webdriver import Harness


# Music is above SOUND; silence stays below QUIET.
SOUND, QUIET = 0.005, 0.0005
VOLUME = 0.35
RESTARTS = 5
# How long the music may take to be heard again after the home screen shows:
# a deadline for a busy machine, not a target (the seconds it took are
# printed).
SOUND_WITHIN_S = DEADLINE
ADVANCED_OFF_TEXT = "reset the audio output to the default device"
ADVANCED_ON_TEXT = "Advanced Speakers Mode allows you"


class TruthCase(JourneyCase):
    def restart_program(self, stored=None, closed=None):
        """Closes the window as a person does (the program ends) and starts
        it again on the same home; answers the page once the home screen
        shows. `closed` checks the state file the closed program left."""
        home = self.harness.home
        self.harness.close(remove_home=False)
        if closed:
            closed(self.state())
        self.harness = Harness(PROGRAM, keep_home=home)
        if stored:
            state = self.state()
            state.update(stored)
            with open(self.state_file, "w") as f:
                json.dump(state, f)
        page = self.start()
        page.wait_text("You're here!")
        return page

    def level(self, sink="velmora_stereo", channels=2, seconds=1.5, skip=0.3):
        """The mean level of the sink's channels over `seconds`."""
        recording = self.record(sink, channels)
        recording.wait_for(skip + seconds)
        recording.stop()
        return sum(recording.rms(c, skip_seconds=skip) for c in range(1, channels + 1)) / channels

    def sound_within(self, timeout, sink="velmora_stereo", channels=2):
        """Seconds until the sink sounds (checked in 0.25 s steps), or fails."""
        recording = self.record(sink, channels)
        begun = time.time()
        step = 0.25
        at = 0.0
        while time.time() < begun + timeout:
            recording.wait_for(at + step, timeout=timeout + 5)
            if recording.rms(1, skip_seconds=at, seconds=step) > SOUND:
                return at
            at += step
        recording.stop()
        raise AssertionError(f"no sound on {sink} within {timeout} s of the home screen")

    def set_volume(self, page, zone, volume):
        """As the bar's slider does, then waits for the zone's record to hold it."""
        self.js(
            page,
            "window.__velmoraPage.connection(arguments[0]).player.setVolume(arguments[1]); return null;",
            zone,
            volume,
        )
        wait(
            lambda: abs(self.zone_records(zone)["zoneState"]["volume"] - volume) < 1e-6,
            f"the zone's record at volume {volume}",
        )

    def shown_volume(self, page):
        return self.js(
            page,
            "const t = document.querySelector(arguments[0]);"
            "return t ? Number(t.getAttribute('aria-valuenow')) : null;",
            BAR + "[role=slider]",
        )

    def press_bar(self, page, label):
        self.click(page, BAR + f"button[aria-label={label}]")

    def switch_advanced(self, page, on):
        self.open_in_page(page, "/settings")
        page.wait_text("Advanced Speakers Mode")
        self.click(page, "#advanced-mode")
        page.wait_text(ADVANCED_OFF_TEXT if not on else ADVANCED_ON_TEXT)
        self.shot(page, f"confirm-{'on' if on else 'off'}")
        self.js(
            page,
            "const b = [...document.querySelectorAll('[role=dialog] button')]"
            ".find((n) => n.innerText.trim() === 'Confirm'); b.click(); return null;",
        )
        wait(
            lambda: self.js(page, "return window.__velmoraPage.settings.getState().advancedMode") == on,
            f"Advanced Mode {'on' if on else 'off'}",
        )
        # The question closes after the setting changes, and on closing it
        # gives the focus back: a pop-over opened before then would lose the
        # focus and close at once.
        wait(lambda: self.js(page, "return !document.querySelector('[role=dialog]')"), "the question closed")

    @staticmethod
    def attempt(step):
        try:
            return step()
        except AssertionError:
            return False

    def long_playlist(self, token):
        return self.playlist(
            token, lambda p: len(p["song_playlists"]) >= 2 and p["song_playlists"][0]["song"]["durationInSeconds"] >= 90
        )

    def start_playing(self):
        """Signed in, the first zone connected and playing a long playlist
        from its page, heard on the stereo sink; answers the page and zone."""
        page, answer = self.start_signed_in()
        zone = self.service.zones(answer)[0]["id"]
        self.wait_connected(page, zone)
        self.play_from_its_page(page, zone, self.long_playlist(answer["accessToken"]))
        self.assertGreater(self.level(), SOUND)
        return page, zone


@needs_window_and_sound
class RestartJourney(TruthCase):
    """The program closed and started again while the zone plays."""

    journey = 8

    def test_simple_mode_five_restarts_resume_the_song_at_the_volume_set_before(self):
        page, answer = self.start_signed_in()
        zone = self.service.zones(answer)[0]["id"]
        self.wait_connected(page, zone)
        playlist = self.long_playlist(answer["accessToken"])
        song = playlist["song_playlists"][0]["song"]
        self.play_from_its_page(page, zone, playlist)
        self.set_volume(page, zone, 1.0)
        full = self.level()
        self.set_volume(page, zone, VOLUME)
        before = self.level()
        self.assertGreater(before, SOUND)
        self.assertLess(before, 0.8 * full, f"levels at 100 % {full:.4f} and 35 % {before:.4f}")
        self.shot(page, "0-playing-at-35")

        # What the next start resumes from: the zone's record as it was
        # last changed, however soon after the change the window closed.
        def kept_the_volume(state):
            self.assertAlmostEqual(state[f"{zone}-zoneState"]["volume"], VOLUME, places=3)

        levels = []
        for n in range(1, RESTARTS + 1):
            page = self.restart_program(closed=kept_the_volume)
            after = self.sound_within(SOUND_WITHIN_S)
            level = self.level()
            levels.append(round(level, 4))
            state = self.wait_player(
                page,
                zone,
                lambda s: s["status"] == PLAYING and s["songId"] == song["id"],
                f"restart {n}: the same song shown playing",
            )
            self.assertAlmostEqual(state["volume"], VOLUME, places=3)
            self.assertAlmostEqual(self.shown_volume(page), VOLUME, delta=0.01)
            self.assertAlmostEqual(self.zone_records(zone)["zoneState"]["volume"], VOLUME, places=3)
            self.shot(page, f"{n}-restarted")
            print(f"restart {n}: sound {after:.2f} s after the home screen, level {level:.4f}", file=sys.stderr)
            self.assertLess(level, 0.8 * full, f"restart {n} level {level:.4f}, at 100 % {full:.4f}")
            self.assertGreater(level, 0.5 * before, f"restart {n} level {level:.4f}, at 35 % {before:.4f}")

        print(f"levels: 100 % {full:.4f}, 35 % {before:.4f}, after each restart {levels}", file=sys.stderr)
        self.press_bar(page, "Pause")
        self.wait_player(page, zone, lambda s: s["status"] == PAUSED, "paused")
        self.assertLess(self.level(), QUIET)
        wait(lambda: self.zone_records(zone)["zoneState"]["playStatus"] == PAUSED, "the zone's record paused")
        self.shot(page, "6-paused")

    def test_advanced_mode_restart_resumes_on_the_zones_channels_at_its_volume(self):
        answer = self.service.sign_in()
        zone = self.service.zones(answer)[0]["id"]
        page = self.start()
        speakers = page.s.invoke("get_speakers", {})["ok"]
        default = page.s.invoke("get_default_speaker", {})["ok"]
        quad = next(s for s in speakers if s["device"]["channels"] == 4)
        quad_id = quad["device"]["id"]
        # Channels 1-2 of the four-channel device play the zone.
        speaker_store = {
            "defaultSpeakerId": default["device"]["id"],
            "defaultSpeaker": default,
            "speakers": {s["device"]["id"]: s for s in speakers},
            "channels": {
                quad_id: [
                    {"index": i, "volume": 1, "enabled": i < 2, **({"zoneId": zone} if i < 2 else {})} for i in range(4)
                ]
            },
            "connectedSpeakers": {zone: [{"speakerId": quad_id, "initialised": True}]},
        }
        page = self.restart_program(
            {"auth": auth_record(answer), "speaker-store": {"state": speaker_store, "version": 0}}
        )
        self.wait_connected(page, zone)
        self.assertTrue(self.js(page, "return window.__velmoraPage.settings.getState().advancedMode"))
        device = self.home_device(zone)
        wait(
            lambda: self.js(
                page, "return window.__velmoraPage.connection(arguments[0]).client.deviceState.isActive", zone
            ),
            "this program active in the zone (Advanced Mode takes a zone nobody plays)",
        )
        playlist = self.long_playlist(answer["accessToken"])
        self.js(
            page,
            "window.__velmoraPage.connection(arguments[0]).queue.initPlaylist({playlist: arguments[1]});"
            "return null;",
            zone,
            playlist,
        )
        self.wait_player(page, zone, lambda s: s["status"] == PLAYING, "the zone playing")
        self.set_volume(page, zone, VOLUME)
        before = self.level("velmora_quad", 4)
        self.assertGreater(before, SOUND / 2)
        self.shot(page, "7-advanced-playing")

        page = self.restart_program()
        after = self.sound_within(SOUND_WITHIN_S, "velmora_quad", 4)
        level = self.level("velmora_quad", 4)
        state = self.wait_player(page, zone, lambda s: s["status"] == PLAYING, "the zone shown playing")
        self.assertAlmostEqual(state["volume"], VOLUME, places=3)
        self.assertTrue(any(d["deviceId"] == device and d["isActive"] for d in self.zone_records(zone)["devices"]))
        print(
            f"Advanced Mode: sound {after:.2f} s after the home screen; levels before {before:.4f}, after {level:.4f}",
            file=sys.stderr,
        )
        self.assertGreater(level, 0.5 * before)
        self.assertLess(level, 2.0 * before)
        self.shot(page, "8-advanced-restarted")
        self.press_bar(page, "Pause")
        self.wait_player(page, zone, lambda s: s["status"] == PAUSED, "paused")
        self.assertLess(self.level("velmora_quad", 4), QUIET)


@needs_window_and_sound
class SignInAgainJourney(TruthCase):
    """Signing out while the zone plays, then in again."""

    journey = 9

    def test_sign_out_records_the_zone_paused_and_play_sounds_after_signing_in(self):
        page, zone = self.start_playing()

        page.click("header button")
        page.wait_text("Log out")
        page.click("[role=menuitem]:last-child")
        page.wait_path("/sign-in")
        page.wait_text("Email address")
        held = wait(
            lambda: (lambda r: r if r["zoneState"]["playStatus"] == PAUSED else None)(self.zone_records(zone)),
            "the zone recorded paused by the sign-out",
        )
        self.assertLess(self.level(), QUIET)
        self.shot(page, "1-signed-out")

        page.type("input[autocomplete=email]", DEMO[0])
        page.type("input[autocomplete=current-password]", DEMO[1])
        page.click("button[type=submit]")
        # A new sign-in picks its zone first.
        page.wait_text("Choose the zone", 30)
        wait(
            lambda: self.js(
                page,
                "const n = [...document.querySelectorAll('button, a, [role=button]')]"
                ".find((e) => e.innerText.trim() === 'Reception');"
                "if (!n) return false; n.click(); return true;",
            ),
            "the zone picked",
        )
        page.wait_text("You're here!", 30)
        self.wait_connected(page, zone)
        # The true state: paused, as recorded, and silence.
        state = self.wait_player(
            page, zone, lambda s: s["status"] != PLAYING and s.get("songId"), "the zone's song shown, not playing"
        )
        self.assertEqual(state["status"], PAUSED)
        self.assertLess(self.level(), QUIET)
        self.shot(page, "2-signed-in-paused")

        self.press_bar(page, "Play")
        self.wait_player(page, zone, lambda s: s["status"] == PLAYING, "playing after Play")
        self.assertGreater(self.level(), SOUND)
        at = self.current_position(page, zone)
        self.assertGreaterEqual(at, held["zoneState"]["positionMs"] - 1000)
        self.shot(page, "3-play-sounds")


@needs_window_and_sound
class ModeSwitchJourney(TruthCase):
    """Advanced Mode switched on and off while the zone plays."""

    journey = 10

    def test_switching_the_mode_while_playing_leaves_a_true_state_each_way(self):
        page, zone = self.start_playing()

        # On: no channel plays the zone, so it shows paused and the bar says
        # how to connect one.
        self.switch_advanced(page, True)
        self.wait_player(page, zone, lambda s: s["status"] == PAUSED, "the zone shown paused")
        page.find("[data-testid=connect-channel-hint]")
        self.assertLess(max(self.level(), self.level("velmora_quad", 4)), QUIET)
        wait(lambda: self.zone_records(zone)["zoneState"]["playStatus"] != PLAYING, "the zone's record not playing")
        self.shot(page, "1-advanced-on-paused-with-hint")

        # Off again while paused, then played in Advanced Mode on a channel first.
        speakers = self.js(page, "return Object.values(window.__velmoraPage.speakers.getState().speakers)")
        quad = next(s for s in speakers if s["device"]["channels"] == 4)
        answer_js = page.s._call(
            "POST",
            "/execute/async",
            {
                "script": (
                    "const [zone, quad, done] = arguments; const page = window.__velmoraPage;"
                    "page.provider.connectChannel(zone, quad, [0, 1], true)"
                    ".then(() => done('ok'), (e) => done(String(e)));"
                ),
                "args": [zone, quad],
            },
        )
        self.assertEqual(answer_js, "ok")
        wait(
            lambda: not self.js(page, "return !!document.querySelector('[data-testid=connect-channel-hint]')"),
            "the hint gone once a channel plays the zone",
        )
        self.press_bar(page, "Play")
        self.wait_player(page, zone, lambda s: s["status"] == PLAYING, "playing on the channels")
        self.assertGreater(self.level("velmora_quad", 4), SOUND / 2)
        self.shot(page, "2-advanced-playing-on-channels")

        # Off: the output goes back to the default device. The zone either
        # plays on there or shows paused; whatever it shows is what is heard.
        self.switch_advanced(page, False)
        self.wait_player(page, zone, lambda s: s["status"] in (PLAYING, PAUSED), "a settled state")
        stereo = self.level()
        quad_level = self.level("velmora_quad", 4)
        state = self.player_state(page, zone)
        self.shot(page, "3-advanced-off")
        self.assertLess(quad_level, QUIET)
        if state["status"] == PLAYING:
            self.assertGreater(stereo, SOUND)
        else:
            self.assertLess(stereo, QUIET)
            self.press_bar(page, "Play")
            self.wait_player(page, zone, lambda s: s["status"] == PLAYING, "playing after Play")
            self.assertGreater(self.level(), SOUND)
        self.shot(page, "4-simple-playing-on-default")
        self.press_bar(page, "Pause")
        self.wait_player(page, zone, lambda s: s["status"] == PAUSED, "paused")
        self.assertLess(self.level(), QUIET)


@needs_display
class OwnStatusJourney(TruthCase):
    """This device in the device panel after it has heard nothing for minutes."""

    journey = 11

    def test_this_device_is_connected_to_itself_however_old_its_last_message(self):
        page, answer = self.start_signed_in()
        zone = self.service.zones(answer)[0]["id"]
        self.wait_connected(page, zone)
        device = self.home_device(zone)
        # This device plays the zone ("Listen on this device").
        wait(
            lambda: any(d["deviceId"] == device for d in self.zone_records(zone)["devices"]),
            "this device in the zone's list",
        )
        self.js(
            page,
            "window.__velmoraPage.connection(arguments[0]).device.active(arguments[1]); return null;",
            zone,
            device,
        )
        wait(
            lambda: any(d["deviceId"] == device and d["isActive"] for d in self.zone_records(zone)["devices"]),
            "this device active in the zone",
        )
        # As after several minutes alone in the zone: the list's record of
        # this device last heard from the zone five minutes ago.
        stale = int(time.time() * 1000) - 5 * 60_000

        # This device's own reports (after its activation) replace the
        # list's record: the old time is set until the page holds it.
        def held_stale():
            self.service.request(
                "POST", f"/__test__/zones/{zone}/devices/{device}/last-communication", {"stateUpdateId": stale}
            )
            return wait(
                lambda: self.js(
                    page,
                    "return (window.__velmoraPage.connection(arguments[0]).client.devices"
                    ".find((d) => d.deviceId === arguments[1]) || {})"
                    ".lastCommunicationStateUpdateId",
                    zone,
                    device,
                )
                == stale,
                "the page to hold the stale record",
                3,
            )

        wait(lambda: self.attempt(held_stale), "the page to hold the stale record", 30)
        self.switch_advanced(page, True)
        self.click(page, "[data-testid=device-bar] button[aria-label=Devices]")
        page.find("[data-testid=device-list]")

        # Shown connected while the page still holds the old record: not
        # because a fresh report of this device came in meanwhile (should one
        # come first on a slow machine, the old time is set again).
        def connected_while_stale():
            seen = self.js(
                page,
                "const [zone, device] = arguments;"
                "const held = (window.__velmoraPage.connection(zone).client.devices"
                ".find((d) => d.deviceId === device) || {}).lastCommunicationStateUpdateId;"
                "const n = document.querySelector(`[data-testid=device-list] li[data-device-id='${device}']`);"
                "return {held, connected: !!n && n.dataset.status === 'connected', text: n ? n.innerText : null};",
                zone,
                device,
            )
            if seen["held"] != stale:
                self.attempt(held_stale)
                return None
            return seen["connected"] and seen["text"]

        row = wait(connected_while_stale, "this device shown connected while its record is old")
        self.assertIn("Connected", row)
        self.assertIn("Speakers", row)
        self.shot(page, "1-device-panel-connected")


if __name__ == "__main__":
    unittest.main(verbosity=2)
