"""Recordings of the test sound server's null sinks, measured with sox."""

import os
import subprocess
import tempfile
import time

from support.waits import DEADLINE


class Recording:
    """parec on a sink's monitor into a file, measured per channel with sox."""

    def __init__(self, sink, channels):
        self.channels = channels
        self.file = tempfile.NamedTemporaryFile(suffix=".raw", delete=False)
        self.process = subprocess.Popen(
            [
                "parec",
                "--no-remap",
                "--format=float32le",
                "--rate=48000",
                f"--channels={channels}",
                "--latency-msec=10",
                f"--device={sink}.monitor",
            ],
            stdout=self.file,
        )

    def seconds(self):
        return os.path.getsize(self.file.name) / (4 * self.channels * 48000)

    def wait_for(self, seconds, timeout=DEADLINE):
        deadline = time.time() + timeout
        while self.seconds() < seconds:
            if time.time() > deadline:
                raise AssertionError(f"recorded only {self.seconds():.2f} s")
            time.sleep(0.05)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.file.close()

    def rms(self, channel, skip_seconds=0.0, seconds=None):
        """RMS amplitude of one channel (1-based) after the first seconds,
        over the given length (to the end without one)."""
        trim = ["trim", str(skip_seconds)] + ([] if seconds is None else [str(seconds)])
        out = subprocess.run(
            [
                "sox",
                "-t",
                "raw",
                "-r",
                "48000",
                "-e",
                "floating-point",
                "-b",
                "32",
                "-c",
                str(self.channels),
                self.file.name,
                "-n",
                *trim,
                "remix",
                str(channel),
                "stat",
            ],
            capture_output=True,
            text=True,
            check=True,
        ).stderr
        for line in out.splitlines():
            if line.startswith("RMS     amplitude"):
                return float(line.split(":")[1])
        raise AssertionError(f"no RMS in sox output: {out}")

    def remove(self):
        os.unlink(self.file.name)


def record(sinks, seconds, work=None):
    """Records each (sink, channels) for `seconds` after `work` ran; answers
    the recordings, measured from the moment `work` had returned."""
    recordings = [Recording(sink, channels) for sink, channels in sinks]
    try:
        for recording in recordings:
            recording.wait_for(0.2)
        if work:
            work()
        starts = [recording.seconds() for recording in recordings]
        for recording, start in zip(recordings, starts):
            recording.wait_for(start + seconds)
    finally:
        for recording in recordings:
            recording.stop()
    return list(zip(recordings, starts))
