"""The Ringer with the real audio output, heard on a PulseAudio null sink's monitor."""

import os
import queue
import subprocess
import threading
import time

import pytest

from audio_server import RATE, AudioServer

PERIOD = 66150  # samples of the ringtone: one chime every 3.000 s
TOLERANCE = RATE // 1000  # 1 ms
DRIVER = os.path.join(os.environ.get("MURRA_BUILD_DIR", "../../build"), "drivers", "ring_driver")


class Driver:
    """The ring_driver program: one command a line in, one answer a line out."""

    def __init__(self, env, tmp_path):
        self._stderr_path = tmp_path / "driver.stderr"
        self._stderr = open(self._stderr_path, "wb")
        self._process = subprocess.Popen([DRIVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=self._stderr, env=env, text=True, bufsize=1)
        self._answers = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self._process.stdout:
            self._answers.put(line.rstrip("\n"))

    def ask(self, command):
        self._process.stdin.write(command + "\n")
        self._process.stdin.flush()
        return self._answers.get(timeout=30)

    def wait_for_stderr(self, predicate, what, timeout=10):
        end = time.monotonic() + timeout
        while not predicate(self.stderr_lines()):
            assert time.monotonic() < end, f"the driver never wrote {what}"
            time.sleep(0.05)

    def stderr_lines(self):
        return self._stderr_path.read_text().splitlines()

    def close(self):
        if self._process.poll() is None:
            self._process.stdin.close()
            try:
                self._process.wait(10)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        self._stderr.close()
        return self._process.returncode


@pytest.fixture
def server():
    with AudioServer() as s:
        yield s


@pytest.fixture
def driver_for(tmp_path):
    started = []

    def start(audio):
        d = Driver(audio.client_env(), tmp_path)
        started.append(d)
        return d

    yield start
    for d in started:
        d.close()


def onsets(samples, threshold=3000, quiet=RATE // 2):
    """Where the sound rises above the threshold after at least half a second below it."""
    found, last_loud = [], None
    for i, v in enumerate(samples):
        if v > threshold or v < -threshold:
            if last_loud is None or i - last_loud > quiet:
                found.append(i)
            last_loud = i
    return found


def assert_regular_chimes(found):
    # The first chime can meet a monitor that has only just started delivering.
    gaps = [b - a for a, b in zip(found[1:], found[2:])]
    assert gaps and all(abs(g - PERIOD) <= TOLERANCE for g in gaps), gaps


def assert_falls_silent(recorder, since):
    """The sound ends soon after the sample count `since` and three periods of silence follow."""
    samples = recorder.wait_for(lambda s: len(s) >= since + 3 * PERIOD, 30, "three more periods")
    last_sound = max((i for i in range(len(samples)) if samples[i] != 0), default=-1)
    assert last_sound < since + RATE, f"still sounding at sample {last_sound}, stopped near {since}"
    assert len(samples) - last_sound > 2 * PERIOD


def started_recorder(server):
    recorder = server.record()
    recorder.wait_for(lambda s: len(s) > 0, 10, "the monitor delivering")
    return recorder


def test_ring_loops_the_chime_every_three_seconds_until_stopped(server, driver_for):
    recorder = started_recorder(server)
    driver = driver_for(server)
    assert driver.ask("ring call-1") == "ok"
    assert driver.ask("is_ringing") == "yes"
    samples = recorder.wait_for(lambda s: len(onsets(s)) >= 5, 40, "five chimes")
    found = onsets(samples)
    assert_regular_chimes(found)
    for start in found[1:4]:
        loudest = max(abs(v) for v in samples[start : start + RATE // 2])
        assert 15000 < loudest < 32767, loudest

    assert driver.ask("stop call-1") == "ok"
    assert driver.ask("is_ringing") == "no"
    assert_falls_silent(recorder, len(recorder.samples()))
    assert server.sink_inputs() == []
    assert driver.close() == 0
    assert driver.stderr_lines() == []


def test_stopping_one_of_two_calls_keeps_the_same_loop_going(server, driver_for):
    recorder = started_recorder(server)
    driver = driver_for(server)
    assert driver.ask("ring a") == "ok"
    assert driver.ask("ring b") == "ok"
    recorder.wait_for(lambda s: len(onsets(s)) >= 3, 30, "three chimes")
    streams = server.sink_inputs()
    assert len(streams) == 1

    assert driver.ask("stop a") == "ok"
    assert driver.ask("is_ringing") == "yes"
    mark = len(recorder.samples())
    samples = recorder.wait_for(lambda s: len([i for i in onsets(s) if i > mark]) >= 3, 30,
                                "three chimes after the stop")
    assert server.sink_inputs() == streams, "playback was restarted"
    assert_regular_chimes(onsets(samples))

    assert driver.ask("stop b") == "ok"
    assert_falls_silent(recorder, len(recorder.samples()))
    assert driver.stderr_lines() == []


def test_without_a_server_each_attempt_is_reported_and_calls_still_count(driver_for):
    with AudioServer(running=False) as nothing:
        driver = driver_for(nothing)
        assert driver.ask("ring a") == "ok"
        assert driver.ask("is_ringing") == "yes"
        assert driver.ask("ring b") == "ok"
        assert driver.ask("stop a") == "ok"  # b still rings: another attempt
        assert driver.ask("is_ringing") == "yes"
        assert driver.ask("stop b") == "ok"  # nothing left: no attempt
        assert driver.ask("is_ringing") == "no"
        assert driver.close() == 0
        assert driver.stderr_lines() == ["Couldn't ring: Connection refused"] * 3


def test_a_server_that_goes_away_while_ringing_is_reported_once(server, driver_for):
    recorder = started_recorder(server)
    driver = driver_for(server)
    assert driver.ask("ring a") == "ok"
    recorder.wait_for(lambda s: len(onsets(s)) >= 1, 30, "a chime")
    recorder.stop()
    server.stop_server()
    driver.wait_for_stderr(lambda lines: lines, "the stream's error")
    assert driver.ask("is_ringing") == "yes"
    assert driver.ask("ring b") == "ok"  # the playback slot stays full: no new attempt yet
    assert driver.ask("stop a") == "ok"
    assert driver.ask("stop b") == "ok"
    assert driver.ask("ring c") == "ok"  # silent again: the next call opens the output afresh
    assert driver.close() == 0
    lines = driver.stderr_lines()
    assert len(lines) == 2, lines
    assert lines[0] == "audio stream error: Connection terminated"
    assert lines[1] == "Couldn't ring: Connection refused"
