"""The page's persisted state in the real program under Xvfb: what the page's
stores write reaches state-store.json, comes back after a restart, and
sign-out leaves no signed-in user behind even though it reloads at once. The
page runs signed in against the local service."""

import json
import os
import sqlite3
import stat
import time
import unittest

from support.cases import ELEMENT, PROGRAM, needs_display, save_screenshot
from support.service import LocalService, auth_record
from support.waits import wait
from support.webdriver import Harness


STATE_FILE = "state-store.json"


def read_state(harness):
    try:
        with open(os.path.join(harness.data_dir, STATE_FILE)) as f:
            return json.load(f)
    except FileNotFoundError:
        return None


CLICK = "document.querySelector(arguments[0]).click(); return null;"


def press(page, css):
    """A click with the pointer, as a person makes it (menus open on it)."""
    element = page._call("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]
    page._call("POST", f"/element/{element}/click", {})


CHECKED = (
    "const box = document.querySelector('#advanced-mode');"
    "return box ? box.getAttribute('aria-checked') === 'true' : null;"
)
# The settings switch asks before it changes the mode: confirm the dialog.
CONFIRM = (
    "const b = [...document.querySelectorAll('[role=dialog] button')]"
    ".find((n) => n.innerText.trim() === 'Confirm'); if (b) b.click(); return !!b;"
)


@needs_display
class PageStateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = LocalService()

    @classmethod
    def tearDownClass(cls):
        cls.service.close()

    def setUp(self):
        self.service.request("POST", "/__test__/reset")
        self.harness = Harness(PROGRAM)

    def tearDown(self):
        self.harness.close()

    def restart(self):
        self.harness.close(remove_home=False)
        self.harness = Harness(PROGRAM, keep_home=self.harness.home)
        return self.harness.start()

    def write_state(self, values):
        os.makedirs(self.harness.data_dir, exist_ok=True)
        with open(os.path.join(self.harness.data_dir, STATE_FILE), "w") as f:
            json.dump(values, f)

    def open_settings(self, page):
        page.wait_for("return location.pathname === '/' && !!document.querySelector('nav')", 20)
        page.run("history.pushState({}, '', '/settings');" "dispatchEvent(new PopStateEvent('popstate')); return null;")
        page.wait_for("return document.querySelector('#advanced-mode') !== null", 20)

    def test_a_setting_written_by_the_page_is_in_the_file_and_back_after_a_restart(self):
        self.write_state({"auth": auth_record(self.service.sign_in())})
        page = self.harness.start()
        self.open_settings(page)
        self.assertIs(page.run(CHECKED), False)
        page.run(CLICK, "#advanced-mode")
        page.wait_for(CONFIRM)
        saved = wait(lambda: (read_state(self.harness) or {}).get("settings-store"), "the settings stored", 30)
        self.assertEqual(saved, {"state": {"advancedMode": True}, "version": 0})
        mode = os.stat(os.path.join(self.harness.data_dir, STATE_FILE)).st_mode
        self.assertEqual(stat.S_IMODE(mode), 0o600)
        save_screenshot(page, "page-advanced-mode-on.png")

        page = self.restart()
        self.open_settings(page)
        page.wait_for("return document.querySelector('#advanced-mode')?.getAttribute('aria-checked') === 'true'")
        self.assertEqual(read_state(self.harness)["settings-store"], {"state": {"advancedMode": True}, "version": 0})
        save_screenshot(page, "page-after-restart.png")

    def test_sign_out_reloads_with_the_file_already_empty_and_keeps_the_catalogue(self):
        self.write_state(
            {
                "auth": auth_record(self.service.sign_in()),
                "settings-store": {"state": {"advancedMode": True}, "version": 0},
                "zone-1-zoneState": {"version": 1},
            }
        )
        catalogue = {"playlists": {}, "songs": {}}
        with open(os.path.join(self.harness.data_dir, "downloaded_songs.json"), "w") as f:
            json.dump(catalogue, f)
        page = self.harness.start()
        self.open_settings(page)
        page.wait_for("return document.querySelector('#advanced-mode')?.getAttribute('aria-checked') === 'true'")
        page.run(
            "localStorage.setItem('deviceName', 'Front desk');"
            "localStorage.setItem('defaultZoneId', 'zone-1'); return null;"
        )

        # The account menu's last entry signs out.
        press(page, "header button")
        page.wait_for("return document.querySelectorAll('[role=menuitem]').length > 0")
        press(page, "[role=menuitem]:last-child")
        # Sign-out reloads the window at once; the moment it has, the program
        # goes away: the file must already be saved without the user.
        page.wait_for("return location.pathname === '/sign-in' && document.readyState === 'complete'")
        # The web view writes local storage to disk a moment later.
        wait_for_local_storage_on_disk(
            self.harness, lambda items: "defaultZoneId" not in items and items.get("deviceName") == "Front desk"
        )
        self.harness.close(remove_home=False)
        # The signed-out page may note the program's version again; nothing else.
        after = read_state(self.harness)
        self.assertIsNotNone(after)
        after.pop("app-version-store", None)
        self.assertEqual(after, {})
        with open(os.path.join(self.harness.data_dir, "downloaded_songs.json")) as f:
            self.assertEqual(json.load(f), catalogue)

        page = self.restart()
        page.wait_for("return location.pathname === '/sign-in'")
        self.assertEqual(page.run("return localStorage.getItem('deviceName')"), "Front desk")
        self.assertIsNone(page.run("return localStorage.getItem('defaultZoneId')"))
        self.assertNotIn("auth", read_state(self.harness) or {})


def local_storage_on_disk(harness):
    """The local storage items that the web view has written to disk."""
    folder = os.path.join(harness.data_dir, "webview", "localstorage")
    items = {}
    for name in os.listdir(folder) if os.path.isdir(folder) else []:
        if not name.endswith(".localstorage"):
            continue
        try:
            with sqlite3.connect(f"file:{os.path.join(folder, name)}?mode=ro", uri=True) as db:
                for key, value in db.execute("SELECT key, value FROM ItemTable"):
                    items[key] = bytes(value).decode("utf-16-le", errors="replace")
        except sqlite3.Error:
            continue
    return items


def wait_for_local_storage_on_disk(harness, condition, timeout=30.0):
    """The web view writes local storage to disk a moment after the page
    changes it; a program closed before that loses the change."""
    deadline = time.time() + timeout
    while not condition(local_storage_on_disk(harness)):
        if time.time() > deadline:
            raise AssertionError(f"local storage on disk is {local_storage_on_disk(harness)!r}")
        time.sleep(0.1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
