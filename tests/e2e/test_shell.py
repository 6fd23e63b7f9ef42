"""The real program under Xvfb, driven through WebKitWebDriver."""

import json
import os
import stat
import time
import unittest

from support.cases import PROGRAM, needs_display, save_screenshot
from support.waits import DEADLINE, wait
from support.webdriver import Harness


@needs_display
class WindowTest(unittest.TestCase):
    def setUp(self):
        self.harness = Harness(PROGRAM)
        self.page = self.harness.start()

    def tearDown(self):
        self.harness.close()

    def log_text(self):
        try:
            with open(os.path.join(self.harness.home, "state", "com.velmoraapp", "logs", "Velmora.log")) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def test_window_shows_the_page_at_its_size(self):
        self.assertEqual(self.page.title(), "Velmora")
        self.assertTrue(self.page.url().startswith("velmora-app://localhost/"))
        # A secure origin of its own: local storage and Cache Storage work.
        self.assertTrue(self.page.run("return window.isSecureContext && 'caches' in window"))
        rect = self.page.window_rect()
        self.assertEqual((rect["width"], rect["height"]), (1280, 720))
        save_screenshot(self.page, "main-window.png")
        self.page.set_window_rect(width=400, height=300)
        rect = self.page.window_rect()
        self.assertGreaterEqual(rect["width"], 800)
        self.assertGreaterEqual(rect["height"], 480)

    def test_commands_answer_with_the_system_texts(self):
        cases = [
            ("plugin:app|version", {}, {"ok": "1.14.0"}),
            ("plugin:process|exit", {"code": 0}, {"error": "Command plugin:process|exit not allowed by ACL"}),
            ("plugin:os|hostname", {}, {"error": "Command plugin:os|hostname not allowed by ACL"}),
            ("no_such_command", {}, {"error": "Command no_such_command not found"}),
            (
                "plugin:opener|open_url",
                {"url": "file:///etc/passwd"},
                {"error": "Not allowed to open url file:///etc/passwd"},
            ),
            (
                "plugin:opener|open_url",
                {"url": "http://example.com/"},
                {"error": "Not allowed to open url http://example.com/"},
            ),
            ("plugin:os|os_type", {}, {"ok": "linux"}),
        ]
        for cmd, args, expected in cases:
            with self.subTest(cmd=cmd, args=args):
                self.assertEqual(self.page.invoke(cmd, args), expected)
        # The updater is registered and granted; what its check answers
        # depends on the build's endpoint and key (a build without a key
        # offers no update).
        check = self.page.invoke("plugin:updater|check", {})
        self.assertNotIn("Command plugin:updater|check", check.get("error", ""))

    def test_page_cannot_leave_its_origin_or_fake_the_bridge(self):
        self.page.run("window.location.href = 'https://example.com/'; return null;")
        wait(
            lambda: "blocked navigation to https://example.com/" in self.log_text(),
            "the navigation refused in Velmora.log",
        )
        self.assertTrue(self.page.url().startswith("velmora-app://localhost/"))
        forged = self.page._call(
            "POST",
            "/execute/async",
            {
                "script": (
                    "const done = arguments[0];"
                    "window.webkit.messageHandlers.velmoraIpc.postMessage(JSON.stringify("
                    "{token: 'guess', cmd: 'plugin:app|version', args: {}})).then(done, e => done('threw'));"
                ),
                "args": [],
            },
        )
        self.assertFalse(json.loads(forged)["ok"])

    def test_events_reach_listeners_until_unlisten(self):
        self.page.run(
            "window.seen = [];"
            "window.__VELMORA_IPC__.invoke('plugin:event|listen', {event: 'ping',"
            " handler: e => window.seen.push(e.payload)})"
            ".then(id => { window.pingId = id; });"
        )
        self.page.wait_for("return window.pingId !== undefined")
        self.assertEqual(self.page.invoke("plugin:event|emit", {"event": "ping", "payload": 7}), {"ok": None})
        self.page.wait_for("return window.seen.length === 1")
        self.page.invoke("plugin:event|unlisten", {"event": "ping", "eventId": self.page.run("return window.pingId")})
        # A second listener, still listening, shows when the next event has
        # been handed out: the first one would have had it by then.
        self.page.run(
            "window.later = [];"
            "window.__VELMORA_IPC__.invoke('plugin:event|listen', {event: 'ping',"
            " handler: e => window.later.push(e.payload)})"
            ".then(id => { window.laterId = id; });"
        )
        self.page.wait_for("return window.laterId !== undefined")
        self.page.invoke("plugin:event|emit", {"event": "ping", "payload": 8})
        self.page.wait_for("return window.later.length === 1")
        self.assertEqual(self.page.run("return window.seen"), [7])

    def test_native_commands_reach_the_workers_and_their_events_the_page(self):
        speakers = self.page.invoke("get_speakers", {})["ok"]
        names = {s["device"]["device_name"]: s["device"]["id"] for s in speakers}
        self.assertIn("Velmora Quad", names)
        self.assertTrue(all(s["volume"] == 1.0 for s in speakers), speakers)
        self.page.run(
            "window.channelEvents = [];"
            "window.__VELMORA_IPC__.invoke('plugin:event|listen', {"
            "event: 'CHANNEL_VOLUMES_CHANGED',"
            " handler: e => window.channelEvents.push(e.payload)})"
            ".then(id => { window.channelsId = id; });"
        )
        self.page.wait_for("return window.channelsId !== undefined")
        zone = {"zoneId": "zone-e2e", "deviceId": names["Velmora Quad"]}
        self.assertEqual(
            self.page.invoke("init_player", {"params": dict(zone, channels=[2, 3], isAdvancedMode=True)}), {"ok": None}
        )
        self.page.wait_for("return window.channelEvents.length >= 1")
        event = self.page.run("return window.channelEvents[0]")
        self.assertEqual(event["zone_id"], "zone-e2e")
        self.assertEqual(len(event["event"]["channelData"]), 4)
        self.assertEqual(self.page.invoke("get_volume", {"params": zone}), {"ok": 1.0})
        unknown = {"zoneId": "nowhere", "deviceId": names["Velmora Quad"]}
        self.assertEqual(self.page.invoke("pause", {"params": unknown}), {"ok": 0})
        self.assertEqual(self.page.invoke("Load", {}), {"error": "Command Load not found"})
        self.assertEqual(self.page.invoke("get_storage_usage", {}), {"ok": "0 bytes"})


def wait_for_local_storage_on_disk(harness, value, timeout=DEADLINE):
    """The web view writes local storage to disk a moment after the page
    sets it; a program closed before that loses the value."""
    folder = os.path.join(harness.data_dir, "webview", "localstorage")
    needle = value.encode("utf-16-le")
    deadline = time.time() + timeout
    while time.time() < deadline:
        for name in os.listdir(folder) if os.path.isdir(folder) else []:
            with open(os.path.join(folder, name), "rb") as f:
                if needle in f.read():
                    return
        time.sleep(0.1)
    raise AssertionError(f"local storage value {value!r} did not reach the disk")


@needs_display
class StoreTest(unittest.TestCase):
    def test_values_saved_from_the_page_survive_a_restart(self):
        harness = Harness(PROGRAM)
        try:
            page = harness.start()
            rid = page.invoke("plugin:store|load", {"path": "state-store.json"})["ok"]
            # Not "auth": a signed-in record without tokens would be signed
            # out by the page's REST client.
            self.assertEqual(
                page.invoke("plugin:store|set", {"rid": rid, "key": "saved-value", "value": {"userId": "u1"}}),
                {"ok": None},
            )
            self.assertEqual(page.invoke("plugin:store|save", {"rid": rid}), {"ok": None})
            page.run("localStorage.setItem('defaultZoneId', 'zone-1'); return null;")
            wait_for_local_storage_on_disk(harness, "zone-1")
            path = os.path.join(harness.data_dir, "state-store.json")
            with open(path) as f:
                # The page keeps its own stores in the same file.
                self.assertEqual(json.load(f)["saved-value"], {"userId": "u1"})
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
            self.assertEqual(
                page.invoke("plugin:store|load", {"path": "../escape.json"}),
                {"error": 'invalid store name "../escape.json"'},
            )
            harness.close(remove_home=False)

            harness = Harness(PROGRAM, keep_home=harness.home)
            page = harness.start()
            rid = page.invoke("plugin:store|load", {"path": "state-store.json"})["ok"]
            self.assertEqual(
                page.invoke("plugin:store|get", {"rid": rid, "key": "saved-value"}), {"ok": [{"userId": "u1"}, True]}
            )
            self.assertEqual(page.run("return localStorage.getItem('defaultZoneId')"), "zone-1")
        finally:
            harness.close()

    def test_a_corrupt_store_opens_empty_and_is_kept_aside(self):
        harness = Harness(PROGRAM)
        try:
            os.makedirs(harness.data_dir)
            with open(os.path.join(harness.data_dir, "state-store.json"), "w") as f:
                f.write("{broken")
            page = harness.start()
            rid = page.invoke("plugin:store|load", {"path": "state-store.json"})["ok"]
            # Nothing of the broken file; at most what the page itself wrote since.
            keys = page.invoke("plugin:store|keys", {"rid": rid})["ok"]
            self.assertLessEqual(set(keys), {"app-version-store"})
            with open(os.path.join(harness.data_dir, "state-store.json.corrupt")) as f:
                self.assertEqual(f.read(), "{broken")
        finally:
            harness.close()

    def test_a_store_that_cannot_be_read_is_refused_and_left_as_it_is(self):
        harness = Harness(PROGRAM)
        try:
            os.makedirs(harness.data_dir)
            path = os.path.join(harness.data_dir, "state-store.json")
            deep = '{"auth":' + "[" * 100000 + "]" * 100000 + "}"
            with open(path, "w") as f:
                f.write(deep)
            page = harness.start()
            refused = page.invoke("plugin:store|load", {"path": "state-store.json"})
            self.assertEqual(refused, {"error": 'cannot read "%s": JSON nested deeper than 64 levels' % path})
            # The program goes on serving, and the file is as it was.
            self.assertIn("ok", page.invoke("plugin:store|load", {"path": "other.json"}))
            with open(path) as f:
                self.assertEqual(f.read(), deep)
        finally:
            harness.close()


LISTEN_DEEP_LINKS = (
    "window.links = [];"
    "window.__VELMORA_IPC__.invoke('plugin:event|listen', {event: 'deep-link://new-url',"
    " handler: e => window.links.push(e.payload)})"
    ".then(() => { window.linksHeard = true; });"
)


@needs_display
class LaunchTest(unittest.TestCase):
    def setUp(self):
        self.harness = Harness(PROGRAM)

    def tearDown(self):
        self.harness.close()

    def test_a_second_launch_hands_its_sign_in_link_to_the_first_once(self):
        page = self.harness.start()
        page.run(LISTEN_DEEP_LINKS)
        page.wait_for("return window.linksHeard === true")
        state = page.invoke("plugin:deep-link|begin_sign_in")["ok"]
        link = f"velmora://auth?app_code=1&state={state}"
        second = self.harness.launch(link)
        self.assertEqual(second.returncode, 0, second.stderr)
        page.wait_for("return window.links.length > 0")
        # The same link again is refused: its state was used. The refusal
        # comes after the first link, so once it shows nothing else came.
        page.run(
            "window.refused = 0; window.__VELMORA_IPC__.invoke('plugin:event|listen',"
            " {event: 'deep-link://refused', handler: () => window.refused++});"
        )
        self.assertEqual(self.harness.launch(link).returncode, 0)
        page.wait_for("return window.refused === 1")
        self.assertEqual(page.run("return window.links"), [[link]])

    def test_a_deep_link_that_starts_the_program_is_not_held_for_the_page(self):
        # No sign-in of this run waits for it: the sign-in page that comes up
        # later receives nothing, and the log has the link without its query.
        page = self.harness.start("velmora://auth?errorMessage=Held%20for%20the%20page&state=" + "ab" * 32)
        page.wait_for("return document.body.innerText.includes('Email address')")
        # A link of a sign-in the page starts now does arrive: anything held
        # would have come before it.
        state = page.invoke("plugin:deep-link|begin_sign_in")["ok"]
        probe = self.harness.launch(f"velmora://auth?errorMessage=Probe&state={state}")
        self.assertEqual(probe.returncode, 0, probe.stderr)
        page.wait_for("return document.body.innerText.includes('Probe')")
        self.assertNotIn("Held for the page", page.run("return document.body.innerText"))
        log = os.path.join(self.harness.home, "state", "com.velmoraapp", "logs", "Velmora.log")
        with open(log) as f:
            text = f.read()
        self.assertIn("refused the link velmora://auth: no sign-in of this run waits", text)
        self.assertNotIn("Held", text)

    def test_start_up_stops_without_a_cache_directory(self):
        # No HOME and no XDG_CACHE_HOME: the cache directory cannot be resolved.
        del self.harness.env["HOME"]
        del self.harness.env["XDG_CACHE_HOME"]
        result = self.harness.launch()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("Failed to setup app: ", result.stderr)
        self.assertIn("Cache directory error: ", result.stderr)

    def test_start_up_stops_when_the_cache_directory_cannot_be_made(self):
        blocker = os.path.join(self.harness.home, "not-a-folder")
        with open(blocker, "w") as f:
            f.write("x")
        self.harness.env["XDG_CACHE_HOME"] = blocker
        result = self.harness.launch()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("Failed to setup app: ", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
