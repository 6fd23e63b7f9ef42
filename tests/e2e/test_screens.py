"""The screens in the real window against the local service: the catalogue
pages with their text forms, search, favourites, downloads through the real
native download manager, settings with the native storage usage, zones, and
the player bar's layout at the 640 px breakpoint. Screenshots are saved for a
person to look at."""

import time
import unittest

from support.cases import PAUSED, PLAYING, ScreensCase, needs_display
from support.recording import Recording
from support.second_device import SecondDevice
from support.waits import wait


@needs_display
class CatalogueTest(ScreensCase):
    def test_home_shows_the_carousel_the_tag_rows_and_the_grid_which_pages_on_scroll(self):
        page, answer = self.start_signed_in()
        page.wait_text("All soundscapes")
        page.find("[data-testid=carousel] [data-playlist-id]")
        page.wait_text(f"Hello {answer['firstName']}" if answer.get("firstName") else "Hello")
        for row in [
            "Elevated Atmosphere",
            "Guest Personalization",
            "Therapeutic Personalization",
            "Holistic",
            "Touchless Wellness",
            "Brand Partnerships",
            "Duration",
        ]:
            page.wait_text(row)
        cards = wait(
            lambda: self.js(
                page,
                "return document.querySelectorAll("
                "'section[aria-label=\"All soundscapes\"] [data-playlist-id]').length",
            ),
            "grid cards",
        )
        self.assertEqual(cards, 13)
        self.shot(page, "home")
        # The marker under the grid comes into view: the next page of 30 is asked for.
        self.js(page, "document.querySelector('[data-testid=grid-marker]').scrollIntoView(); return null;")
        pages = wait(
            lambda: [
                r
                for r in self.sent("GET", "/api/v1/playlist")
                if r["path"] == "/api/v1/playlist" and r["query"].get("page") == "2"
            ],
            "the second grid page",
        )
        self.assertEqual(pages[0]["query"].get("pageSize"), "30")
        self.assertEqual(pages[0]["query"].get("orderBy"), "createdAt")
        self.shot(page, "home-grid")

    def test_category_and_playlist_pages_show_durations_and_artists(self):
        page, _ = self.start_signed_in()
        page.go("/category/category-01")
        page.wait_text("Calm Arrivals")
        page.wait_text("4 Songs")
        durations = self.js(
            page, "return [...document.querySelectorAll('[data-testid=song-duration]')]" ".map((n) => n.innerText)"
        )
        self.assertEqual(len(durations), 4)
        for text in durations:
            self.assertRegex(text, r"^\d+:\d\d$")
        length = self.js(page, "return document.querySelector('[data-testid=total-length]').innerText")
        self.assertRegex(length, r"^(\d+ hr )?\d+ min$")
        self.shot(page, "category")

        page.go("/playlist/playlist-01")
        page.wait_text("Spa Morning")
        page.wait_text("8 Songs")
        artists = self.js(
            page, "return [...document.querySelectorAll('[data-testid=song-artists]')]" ".map((n) => n.innerText)"
        )
        self.assertEqual(len(artists), 8)
        for text in artists:
            self.assertTrue(text == "N/A" or all(part.strip() for part in text.split(", ")), text)
        self.assertRegex(
            self.js(page, "return document.querySelector('[data-testid=total-length]').innerText"),
            r"^(\d+ hr )?\d+ min$",
        )
        self.shot(page, "playlist")

    def test_search_sends_nothing_for_blanks_and_pages_by_fifteen(self):
        page, _ = self.start_signed_in()
        page.go("/search")
        field = page.find("input[type=search]")
        self.service.clear_requests()
        page.type("input[type=search]", "   ")
        time.sleep(0.5)  # nothing is expected to happen: give a wrong search the time to go out
        self.assertEqual(self.sent("GET", "/search/collections"), [])
        self.assertNotIn("No results found", page.text())
        page.s._call("POST", f"/element/{field}/clear", {})
        page.type("input[type=search]", "Ocean")
        wait(lambda: self.js(page, "return document.querySelectorAll('[data-playlist-id]').length") >= 1, "search hits")
        page.wait_text("Ocean Breathing")
        last = self.sent("GET", "/search/collections/playlists/documents/search")[-1]
        self.assertEqual(last["query"].get("per_page"), "15")
        self.assertEqual(last["query"].get("page"), "1")
        self.shot(page, "search")
        page.type("input[type=search]", "zzqx")
        page.wait_text("No results found")


@needs_display
class LibraryTest(ScreensCase):
    def test_favourites_heart_a_playlist_and_a_song_and_show_them(self):
        page, answer = self.start_signed_in()
        page.go("/playlist/playlist-02")
        page.wait_text("Lobby Lounge")
        # The seeded favourite song shows filled once the favourites are read.
        page.find("[data-song-id=song-11] button[aria-pressed=true]")
        self.press_css(page, "button[aria-label=Favourite]")
        self.press_css(page, "[data-song-id=song-05] button[aria-label^='Favourite:']")
        wait(lambda: any(r["status"] == 201 for r in self.sent("POST", "/favorites/playlists")), "playlist POST")
        wait(lambda: any(r["status"] == 201 for r in self.sent("POST", "/favorites/songs")), "song POST")
        page.go("/favourites")
        page.wait_text("Favorites")
        page.find("[data-testid=favourite-songs] [data-song-id=song-05]")
        page.find("[data-playlist-id=playlist-02]")
        self.shot(page, "favourites")

    def test_download_shows_three_states_lists_it_offline_and_deletes_after_asking(self):
        page, _ = self.start_signed_in()
        page.go("/downloaded")
        page.wait_text("You don\u2019t have any downloaded playlists.")
        # A playlist that is not stored opens as the online playlist page.
        page.go("/downloaded/playlist-03")
        page.wait_path("/playlist/playlist-03")
        page.wait_text("Deep Rest")
        page.find("[data-download-state=none]")
        self.press_css(page, "[data-download-state=none]")
        page.find("[data-download-state=busy]", timeout=5)
        self.shot(page, "download-busy")
        page.find("[data-download-state=downloaded]", timeout=120)
        self.shot(page, "download-done")
        page.go("/downloaded")
        page.find("a[data-playlist-id=playlist-03]")
        # Offline, the downloaded page is what remains, with the playlist.
        self.service.health("503")
        page.wait_text("You are offline", timeout=60)
        page.wait_path("/downloaded")
        page.find("a[data-playlist-id=playlist-03]")
        # Its cover comes from the page's image cache, stored under the
        # cover's full address when the playlist was downloaded.
        cover = (
            "const img = document.querySelector('a[data-playlist-id=playlist-03] img');"
            "return !!img && img.src.startsWith('blob:') && img.complete && img.naturalWidth > 0;"
        )
        wait(lambda: self.js(page, cover), "the cached cover shown offline")
        self.shot(page, "downloaded-offline")
        self.service.health("ok")
        wait(lambda: "You are offline" not in page.text(), "back online", 40)
        page.go("/downloaded/playlist-03")
        page.find("[data-download-state=downloaded]")
        self.press_css(page, "[data-download-state=downloaded]")
        page.wait_text("This will delete all downloaded songs from this playlist.")
        self.shot(page, "download-delete-question")
        self.press(page, "[role=dialog] button", "Confirm")
        page.find("[data-download-state=none]", timeout=60)
        page.go("/downloaded")
        page.wait_text("You don\u2019t have any downloaded playlists.")


@needs_display
class SettingsAndZonesTest(ScreensCase):
    def test_settings_show_usage_and_version_and_toggle_advanced_mode(self):
        page, _ = self.start_signed_in()
        page.go("/settings")
        page.wait_text("App Version: 1.14.0")
        usage = wait(
            lambda: self.js(
                page, "const n = document.querySelector('[data-testid=storage-usage]');" "return n && n.innerText"
            ),
            "usage",
        )
        self.assertNotEqual(usage, "Could not retrieve memory usage.")
        self.press_css(page, "button[role=switch]")
        self.confirm_dialog(page, "Advanced Speakers Mode allows you")
        wait(
            lambda: self.js(
                page, "return document.querySelector('button[role=switch]')" ".getAttribute('aria-checked')"
            )
            == "true",
            "the switch on",
        )
        self.shot(page, "settings")

    def test_zones_create_rename_and_delete_with_the_name_rules(self):
        page, answer = self.start_signed_in()
        page.go("/zones")
        page.wait_text("Treatment Room")
        self.press(page, "button", "New Zone")
        page.type("input[placeholder='Type a name']", "Bar")
        self.press_css(page, "button[aria-label=Save]")
        page.wait_text("Name must be at least 4 characters long")
        self.shot(page, "zones-rule")
        page.type("input[placeholder='Type a name']", " Area")
        self.press_css(page, "button[aria-label=Save]")
        page.wait_text("Bar Area")
        wait(lambda: "Bar Area" in [z["name"] for z in self.service.zones(answer)], "the new zone stored")
        # The list read again replaces the zone's temporary id by the service's.
        stored = [z["id"] for z in self.service.zones(answer) if z["name"] == "Bar Area"][0]
        page.find(f"li[data-zone-id='{stored}']")
        self.press_css(page, "button[aria-label='Edit Zone: Bar Area']")
        self.replace_text(page, "input[placeholder='Type a name']", "Terrace")
        self.press_css(page, "button[aria-label=Save]")
        wait(lambda: "Terrace" in [z["name"] for z in self.service.zones(answer)], "the rename stored")
        # The menu opens on a real press (pointer down), as a person's click is.
        page.click("button[aria-label='Zone options: Terrace']")
        self.press(page, "[role=menuitem]", "Delete Zone")
        # A zone's settings go with it: the page asks first.
        page.wait_text("This will delete the zone \u201cTerrace\u201d and its settings.")
        self.press(page, "[role=dialog] button", "Confirm")
        wait(lambda: "Terrace" not in [z["name"] for z in self.service.zones(answer)], "the deletion stored")
        self.shot(page, "zones")

    def test_the_device_bar_sits_above_the_progress_bar_below_640_px(self):
        # The program's window is at least 800 px wide: the player bar as the
        # page draws it, with the page's own style sheets, is laid out at 639
        # and 640 px in a frame of that width inside the window.
        page, _ = self.start_signed_in()
        page.wait_text("Change zone")
        order = (
            "const f = document.getElementById('layout-probe');"
            "const d = f && f.contentDocument;"
            "const bar = d && d.querySelector('[data-testid=device-bar]');"
            "const progress = d && d.querySelector('[role=slider][aria-label=\"Song position\"]');"
            "if (!bar || !progress) return null;"
            "return bar.getBoundingClientRect().top < progress.getBoundingClientRect().top"
            " ? 'above' : 'below';"
        )
        for width, where in [(639, "above"), (640, "below")]:
            self.js(
                page,
                "document.getElementById('layout-probe')?.remove();"
                "const f = document.createElement('iframe');"
                "f.id = 'layout-probe';"
                "const css = [...document.querySelectorAll('link[rel=stylesheet], style')]"
                ".map((n) => n.outerHTML).join('');"
                "const bar = document.querySelector('[data-testid=player-bar]').outerHTML;"
                "f.srcdoc = `<!doctype html><html><head>${css}</head><body>${bar}</body></html>`;"
                "f.style = `position:fixed;left:0;top:0;width:${arguments[0]}px;height:700px;"
                "border:0;z-index:99999;background:#0f1217`;"
                "document.body.appendChild(f); return null;",
                width,
            )
            wait(lambda: self.js(page, order) == where, f"the device bar {where} the progress bar at {width} px", 40)
            self.assertEqual(
                self.js(page, "return document.getElementById('layout-probe').contentWindow.innerWidth"), width
            )
            self.shot(page, f"layout-{width}")


@needs_display
class PlaybackTest(ScreensCase):
    def player_state(self, page, zone):
        return page.s.run("return window.__velmoraPage.playerState(arguments[0])", zone)

    def wait_player(self, page, zone, check, what, timeout=30.0):
        return wait(lambda: check(self.player_state(page, zone)) and self.player_state(page, zone), what, timeout)

    def bar_position(self, page):
        return self.js(
            page,
            "return Number(document.querySelector('[aria-label=\"Song position\"]')"
            ".getAttribute('data-position-ms'))",
        )

    def test_a_playlist_played_from_its_page_sounds_and_the_bar_and_a_second_device_follow(self):
        page, answer = self.start_signed_in()
        zone = self.service.zones(answer)[0]["id"]
        page.s.wait_for("const c = window.__velmoraPage.connection(%r); return !!c && c.isConnected;" % zone, 30)
        playlist = self.service.request(
            "GET", "/api/v1/playlist/playlist-03?withAudio=true", token=answer["accessToken"]
        )
        songs = [entry["song"] for entry in playlist["song_playlists"]]
        page.go("/playlist/playlist-03")
        page.wait_text("Deep Rest")
        other = SecondDevice(self.service.base, zone, answer["accessToken"])
        self.addCleanup(other.close)
        recording = Recording("velmora_stereo", 2)
        self.addCleanup(recording.remove)
        try:
            recording.wait_for(0.2)
            page.click("[data-testid=playlist-view] button[aria-label=Play]")
            self.wait_player(
                page, zone, lambda s: s["status"] == PLAYING and s["songId"] == songs[0]["id"], "the first song playing"
            )
            start = recording.seconds()
            recording.wait_for(start + 1.5)
        finally:
            recording.stop()
        self.assertGreater(recording.rms(1, skip_seconds=start), 0.01)
        page.wait_text(songs[0]["name"])
        self.assertEqual(
            self.js(page, "return document.querySelector('[data-testid=now-playing-song]').innerText"), songs[0]["name"]
        )
        # The bar's position moves on every 100 ms and never passes the song's length.
        seen = set()
        deadline = time.time() + 1.0
        while time.time() < deadline:
            seen.add(self.bar_position(page))
            time.sleep(0.03)
        self.assertGreaterEqual(len(seen), 5, sorted(seen))
        self.assertLessEqual(max(seen), songs[0]["durationInSeconds"] * 1000)
        self.shot(page, "playing")
        # The zone's state reached the other device: this playlist, from its
        # first song (the playing status follows with the periodic report).
        state = other.wait_for(
            lambda line: (line.get("zoneState") or {}).get("context", {}).get("id") == "playlist-03",
            "the zone's playlist",
        )["zoneState"]
        self.assertEqual(state["playingQueueIndex"], 0)

        bar = "[data-testid=player-bar] "
        page.click(bar + "button[aria-label=Pause]")
        self.wait_player(page, zone, lambda s: s["status"] == PAUSED, "paused from the bar")
        page.click(bar + "button[aria-label=Play]")
        self.wait_player(page, zone, lambda s: s["status"] == PLAYING, "playing again")
        page.click(bar + "button[aria-label=Next]")
        self.wait_player(page, zone, lambda s: s["songId"] == songs[1]["id"], "the next song")
        page.click(bar + "button[aria-label=Previous]")
        self.wait_player(page, zone, lambda s: s["songId"] == songs[0]["id"], "the previous song")
        page.click(bar + "button[aria-label=Shuffle]")
        wait(
            lambda: self.js(
                page,
                "return document.querySelector(arguments[0]).getAttribute('aria-pressed')",
                bar + "button[aria-label=Shuffle]",
            )
            == "true",
            "shuffle on",
        )
        page.click(bar + "button[aria-label=Mute]")
        self.wait_player(page, zone, lambda s: s["volume"] == 0, "muted")
        page.click(bar + "button[aria-label=Unmute]")
        self.wait_player(page, zone, lambda s: s["volume"] == 1, "unmuted")
        self.wait_player(page, zone, lambda s: s["status"] == PLAYING, "playing before the other device pauses")
        self.wait_zone_record(
            page, zone, lambda r: r["playStatus"] == PLAYING and abs(r["volume"] - 1) < 0.005, "playing at full volume"
        )

        # The other device's pause stops the music here.
        other.send("queue:pause")
        self.wait_player(page, zone, lambda s: s["status"] == PAUSED, "paused by the other device")
        quiet = Recording("velmora_stereo", 2)
        self.addCleanup(quiet.remove)
        try:
            quiet.wait_for(1.0)
        finally:
            quiet.stop()
        self.assertLess(quiet.rms(1, skip_seconds=0.5), 0.0005)
        self.shot(page, "paused-by-other-device")


if __name__ == "__main__":
    unittest.main(verbosity=2)
