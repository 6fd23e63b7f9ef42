"""A venue computer's start in the real window: the program started before
its sound server (a zone set up meanwhile plays once the server is up,
recorded on the sink; a page signed in meanwhile lists the speakers once
it is up, without a reload), and a log file that cannot be written (the program
runs and the page says so once). Screenshots: venue-start-sound-server-up.png,
venue-start-speakers-shown.png and venue-start-log-notice.png."""

import array
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from support.cases import PROGRAM, PanelCase, needs_display, save_screenshot
from support.recording import Recording
from support.waits import wait
from support.webdriver import Harness


DEFAULT_DEVICE = "default-velmora-output-device"
LOG_NOTICE = "Velmora cannot write its log file."
# The program's answers and events as the page gets them.
INVOKE = (
    "const [cmd, args] = arguments; const done = arguments[arguments.length - 1];"
    "window.__VELMORA_IPC__.invoke(cmd, args).then(v => done({ok: v === undefined ? null : v}),"
    " e => done({error: String(e)}));"
)
LISTEN = (
    "const done = arguments[arguments.length - 1]; window.nativeEvents = [];"
    "Promise.all(['PLAYING', 'LOAD_FAILED'].map(name => window.__VELMORA_IPC__.invoke("
    "'plugin:event|listen', {event: name, handler: e => window.nativeEvents.push("
    "{name, zone: e.payload.zone_id, at: Date.now()})}))).then(() => done(true));"
)


class PrivatePulse:
    """A sound server of the test's own, with the test environment's two null
    sinks, on a socket that exists only once it is started."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="velmora-pulse-")
        os.makedirs(os.path.join(self.root, "home/.config/pulse"))
        with open(os.path.join(self.root, "home/.config/pulse/daemon.conf"), "w") as f:
            f.write("default-sample-rate = 48000\nexit-idle-time = -1\nflat-volumes = no\n")
        with open(os.path.join(self.root, "default.pa"), "w") as f:
            f.write(
                f"load-module module-native-protocol-unix auth-anonymous=1 socket={self.root}/native\n"
                "load-module module-null-sink sink_name=velmora_stereo rate=48000 channels=2 "
                "sink_properties=\"device.description='Velmora Stereo'\"\n"
                "set-default-sink velmora_stereo\n"
            )
        self.server = f"unix:{self.root}/native"
        self.process = None

    def start(self):
        # Off the session bus: a sound server that finds another one's D-Bus
        # name taken there refuses to start, and tests run side by side.
        env = dict(
            os.environ,
            DBUS_SESSION_BUS_ADDRESS="disabled:",
            HOME=f"{self.root}/home",
            XDG_CONFIG_HOME=f"{self.root}/home/.config",
            PULSE_RUNTIME_PATH=f"{self.root}/runtime",
            PULSE_STATE_PATH=f"{self.root}/state",
        )
        self.process = subprocess.Popen(
            [
                "pulseaudio",
                "-n",
                "-F",
                f"{self.root}/default.pa",
                "--daemonize=no",
                "--system=false",
                "--exit-idle-time=-1",
                "--use-pid-file=no",
                "--disable-shm=yes",
                f"--log-target=file:{self.root}/log",
            ],
            env=env,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        try:
            wait(lambda: "velmora_stereo" in self.pactl("list", "short", "sinks"), "the private sound server's sink")
        except AssertionError:
            print(self.log_tail(), file=sys.stderr)
            raise

    def pactl(self, *args):
        return subprocess.run(["pactl", f"--server={self.server}", *args], capture_output=True, text=True).stdout

    def log_tail(self):
        """The server's last log lines and whether it still runs, for a
        failure's reason."""
        running = "running" if self.process and self.process.poll() is None else "ended"
        try:
            with open(f"{self.root}/log", errors="replace") as f:
                lines = f.readlines()[-40:]
        except FileNotFoundError:
            lines = ["(no log)\n"]
        return f"private sound server ({running}):\n" + "".join(lines)

    def close(self):
        if self.process:
            self.process.kill()
            self.process.wait(timeout=10)
        shutil.rmtree(self.root, ignore_errors=True)


def first_sound(path, channels, level, window=0.1):
    """Seconds into a float32 recording at which a window's RMS first passes level."""
    samples = array.array("f")
    with open(path, "rb") as f:
        samples.frombytes(f.read())
    step = int(48000 * window) * channels
    for start in range(0, len(samples) - step, step):
        chunk = samples[start : start + step]
        if math.sqrt(sum(x * x for x in chunk) / len(chunk)) > level:
            return start / (48000 * channels)
    return None


class VenueCase(unittest.TestCase):
    def call(self, page, cmd, args=None):
        answer = page._call("POST", "/execute/async", {"script": INVOKE, "args": [cmd, args or {}]})
        if "error" in answer:
            raise AssertionError(f"{cmd}: {answer['error']}")
        return answer["ok"]

    def shot(self, page, step):
        return save_screenshot(page, f"venue-start-{step}.png")


@needs_display
class SoundServerLaterTest(VenueCase):
    def setUp(self):
        self.pulse = PrivatePulse()
        self.addCleanup(self.pulse.close)
        saved = os.environ.get("PULSE_SERVER")
        os.environ["PULSE_SERVER"] = self.pulse.server  # the program's and parec's server
        self.addCleanup(
            lambda: os.environ.__setitem__("PULSE_SERVER", saved) if saved else os.environ.pop("PULSE_SERVER", None)
        )
        self.harness = Harness(PROGRAM)
        self.addCleanup(self.harness.close)

    def print_log_tail(self):
        """The program's last log lines, for a failure's reason."""
        path = os.path.join(self.harness.home, "state", "com.velmoraapp", "logs", "Velmora.log")
        if os.path.exists(path):
            with open(path) as f:
                print("".join(f.readlines()[-80:]), file=sys.stderr)

    def test_a_zone_set_up_before_the_sound_server_plays_once_it_is_up(self):
        songs = os.path.join(self.harness.data_dir, "songs")
        os.makedirs(songs)
        subprocess.run(
            [
                "sox",
                "-n",
                "-r",
                "48000",
                "-c",
                "2",
                "-b",
                "16",
                f"{songs}/morning.wav",
                "synth",
                "60",
                "sine",
                "440",
                "vol",
                "0.5",
            ],
            check=True,
        )
        os.rename(f"{songs}/morning.wav", f"{songs}/morning.vlmr")

        page = self.harness.start()
        self.assertEqual(self.call(page, "get_speakers"), [], "no sound server yet")
        self.assertTrue(page._call("POST", "/execute/async", {"script": LISTEN, "args": []}))
        zone = {"zoneId": "morning", "deviceId": DEFAULT_DEVICE}
        self.call(page, "init_player", {"params": {**zone, "channels": [], "isAdvancedMode": False}})
        self.call(
            page,
            "load",
            {"params": {**zone, "songId": "morning", "songDuration": 60, "positionMs": 0, "autoplay": True}},
        )

        starting = time.time()
        self.pulse.start()
        up = time.time()
        recording = Recording("velmora_stereo", 2)
        self.addCleanup(recording.remove)
        try:
            playing = wait(
                lambda: [e for e in page.run("return window.nativeEvents") if e["name"] == "PLAYING"],
                "PLAYING once the sound server is up",
            )
        except AssertionError:
            self.print_log_tail()
            raise
        recording.wait_for(time.time() - up + 1.5)
        recording.stop()
        events = page.run("return window.nativeEvents")
        self.assertFalse([e for e in events if e["name"] == "LOAD_FAILED"], events)
        self.assertEqual(playing[0]["zone"], "morning")

        heard = first_sound(recording.file.name, 2, 0.05)
        self.assertIsNotNone(heard, "the zone is heard on the sink")
        delay = playing[0]["at"] / 1000 - starting
        print(
            f"server started in {up - starting:.2f} s; PLAYING {delay:.2f} s after its start; "
            f"heard {heard:.2f} s into the recording begun once it was up; "
            f"level {recording.rms(1, skip_seconds=heard):.3f}",
            file=sys.stderr,
        )
        # How soon is recorded above, not decided here: the program looks for
        # the server with a backoff of up to 5 s, and a busy machine adds its
        # own delay (the start-up benchmarks measure it).
        self.assertGreater(recording.rms(1, skip_seconds=heard), 0.1)
        speakers = self.call(page, "get_speakers")
        self.assertIn("Velmora Stereo", [s["device"]["device_name"] for s in speakers])
        self.shot(page, "sound-server-up")


@needs_display
class SpeakersLaterTest(PanelCase):
    """The page signed in before its sound server runs, with its speaker list
    open (Advanced Mode), told by the program that the speakers changed once
    the server is up."""

    def setUp(self):
        self.pulse = PrivatePulse()
        self.addCleanup(self.pulse.close)
        saved = os.environ.get("PULSE_SERVER")
        os.environ["PULSE_SERVER"] = self.pulse.server  # the program's
        self.addCleanup(
            lambda: os.environ.__setitem__("PULSE_SERVER", saved) if saved else os.environ.pop("PULSE_SERVER", None)
        )
        super().setUp()

    def speaker_names(self, page):
        return page.s.run(
            "return Object.values(window.__velmoraPage.speakers.getState().speakers)"
            ".map((s) => s.device.device_name).sort()"
        )

    def listed(self, page):
        """What the open speaker list shows a person."""
        return page.s.run("const l = document.querySelector('[data-testid=speaker-list]'); return l && l.innerText")

    def call_speakers(self, page):
        answer = page.s.invoke("get_speakers", {})
        self.assertIn("ok", answer, answer)
        return answer["ok"]

    def test_the_speakers_show_once_the_sound_server_is_up_without_a_reload(self):
        page, _, _ = self.start_zone(**{"settings-store": {"advancedMode": True}})
        self.assertEqual(self.call_speakers(page), [], "no sound server yet")
        self.assertEqual(self.speaker_names(page), [])
        self.open_device_panel(page)
        self.press(page, "[data-testid=device-list] button", "Speakers")
        self.assertNotIn("Velmora Stereo", wait(lambda: self.listed(page), "the speaker list"))
        # A mark on this load of the page: a reload would lose it.
        page.s.run("window.loadedBeforeTheServer = true; return null;")

        self.pulse.start()
        wait(lambda: "Velmora Stereo" in (self.listed(page) or ""), "the server's speaker in the open list")
        names = self.speaker_names(page)
        self.assertEqual(names, ["Default Speaker", "Velmora Stereo"])
        self.assertTrue(page.s.run("return window.loadedBeforeTheServer === true"), "the page was not reloaded")
        self.assertEqual(sorted(s["device"]["device_name"] for s in self.call_speakers(page)), names)
        save_screenshot(page.s, "venue-start-speakers-shown.png")


@needs_display
class UnwritableLogTest(VenueCase):
    def test_a_log_file_that_cannot_be_written_leaves_the_program_running_and_the_page_says_so(self):
        harness = Harness(PROGRAM)
        self.addCleanup(harness.close)
        # A folder where the log file should be (root passes file permissions;
        # the read-only cases are in the logging tests).
        os.makedirs(os.path.join(harness.home, "state", "com.velmoraapp", "logs", "Velmora.log"))
        page = harness.start()
        problem = self.call(page, "plugin:log|file_problem")
        self.assertIn("could not open log file", problem)
        page.wait_for(
            "return document.body.innerText.includes(arguments[0])".replace("arguments[0]", repr(LOG_NOTICE)),
        )
        self.shot(page, "log-notice")
        self.assertEqual(
            page.run("return document.body.innerText.split(arguments[0]).length - 1", LOG_NOTICE), 1, "shown once"
        )


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]])
