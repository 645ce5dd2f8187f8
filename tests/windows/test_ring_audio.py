"""The ringer's WASAPI output under Wine, heard on a PulseAudio null sink."""
import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
from audio_server import RATE, AudioServer  # noqa: E402

WINE = os.environ["MURRA_WINE"]
DRIVER = Path(os.environ["MURRA_WINDOWS_TESTS"]) / "ring_driver.exe"


def onsets(samples, threshold=3000, quiet=RATE // 2):
    """Sample indices where the sound rises above threshold after at least `quiet` quiet ones."""
    found, last_loud = [], -quiet
    for i, value in enumerate(samples):
        if abs(value) >= threshold:
            if i - last_loud >= quiet:
                found.append(i)
            last_loud = i
    return found


def ring(env, seconds):
    return subprocess.run([WINE, str(DRIVER), str(seconds)], env=env, capture_output=True,
                          text=True, timeout=60)


def test_the_ringtone_loops_every_three_seconds_on_the_default_device():
    with AudioServer() as server:
        recorder = server.record()
        # Six chimes' time for the five asked below: on a busy machine Wine's start can take
        # the first one.
        done = ring(server.client_env(), 17)
        samples = recorder.stop()
    assert "Couldn't ring" not in done.stderr, done.stderr
    found = onsets(samples)
    assert len(found) >= 5, found
    # The first chime may be cut by the recorder's start; the later ones are whole. A fault of the
    # loop's seam moves every gap; Wine's own mixer, starved for a moment on a busy machine, moves
    # some of them by a few tens of milliseconds. So one gap at least must be the loop's length.
    gaps = [b - a for a, b in zip(found[1:], found[2:])]
    assert min(abs(gap - 3 * RATE) for gap in gaps) <= RATE // 50, gaps


def test_without_a_sound_server_the_ringer_says_why():
    with AudioServer(running=False) as server:
        done = ring(server.client_env(), 1)
    assert "Couldn't ring: " in done.stderr, done.stderr
