"""The page's zone player and native provider in the real window: songs from
the local service played through the test sound server and measured, and a
playlist downloaded and deleted from the page."""

import json
import os
import time
import unittest

from support.cases import PROGRAM, QUAD_NAME, needs_window_and_sound, save_screenshot
from support.recording import Recording
from support.service import LocalService
from support.waits import DEADLINE, wait
from support.webdriver import Harness


CATALOGUE = "downloaded_songs.json"


PLAYER_EVENTS = (
    "const [zoneId, songs] = arguments;"
    "const page = window.__velmoraPage;"
    "window.playerEvents = window.playerEvents || {};"
    "window.playerEvents[zoneId] = [];"
    "const player = page.zonePlayer(zoneId, songs);"
    "player.addEventListener({onPlayerEvent: e => window.playerEvents[zoneId].push(e)});"
    "return player.init().then(() => true);"
)


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A port of its own: these tests drive the zone player directly, not
        # through the page's REST client.
        cls.service = LocalService(port=None)
        cls.service.token = cls.service.sign_in()["accessToken"]
        listed = cls.service.playlists()
        cls.playlists = [cls.service.with_image_addresses(cls.service.playlist(p["id"])) for p in listed]
        cls.playlists = sorted(
            (p for p in cls.playlists if len(p["song_playlists"]) >= 2), key=lambda p: len(p["song_playlists"])
        )
        assert len(cls.playlists) >= 2, "the demo seed needs two playlists of two songs or more"

    @classmethod
    def tearDownClass(cls):
        cls.service.close()

    def setUp(self):
        self.harness = Harness(PROGRAM)
        self.page = self.harness.start()
        self.page.wait_for("return !!window.__velmoraPage")

    def tearDown(self):
        self.harness.close()

    def call(self, script, *args):
        """Runs an async script on the page; answers its value or fails with its error."""
        wrapped = (
            "const done = arguments[arguments.length - 1];"
            "Promise.resolve().then(() => (async function () {" + script + "}).apply(null,"
            " Array.from(arguments).slice(0, -1)))"
            ".then(v => done({ok: v === undefined ? null : v}),"
            " e => done({error: String(e && e.message || e)}));"
        )
        answer = self.page._call("POST", "/execute/async", {"script": wrapped, "args": list(args)})
        if "error" in answer:
            raise AssertionError(answer["error"])
        return answer["ok"]

    def events(self, zone):
        return self.page.run("return (window.playerEvents || {})[arguments[0]] || []", zone)

    def wait_for_event(self, zone, type_number, timeout=DEADLINE):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = [e for e in self.events(zone) if e["type"] == type_number]
            if found:
                return found[0]
            time.sleep(0.05)
        raise AssertionError(f"no event {type_number} for {zone}: {self.events(zone)}")

    def song(self, index=0, playlist=0):
        return self.playlists[playlist]["song_playlists"][index]["song"]

    def screenshot(self, name):
        return save_screenshot(self.page, name)


LOADING, PLAYING = 3, 4


@needs_window_and_sound
class ZonePlayerTest(PageTest):
    def test_a_song_plays_by_its_signed_url_on_the_default_speaker(self):
        song = self.song()
        self.assertIn("Signature=", song["audio"]["filePath"])
        self.call("await window.__velmoraPage.provider.loadSpeakers();")
        self.assertTrue(self.page.run(PLAYER_EVENTS, "zone-simple", [song]))
        recording = Recording("velmora_stereo", 2)
        try:
            recording.wait_for(0.2)
            self.call(
                "const page = window.__velmoraPage;"
                "const speakers = page.speakers.getState();"
                "const main = speakers.speakers[speakers.defaultSpeakerId];"
                "await page.provider.connectChannel('zone-simple', main, [], false);"
                "await page.zonePlayer('zone-simple').load(arguments[0], 0, true);",
                song["id"],
            )
            loading = self.wait_for_event("zone-simple", LOADING)
            playing = self.wait_for_event("zone-simple", PLAYING)
            self.assertEqual((loading["songId"], playing["songId"]), (song["id"], song["id"]))
            kinds = [e["type"] for e in self.events("zone-simple")]
            self.assertLess(kinds.index(LOADING), kinds.index(PLAYING))
            start = recording.seconds()
            recording.wait_for(start + 1.5)
            position = self.call("return await window.__velmoraPage.zonePlayer('zone-simple').pause();")
        finally:
            recording.stop()
        try:
            self.assertGreater(recording.rms(1, skip_seconds=start), 0.01)
            self.assertGreater(recording.rms(2, skip_seconds=start), 0.01)
        finally:
            recording.remove()
        self.assertIsInstance(position, int)
        self.assertGreater(position, 1000)
        state = self.page.run("return window.__velmoraPage.zonePlayer('zone-simple').getState()")
        self.assertEqual(state["songId"], song["id"])
        self.screenshot("zone-player-simple.png")

    def test_advanced_mode_plays_a_zone_on_its_channels_only(self):
        song = self.song(1)
        self.call(
            "await window.__velmoraPage.provider.loadSpeakers();"
            "window.__velmoraPage.settings.getState().setAdvancedMode(true);"
        )
        quad = self.call(
            "const all = window.__velmoraPage.speakers.getState().speakers;"
            "return Object.values(all).find(s => s.device.device_name === arguments[0]);",
            QUAD_NAME,
        )
        self.assertEqual(quad["device"]["channels"], 4)
        self.assertTrue(self.page.run(PLAYER_EVENTS, "zone-rear", [song]))
        self.call("await window.__velmoraPage.provider.connectChannel('zone-rear', arguments[0], [2, 3], true);", quad)
        # The native side reports the zone's channels; the page's records follow.
        self.page.wait_for(
            "const ch = window.__velmoraPage.speakers.getState().channels[arguments[0]] || [];"
            "return ch.filter(c => c.enabled && c.zoneId === 'zone-rear').length === 2;".replace(
                "arguments[0]", json.dumps(quad["device"]["id"])
            )
        )
        recording = Recording("velmora_quad", 4)
        try:
            recording.wait_for(0.2)
            self.call("await window.__velmoraPage.zonePlayer('zone-rear').load(arguments[0], 0, true);", song["id"])
            self.wait_for_event("zone-rear", PLAYING)
            start = recording.seconds()
            recording.wait_for(start + 1.5)
        finally:
            recording.stop()
        try:
            levels = [recording.rms(c, skip_seconds=start) for c in (1, 2, 3, 4)]
        finally:
            recording.remove()
        self.assertLess(max(levels[0], levels[1]), 0.0005, levels)
        self.assertGreater(min(levels[2], levels[3]), 0.01, levels)
        channels = self.page.run(
            "return window.__velmoraPage.speakers.getState().channels[arguments[0]]", quad["device"]["id"]
        )
        self.assertEqual([c.get("zoneId") for c in channels], [None, None, "zone-rear", "zone-rear"])


DOWNLOADED = 2


@needs_window_and_sound
class DownloadTest(PageTest):
    def catalogue(self):
        path = os.path.join(self.harness.data_dir, CATALOGUE)
        with open(path) as f:
            return json.load(f)

    def song_file(self, song_id):
        return os.path.join(self.harness.data_dir, "songs", f"{song_id}.vlmr")

    def test_a_playlist_downloaded_and_deleted_from_the_page(self):
        first = self.playlists[0]
        # Every write of the catalogue's playlists, as the store reports it.
        self.call(
            "window.catalogueStatuses = [];"
            "await window.__VELMORA_IPC__.invoke('plugin:event|listen', {event: 'store://change',"
            " handler: e => { const p = e.payload;"
            "  if (p.path === 'downloaded_songs.json' && p.key === 'playlists') {"
            "   const entry = (p.value || {})[arguments[0]];"
            "   window.catalogueStatuses.push(entry ? entry.status : null); } }});",
            first["id"],
        )
        status = self.call("return await window.__velmoraPage.downloads.download(arguments[0]);", first)
        self.assertEqual(status, "downloaded")
        seen = self.page.run("return window.catalogueStatuses")
        settled = [s for i, s in enumerate(seen) if i == 0 or s != seen[i - 1]]
        self.assertEqual(settled, ["invoked", "loading", "downloaded"], seen)
        catalogue = self.catalogue()
        self.assertEqual(catalogue["playlists"][first["id"]]["status"], "downloaded")
        self.assertEqual(catalogue["playlists"][first["id"]]["name"], first["name"])
        first_songs = [e["song"]["id"] for e in first["song_playlists"]]
        for song_id in first_songs:
            self.assertIn(first["id"], catalogue["songs"][song_id])
            self.assertGreater(os.path.getsize(self.song_file(song_id)), 1000)
        covers = {e["song"]["image"]["filePath"] for e in first["song_playlists"] if e["song"].get("image")}
        if first.get("image"):
            covers.add(first["image"]["filePath"])
        cached = self.call(
            "const cache = await caches.open('velmora-images-v1');" "return (await cache.keys()).map(r => r.url);"
        )
        self.assertTrue(covers and covers <= set(cached), (covers, cached))
        mirror = self.page.run("return window.__velmoraPage.downloads.state().playlists")
        self.assertEqual(mirror[first["id"]]["status"], "downloaded")

        # One of its songs is also held by the zones' backup playlist.
        kept = first_songs[0]
        self.call(
            "const player = window.__velmoraPage.zonePlayer('zone-backup', arguments[0]);"
            "await player.setBackupSong(arguments[1]);",
            [e["song"] for e in first["song_playlists"]],
            kept,
        )
        wait(lambda: "backup" in self.catalogue()["songs"].get(kept, []), "the song kept as a backup")

        self.call("await window.__velmoraPage.downloads.remove(arguments[0]);", first)
        catalogue = self.catalogue()
        self.assertNotIn(first["id"], catalogue["playlists"])
        self.assertTrue(os.path.exists(self.song_file(kept)))
        self.assertEqual(catalogue["songs"][kept], ["backup"])
        for song_id in first_songs[1:]:
            self.assertFalse(os.path.exists(self.song_file(song_id)), song_id)
            self.assertNotIn(song_id, catalogue["songs"])
        mirror = self.page.run("return window.__velmoraPage.downloads.state().playlists")
        self.assertNotIn(first["id"], mirror)


if __name__ == "__main__":
    unittest.main()
