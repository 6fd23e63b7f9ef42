"""The screens as a venue manager meets them in the real window, against the
local service: the home page's first drawing holds still, the smallest
window with a long playlist name, the queue, the clear-storage question, a
channel's song in the device panel while the zone plays favourites, a toast
beside (never over) the player's and the sidebar's controls at the smallest
and a large window, a downloaded card's spinner while its cover loads; then the keyboard alone (Play from the top
of home, seeking with the arrows, heard on the recording, the volume), and
every focusable element of every route named. Screenshots are saved for a
person to look at."""

import json
import os
import sqlite3
import sys
import time
import unittest

from support.cases import PAUSED, PLAYING, PanelCase, QUAD_NAME, needs_display
from support.recording import record
from support.waits import wait

# A level above this is sound.
SOUND = 0.01

KEYS = {
    "Tab": "\ue004",
    "Enter": "\ue007",
    "Escape": "\ue00c",
    "Shift": "\ue008",
    "ArrowLeft": "\ue012",
    "ArrowUp": "\ue013",
    "ArrowRight": "\ue014",
    "ArrowDown": "\ue015",
    "Space": " ",
}

# Every tabbable element that is on screen and has no name a screen reader
# could read (aria-labelledby, aria-label, its label, its text, an image's
# alternative text, its title or placeholder, in that order).
UNNAMED = """
const name = (n) => {
  const by = n.getAttribute('aria-labelledby');
  if (by) {
    const text = by.split(/\\s+/).map((id) => document.getElementById(id)?.innerText ?? '').join(' ').trim();
    if (text) return text;
  }
  const label = (n.getAttribute('aria-label') || '').trim();
  if (label) return label;
  if (n.labels && n.labels.length) {
    const text = [...n.labels].map((l) => l.innerText).join(' ').trim();
    if (text) return text;
  }
  // Text clipped to nothing on screen (a skip link until focused) is read
  // out all the same.
  const text = (n.innerText || '').trim() || (n.textContent || '').trim();
  if (text) return text;
  const alts = [...n.querySelectorAll('img[alt], [role=img][aria-label]')]
    .map((i) => (i.getAttribute('alt') || i.getAttribute('aria-label') || '').trim()).filter(Boolean);
  if (alts.length) return alts.join(' ');
  return (n.getAttribute('title') || n.getAttribute('placeholder') || '').trim();
};
const focusable = [...document.querySelectorAll(
  'a[href], button, input, select, textarea, [tabindex], [role=slider], [contenteditable=true]')]
  .filter((n) => !n.disabled && n.tabIndex >= 0 && n.getClientRects().length > 0
    && getComputedStyle(n).visibility !== 'hidden'
    // the sentinels that keep the focus inside an open dialog or pop-over
    && !n.hasAttribute('data-radix-focus-guard'));
return {count: focusable.length,
        unnamed: focusable.filter((n) => !name(n)).map((n) => n.outerHTML.slice(0, 240))};
"""

ACTIVE = """
const n = document.activeElement;
if (!n || n === document.body) return null;
return {tag: n.tagName, label: n.getAttribute('aria-label') || n.innerText.trim().slice(0, 80),
        role: n.getAttribute('role'), id: n.id, inPlayer: !!n.closest('[data-testid=player-bar]'),
        testid: n.dataset.testid || null, valuetext: n.getAttribute('aria-valuetext')};
"""

# The toast up (its rectangle and text) and every control of the player bar
# and the sidebar on screen, named, with their rectangles.
TOAST_AND_CONTROLS = """
const box = (n) => { const r = n.getBoundingClientRect();
  return {left: r.left, top: r.top, right: r.right, bottom: r.bottom}; };
const toast = document.querySelector('[data-sonner-toast][data-mounted=true]');
const controls = [['player', '[data-testid=player-bar]'], ['sidebar', 'nav']].flatMap(([where, css]) =>
  [...document.querySelectorAll(`${css} :is(a[href], button, input, [role=slider])`)]
    .filter((n) => n.getClientRects().length > 0)
    .map((n) => ({where, name: (n.getAttribute('aria-label') || n.innerText || '').trim(), rect: box(n)})));
return {toast: toast && box(toast), text: toast ? toast.innerText : '', controls};
"""


def overlaps(a, b):
    return a["left"] < b["right"] and b["left"] < a["right"] and a["top"] < b["bottom"] and b["top"] < a["bottom"]


FIRST_ROW = "#page-content section[aria-label]:not([aria-label='All soundscapes'])"

# From now on, every animation frame for `arguments[0]` ms: where the first
# category row is, and whether the carousel is there.
WATCH_FIRST_ROW = """
const [ms, css] = arguments;
window.rowTops = [];
const start = performance.now();
const step = () => {
  const row = document.querySelector(css);
  window.rowTops.push({at: Math.round(performance.now() - start),
                       top: row ? Math.round(row.getBoundingClientRect().top) : null,
                       carousel: !!document.querySelector('[data-testid=carousel] [data-playlist-id]')});
  if (performance.now() - start < ms) requestAnimationFrame(step);
};
requestAnimationFrame(step);
return null;
"""


class AccessCase(PanelCase):
    def keys(self, page, *names):
        """Presses keys as a keyboard does, one after the other."""
        actions = []
        for name in names:
            value = KEYS.get(name, name)
            actions += [{"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]
        page.s._call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        page.s._call("DELETE", "/actions")

    def active(self, page):
        return page.s.run(ACTIVE)

    def tab_to(self, page, check, what, most=12):
        """Presses Tab until the focused element passes `check`; answers the
        number of presses."""
        for presses in range(1, most + 1):
            self.keys(page, "Tab")
            if check(self.active(page) or {}):
                return presses
        raise AssertionError(f"{what} not reached in {most} Tab presses; focus on {self.active(page)!r}")

    def write_catalogue(self, playlists):
        """The offline catalogue as downloads leave it (read at start)."""
        os.makedirs(self.harness.data_dir, exist_ok=True)
        songs = {}
        for entry in playlists.values():
            for item in entry.get("song_playlists", []):
                songs.setdefault(item["song"]["id"], []).append(entry["id"])
        with open(os.path.join(self.harness.data_dir, "downloaded_songs.json"), "w") as f:
            json.dump({"playlists": playlists, "songs": songs}, f)

    def rename_popular_playlists(self, name):
        """Gives every popular playlist of the service `name` (the test
        controls' reset restores the demo names)."""
        with sqlite3.connect(os.path.join(self.service.data_dir, "service.sqlite"), timeout=30) as db:
            db.execute("UPDATE playlists SET name = ? WHERE popular = 1", (name,))
        db.close()

    def navigate(self, page, path):
        """Goes to a path inside the page, as its links do (no reload)."""
        page.s.run(
            "history.pushState({}, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate')); return null;", path
        )
        page.wait_path(path)

    def start_playing(self, page, zone, playlist="playlist-03"):
        self.follow(page, f"/playlist/{playlist}")
        self.press_css_when(page, "[data-testid=playlist-view] button[aria-label=Play]")
        return self.wait_player(page, zone, lambda s: s.get("status") == PLAYING, "the zone playing")


@needs_display
class ScreensLookTest(AccessCase):
    def test_home_first_drawing_holds_still_while_the_carousel_arrives(self):
        page, _, _ = self.start_zone()
        # A fresh load of home, watched frame by frame for 3 s.
        page.go("/")
        page.s.run(WATCH_FIRST_ROW, 3000, FIRST_ROW)
        loaded = time.time()
        wait(lambda: time.time() - loaded >= 0.2, "0.2 s")
        self.shot(page, "home-0.2s")
        wait(
            lambda: page.s.run("return window.rowTops.length && window.rowTops.at(-1).at >= 3000"), "3 s of frames", 30
        )
        self.shot(page, "home-3s")
        frames = page.s.run("return window.rowTops")
        tops = [f["top"] for f in frames if f["top"] is not None]
        self.assertTrue(tops, "the first category row never showed")
        self.assertTrue(frames[-1]["carousel"], "the carousel never came")
        # The carousel came after the row did, and the row never moved.
        first_row = next(f for f in frames if f["top"] is not None)
        self.assertEqual(set(tops), {tops[0]}, [(f["at"], f["top"], f["carousel"]) for f in frames if f["top"]][:40])
        at_02 = [f["top"] for f in frames if f["top"] is not None and f["at"] >= 200][0]
        self.assertEqual(at_02, frames[-1]["top"])
        print(
            f"first row at {tops[0]} px from frame {first_row['at']} ms to {frames[-1]['at']} ms; "
            f"carousel from {next(f['at'] for f in frames if f['carousel'])} ms",
            file=sys.stderr,
        )

    def test_the_smallest_window_clamps_a_100_character_playlist_name(self):
        long_name = (
            "Late Afternoon Lounge Selection for the Terrace Bar and the Quiet Corner of the "
            "Grand Hotel Lobby, Volume Two"
        )[:100]
        self.assertEqual(len(long_name), 100)
        self.rename_popular_playlists(long_name)
        page, _, _ = self.start_zone()
        page.s.set_window_rect(width=800, height=480)
        wait(lambda: page.s.run("return window.innerWidth") <= 800, "the window at its smallest")
        self.assertGreaterEqual(page.s.run("return window.innerWidth"), 780)
        page.wait_text("All soundscapes")
        slide = "[data-testid=carousel] [data-playlist-id]"
        page.find(slide)
        geometry = page.s.run(
            "const s = document.querySelector(arguments[0]); const h = s.querySelector('h2');"
            "const img = s.querySelector('img.shadow-2xl');"
            "const r = (n) => n && n.getBoundingClientRect();"
            "return {slide: r(s).height, name: r(h).height,"
            " nameLines: Math.round(r(h).height / parseFloat(getComputedStyle(h).lineHeight)),"
            " nameRight: r(h).right, cover: img && {left: r(img).left, width: r(img).width, height: r(img).height},"
            " text: h.innerText, full: h.title};",
            slide,
        )
        self.assertEqual(geometry["full"], long_name)
        self.assertLessEqual(geometry["nameLines"], 2, geometry)
        self.assertLessEqual(geometry["slide"], 360, geometry)
        if geometry["cover"]:
            # The cover sits beside the name, whole, never under it.
            self.assertGreaterEqual(geometry["cover"]["left"], geometry["nameRight"], geometry)
            self.assertEqual(round(geometry["cover"]["width"]), 270, geometry)
        self.shot(page, "smallest-window-long-name")

    def test_queue_up_next_and_the_pop_over(self):
        page, answer, zone = self.start_zone()
        # An empty queue: the pop-over says so.
        page.click("[data-testid=player-bar] button[aria-label='Music Queue']")
        page.wait_text("There are no songs in your queue yet")
        self.shot(page, "queue-popover-empty")
        self.keys(page, "Escape")
        playlist = self.service.request("GET", "/api/v1/playlist/playlist-03", token=answer["accessToken"])
        songs = [entry["song"] for entry in playlist["song_playlists"]]
        self.start_playing(page, zone)
        # A song of another playlist, added from its options menu.
        self.navigate(page, "/playlist/playlist-01")
        other = self.service.request("GET", "/api/v1/playlist/playlist-01", token=answer["accessToken"])
        added = other["song_playlists"][0]["song"]
        page.click(f"[data-song-id='{added['id']}'] button[aria-label^='Song options']")
        self.press(page, "[role=menuitem]", "Add to queue")
        wait(
            lambda: added["id"]
            in [
                i["id"]
                for i in page.s.run(
                    "return window.__velmoraPage.connection(arguments[0]).client.queueState.queue", zone
                )
            ],
            "the song added",
        )
        page.click("[data-testid=player-bar] button[aria-label=Next]")
        self.wait_player(page, zone, lambda s: s.get("songId") == songs[1]["id"], "the second song")
        self.navigate(page, "/queue")
        page.wait_text("Up Next")
        rows = "return [...document.querySelectorAll('[data-testid=queue-page] li')].map((n) => n.dataset.songId)"
        expected = [s["id"] for s in songs[1:]] + [added["id"]]
        wait(lambda: page.s.run(rows) == expected, "Up Next from the playing song")
        # The header's titles sit over their columns.
        columns = page.s.run(
            "const h = document.querySelector('[data-testid=song-list-header]').children;"
            "const row = document.querySelector('[data-testid=queue-page] li:nth-child(2)');"
            "const title = row.querySelector('button span.font-medium').getBoundingClientRect();"
            "const number = row.querySelector('button > span').getBoundingClientRect();"
            "const time = [...row.children].find((n) => /^\\d+:\\d\\d$/.test(n.innerText.trim()))"
            ".getBoundingClientRect();"
            "return {hash: h[0].getBoundingClientRect(), number, title: h[1].getBoundingClientRect(),"
            " rowTitle: row.querySelector('button').getBoundingClientRect(),"
            " clock: h[3].getBoundingClientRect(), time};"
        )
        self.assertLess(abs(columns["hash"]["left"] - columns["number"]["left"]), 2, columns)
        self.assertLess(abs(columns["clock"]["right"] - columns["time"]["right"]), 2, columns)
        # The added song shows its own cover, not the playlist's.
        wait(
            lambda: page.s.run(
                "return [...document.querySelectorAll('[data-testid=queue-page] li img')].every((i) => i.complete)"
            ),
            "covers",
        )
        covers = page.s.run(
            "return Object.fromEntries([...document.querySelectorAll('[data-testid=queue-page] li')]"
            ".map((n) => [n.dataset.songId, n.querySelector('img')?.getAttribute('src') || '']))"
        )
        self.assertTrue(covers[added["id"]].endswith(added["image"]["filePath"].lstrip("/")), covers)
        self.assertTrue(covers[songs[1]["id"]].endswith(playlist["image"]["filePath"].lstrip("/")), covers)
        self.shot(page, "queue-page")
        page.click("[data-testid=player-bar] button[aria-label='Music Queue']")
        page.find("[data-testid=queue-popover] li")
        self.shot(page, "queue-popover")

    def test_the_clear_storage_question_has_a_cross_and_a_tick(self):
        page, _, _ = self.start_zone()
        self.navigate(page, "/settings")
        # The settings draw their buttons once their data is in.
        wait(
            lambda: page.s.run(
                "const b = [...document.querySelectorAll('button')]"
                ".find((n) => n.innerText.trim() === 'Clear storage');"
                "if (!b) return false; b.focus(); return true;"
            ),
            "the Clear storage button",
        )
        self.keys(page, "Enter")
        page.wait_text("This will erase all downloaded files in this device.")
        page.wait_text("This action cannot be undone.")
        buttons = page.s.run(
            "return [...document.querySelectorAll('[role=dialog] button')]"
            ".map((b) => [b.getAttribute('aria-label'), b.innerText.trim(), !!b.querySelector('svg')])"
        )
        self.assertEqual(buttons, [["Cancel", "", True], ["Confirm", "", True]])
        self.shot(page, "clear-storage-question")
        # Escape closes it and gives the focus back to the button that asked.
        self.keys(page, "Escape")
        wait(lambda: (self.active(page) or {}).get("label") == "Clear storage", "the focus back on Clear storage")

    def test_a_toast_hides_no_control_of_the_player_bar_or_the_sidebar(self):
        page, answer, _ = self.start_zone()
        other = self.service.request("GET", "/api/v1/playlist/playlist-01", token=answer["accessToken"])
        song = other["song_playlists"][0]["song"]
        self.navigate(page, "/playlist/playlist-01")
        for name, width, height in (("smallest", 800, 480), ("large", 1600, 1000)):
            with self.subTest(window=name):
                page.s.set_window_rect(width=width, height=height)
                wait(
                    lambda: abs(page.s.run("return window.innerWidth") - width) <= 20,
                    f"the window {width} px wide",
                )
                page.click(f"[data-song-id='{song['id']}'] button[aria-label^='Song options']")
                self.press(page, "[role=menuitem]", "Add to queue")
                # The toast, once it has come to rest (two equal readings).
                seen = []

                def at_rest():
                    now = page.s.run(TOAST_AND_CONTROLS)
                    seen.append(now)
                    return now if now["toast"] and len(seen) > 1 and seen[-2]["toast"] == now["toast"] else None

                found = wait(at_rest, "the Add to queue toast at rest")
                self.assertIn(f"\u201c{song['name']}\u201d was added to the queue.", found["text"])
                names = {c["name"] for c in found["controls"]}
                self.assertTrue({"Previous", "Next"} <= names and names & {"Play", "Pause"}, names)
                self.assertTrue(any(c["where"] == "sidebar" for c in found["controls"]), found["controls"])
                hidden = [c for c in found["controls"] if overlaps(found["toast"], c["rect"])]
                self.assertEqual(hidden, [], f"the toast {found['toast']} over controls")
                self.shot(page, f"toast-{name}-window")
                # The toast is closed before the next window size.
                page.s.run("document.querySelector('[data-sonner-toast] [data-close-button]').click(); return null;")
                wait(lambda: not page.s.run("return !!document.querySelector('[data-sonner-toast]')"), "no toast")

    def test_a_downloaded_card_shows_a_spinner_until_its_cover_has_loaded(self):
        answer = self.service.sign_in()
        stored = self.service.request("GET", "/api/v1/playlist/playlist-01?withAudio=true", token=answer["accessToken"])
        self.write_catalogue({"playlist-01": dict(stored, status="downloaded", position=0)})
        # The cover's answer is held from the start (before home could ask
        # for the same image and keep it), and let go once the card is seen.
        cover = os.path.basename(stored["image"]["filePath"])
        self.service.request("POST", "/__test__/images", {"file": cover, "mode": "hold"})
        self.addCleanup(lambda: self.service.request("POST", "/__test__/images", {"file": cover, "mode": "ok"}))
        page, _, _ = self.start_zone()
        self.navigate(page, "/downloaded")
        card = "#page-content a[data-playlist-id=playlist-01]"
        page.find(card)
        shows = (
            "const card = document.querySelector(arguments[0]);"
            "const status = card && card.querySelector('[role=status]');"
            "const img = card && card.querySelector('img');"
            "return card && {status: status ? status.textContent.trim() : null,"
            " spinning: !!(status && status.querySelector('.animate-spin')),"
            " image: !!img && img.complete && img.naturalWidth > 0};"
        )
        loading = wait(lambda: (lambda c: c if c and c["status"] else None)(page.s.run(shows, card)), "the spinner")
        self.assertEqual(loading, {"status": "Loading the cover", "spinning": True, "image": False})
        self.shot(page, "downloaded-cover-loading")
        self.service.request("POST", "/__test__/images", {"file": cover, "mode": "ok"})
        # Once the cover is in, the spinner goes.
        wait(
            lambda: page.s.run(shows, card) == {"status": None, "spinning": False, "image": True},
            "the cover in place of the spinner",
        )
        self.shot(page, "downloaded-cover-loaded")

    def test_a_channel_shows_the_song_of_a_zone_playing_favourites(self):
        page, answer, zone = self.start_zone(**{"settings-store": {"advancedMode": True}})
        page.wait_text("Listening on")
        self.open_device_panel(page)
        self.press(page, "[data-testid=device-list] button", "Speakers", timeout=30)
        page.find("[data-testid=speaker-list]")
        quad = page.s.run(
            "const all = window.__velmoraPage.speakers.getState().speakers;"
            "return Object.values(all).find((s) => s.device.device_name === arguments[0]).device.id;",
            QUAD_NAME,
        )
        self.press(page, f"[data-speaker-id='{quad}'] button", "Channels")
        self.press(page, "[data-testid=channel-list] li[data-channel='0'] button", "Play here")
        page.find("[data-testid=channel-list] li[data-channel='0'] button[aria-label='Mute Channel 1']")
        page.click("[aria-label=Close]")
        # The favourites, played from their page: no playlist record holds them.
        self.follow(page, "/favourites")
        page.find("[data-testid=favourite-songs] [data-song-id]")
        name = page.s.run(
            "return document.querySelector('[data-testid=favourite-songs] [data-song-id]')"
            ".querySelector('.font-medium').innerText"
        )

        def play():
            page.click("#page-content button[aria-label=Play]")
            self.wait_player(page, zone, lambda s: s.get("status") == PLAYING, "the favourites playing")

        ((quad_rec, start),) = record([("velmora_quad", 4)], 1.0, play)
        try:
            self.assertGreater(quad_rec.rms(1, skip_seconds=start), SOUND)
        finally:
            quad_rec.remove()
        self.open_device_panel(page)
        self.press(page, "[data-testid=device-list] button", "Speakers")
        self.press(page, f"[data-speaker-id='{quad}'] button", "Channels")
        shown = (
            "const n = document.querySelector("
            "\"[data-testid=channel-list] li[data-channel='0'] [data-testid=channel-song]\");"
            "return n && n.innerText"
        )
        wait(lambda: name in (page.s.run(shown) or ""), "the favourite song on the channel's row")
        self.shot(page, "channel-favourites-song")


@needs_display
class KeyboardTest(AccessCase):
    def test_play_seek_and_volume_from_the_keyboard_alone(self):
        page, answer, zone = self.start_zone()
        playlist = self.service.request("GET", "/api/v1/playlist/playlist-03", token=answer["accessToken"])
        songs = [entry["song"] for entry in playlist["song_playlists"]]
        # A queue to play: the playlist started and paused (set-up, by pointer).
        self.start_playing(page, zone)
        page.click("[data-testid=player-bar] button[aria-label=Pause]")
        self.wait_player(page, zone, lambda s: s.get("status") == PAUSED, "paused")
        page.go("/")
        page.wait_text("All soundscapes")
        wait(lambda: page.s.run(CONNECTED_ZONE, zone), "the zone connected again", 30)

        # From the top of home: Tab reaches the skip link, Enter takes the
        # focus to Play, Enter plays.
        presses = self.tab_to(page, lambda a: a.get("label") == "Skip to the player", "the skip link", most=1)
        self.keys(page, "Enter")
        wait(lambda: (self.active(page) or {}).get("label") == "Play", "the focus on Play")
        self.shot(page, "keyboard-play-focused")
        self.keys(page, "Enter")
        presses += 2
        self.assertLessEqual(presses, 3)
        state = self.wait_player(
            page, zone, lambda s: s.get("status") == PLAYING and s.get("durationInSeconds"), "playing from the keyboard"
        )
        song = next(s for s in songs if s["id"] == state["songId"])
        duration_s = int(state["durationInSeconds"])

        # The song position slider: reached by Tab, moved by the arrows, read
        # out in words.
        self.tab_to(page, lambda a: a.get("label") == "Song position", "the song position slider")
        valuetext = self.active(page)["valuetext"]
        self.assertRegex(valuetext, r"^\d+:\d\d of \d+:\d\d$")
        self.assertTrue(valuetext.endswith(f" of {duration_s // 60}:{duration_s % 60:02d}"), valuetext)
        before = self.player_state(page, zone)
        start_ms = before.get("positionMs") or 0
        duration_ms = duration_s * 1000
        # Arrow steps of 5 s up to about 8 s before the song's end.
        steps = max(1, int((duration_ms - 8000 - start_ms) // 5000))
        target = start_ms + steps * 5000
        left_without_seek = duration_ms - start_ms

        def seek():
            self.keys(page, *(["ArrowRight"] * steps))
            self.wait_player(
                page,
                zone,
                lambda s: (s.get("positionMs") or 0) >= target - 1500,
                "the native player at the new position",
                20,
            )

        ((rec, rec_start),) = record([("velmora_stereo", 2)], 1.5, seek)
        try:
            level = rec.rms(1, skip_seconds=rec_start)
        finally:
            rec.remove()
        self.assertGreater(level, SOUND)
        seeked_at = time.time()
        shown = self.active(page)["valuetext"]
        self.shot(page, "keyboard-seeked")
        # Heard: the song now ends about 8 s on (not the rest of the song
        # from where it was) and the next one starts.
        self.wait_player(
            page,
            zone,
            lambda s: s.get("songId") != song["id"],
            "the song played to its end",
            timeout=min(30, left_without_seek / 1000 - 5),
        )
        self.assertLess(time.time() - seeked_at, left_without_seek / 1000 - 5)
        position, _, length = shown.partition(" of ")
        minutes, seconds = position.split(":")
        self.assertGreaterEqual(int(minutes) * 60 + int(seconds), (target - 2000) // 1000, shown)

        # The volume: Shift+Tab back to its slider, ten steps down, read in
        # percent; the zone's volume follows.
        self.tab_to_back(page, lambda a: a.get("label") == "Volume", "the volume slider")
        before = self.active(page)["valuetext"]
        self.assertRegex(before, r"^\d+ %$")
        level = int(before.split()[0])
        self.assertGreaterEqual(level, 10)
        # One press at a time, each heard back, as a person presses them.
        for step in range(1, 11):
            self.keys(page, "ArrowLeft")
            wait(
                lambda: (self.active(page) or {}).get("valuetext") == f"{level - step} %",
                f"the volume read {level - step} %",
            )
        self.wait_player(
            page,
            zone,
            lambda s: abs((s.get("volume") or 0) - (level - 10) / 100) < 0.011,
            "the zone's volume ten steps lower",
        )
        self.shot(page, "keyboard-volume")

    def tab_to_back(self, page, check, what, most=12):
        for _ in range(most):
            page.s._call(
                "POST",
                "/actions",
                {
                    "actions": [
                        {
                            "type": "key",
                            "id": "keyboard",
                            "actions": [
                                {"type": "keyDown", "value": KEYS["Shift"]},
                                {"type": "keyDown", "value": KEYS["Tab"]},
                                {"type": "keyUp", "value": KEYS["Tab"]},
                                {"type": "keyUp", "value": KEYS["Shift"]},
                            ],
                        }
                    ]
                },
            )
            page.s._call("DELETE", "/actions")
            if check(self.active(page) or {}):
                return
        raise AssertionError(f"{what} not reached; focus on {self.active(page)!r}")

    def test_focus_stays_on_the_download_control_and_returns_after_escape(self):
        page, _, _ = self.start_zone()
        self.follow(page, "/playlist/playlist-02")
        page.wait_text("Lobby Lounge")
        page.s.run("document.querySelector('[data-download-state=none]').focus(); return null;")
        self.keys(page, "Enter")
        page.find("[data-download-state=busy]", timeout=10)
        self.assertEqual(self.active(page)["label"], "Downloading")
        page.find("[data-download-state=downloaded]", timeout=120)
        wait(lambda: (self.active(page) or {}).get("label") == "Delete download", "the focus kept on the control")
        # The delete question, closed by Escape: the focus returns to the control.
        self.keys(page, "Enter")
        page.wait_text("This will delete all downloaded songs from this playlist.")
        self.keys(page, "Escape")
        wait(lambda: (self.active(page) or {}).get("label") == "Delete download", "the focus back on the control")

    def test_every_route_names_every_focusable_element(self):
        # A downloaded playlist in the offline catalogue, for its own page.
        answer = self.service.sign_in()
        stored = self.service.request("GET", "/api/v1/playlist/playlist-01?withAudio=true", token=answer["accessToken"])
        self.write_catalogue({"playlist-01": dict(stored, status="downloaded", position=0)})
        page, answer, _ = self.start_zone()
        checked = {}

        def check(where, ready):
            ready()
            wait(
                lambda: not page.s.run(
                    "return !!document.querySelector('.animate-spin[role=status], [role=status] .animate-spin')"
                ),
                f"{where} loaded",
                30,
            )
            found = page.s.run(UNNAMED)
            self.assertEqual(found["unnamed"], [], f"{where}: unnamed focusable elements")
            self.assertGreater(found["count"], 0, where)
            checked[where] = found["count"]

        routes = [
            ("/", lambda: page.wait_text("All soundscapes")),
            ("/search", lambda: page.find("input[type=search]")),
            ("/favourites", lambda: page.wait_text("Songs")),
            ("/downloaded", lambda: page.find("a[data-playlist-id=playlist-01]")),
            ("/downloaded/playlist-01", lambda: page.find("[data-testid=playlist-view]")),
            ("/queue", lambda: page.wait_text("There are no songs in your queue yet")),
            ("/zones", lambda: page.wait_text("New Zone")),
            ("/settings", lambda: page.wait_text("App Version: 1.14.0")),
            ("/playlist/playlist-01", lambda: page.wait_text(stored["name"])),
            ("/category/category-01", lambda: page.wait_text("Songs")),
            ("/no-such-page", lambda: page.wait_text("404 | Not Found")),
            ("/zones/selection", lambda: page.wait_text("Manage your zones")),
        ]
        for path, ready in routes:
            page.go(path)
            check(path, ready)
        # The pop-overs of the player bar and the sidebar.
        page.go("/")
        check(
            "/ (queue pop-over)",
            lambda: (
                page.wait_text("All soundscapes"),
                page.click("[data-testid=player-bar] button[aria-label='Music Queue']"),
                page.wait_text("There are no songs in your queue yet"),
            ),
        )
        self.keys(page, "Escape")
        page.s.run(
            "[...document.querySelectorAll('nav button')].find((b) => b.innerText.trim() === 'Change zone')"
            ".focus(); return null;"
        )
        check("/ (zone picker)", lambda: (self.keys(page, "Enter"), page.find("[role=dialog] ul")))
        # Escape gives the focus back to the sidebar's trigger that opened it.
        self.keys(page, "Escape")
        wait(
            lambda: page.s.run(
                "return !!document.activeElement.closest('nav')"
                " && document.activeElement.innerText.trim() === 'Change zone'"
            ),
            "the focus back on the sidebar's Change zone",
        )
        print(f"focusable elements checked: {checked}", file=sys.stderr)

    def test_the_sign_in_page_names_every_focusable_element(self):
        page = self.start()
        page.wait_path("/sign-in")
        page.wait_text("Email address")
        found = page.s.run(UNNAMED)
        self.assertEqual(found["unnamed"], [])
        self.assertGreaterEqual(found["count"], 7)
        self.assertNotIn("Don't have an account?", page.text())
        # The page's one heading is for screen readers only.
        heading = page.s.run(
            "const r = document.querySelector('h1').getBoundingClientRect();"
            "return [document.querySelector('h1').textContent, r.width * r.height];"
        )
        self.assertEqual(heading[0], "Sign in to your account")
        self.assertLessEqual(heading[1], 1)
        page.shot("sign-in-texts")


CONNECTED_ZONE = "const c = window.__velmoraPage.connection(arguments[0]); return !!c && c.isConnected;"


if __name__ == "__main__":
    unittest.main(verbosity=2)
