"""Quitting the real program under Xvfb while a zone plays a remote song that
is still downloading: a termination request stops the native workers in
order, and the last store write and the last log line are on disk once the
process has gone."""

import array
import http.server
import io
import json
import math
import os
import signal
import threading
import unittest
import wave

from support.processes import ended, program_pid
from support.waits import wait
from support.webdriver import Harness

PROGRAM = os.environ.get("VELMORA_PROGRAM", "")
STOPPED_LINE = "Native core stopped"


def tone_wav(seconds=20, rate=44100, frequency=440.0):
    step = 2 * math.pi * frequency / rate
    samples = array.array("h", (int(12000 * math.sin(step * (i // 2))) for i in range(seconds * rate * 2)))
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(samples.tobytes())
    return out.getvalue()


class SlowSongServer:
    """Serves one song a little at a time, so that its download is still
    running when the program is asked to quit."""

    def __init__(self, body):
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "audio/wav")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                # About 2 s of audio at once, then a trickle.
                sent = 352800
                try:
                    self.wfile.write(body[:sent])
                    while sent < len(body) and not outer.closing.is_set():
                        self.wfile.write(body[sent : sent + 16384])
                        sent += 16384
                        outer.closing.wait(0.05)
                except OSError:
                    pass  # the program went away mid-body

            def log_message(self, *args):
                pass

        self.closing = threading.Event()
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"http://127.0.0.1:{self.server.server_address[1]}{path}"

    def close(self):
        self.closing.set()
        self.server.shutdown()
        self.server.server_close()


@unittest.skipUnless(
    os.environ.get("DISPLAY") and PROGRAM, "DISPLAY is not set: the window tests need an X server (scripts/test-env.sh)"
)
class QuitTest(unittest.TestCase):
    def setUp(self):
        self.songs = SlowSongServer(tone_wav())
        self.harness = Harness(PROGRAM)

    def tearDown(self):
        self.harness.close()
        self.songs.close()

    def test_a_termination_request_mid_play_saves_the_stores_and_the_log(self):
        page = self.harness.start()
        pid = program_pid(self.harness)
        page.run(
            "window.playing = [];"
            "window.__VELMORA_IPC__.invoke('plugin:event|listen', {event: 'PLAYING',"
            " handler: e => window.playing.push(e.payload)})"
            ".then(id => { window.playingId = id; });"
        )
        page.wait_for("return window.playingId !== undefined")
        speakers = page.invoke("get_speakers", {})["ok"]
        stereo = {s["device"]["device_name"]: s["device"]["id"] for s in speakers}["Velmora Stereo"]
        zone = {"zoneId": "zone-quit", "deviceId": stereo}
        self.assertEqual(
            page.invoke("init_player", {"params": dict(zone, channels=[], isAdvancedMode=False)}), {"ok": None}
        )
        self.assertEqual(
            page.invoke(
                "load",
                {
                    "params": dict(
                        zone,
                        songId="slow",
                        songSignedUrl=self.songs.url("/slow.wav"),
                        songDuration=20,
                        positionMs=0,
                        autoplay=True,
                    )
                },
            ),
            {"ok": None},
        )
        page.wait_for("return window.playing.length >= 1")

        # The last store write: set without waiting for the store's own save.
        rid = page.invoke("plugin:store|load", {"path": "quit-store.json"})["ok"]
        self.assertEqual(
            page.invoke("plugin:store|set", {"rid": rid, "key": "last", "value": "before quit"}), {"ok": None}
        )
        os.kill(pid, signal.SIGTERM)

        wait(lambda: ended(pid), "the program's end after SIGTERM")

        with open(os.path.join(self.harness.data_dir, "quit-store.json")) as f:
            self.assertEqual(json.load(f).get("last"), "before quit")
        log = os.path.join(self.harness.home, "state", "com.velmoraapp", "logs", "Velmora.log")
        with open(log) as f:
            text = f.read()
        self.assertTrue(text.endswith("\n"), text[-200:])
        self.assertIn(STOPPED_LINE, text.splitlines()[-1], text[-2000:])
        self.assertIn("Termination requested", text)


if __name__ == "__main__":
    unittest.main()
