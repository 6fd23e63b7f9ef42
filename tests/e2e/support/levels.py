"""The levels a song itself has, from its file: its RMS over each stretch of
a given length. A recording's level moves with the part of the song that
plays, so two recordings of one zone at one volume are compared against the
range the song's own stretches span, not against a fixed ratio."""

import array
import math
import os
import subprocess
import tempfile
import urllib.request

RATE = 48000
# The measurements' grain: stretches start every STEP seconds.
STEP = 0.1


def song_samples(url, channels=2):
    """The song at `url` decoded (sox) to float samples at 48 kHz, one list
    per channel."""
    with tempfile.TemporaryDirectory(prefix="velmora-song-") as folder:
        suffix = os.path.splitext(url.split("?", 1)[0])[1] or ".mp3"
        source = os.path.join(folder, "song" + suffix)
        with urllib.request.urlopen(url, timeout=60) as response, open(source, "wb") as f:
            f.write(response.read())
        raw = os.path.join(folder, "song.raw")
        subprocess.run(
            ["sox", source, "-t", "raw", "-e", "floating-point", "-b", "32", "-r", str(RATE), "-c", str(channels), raw],
            check=True,
            capture_output=True,
            timeout=120,
        )
        samples = array.array("f")
        with open(raw, "rb") as f:
            samples.frombytes(f.read())
    return [samples[c::channels] for c in range(channels)]


def stretch_levels(samples, seconds, first=0.0, last=None):
    """RMS of each `seconds`-long stretch of one channel whose start lies
    between `first` and `last` seconds (the song's end without one)."""
    block = int(RATE * STEP)
    squares = [sum(x * x for x in samples[i : i + block]) for i in range(0, len(samples) - block + 1, block)]
    width = round(seconds / STEP)
    end = len(squares) - width
    if last is not None:
        end = min(end, int(last / STEP))
    start = max(0, int(first / STEP))
    return [math.sqrt(sum(squares[i : i + width]) / (width * block)) for i in range(start, end + 1)]


def level_spread(levels):
    """How far two of these levels may be apart: the loudest over the quietest."""
    quietest = min(levels)
    if quietest <= 0:
        raise AssertionError("a silent stretch: the song's levels give no ratio")
    return max(levels) / quietest
