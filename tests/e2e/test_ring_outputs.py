"""Ringing on chosen outputs through the real program: the page lists the outputs and hears of
changes, and a call's ring choice plays on null sinks of a private sound server. Two of them,
"left" and "right", are one-channel sinks that feed the two channels of a third, "mix", so that
one recording of mix's monitor holds both, sample for sample on one clock."""

import math
import os
import signal

import pytest

from session import Session, wait_until
from test_ringer_audio import PERIOD, onsets
from audio_server import RATE
from webserver import DRIVER_PAGE, WebServer

CALL = {"id": "call-1", "caller": "Ann Lee", "line": "Support"}
LOUD = 3000


@pytest.fixture
def desktop():
    with WebServer() as web, Session(audio=True, notifications=True) as session:
        web.page("/", DRIVER_PAGE)
        session.web = web
        audio = session.audio_server
        audio.load_module("module-null-sink", "sink_name=mix", "channels=2",
                          "channel_map=front-left,front-right",
                          "sink_properties=device.description=Mix")
        session.side_modules = {
            side: audio.load_module(
                "module-remap-sink", f"sink_name={side}", "master=mix", "channels=1",
                "channel_map=mono", f"master_channel_map=front-{side}", "remix=no",
                f"sink_properties=device.description={side.title()}")
            for side in ("left", "right")}
        yield session


def start(session):
    program = session.start("--hidden")
    session.web.wait_for("/report/loaded")
    return program


def recording(session, sink=None, channels=1):
    recorder = session.audio_server.record(sink, channels)
    recorder.wait_for(lambda s: len(s) > 0, 10, "the monitor delivering")
    return recorder


def streams(session):
    """The sink inputs of clients: the remapping sinks' own inputs on mix are not counted."""
    out = session.audio_server.pactl("list", "short", "sink-inputs")
    return [line.split()[0] for line in out.splitlines() if line.split()[2] != "-"]


def channel(samples, index):
    return samples[index::2]


def rms(samples):
    return math.sqrt(sum(s * s for s in samples) / len(samples)) if samples else 0.0


def loud(samples, start=0):
    return any(abs(s) > LOUD for s in samples[start:])


def test_the_page_lists_the_outputs_and_hears_only_of_a_changed_list(desktop):
    start(desktop)
    ok, outputs = desktop.web.invoke("audio_outputs")
    assert ok
    assert sorted((o["id"], o["name"], o["default"]) for o in outputs) == [
        ("left", "Left", False), ("mix", "Mix", False), ("murra_test", "Null Output", True),
        ("right", "Right", False)]
    audio = desktop.audio_server
    # A volume change is no change; the sink loaded after it is, and its event comes alone.
    audio.pactl("set-sink-volume", "mix", "50%")
    audio.load_module("module-null-sink", "sink_name=dock", "sink_properties=device.description=Dock")
    desktop.web.wait_for("/report/event")
    ok, outputs = desktop.web.invoke("audio_outputs")
    assert ("dock", "Dock", False) in [(o["id"], o["name"], o["default"]) for o in outputs]
    # A new default is a change too.
    audio.pactl("set-default-sink", "dock")
    desktop.web.wait_for("/report/event", 2)
    ok, outputs = desktop.web.invoke("audio_outputs")
    assert [o["id"] for o in outputs if o["default"]] == ["dock"]
    assert len(desktop.web.events("audio-outputs")) == 2


def in_step(left, right):
    distances = [a - b for a, b in zip(left[1:], right[1:])]
    return len(distances) >= 2 and max(distances) - min(distances) <= RATE * 20 // 1000


def test_the_chosen_sinks_play_the_chime_within_20_ms_of_each_other(desktop):
    start(desktop)
    mix = recording(desktop, "mix", 2)
    ring = {"outputs": ["left", "right"]}
    assert desktop.web.invoke("incoming_call", {"call": CALL, "ring": ring}) == (True, None)
    samples = mix.wait_for(lambda s: len(onsets(channel(s, 1))) >= 3, 40, "three chimes")
    left, right = onsets(channel(samples, 0)), onsets(channel(samples, 1))
    for a, b in zip(left[1:], right[1:]):
        assert abs(a - b) <= RATE * 20 // 1000, (left, right)


def test_a_call_rings_on_both_chosen_sinks_in_step_and_not_on_the_default(desktop):
    program = start(desktop)
    default = recording(desktop)
    mix = recording(desktop, "mix", 2)
    ring = {"outputs": ["left", "right"], "volume": 1.0}
    assert desktop.web.invoke("incoming_call", {"call": CALL, "ring": ring}) == (True, None)
    samples = mix.wait_for(lambda s: len(onsets(channel(s, 1))) >= 3, 40, "three chimes")
    left, right = onsets(channel(samples, 0)), onsets(channel(samples, 1))
    assert len(left) >= 3
    # The two keep in step: from the second chime on (the stream that opened second may have come
    # in a little after the first chime's start), the distance between them stays within 20 ms.
    assert in_step(left, right), (left, right)
    assert not loud(default.samples())
    assert len(streams(desktop)) == 2
    assert desktop.web.invoke("stop_ringing", {"id": "call-1"}) == (True, None)
    wait_until(lambda: streams(desktop) == [], what="the streams to close")
    assert "Couldn't ring" not in program.stderr()


def test_half_volume_is_six_decibels_down(desktop):
    start(desktop)
    mix = recording(desktop, "mix", 2)
    calls = [({"id": "quiet", "caller": "A", "line": "x"}, {"outputs": ["left"], "volume": 0.5}),
             ({"id": "full", "caller": "B", "line": "x"}, {"outputs": ["right"]})]
    for call, ring in calls:
        assert desktop.web.invoke("incoming_call", {"call": call, "ring": ring}) == (True, None)
    samples = mix.wait_for(lambda s: len(onsets(channel(s, 0))) >= 3, 40, "three chimes")
    first = onsets(channel(samples, 0))[1]
    period = lambda index: channel(samples, index)[first : first + PERIOD]  # noqa: E731
    ratio = 20 * math.log10(rms(period(0)) / rms(period(1)))
    assert abs(ratio - (-6.02)) <= 1.5, ratio


def test_all_rings_everywhere_and_an_unknown_id_falls_back_to_the_default(desktop):
    program = start(desktop)
    default = recording(desktop)
    mix = recording(desktop, "mix", 2)
    ring = {"outputs": ["no\x07such-sink"]}
    assert desktop.web.invoke("incoming_call", {"call": CALL, "ring": ring}) == (True, None)
    default.wait_for(loud, 30, "the chime on the default")
    wait_until(lambda: "Couldn't ring on an output: nosuch-sink\n" in program.stderr(),
               what="the line about the unknown id")
    assert not loud(mix.samples())

    # The same call renewed with "all": every sink gets a stream (mix one of its own too).
    mark = len(mix.samples())
    assert desktop.web.invoke("incoming_call", {"call": CALL, "ring": {"outputs": "all"}}) == (
        True, None)
    mix.wait_for(lambda s: loud(channel(s, 0), mark // 2) and loud(channel(s, 1), mark // 2), 30,
                 "the chime on both sides")
    wait_until(lambda: len(streams(desktop)) == 4, what="four streams")


def test_default_follows_a_new_default_and_all_takes_in_a_new_sink(desktop):
    start(desktop)
    default = recording(desktop)
    mix = recording(desktop, "mix", 2)
    assert desktop.web.invoke("incoming_call", {"call": CALL}) == (True, None)
    default.wait_for(loud, 30, "the chime on the default")
    desktop.audio_server.pactl("set-default-sink", "left")
    mix.wait_for(lambda s: loud(channel(s, 0)), 30, "the chime on the new default")
    wait_until(lambda: len(streams(desktop)) == 1, what="the old default's stream to end")
    assert not loud(channel(mix.samples(), 1))

    other = {"id": "call-2", "caller": "Bo", "line": "x"}
    assert desktop.web.invoke("incoming_call", {"call": other, "ring": {"outputs": "all"}}) == (
        True, None)
    wait_until(lambda: len(streams(desktop)) == 4, what="a stream on each sink")
    desktop.audio_server.load_module("module-null-sink", "sink_name=dock")
    wait_until(lambda: len(streams(desktop)) == 5, what="the new sink to join")
    recording(desktop, "dock").wait_for(loud, 30, "the chime on the new sink")


def test_a_sink_unloaded_mid_ring_ends_only_its_stream(desktop):
    program = start(desktop)
    default = recording(desktop)
    mix = recording(desktop, "mix", 2)
    ring = {"outputs": ["left", "right"]}
    assert desktop.web.invoke("incoming_call", {"call": CALL, "ring": ring}) == (True, None)
    mix.wait_for(lambda s: len(onsets(channel(s, 0))) >= 1, 30, "a chime on the left")
    desktop.audio_server.unload_module(desktop.side_modules["left"])
    wait_until(lambda: len(streams(desktop)) == 1, what="one stream left")
    mark = len(mix.samples())
    samples = mix.wait_for(
        lambda s: len([i for i in onsets(channel(s, 1)) if i > mark // 2]) >= 2, 30,
        "two more chimes on the right")
    assert not loud(channel(samples, 0), mark // 2 + RATE)
    assert not loud(default.samples())
    assert "audio stream error: " in program.stderr()


# The ring argument's errors: nothing rings for any of them.
RING_ERRORS = [
    (5, "invalid type: integer `5`, expected struct Ring"),
    (["left"], "invalid type: sequence, expected struct Ring"),
    ({"volume": 1.5}, "invalid value: floating point `1.5`, expected a volume from 0.0 to 1.0"),
    ({"outputs": 7}, 'invalid type: integer `7`, expected "all" or an array of strings'),
    ({"outputs": [str(i) for i in range(17)]}, "invalid length 17, expected at most 16 outputs"),
    ({"outputs": ["x" * 257]}, "invalid value: an output id longer than 256 bytes"),
]


def test_ring_argument_errors_reach_the_page_and_ring_nothing(desktop):
    start(desktop)
    for ring, reason in RING_ERRORS:
        assert desktop.web.invoke("incoming_call", {"call": CALL, "ring": ring}) == (
            False, "invalid args `ring` for command `incoming_call`: " + reason), ring
    assert desktop.web.invoke("update_restart") == (False, "none")  # nothing rings
    assert streams(desktop) == []


def test_a_stalled_program_rings_on_in_step_and_on_the_sinks_beat(desktop):
    # Stopped for longer than its streams' buffer, the program misses writes on both outputs;
    # what it writes after that must land on each sink's own timeline, where the chime had been,
    # on both alike. A stall shorter than the onsets' half second of quiet adds no onset.
    program = start(desktop)
    mix = recording(desktop, "mix", 2)
    ring = {"outputs": ["left", "right"]}
    assert desktop.web.invoke("incoming_call", {"call": CALL, "ring": ring}) == (True, None)
    mix.wait_for(lambda s: len(onsets(channel(s, 1))) >= 2, 40, "two chimes")
    for _ in range(2):
        os.kill(program.pid, signal.SIGSTOP)
        mark = len(mix.samples())
        try:
            mix.wait_for(lambda s: len(s) >= mark + 2 * RATE * 3 // 10, 10, "0.3 s on the sink")
        finally:
            os.kill(program.pid, signal.SIGCONT)
        mark = len(mix.samples())
        mix.wait_for(lambda s: len(s) >= mark + RATE, 10, "0.5 s more on the sink")
    samples = mix.wait_for(lambda s: len(onsets(channel(s, 1))) >= 5, 40, "five chimes")
    left, right = onsets(channel(samples, 0)), onsets(channel(samples, 1))
    tolerance = RATE * 20 // 1000
    for side in (left, right):
        assert all(abs((b - side[1]) - k * PERIOD) <= tolerance for k, b in enumerate(side[1:])), (
            left, right)
    assert in_step(left, right), (left, right)


def test_a_sink_that_starts_late_rings_in_step_from_its_next_chime(desktop):
    # A sink that plays a stream's first sample late (here held suspended while the other rings;
    # a device waking from idle does the same) is heard behind the loop's phase until the stream
    # moves back onto it.
    start(desktop)
    mix = recording(desktop, "mix", 2)
    audio = desktop.audio_server
    audio.pactl("suspend-sink", "left", "1")
    ring = {"outputs": ["left", "right"]}
    assert desktop.web.invoke("incoming_call", {"call": CALL, "ring": ring}) == (True, None)
    mark = len(mix.samples())
    mix.wait_for(lambda s: loud(channel(s, 1), mark // 2), 10, "the right sink ringing")
    mark = len(mix.samples())
    mix.wait_for(lambda s: len(s) >= mark + 2 * RATE // 5, 10, "0.2 s more on the sink")
    audio.pactl("suspend-sink", "left", "0")
    samples = mix.wait_for(lambda s: len(onsets(channel(s, 0))) >= 3, 40, "three chimes on the left")
    left, right = onsets(channel(samples, 0)), onsets(channel(samples, 1))
    assert right[0] < left[0], (left, right)
    for a in left[1:]:
        assert min(abs(a - b) for b in right) <= RATE * 20 // 1000, (left, right)
