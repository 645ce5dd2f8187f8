"""The WASAPI output's endpoints under Wine, whose audio driver plays on PulseAudio: three null
sinks, each heard on its own monitor. The output is driven by a driver of its own
(audio_driver.exe), and then by the page of the whole Murra.exe through the stand-in web view."""
import array
import math
import os
import queue
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
from audio_server import RATE, AudioServer  # noqa: E402

WINE = os.environ["MURRA_WINE"]
DRIVER = Path(os.environ["MURRA_WINDOWS_TESTS"]) / "audio_driver.exe"
PERIOD = 3 * RATE  # the chime's loop
LOUD = 3000


class Monitor:
    """Records one sink's monitor, as audio_server's recorder does for its own sink."""

    def __init__(self, server, sink):
        self.path = Path(server.root) / f"monitor-{sink}.raw"
        self._file = self.path.open("wb")
        self._process = subprocess.Popen(
            ["parec", "-d", f"{sink}.monitor", "--latency-msec=50", f"--rate={RATE}",
             "--channels=1", "--format=s16le", "--raw"],
            stdout=self._file, stderr=subprocess.DEVNULL, env=server.client_env())

    def samples(self):
        data = self.path.read_bytes()
        out = array.array("h")
        out.frombytes(data[: len(data) - len(data) % 2])
        return out

    def wait_for(self, predicate, what, timeout=30):
        end = time.monotonic() + timeout
        while not predicate(samples := self.samples()):
            if time.monotonic() > end:
                raise AssertionError(f"the monitor never showed {what} ({len(samples)} samples)")
            time.sleep(0.1)
        return samples

    def stop(self):
        if self._process.poll() is None:
            self._process.terminate()
            self._process.wait(5)
        self._file.close()


def first_loud(samples, start=0):
    return next((i for i in range(start, len(samples)) if abs(samples[i]) >= LOUD), None)


def onsets(samples, start=0, quiet=RATE // 2):
    """Where the sound rises above LOUD after at least `quiet` quiet samples."""
    found, last_loud = [], start - quiet
    for i in range(start, len(samples)):
        if abs(samples[i]) >= LOUD:
            if i - last_loud >= quiet:
                found.append(i)
            last_loud = i
    return found


def rms(samples):
    return math.sqrt(sum(value * value for value in samples) / len(samples))


class Sinks:
    def __init__(self, server):
        self.server = server
        self.modules = {}
        self.monitors = {}

    def load(self, name, description):
        done = subprocess.run(
            ["pactl", "load-module", "module-null-sink", f"sink_name={name}",
             f"sink_properties='device.description=\"{description}\"'"],
            env=self.server.client_env(), capture_output=True, text=True, check=True)
        self.modules[name] = done.stdout.strip()

    def unload(self, name):
        subprocess.run(["pactl", "unload-module", self.modules.pop(name)],
                       env=self.server.client_env(), check=True)

    def listen(self, *names):
        for name in names:
            self.monitors[name] = Monitor(self.server, name)
        # Recording from the first sample the streams will give.
        for name in names:
            self.monitors[name].wait_for(lambda s: len(s) > 0, "the recording's start")
        return [self.monitors[name] for name in names]

    def stop(self):
        for monitor in self.monitors.values():
            monitor.stop()


@pytest.fixture
def sinks():
    # The server's own sink (its default, "Null Output") and two more with names of their own.
    with AudioServer(sink="laptop") as server:
        made = Sinks(server)
        made.load("speakers", "Desk Speakers")
        made.load("headset", "Desk Headset")
        try:
            yield made
        finally:
            made.stop()


def endpoints(env):
    done = subprocess.run([WINE, str(DRIVER), "list"], env=env, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stdout + done.stderr
    lines = done.stdout.splitlines()
    assert lines[-1] == "end", done.stdout
    return [tuple(line.split("\t")) for line in lines[:-1]]


def ids_by_name(env):
    return {name: id for id, name, _ in endpoints(env)}


class Driver:
    """The driver running a command until its input ends; its lines are read as they come."""

    def __init__(self, env, *args):
        self._process = subprocess.Popen([WINE, str(DRIVER), *args], env=env,
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.DEVNULL, text=True)
        self._lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self._process.stdout:
            self._lines.put(line.rstrip("\n"))
        self._lines.put(None)

    def line(self, timeout=30):
        try:
            line = self._lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"no line from the driver within {timeout} s") from None
        assert line is not None, "the driver ended early"
        return line

    def pause(self):
        self._process.send_signal(signal.SIGSTOP)

    def resume(self):
        self._process.send_signal(signal.SIGCONT)

    def send(self, text):
        self._process.stdin.write(text + "\n")
        self._process.stdin.flush()

    def stop(self):
        """Ends the command; returns the lines it wrote until then that were not read."""
        self._process.stdin.close()
        self._process.wait(30)
        rest = []
        while (line := self._lines.get(timeout=30)) is not None:
            rest.append(line)
        return rest


class Player(Driver):
    def __init__(self, env, *targets):
        super().__init__(env, "play", *targets)
        self.errors = []
        while (line := self.line()) != "playing":
            self.errors.append(line)


def test_the_endpoints_are_the_sinks_by_description_with_stable_ids(sinks):
    env = sinks.server.client_env()
    found = endpoints(env)
    names = sorted(name for _, name, _ in found)
    # Wine adds an endpoint of its own, "PulseAudio": the server's default sink, whichever it is,
    # and the system's default endpoint.
    assert names == ["Desk Headset", "Desk Speakers", "Null Output", "PulseAudio"], found
    assert [name for _, name, default in found if default == "1"] == ["PulseAudio"], found
    assert len({id for id, _, _ in found}) == 4, found
    # Another start of a program sees the same ids.
    assert sorted(endpoints(env)) == sorted(found)


def test_a_ring_on_two_endpoints_plays_on_both_sinks_at_their_gains_and_not_on_a_third(sinks):
    env = sinks.server.client_env()
    ids = ids_by_name(env)
    laptop, speakers, headset = sinks.listen("laptop", "speakers", "headset")
    player = Player(env, ids["Desk Speakers"], ids["Desk Headset"] + "=0.5")
    # A whole period after the first chime on each: the RMS over it does not depend on the phase.
    takes = []
    for monitor in (speakers, headset):
        samples = monitor.wait_for(
            lambda s: (at := first_loud(s)) is not None and len(s) >= at + PERIOD,
            "a whole period of the chime")
        at = first_loud(samples)
        takes.append(samples[at: at + PERIOD])
    rest = player.stop()
    assert player.errors == [] and rest == [], (player.errors, rest)
    full, half = (rms(take) for take in takes)
    assert full > 0 and half > 0
    assert abs(20 * math.log10(half / full) + 6.02) <= 1.5, (full, half)
    # The default sink was not asked for and stayed silent the whole time.
    assert first_loud(laptop.samples()) is None


def test_an_absent_endpoint_fails_and_a_sink_that_goes_away_ends_its_stream_alone(sinks):
    env = sinks.server.client_env()
    ids = ids_by_name(env)
    speakers, headset = sinks.listen("speakers", "headset")
    player = Player(env, "{0.0.0.00000000}.{00000000-0000-0000-0000-000000000000}",
                    ids["Desk Speakers"], ids["Desk Headset"])
    assert player.errors == [
        "error: {0.0.0.00000000}.{00000000-0000-0000-0000-000000000000}: "
        "the audio output is not present"]
    headset.wait_for(lambda s: first_loud(s) is not None, "the chime")
    sinks.unload("headset")
    assert player.line() == f"error: {ids['Desk Headset']}: the audio output went away"
    # The speakers ring on: a chime starts on their monitor after the headset's stream ended.
    after = len(speakers.samples())
    speakers.wait_for(lambda s: first_loud(s, after) is not None, "a chime after the other ended")
    assert player.stop() == []


def test_without_a_sound_server_there_are_no_endpoints():
    with AudioServer(running=False) as server:
        assert endpoints(server.client_env()) == []


DEFAULT_OUTPUT = r"HKCU\Software\Wine\Drivers\winepulse.drv"


@pytest.fixture
def default_output(sinks):
    """Sets the system's default endpoint as Wine's audio settings do, and takes it back after."""
    env = sinks.server.client_env()

    def choose(id):
        subprocess.run([WINE, "reg", "add", DEFAULT_OUTPUT, "/v", "DefaultOutput", "/t", "REG_SZ",
                        "/d", id, "/f"], env=env, check=True, capture_output=True)

    yield choose
    subprocess.run([WINE, "reg", "delete", DEFAULT_OUTPUT, "/v", "DefaultOutput", "/f"], env=env,
                   capture_output=True)


def test_a_new_default_is_told_to_a_watcher_and_a_ring_on_the_default_moves_to_it(
        sinks, default_output):
    env = sinks.server.client_env()
    ids = ids_by_name(env)
    laptop, speakers = sinks.listen("laptop", "speakers")
    watcher = Driver(env, "watch")
    try:
        assert watcher.line() == "watching"
        player = Player(env, "default")
        laptop.wait_for(lambda s: first_loud(s) is not None, "the chime on the default sink")
        default_output(ids["Desk Speakers"])
        assert watcher.line() == "changed"
        watcher.send("")
        listed = []
        while (line := watcher.line()) != "end":
            if line != "changed":
                listed.append(tuple(line.split("\t")))
        assert [name for _, name, default in listed if default == "1"] == ["Desk Speakers"]
        # The ring follows: the chime on the new default's sink, and the old one falls silent.
        speakers.wait_for(lambda s: first_loud(s) is not None, "the chime on the new default")
        quiet_from = len(laptop.samples()) + RATE // 2
        laptop.wait_for(lambda s: len(s) >= quiet_from + PERIOD, "a period after the move")
        assert first_loud(laptop.samples(), quiet_from) is None
        assert player.stop() == []
    finally:
        watcher.stop()


def test_a_stream_opened_later_plays_in_step_with_the_first(sinks):
    # Wine's "PulseAudio" endpoint and "Null Output" both play on the server's default sink, so one
    # monitor hears the two streams mixed. The second opens a second after the first, in the
    # first chime's tail; at the next chime the first one alone is what the first period was.
    env = sinks.server.client_env()
    ids = ids_by_name(env)
    (laptop,) = sinks.listen("laptop")
    # A silent stream keeps the sink running, so that both join it alike, as each stream of a
    # ring starts on a sink of its own: the first stream on an idle sink is heard later than one
    # that joins a running sink.
    keep = Player(env, ids["Null Output"] + "=0")
    player = Player(env, ids["PulseAudio"], "+1000", ids["Null Output"])
    window, reach = RATE // 5, RATE // 25  # 200 ms around the chime's start, lags up to 40 ms
    samples = laptop.wait_for(
        lambda s: (at := first_loud(s)) is not None and len(s) >= at + PERIOD + window + reach,
        "the second chime")
    assert player.stop() == [] and player.errors == []
    assert keep.stop() == [] and keep.errors == []
    at = first_loud(samples)
    assert at >= reach, "the recording started after the first chime"
    first = samples[at - reach: at + window + reach]
    # What the second stream added at the next chime: the mix less the first stream's part.
    added = [mixed - alone for mixed, alone in
             zip(samples[at + PERIOD: at + PERIOD + window], first[reach: reach + window])]
    energy = sum(value * value for value in added)

    def match(lag):
        shifted = first[reach - lag: reach - lag + window]
        return sum(a * b for a, b in zip(added, shifted)) / math.sqrt(
            energy * sum(b * b for b in shifted))

    coarse = max(range(-reach, reach + 1, 4), key=match)
    best = max(range(max(-reach, coarse - 3), min(reach, coarse + 3) + 1), key=match)
    # Streams that ignored the phase match at about 0.03 here.
    assert match(best) > 0.75, (best, match(best))
    assert abs(best) <= RATE // 50, f"the second stream plays {best / RATE * 1000:.1f} ms late"


@pytest.fixture
def murra(sinks, app_data, tmp_path):
    """Murra.exe on the sinks' server, its page played through the stand-in web view."""
    from murra_exe import PROGRAM, Page

    env = dict(sinks.server.client_env(), MURRA_TEST_BRIDGE=str(tmp_path / "bridge"))
    env.pop("MURRA_TEST_WEB_VIEW", None)
    with (tmp_path / "stderr").open("w+") as stderr:
        program = subprocess.Popen([WINE, PROGRAM, "--hidden"], env=env, stderr=stderr)
        try:
            page = Page(tmp_path / "bridge", program)
            page.scripts, page.stderr = tmp_path / "bridge" / "scripts", stderr
            yield page
        finally:
            program.kill()
            program.wait()


def test_the_page_lists_the_endpoints_and_rings_a_call_on_two_of_them(sinks, murra):
    page, stderr = murra, murra.stderr
    laptop, speakers, headset = sinks.listen("laptop", "speakers", "headset")
    ok, listed = page.invoke("audio_outputs")
    assert ok, listed
    assert sorted((entry["name"], entry["default"]) for entry in listed) == [
        ("Desk Headset", False), ("Desk Speakers", False), ("Null Output", False),
        ("PulseAudio", True)]
    ids = {entry["name"]: entry["id"] for entry in listed}
    call = {"id": "c-1", "caller": "Ann", "line": "Sales"}
    ring = {"outputs": [ids["Desk Speakers"], "{not-an-endpoint}", ids["Desk Headset"]],
            "volume": 0.5}
    assert page.invoke("incoming_call", {"call": call, "ring": ring}) == (True, None)
    for monitor in (speakers, headset):
        monitor.wait_for(lambda s: first_loud(s) is not None, "the chime")
    assert page.invoke("stop_ringing", {"id": "c-1"}) == (True, None)
    # Both chimes stopped: a whole period more of each monitor is quiet.
    for monitor in (speakers, headset):
        quiet_from = len(monitor.samples()) + RATE // 2
        monitor.wait_for(lambda s: len(s) >= quiet_from + PERIOD, "a period after the stop")
        assert first_loud(monitor.samples(), quiet_from) is None
    assert first_loud(laptop.samples()) is None
    stderr.seek(0)
    assert "Couldn't ring on an output: {not-an-endpoint}\n" in stderr.read()


OUTPUTS_EVENT = "window.dispatchEvent(new Event('murra:audio-outputs'))"


def test_the_page_hears_of_a_new_default_and_a_call_on_the_default_moves_to_it(
        sinks, murra, default_output):
    page = murra
    laptop, speakers = sinks.listen("laptop", "speakers")
    ok, listed = page.invoke("audio_outputs")
    assert ok, listed
    ids = {entry["name"]: entry["id"] for entry in listed}
    call = {"id": "c-1", "caller": "Ann", "line": "Sales"}
    assert page.invoke("incoming_call", {"call": call, "ring": {"outputs": ["default"]}}) == (
        True, None)
    laptop.wait_for(lambda s: first_loud(s) is not None, "the chime on the default sink")
    default_output(ids["Desk Speakers"])
    wait = time.monotonic() + 30
    while not (page.scripts.exists() and OUTPUTS_EVENT in page.scripts.read_text().splitlines()):
        assert time.monotonic() < wait, "the page was not told of the new default"
        time.sleep(0.1)
    ok, listed = page.invoke("audio_outputs")
    assert [entry["name"] for entry in listed if entry["default"]] == ["Desk Speakers"]
    speakers.wait_for(lambda s: first_loud(s) is not None, "the chime on the new default")
    quiet_from = len(laptop.samples()) + RATE // 2
    laptop.wait_for(lambda s: len(s) >= quiet_from + PERIOD, "a period after the move")
    assert first_loud(laptop.samples(), quiet_from) is None
    assert page.invoke("stop_ringing", {"id": "c-1"}) == (True, None)


def test_a_stream_starved_for_a_second_goes_on_in_step_with_the_loop(sinks):
    env = sinks.server.client_env()
    ids = ids_by_name(env)
    (speakers,) = sinks.listen("speakers")
    player = Player(env, ids["Desk Speakers"])
    samples = speakers.wait_for(
        lambda s: (at := first_loud(s)) is not None and len(s) >= at + RATE * 3 // 2,
        "the first chime")
    start = first_loud(samples)
    # Stopped, the program feeds nothing while the recording goes on for a second.
    player.pause()
    try:
        stalled = len(speakers.samples())
        speakers.wait_for(lambda s: len(s) >= stalled + RATE, "a second of the stall")
    finally:
        player.resume()
    resumed = len(speakers.samples())
    samples = speakers.wait_for(lambda s: len(onsets(s, resumed)) >= 2, "two chimes after it")
    assert player.stop() == []
    # Each chime after the stall starts about where the loop's period puts it. Left as it was,
    # the stream came back 930 ms late; put back by Wine's device clock it comes about 60 ms
    # early (that clock and the server's playing part ways over a stall), hence 100 ms here.
    late = [(at - start) % PERIOD for at in onsets(samples, resumed)]
    assert all(min(off, PERIOD - off) <= RATE // 10 for off in late), late
