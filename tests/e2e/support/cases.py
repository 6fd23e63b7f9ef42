"""The base cases of the window tests: the program in its window under
WebKitWebDriver against the local service, with the page used as a person
uses it (by what it shows), the stores on disk and the zones' players."""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from support.recording import Recording
from support.service import LocalService, auth_record
from support.waits import DEADLINE, wait
from support.webdriver import Harness

PROGRAM = os.environ.get("VELMORA_PROGRAM", "")
SHOTS = os.environ.get("VELMORA_SCREENSHOTS", "/tmp")
HERE = os.path.dirname(os.path.abspath(__file__))
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
# The players' statuses as the page reports them.
STOPPED, PLAYING, PAUSED = 1, 2, 3
QUAD_NAME = "Velmora Quad"
BAR = "[data-testid=player-bar] "
# The demo account's first zone.
ZONE_NAME = "Reception"
CONNECTED = "const c = window.__velmoraPage.connection(arguments[0]); return !!c && c.isConnected;"


def needs_display(test):
    reason = "DISPLAY is not set: the window tests need an X server (scripts/test-env.sh)"
    return unittest.skipUnless(os.environ.get("DISPLAY") and PROGRAM, reason)(test)


def needs_sound(test):
    reason = "PULSE_SERVER is not set: run under scripts/test-env.sh"
    return unittest.skipUnless(os.environ.get("PULSE_SERVER"), reason)(test)


def needs_window_and_sound(test):
    reason = "DISPLAY or PULSE_SERVER is not set: run under scripts/test-env.sh"
    ready = os.environ.get("DISPLAY") and os.environ.get("PULSE_SERVER") and PROGRAM
    return unittest.skipUnless(ready, reason)(test)


def save_screenshot(session, file_name):
    """Saves what the window shows, once the page has painted, under the
    screenshot folder for a person to look at."""
    os.makedirs(SHOTS, exist_ok=True)
    return session.screenshot(os.path.join(SHOTS, file_name))


class Page:
    """The page in the window, as a person uses it: by what it shows."""

    def __init__(self, session):
        self.s = session

    def find(self, css, timeout=DEADLINE):
        deadline = time.time() + timeout
        while True:
            try:
                return self.s._call("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]
            except Exception:
                if time.time() > deadline:
                    raise AssertionError(f"no element {css!r}; page shows: {self.text()[:400]!r}")
                time.sleep(0.1)

    def click(self, css):
        self.s._call("POST", f"/element/{self.find(css)}/click", {})

    def type(self, css, text):
        self.s._call("POST", f"/element/{self.find(css)}/value", {"text": text})

    def text(self):
        return self.s.run("return document.body ? document.body.innerText : ''") or ""

    def path(self):
        return self.s.run("return location.pathname")

    def wait_text(self, text, timeout=DEADLINE):
        deadline = time.time() + timeout
        while text not in self.text():
            if time.time() > deadline:
                raise AssertionError(f"{text!r} did not show; page shows: {self.text()[:600]!r}")
            time.sleep(0.1)

    def wait_path(self, path, timeout=DEADLINE):
        deadline = time.time() + timeout
        while self.path().rstrip("/") != path.rstrip("/") or path == "/" and self.path() != "/":
            if time.time() > deadline:
                raise AssertionError(f"stayed on {self.path()!r}, expected {path!r}")
            time.sleep(0.1)

    def wait_heading(self, heading, timeout=DEADLINE):
        script = "const h = document.querySelector('h1'); return h ? h.innerText : null"
        deadline = time.time() + timeout
        while self.s.run(script) != heading:
            if time.time() > deadline:
                raise AssertionError(f"heading {self.s.run(script)!r}, expected {heading!r}")
            time.sleep(0.1)

    def go(self, path):
        self.s._call("POST", "/url", {"url": f"velmora-app://localhost{path}"})

    def shot(self, name):
        return save_screenshot(self.s, f"frame-{name}.png")


class FrameCase(unittest.TestCase):
    service = None

    @classmethod
    def setUpClass(cls):
        cls.service = LocalService()

    @classmethod
    def tearDownClass(cls):
        if cls.service:
            cls.service.close()

    def setUp(self):
        self.service.request("POST", "/__test__/reset")
        self.service.health("ok")
        self.browser_log = tempfile.mktemp(prefix="velmora-browser-", suffix=".log")
        saved = {k: os.environ.get(k) for k in ("VELMORA_STUB_BROWSER_LOG",)}
        os.environ["VELMORA_STUB_BROWSER_LOG"] = self.browser_log
        try:
            self.harness = Harness(PROGRAM)
        finally:
            for k, v in saved.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v
        self.install_stub_browser()

    def tearDown(self):
        self.harness.close()
        if os.path.exists(self.browser_log):
            os.remove(self.browser_log)

    def install_stub_browser(self):
        """The system's default handler of http(s) addresses is the stub."""
        apps = os.path.join(self.harness.home, "data", "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "stub-browser.desktop"), "w") as f:
            f.write(
                "[Desktop Entry]\nType=Application\nName=Stub browser\n"
                f"Exec={sys.executable} {os.path.join(HERE, 'stub_browser.py')} %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
            )
        config = os.path.join(self.harness.home, "config")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write(
                "[Default Applications]\nx-scheme-handler/http=stub-browser.desktop\n"
                "x-scheme-handler/https=stub-browser.desktop\n"
            )

    def opened_in_browser(self):
        try:
            with open(self.browser_log) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    @property
    def state_file(self):
        return os.path.join(self.harness.data_dir, "state-store.json")

    def state(self):
        try:
            with open(self.state_file) as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def wait_state(self, check, timeout=DEADLINE):
        deadline = time.time() + timeout
        while not check(self.state()):
            if time.time() > deadline:
                raise AssertionError(f"state-store.json stayed {self.state()!r}")
            time.sleep(0.1)

    def start(self, *args):
        return Page(self.harness.start(*args))

    def playerctl(self, *args):
        """The system's media controls, as a desktop panel uses them (MPRIS on
        the program's session bus); answers what playerctl prints."""
        players = subprocess.run(
            ["playerctl", "-l"], env=self.harness.env, capture_output=True, text=True, timeout=10
        ).stdout.split()
        self.assertTrue(players, "no media player on the session bus")
        result = subprocess.run(
            ["playerctl", "-p", players[0], *args], env=self.harness.env, capture_output=True, text=True, timeout=10
        )
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.strip()

    def start_signed_in(self, zone=True):
        """Starts with the demo user's record in the state file, as a
        previous sign-in leaves it."""
        answer = self.service.sign_in()
        os.makedirs(self.harness.data_dir, exist_ok=True)
        with open(self.state_file, "w") as f:
            json.dump({"auth": auth_record(answer)}, f)
        os.chmod(self.state_file, 0o600)
        page = self.start()
        if zone:
            page.wait_text("You're here!")
        return page, answer


BY_TEXT = """
const [selector, text] = arguments;
const found = [...document.querySelectorAll(selector)].find((node) => node.innerText.trim() === text);
if (!found) return false;
found.scrollIntoView({block: 'center'});
found.click();
return true;
"""


def zone_record(session, zone):
    """The zone's own record on the page: what the other devices are sent.
    The page records a change just after the native event that the player
    state shows; a message another device stamps before that record is stale
    to the page and ignored, as the protocol says. So a second device's next
    command waits for the record, as a person at that device would."""
    return session.run("return window.__velmoraPage.connection(arguments[0]).client.zoneState", zone)


class ScreensCase(FrameCase):
    def shot(self, page, name):
        return save_screenshot(page.s, f"screens-{name}.png")

    def press(self, page, selector, text, timeout=DEADLINE):
        wait(lambda: page.s.run(BY_TEXT, selector, text), f"{selector} reading {text!r}", timeout)

    def press_css(self, page, css):
        page.s.run(
            "const n = document.querySelector(arguments[0]);"
            "n.scrollIntoView({block: 'center'}); n.click(); return null;",
            css,
        )

    def js(self, page, script, *args):
        return page.s.run(script, *args)

    def wait_zone_record(self, page, zone, check, what, timeout=DEADLINE):
        """Waits until the zone's own record passes `check` (see zone_record)."""
        return wait(
            lambda: (lambda r: r if r and check(r) else None)(zone_record(page.s, zone)),
            f"the zone's record {what}",
            timeout,
        )

    def sent(self, method, path_part):
        return [r for r in self.service.requests() if r["method"] == method and path_part in r["path"]]

    def replace_text(self, page, css, text):
        for _ in range(50):
            try:
                field = page.find(css, timeout=1)
                page.s._call("POST", f"/element/{field}/clear", {})
                page.s._call("POST", f"/element/{field}/value", {"text": text})
                return
            except Exception:  # the form was drawn anew under the driver
                time.sleep(0.1)
        raise AssertionError(f"could not type into {css}")

    def confirm_dialog(self, page, title):
        page.wait_text(title)
        self.press(page, "[role=dialog] button", "Confirm")


class JourneyCase(FrameCase):
    journey = 0

    def shot(self, page, step):
        return save_screenshot(page.s, f"journey-{self.journey}-{step}.png")

    def js(self, page, script, *args):
        return page.s.run(script, *args)

    def click(self, page, css):
        """Presses the element as a person would: scrolled into view first."""
        self.js(
            page,
            "const n = document.querySelector(arguments[0]);"
            "n.scrollIntoView({block: 'center'}); n.click(); return null;",
            css,
        )

    def player_state(self, page, zone):
        return self.js(page, "return window.__velmoraPage.playerState(arguments[0])", zone)

    def wait_player(self, page, zone, check, what, timeout=DEADLINE):
        def matched():
            state = self.player_state(page, zone)
            return state if check(state) else None

        return wait(matched, what, timeout)

    def current_position(self, page, zone):
        return self.js(
            page,
            "const s = window.__velmoraPage.playerState(arguments[0]);"
            "return s.status === 2 ? s.positionMs + Date.now() - s.positionMeasuredAt"
            " : s.positionMs;",
            zone,
        )

    def wait_connected(self, page, zone, timeout=DEADLINE):
        wait(
            lambda: self.js(
                page,
                "const c = window.__velmoraPage.connection(arguments[0]);"
                "return !!c && c.isConnected && !!c.client.client"
                " && c.client.client.connected;",
                zone,
            ),
            f"zone {zone} connected",
            timeout,
        )

    def zone_records(self, zone):
        return self.service.request("GET", f"/__test__/zones/{zone}/records")

    def home_device(self, zone):
        self.wait_state(lambda s: zone in s.get("device-store", {}).get("state", {}).get("states", {}))
        return self.state()["device-store"]["state"]["states"][zone]["home"]["deviceId"]

    def playlist(self, token, check):
        """The first playlist of the service (with its songs) that passes check."""
        for entry in self.service.request("GET", "/api/v1/playlist?page=1&pageSize=50", token=token):
            playlist = self.service.request("GET", f"/api/v1/playlist/{entry['id']}?withAudio=true", token=token)
            if check(playlist):
                return playlist
        raise AssertionError("the demo catalogue has no playlist that fits")

    def open_in_page(self, page, path):
        """Opens a path as the page's own links do, without loading the page anew."""
        self.js(
            page,
            "history.pushState({}, '', arguments[0]);" "dispatchEvent(new PopStateEvent('popstate')); return null;",
            path,
        )
        page.wait_path(path)

    def play_from_its_page(self, page, zone, playlist):
        self.open_in_page(page, f"/playlist/{playlist['id']}")
        page.wait_text(playlist["name"])
        first = playlist["song_playlists"][0]["song"]
        page.click("[data-testid=playlist-view] button[aria-label=Play]")
        self.wait_player(
            page,
            zone,
            lambda s: s["status"] == PLAYING and s["songId"] == first["id"],
            "the playlist's first song playing",
        )
        page.wait_text(first["name"])

    def record(self, sink="velmora_stereo", channels=2):
        recording = Recording(sink, channels)
        self.addCleanup(recording.remove)
        self.addCleanup(lambda: recording.process.poll() is None and recording.stop())
        return recording

    def accepted(self, token, user_id):
        """Whether the service takes the access token."""
        request = urllib.request.Request(
            f"{self.service.base}/api/v1/user/{user_id}", headers={"Authorization": f"Bearer {token}"}
        )
        try:
            with urllib.request.urlopen(request, timeout=10):
                return True
        except urllib.error.HTTPError as error:
            if error.code == 401:
                return False
            raise


class PanelCase(ScreensCase):
    def start_zone(self, **stored):
        """Signed in, with the page stores a previous session left (by name),
        and the first zone connected."""
        answer = self.service.sign_in()
        os.makedirs(self.harness.data_dir, exist_ok=True)
        state = {"auth": auth_record(answer)}
        state.update({name: {"state": value, "version": 0} for name, value in stored.items()})
        with open(self.state_file, "w") as f:
            json.dump(state, f)
        os.chmod(self.state_file, 0o600)
        page = self.start()
        page.wait_text("You're here!")
        zone = self.service.zones(answer)[0]
        self.assertEqual(zone["name"], ZONE_NAME)
        wait(lambda: page.s.run(CONNECTED, zone["id"]), "the zone connected", 30)
        # The connection is set up at once; the zone learns of this device
        # when its greeting has been taken.
        me = self.home_device(zone["id"])
        wait(
            lambda: any(m["deviceId"] == me for m in self.zone_messages("connection:hello")),
            "this device's greeting",
            30,
        )
        return page, answer, zone["id"]

    def player_state(self, page, zone):
        return page.s.run("return window.__velmoraPage.playerState(arguments[0])", zone) or {}

    def wait_player(self, page, zone, check, what, timeout=DEADLINE):
        return wait(lambda: check(self.player_state(page, zone)) and self.player_state(page, zone), what, timeout)

    def follow(self, page, href):
        """Follows a link of the page (no reload: the page keeps its state)."""
        self.press_css_when(page, f"a[href='{href}']")
        page.wait_path(href)

    def press_css_when(self, page, css, timeout=DEADLINE):
        wait(
            lambda: page.s.run(
                "const n = document.querySelector(arguments[0]);"
                "if (!n) return false; n.scrollIntoView({block: 'center'}); n.click(); return true;",
                css,
            ),
            css,
            timeout,
        )

    def zone_messages(self, event):
        return [m for m in self.service.request("GET", "/__test__/zone-messages") if m["event"] == event]

    def open_device_panel(self, page):
        page.click("[data-testid=device-bar] button[aria-label=Devices]")
        page.find("[data-testid=device-list]")

    def device_row(self, page, device_id):
        return page.s.run(
            "const n = document.querySelector(`[data-testid=device-list] li[data-device-id='${arguments[0]}']`);"
            "return n && {status: n.dataset.status, text: n.innerText};",
            device_id,
        )

    def home_device(self, zone):
        self.wait_state(lambda s: zone in s.get("device-store", {}).get("state", {}).get("states", {}))
        return self.state()["device-store"]["state"]["states"][zone]["home"]["deviceId"]
