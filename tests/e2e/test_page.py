"""The page's persisted state in the real program under Xvfb: what the page's
stores write reaches state-store.json, comes back after a restart, and
sign-out leaves no signed-in user behind even though it reloads at once."""

import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Harness  # noqa: E402

PROGRAM = os.environ.get("VELMORA_PROGRAM", "")
SHOTS = os.environ.get("VELMORA_SCREENSHOTS", "/tmp")
STATE_FILE = "state-store.json"


def needs_display(test):
    reason = "DISPLAY is not set: the window tests need an X server (scripts/test-env.sh)"
    return unittest.skipUnless(os.environ.get("DISPLAY") and PROGRAM, reason)(test)


def read_state(harness):
    try:
        with open(os.path.join(harness.data_dir, STATE_FILE)) as f:
            return json.load(f)
    except FileNotFoundError:
        return None


def wait_until(condition, timeout=10.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out")


CLICK = "document.querySelector(arguments[0]).click(); return null;"
CHECKED = "const box = document.querySelector('#advanced-mode'); return box ? box.checked : null;"


@needs_display
class PageStateTest(unittest.TestCase):
    def setUp(self):
        self.harness = Harness(PROGRAM)
        os.makedirs(SHOTS, exist_ok=True)

    def tearDown(self):
        self.harness.close()

    def restart(self):
        self.harness.close(remove_home=False)
        self.harness = Harness(PROGRAM, keep_home=self.harness.home)
        return self.harness.start()

    def test_a_setting_written_by_the_page_is_in_the_file_and_back_after_a_restart(self):
        page = self.harness.start()
        page.wait_for("return document.querySelector('#advanced-mode') !== null")
        self.assertIs(page.run(CHECKED), False)
        page.run(CLICK, "#advanced-mode")
        saved = wait_until(lambda: (read_state(self.harness) or {}).get("settings-store"))
        self.assertEqual(saved, {"state": {"advancedMode": True}, "version": 0})
        page.screenshot(os.path.join(SHOTS, "page-advanced-mode-on.png"))

        page = self.restart()
        page.wait_for("return document.querySelector('#advanced-mode')?.checked === true")
        self.assertEqual(read_state(self.harness)["settings-store"],
                         {"state": {"advancedMode": True}, "version": 0})
        page.screenshot(os.path.join(SHOTS, "page-after-restart.png"))

    def test_sign_out_reloads_with_the_file_already_empty_and_keeps_the_catalogue(self):
        os.makedirs(self.harness.data_dir)
        with open(os.path.join(self.harness.data_dir, STATE_FILE), "w") as f:
            json.dump({
                "auth": {"accessToken": "a", "refreshToken": "r", "userId": "user-demo",
                         "accountId": "account-demo", "userType": 4},
                "settings-store": {"state": {"advancedMode": True}, "version": 0},
                "zone-1-zoneState": {"version": 1},
            }, f)
        catalogue = {"playlists": {}, "songs": {}}
        with open(os.path.join(self.harness.data_dir, "downloaded_songs.json"), "w") as f:
            json.dump(catalogue, f)
        page = self.harness.start()
        page.wait_for("return document.querySelector('#advanced-mode')?.checked === true")
        page.run("localStorage.setItem('deviceName', 'Front desk');"
                 "localStorage.setItem('defaultZoneId', 'zone-1'); return null;")

        page.run(CLICK, "#log-out")
        # Sign-out reloads the window at once; the moment it has, the program
        # goes away: the file must already be saved without the user.
        page.wait_for("return location.pathname === '/sign-in' && document.readyState === 'complete'")
        self.harness.close(remove_home=False)
        self.assertEqual(read_state(self.harness), {})
        with open(os.path.join(self.harness.data_dir, "downloaded_songs.json")) as f:
            self.assertEqual(json.load(f), catalogue)

        page = self.restart()
        page.wait_for("return document.querySelector('#advanced-mode')?.checked === false")
        self.assertEqual(page.run("return localStorage.getItem('deviceName')"), "Front desk")
        self.assertIsNone(page.run("return localStorage.getItem('defaultZoneId')"))
        self.assertNotIn("auth", read_state(self.harness) or {})


if __name__ == "__main__":
    unittest.main(verbosity=2)
