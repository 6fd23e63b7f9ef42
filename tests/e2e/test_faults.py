"""Faults between the page and its service reach the person as plain words:
the real window behind a fault proxy (500, an HTML page, truncated JSON, an
empty 200, a 30 s delay, a dropped connection) on each screen's requests,
never a blank window or a spinner past its limit, while the music started
before goes on sounding (recorded). Also: a failure to draw a screen, and a
restart without the service after an HTML answer to the zones list.
Screenshots of each failure state are saved for a person to look at."""

import os
import sys
import unittest

from support.cases import JourneyCase, Page, needs_display, needs_sound
from support.fault_proxy import FAULTS, FaultProxy
from support.service import DEMO, SERVICE_PORT, LocalService, lock_held_for_us, take_lock, wait_until_port_is_free
from support.waits import wait
from support.webdriver import Harness

# The level above which a recording window counts as sounding.
SOUND = 0.005

SHOTS = os.environ.get("VELMORA_SCREENSHOTS", "/tmp")
# The service behind the proxy; the proxy has the page's own port.
UPSTREAM_PORT = int(os.environ.get("VELMORA_FAULT_UPSTREAM_PORT", "8797"))
# The page's loading limit (20 s) and the slack of a busy machine.
SETTLE_SECONDS = 45.0

# What a screen shows in the content area: its data (by a marker), a plain
# message (role=alert), a spinner, or nothing at all.
SHOWS = """
const content = document.getElementById('page-content') || document.body;
const alert = content.querySelector('[role=alert]');
return {
  text: content.innerText.trim(),
  alert: alert ? alert.innerText.trim() : null,
  data: arguments[0] ? !!content.querySelector(arguments[0]) : false,
  spinning: !!content.querySelector('[data-testid=screen-loading]'),
};
"""


class FaultCase(JourneyCase):
    """The local service behind a fault proxy on the page's port."""

    proxy = None

    @classmethod
    def setUpClass(cls):
        # Other checkouts' window tests use the page's port: take turns,
        # unless this test run's fixture already holds it.
        cls.port_lock = None if lock_held_for_us(SERVICE_PORT) else take_lock(SERVICE_PORT)
        wait_until_port_is_free(SERVICE_PORT)
        cls.service = LocalService(port=UPSTREAM_PORT)
        cls.proxy = FaultProxy(SERVICE_PORT, UPSTREAM_PORT)

    @classmethod
    def tearDownClass(cls):
        if cls.proxy:
            cls.proxy.close()
        super().tearDownClass()
        if cls.port_lock:
            cls.port_lock.close()

    def setUp(self):
        super().setUp()
        self.proxy.clear()

    def fault_shot(self, page, name):
        os.makedirs(SHOTS, exist_ok=True)
        page.s.wait_for_paint()
        return page.s.screenshot(os.path.join(SHOTS, f"faults-{name}.png"))

    def log_text(self):
        path = os.path.join(self.harness.home, "state", "com.velmoraapp", "logs", "Velmora.log")
        try:
            with open(path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def settled(self, page, marker, what):
        """Waits until the screen shows its data or a plain message, and
        answers what it shows; a spinner past the limit or an empty content
        area is a failure."""

        def done():
            shows = self.js(page, SHOWS, marker)
            if shows["spinning"]:
                return None
            return shows if shows["alert"] or shows["data"] else None

        try:
            return wait(done, what, SETTLE_SECONDS)
        except AssertionError:
            raise AssertionError(f"{what}: {self.js(page, SHOWS, marker)!r}") from None


@needs_display
@needs_sound
class ScreenFaultTest(FaultCase):
    def screens(self, answer):
        token = answer["accessToken"]
        category = self.service.request("GET", "/api/v1/category", token=token)[0]
        playlist = self.playlist(token, lambda p: len(p.get("song_playlists", [])) > 0)
        # path, the requests faulted, the marker of the screen's data
        return [
            ("home", "/", r"/api/v1/(category|playlist)$|/popular-playlists$", "a[href^='/playlist/']"),
            ("category", f"/category/{category['id']}", r"/api/v1/category/[^/]+$", "[data-testid=category-view]"),
            ("playlist", f"/playlist/{playlist['id']}", r"/api/v1/playlist/[^/]+$", "[data-testid=playlist-view]"),
            ("search", "/search", r"/api/v1/typesense/", "input[type=search]"),
            ("favourites", "/favourites", r"/favorites/", "[data-testid=favourite-songs]"),
            ("zones", "/zones", r"/zones$", "[data-testid=zone-list]"),
            ("zone-selection", "/zones/selection", r"/zones$", "button .truncate"),
        ]

    def test_each_screen_through_each_fault_shows_words_or_data_and_the_music_goes_on(self):
        page, answer = self.start_signed_in()
        screens = self.screens(answer)
        token = answer["accessToken"]
        zone = self.service.zones(answer)[0]["id"]
        playlist = self.playlist(token, lambda p: len(p.get("song_playlists", [])) > 0)
        # Play is pressed once the zone's connection is up: a press before
        # it only loads the first song, paused.
        self.wait_connected(page, zone)
        self.play_from_its_page(page, zone, playlist)
        recording = self.record()
        seen = {}
        for kind in FAULTS:
            for name, path, requests, marker in screens:
                with self.subTest(fault=kind, screen=name):
                    self.proxy.clear()
                    self.proxy.fault(requests, kind)
                    self.open_in_page(page, "/queue")
                    self.js(page, "window.__velmoraPage.forgetAnswers(); return null;")
                    self.open_in_page(page, path)
                    shows = self.settled(page, marker, f"{name} through {kind}")
                    self.assertTrue(shows["text"], f"{name} through {kind}: a blank content area")
                    seen[(kind, name)] = shows["alert"] or "data"
                    self.fault_shot(page, f"{kind}-{name}")
        self.proxy.clear()
        # Every fault reached at least one screen, and each failure was told.
        served = {kind for _, _, kind in self.proxy.served()}
        self.assertEqual(served, set(FAULTS))
        told = {key: value for key, value in seen.items() if value != "data"}
        for kind in ("500", "html", "truncated", "empty", "drop"):
            self.assertTrue(any(k == kind for k, _ in told), f"no screen told of {kind}: {seen}")
        for text in told.values():
            self.assertNotIn("Network Error", text)
            self.assertNotIn("status code", text)
        # The music never stopped: every 1-second window of the whole walk
        # is measured (none is left out, so no window's timing decides).
        recording.wait_for(recording.seconds() + 2)
        recording.stop()
        levels = [recording.rms(1, skip_seconds=s, seconds=1) for s in range(int(recording.seconds()))]
        # A second on the step from one short demo song to the next (a fade
        # out, then in) may be quiet; music that stopped leaves many quiet.
        quiet = [at for at, level in enumerate(levels) if level <= SOUND]
        print(f"{len(levels)} s recorded over the walk, quiet seconds at {quiet}", file=sys.stderr)
        self.assertLessEqual(len(quiet), len(levels) // 10, f"1 s levels over the walk: {levels}")
        self.assertIn("Could not", self.log_text())

    def test_a_failure_to_draw_a_screen_shows_its_message_keeps_the_player_and_is_logged(self):
        page, _ = self.start_signed_in()
        self.open_in_page(page, "/favourites")
        self.js(page, "window.__velmoraPage.breakRender('screen'); return null;")
        page.wait_text("This screen could not be shown. The music keeps playing.")
        self.assertTrue(self.js(page, "return !!document.querySelector('[data-testid=player-bar]')"))
        self.fault_shot(page, "render-screen")
        wait(
            lambda: "A failure to draw the screen, asked for by a test" in self.log_text(),
            "the failure in Velmora.log",
            30,
        )
        page.click("#page-content a[href='/']")
        page.wait_path("/")
        self.js(page, "window.__velmoraPage.breakRender('window'); return null;")
        page.wait_text("Velmora could not show this window. Reload it to go on.")
        self.fault_shot(page, "render-window")
        wait(
            lambda: "A failure to draw the window, asked for by a test" in self.log_text(),
            "the window's failure in Velmora.log",
            30,
        )
        page.click("[role=alert] button")
        page.wait_text("You're here!", 60)


@needs_display
class SignInFaultTest(FaultCase):
    def test_sign_in_tells_a_failing_service_from_wrong_details_and_keeps_no_empty_record(self):
        page = Page(self.harness.start())
        page.wait_path("/sign-in")
        for kind in ("500", "html", "truncated", "empty", "drop"):
            with self.subTest(fault=kind):
                self.proxy.clear()
                self.proxy.fault(r"/auth/sign-in$", kind)
                self.replace(page, "input[autocomplete=email]", DEMO[0])
                self.replace(page, "input[autocomplete=current-password]", DEMO[1])
                page.click("button[type=submit]")
                shows = self.settled(page, None, f"sign-in through {kind}")
                self.assertNotIn("check the details", shows["alert"])
                self.assertRegex(shows["alert"], "service|reach")
                self.fault_shot(page, f"{kind}-sign-in")
                self.assertNotIn("auth", self.state())
                self.js(page, "location.reload(); return null;")
                page.wait_text("Email address")
        self.proxy.clear()
        self.replace(page, "input[autocomplete=email]", DEMO[0])
        self.replace(page, "input[autocomplete=current-password]", "not-the-password")
        page.click("button[type=submit]")
        page.wait_text("please check the details")

    def replace(self, page, css, text):
        field = page.find(css)
        page.s._call("POST", f"/element/{field}/clear", {})
        page.s._call("POST", f"/element/{field}/value", {"text": text})


@needs_display
class OfflineStartFaultTest(FaultCase):
    def test_an_html_zones_answer_is_never_kept_and_a_start_without_the_service_reaches_the_offline_pages(self):
        page, _ = self.start_signed_in()
        kept = lambda s: s.get("zone-store", {}).get("state", {}).get("zones")  # noqa: E731
        self.wait_state(lambda s: bool(kept(s)), 30)
        zones = kept(self.state())
        self.proxy.fault(r"/zones$", "html")
        self.open_in_page(page, "/zones")
        self.js(page, "window.__velmoraPage.forgetAnswers(); return null;")
        wait(
            lambda: any(path.split("?")[0].endswith("/zones") for _, path, _ in self.proxy.served()),
            "the HTML zones answer",
            30,
        )
        page.wait_text("Zones")
        self.assertEqual(kept(self.state()), zones)
        home = self.harness.home
        self.harness.close(remove_home=False)
        # Without the service: nothing answers on the page's port.
        self.proxy.clear()
        self.proxy.fault(r".", "drop")
        self.harness = Harness(os.environ["VELMORA_PROGRAM"], keep_home=home)
        page = Page(self.harness.start())
        page.wait_text("You are offline", 120)
        page.wait_path("/downloaded")
        self.assertTrue(page.text().strip())
        self.fault_shot(page, "offline-start")
        self.assertEqual(kept(self.state()), zones)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
