"""The page's frame in the real window, against the local service: sign-in
(e-mail and password, an outside provider through the system browser and the
deep link back), sign-out, the route table, the online probe, and the zone
connections with the system's media keys."""

import json
import time
import unittest
import urllib.parse

from support.cases import FrameCase, PAUSED, PLAYING, PROGRAM, needs_display
from support.service import DEMO, auth_record
from support.webdriver import Harness


@needs_display
class SignInTest(FrameCase):
    def test_an_empty_form_sends_nothing_and_names_both_fields(self):
        page = self.start()
        page.wait_path("/sign-in")
        page.wait_text("Email address")
        self.service.clear_requests()
        page.click("button[type=submit]")
        page.wait_text("Username or email is required")
        page.wait_text("Password is required")
        page.shot("sign-in-empty")
        sent = [r for r in self.service.requests() if r["path"].startswith("/api/v1/auth")]
        self.assertEqual(sent, [])

    def test_wrong_details_show_the_failure_text_and_keep_the_form(self):
        page = self.start()
        page.type("input[autocomplete=email]", DEMO[0])
        page.type("input[autocomplete=current-password]", "not-the-password")
        page.click("button[type=submit]")
        page.wait_text(
            "We couldn't log you into your account, please check the details " "you\u2019ve provided and try again."
        )
        page.shot("sign-in-wrong")
        self.assertEqual(page.s.run("return document.querySelector('input[autocomplete=email]').value"), DEMO[0])
        self.assertEqual(page.path(), "/sign-in")
        self.assertNotIn("auth", self.state())

    def test_the_demo_account_signs_in_chooses_a_zone_and_lands_home(self):
        page = self.start()
        page.shot("sign-in")
        page.type("input[autocomplete=email]", DEMO[0])
        page.type("input[autocomplete=current-password]", DEMO[1])
        page.click("button[type=submit]")
        page.wait_path("/zones/selection")
        self.wait_state(lambda s: "auth" in s)
        auth = self.state()["auth"]
        self.assertEqual(sorted(auth), ["accessToken", "accountId", "refreshToken", "userId", "userType"])
        zones = self.service.zones(self.service.sign_in())
        page.wait_text(zones[0]["name"])
        page.shot("zone-selection")
        page.click("main ul li button")
        page.wait_path("/")
        page.wait_text("You're here!")
        page.wait_text(zones[0]["name"])
        page.shot("home")
        self.assertEqual(page.s.run("return localStorage.getItem('defaultZoneId')"), zones[0]["id"])

    def test_the_password_can_be_shown(self):
        page = self.start()
        page.type("input[autocomplete=current-password]", "secret")
        page.click('button[aria-label="Show password"]')
        self.assertEqual(
            page.s.run("return document.querySelector('input[autocomplete=current-password]').type"), "text"
        )
        page.click('button[aria-label="Hide password"]')
        self.assertEqual(
            page.s.run("return document.querySelector('input[autocomplete=current-password]').type"), "password"
        )


@needs_display
class ProviderSignInTest(FrameCase):
    def test_the_provider_button_opens_the_browser_and_its_deep_link_signs_in(self):
        page = self.start()
        page.click('button[aria-label="Sign in with Google"]')
        deadline = time.time() + 20
        while not self.opened_in_browser():
            self.assertLess(time.time(), deadline, "the browser was not opened")
            time.sleep(0.1)
        opened = urllib.parse.urlsplit(self.opened_in_browser()[0])
        self.assertEqual(
            f"{opened.scheme}://{opened.netloc}{opened.path}", f"{self.service.base}/api/v1/auth/oauth2/google"
        )
        query = urllib.parse.parse_qsl(opened.query, keep_blank_values=True)
        self.assertEqual(
            query[:4], [("type", "signin"), ("target", "linux"), ("rudder_fbc", ""), ("rudder_anonymous_id", "")]
        )
        # The program's state for this sign-in: random, 256 bits.
        self.assertEqual(query[4][0], "state")
        self.assertRegex(query[4][1], r"^[0-9a-f]{64}$")
        # The stub browser follows the page to the deep link; the running
        # program receives it from the second launch.
        self.wait_state(lambda s: "auth" in s, timeout=30)
        page.wait_text("You're here!")
        self.assertEqual(page.path(), "/")
        page.shot("provider-signed-in")

    def test_a_deep_link_with_an_error_message_shows_it_as_text(self):
        page = self.start()
        page.wait_text("Email address")
        state = page.s.invoke("plugin:deep-link|begin_sign_in")["ok"]
        message = "Sign-in with <b>google</b> was cancelled."
        launched = self.harness.launch("velmora://auth?errorMessage=" + urllib.parse.quote(message) + "&state=" + state)
        self.assertEqual(launched.returncode, 0, launched.stderr)
        page.wait_text(message)
        self.assertEqual(page.s.run("return document.querySelectorAll('[role=alert] b').length"), 0)
        page.shot("sign-in-deep-link-error")
        self.assertNotIn("auth", self.state())


@needs_display
class SignOutTest(FrameCase):
    def test_log_out_clears_the_session_and_shows_the_sign_in_page(self):
        page, answer = self.start_signed_in()
        page.wait_path("/")
        page.wait_heading("Home")
        zone = self.service.zones(answer)[0]["id"]
        page.s.wait_for("const c = window.__velmoraPage.connection(%r); return !!c && c.isConnected;" % zone, 30)
        self.wait_state(lambda s: zone in s.get("device-store", {}).get("state", {}).get("states", {}))
        device = self.state()["device-store"]["state"]["states"][zone]["home"]["deviceId"]
        self.service.request("DELETE", "/__test__/zone-messages")
        page.click("header button")
        page.shot("account-menu")
        page.click("[role=menuitem]:last-child")
        page.wait_path("/sign-in")
        page.wait_text("Email address")
        self.wait_state(lambda s: "auth" not in s)
        # Nothing of the session is left; the page that loads anew may have
        # noted the program's version again.
        self.assertLessEqual(set(self.state()), {"app-version-store"})
        self.assertIsNone(page.s.run("return localStorage.getItem('defaultZoneId')"))
        # The zone's connection said goodbye to the zone before the reload.
        said = [(m["event"], m["deviceId"]) for m in self.service.request("GET", "/__test__/zone-messages")]
        self.assertIn(("connection:goodbye", device), said)
        page.shot("signed-out")


ROUTES = [
    ("/", "Home"),
    ("/search", "Search"),
    ("/favourites", "Favorites"),
    ("/downloaded", "Downloaded"),
    ("/queue", "Music Queue"),
    ("/settings", "Settings"),
    ("/zones", "Zones"),
    ("/category/category-01", "Calm Arrivals"),
    ("/playlist/playlist-01", "Spa Morning"),
    ("/no/such/page", "404 | Not Found"),
]


@needs_display
class FrameTest(FrameCase):
    def test_every_route_renders_in_the_player_layout(self):
        page, _ = self.start_signed_in()
        for path, heading in ROUTES:
            with self.subTest(path=path):
                page.go(path)
                page.wait_heading(heading)
                page.wait_text("Music Queue")  # the sidebar is there
                self.assertEqual(page.path(), path)
        page.shot("not-found")
        # Signed in, the sign-in page is not shown: home takes its place.
        page.go("/sign-in")
        page.wait_path("/")
        page.go("/zones/selection")
        page.wait_path("/zones/selection")
        self.assertNotIn("You're here!", page.text())

    def test_signed_out_every_path_leads_to_sign_in(self):
        page = self.start()
        for path in ["/settings", "/no/such/page", "/downloaded"]:
            with self.subTest(path=path):
                page.go(path)
                page.wait_path("/sign-in")

    def probes(self, status):
        return [
            r
            for r in self.service.requests()
            if r["method"] == "HEAD" and r["path"] == "/api/v1/health-check" and r["status"] == status
        ]

    def wait_probes(self, status, count, timeout=40):
        deadline = time.time() + timeout
        while len(self.probes(status)) < count:
            self.assertLess(time.time(), deadline, f"fewer than {count} probes answered {status}")
            time.sleep(0.2)

    def test_three_failed_probes_in_a_row_turn_the_page_offline_and_one_success_back(self):
        page, _ = self.start_signed_in()
        page.go("/settings")
        page.wait_text("Settings")
        self.service.clear_requests()
        self.service.health("503")
        self.wait_probes(503, 2)
        self.assertNotIn("You are offline", page.text())
        self.assertEqual(page.path(), "/settings")
        self.wait_probes(503, 3)
        page.wait_text("You are offline")
        page.wait_path("/downloaded")
        page.shot("offline")
        # Offline, only the downloaded pages can be opened: the account
        # menu's settings lead back there, the disabled entries lead nowhere.
        page.click("header button")
        page.click("[role=menuitem]:nth-child(2)")
        page.wait_path("/downloaded")
        page.click('nav a[href="/search"]')
        self.assertEqual(page.path(), "/downloaded")
        self.service.health("ok")
        self.wait_probes(200, 1)
        deadline = time.time() + 10
        while "You are offline" in page.text():
            self.assertLess(time.time(), deadline, "the offline bar stayed")
            time.sleep(0.1)
        self.assertEqual(page.path(), "/downloaded")
        page.go("/search")
        page.wait_path("/search")

    def test_two_failed_probes_change_nothing(self):
        page, _ = self.start_signed_in()
        page.go("/favourites")
        page.wait_text("Favorites")
        self.service.clear_requests()
        self.service.health("503")
        self.wait_probes(503, 2)
        self.service.health("ok")
        self.wait_probes(200, 1)
        self.wait_probes(200, 2)
        self.assertNotIn("You are offline", page.text())
        self.assertEqual(page.path(), "/favourites")


@needs_display
class ZoneConnectionTest(FrameCase):
    def playlist(self, answer, songs=3):
        token = answer["accessToken"]
        listed = self.service.request("GET", "/api/v1/playlist?page=1&pageSize=50", token=token)
        for entry in listed if isinstance(listed, list) else listed.get("data", []):
            playlist = self.service.request("GET", f"/api/v1/playlist/{entry['id']}?withAudio=true", token=token)
            if len(playlist["song_playlists"]) >= songs:
                return playlist
        raise AssertionError("no playlist with enough songs")

    def player_state(self, page, zone):
        return page.s.run("return window.__velmoraPage.playerState(arguments[0])", zone)

    def wait_player(self, page, zone, check, what, timeout=30.0):
        deadline = time.time() + timeout
        while True:
            state = self.player_state(page, zone)
            if check(state):
                return state
            if time.time() > deadline:
                raise AssertionError(f"{what}: the zone stayed at {state!r}")
            time.sleep(0.1)

    def current_position(self, page, zone):
        return page.s.run(
            "const s = window.__velmoraPage.playerState(arguments[0]);"
            "return s.status === 2 ? s.positionMs + Date.now() - s.positionMeasuredAt"
            " : s.positionMs;",
            zone,
        )

    def wait_connected(self, page, zone):
        page.s.wait_for(
            "const c = window.__velmoraPage.connection(arguments[0]);"
            "return !!c && c.isConnected;".replace("arguments[0]", repr(zone)),
            30,
        )

    def test_the_selected_zone_connects_plays_and_follows_the_media_keys(self):
        page, answer = self.start_signed_in()
        zone = self.service.zones(answer)[0]["id"]
        self.wait_connected(page, zone)
        playlist = self.playlist(answer)
        songs = [entry["song"]["id"] for entry in playlist["song_playlists"]]
        page.s.run(
            "window.__velmoraPage.connection(arguments[0]).queue"
            ".initPlaylist({playlist: arguments[1]}); return null;",
            zone,
            playlist,
        )
        self.wait_player(
            page, zone, lambda s: s["status"] == PLAYING and s["songId"] == songs[0], "playing the first song"
        )
        # The zone picker marks the zone that plays here.
        page.click("nav button[aria-haspopup=dialog]")
        page.wait_text("Playing")
        page.shot("zone-playing")
        page.click('button[aria-label="Close"]')

        # A step back of 10 s, 4 s into the song, goes to the start of the
        # song (the native side refuses a negative position).
        deadline = time.time() + 30
        while self.current_position(page, zone) < 4_000:
            self.assertLess(time.time(), deadline, "the song did not advance")
            time.sleep(0.1)
        before = self.player_state(page, zone)
        self.playerctl("position", "10-")
        # Well within the song: a later song's start cannot pass for the seek.
        self.wait_player(
            page,
            zone,
            lambda s: s["positionMeasuredAt"] > before["positionMeasuredAt"]
            and s["positionMs"] < 1_000
            and s["songId"] == songs[0]
            and s["status"] == PLAYING,
            "seeked to the start",
            timeout=10,
        )

        self.playerctl("position", "20+")
        self.wait_player(page, zone, lambda s: s["positionMs"] >= 19_000, "seeked forward")

        self.playerctl("play-pause")
        self.wait_player(page, zone, lambda s: s["status"] == PAUSED, "paused by the media key")
        self.playerctl("play-pause")
        self.wait_player(page, zone, lambda s: s["status"] == PLAYING, "playing again")

        self.playerctl("next")
        self.wait_player(page, zone, lambda s: s["songId"] == songs[1] and s["status"] == PLAYING, "the next song")

    def test_in_advanced_mode_both_zones_connect_at_start_with_their_speakers(self):
        answer = self.service.sign_in()
        zones = [z["id"] for z in self.service.zones(answer)]
        self.assertGreaterEqual(len(zones), 2)
        page = self.start()
        speakers = page.s.invoke("get_speakers", {})["ok"]
        default = page.s.invoke("get_default_speaker", {})["ok"]
        quad = next(s for s in speakers if s["device"]["channels"] == 4)
        quad_id = quad["device"]["id"]
        self.harness.close(remove_home=False)

        # Channels 0-1 of the four-channel device play the first zone, 2-3 the second.
        channels = [{"index": i, "volume": 1, "enabled": True, "zoneId": zones[i // 2]} for i in range(4)]
        speaker_store = {
            "defaultSpeakerId": default["device"]["id"],
            "defaultSpeaker": default,
            "speakers": {s["device"]["id"]: s for s in speakers},
            "channels": {quad_id: channels},
            "connectedSpeakers": {z: [{"speakerId": quad_id, "initialised": True}] for z in zones[:2]},
        }
        self.harness = Harness(PROGRAM, keep_home=self.harness.home)
        with open(self.state_file, "w") as f:
            json.dump({"auth": auth_record(answer), "speaker-store": {"state": speaker_store, "version": 0}}, f)
        page = self.start()
        for zone in zones[:2]:
            self.wait_connected(page, zone)
        self.assertEqual(sorted(page.s.run("return window.__velmoraPage.connectedZones()")), sorted(zones[:2]))
        # The stored enabled channels switched Advanced Mode on.
        self.wait_state(lambda s: s.get("settings-store", {}).get("state", {}).get("advancedMode") is True)
        page.shot("advanced-mode")

        # Each zone's player plays on the four-channel device again: the native
        # zone players set up from the stored channels are still there once the
        # page has started, and the page's players hold the device.
        for zone in zones[:2]:
            answer = page.s._call(
                "POST",
                "/execute/async",
                {
                    "script": (
                        "const [zone, device, done] = arguments;"
                        "window.__velmoraPage.native.getVolume(zone, device)"
                        ".then((v) => done({ok: v}), (e) => done({error: String(e)}));"
                    ),
                    "args": [zone, quad_id],
                },
            )
            self.assertIn("ok", answer, f"zone {zone}: {answer}")
            self.assertEqual(
                page.s.run("return window.__velmoraPage.zonePlayer(arguments[0]).speakerIds", zone), [quad_id]
            )


if __name__ == "__main__":
    unittest.main(verbosity=2)
