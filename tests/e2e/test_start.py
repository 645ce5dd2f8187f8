"""Start-up: initial visibility, the marker, the single-instance guard and the stop paths."""

import os
import time

import pytest

from session import PROGRAM, Session, wait_until
from webserver import REPORTING_PAGE, WebServer


@pytest.fixture
def desktop():
    with WebServer() as web, Session() as session:
        web.page("/", REPORTING_PAGE)
        session.web = web
        yield session


def loaded(session, count=1):
    session.web.wait_for("/report/loaded", count)
    return session.web.reports("loaded")[count - 1]


def test_plain_start_shows_the_window_in_front_at_its_size(desktop):
    program = desktop.start()
    window = desktop.window_in_front(program)
    assert desktop.geometry(window)[2:] == (1100, 760)
    hints = desktop.x("xprop", "-id", str(window), "WM_NORMAL_HINTS")
    assert "program specified minimum size: 420 by 520" in hints
    assert loaded(desktop)["visibility"] == ["visible"]


def test_hidden_start_loads_the_page_but_maps_no_window(desktop):
    program = desktop.start("--hidden")
    assert loaded(desktop)["visibility"] == ["hidden"]
    time.sleep(1.0)  # give a wrongly shown window the time to map
    assert program.windows(visible_only=True) == []
    assert program.alive()


@pytest.mark.parametrize("argument", ["--HIDDEN", "--hiddenx", "hidden"])
def test_only_the_exact_hidden_argument_counts(desktop, argument):
    desktop.window_in_front(desktop.start(argument))


def test_an_argument_that_is_not_text_does_not_stop_the_start(desktop):
    program = desktop.start(b"\xff\xfe--hidden", "--hidden")
    assert loaded(desktop)["visibility"] == ["hidden"]
    assert program.alive()
    # It also passes through a second start's hand-over.
    assert desktop.start(b"\xc3\x28").wait(60) == 0
    desktop.window_in_front(program)


@pytest.mark.parametrize("first_args", [[], ["--hidden"]])
@pytest.mark.parametrize("second_args", [[], ["--hidden"]])
def test_second_start_brings_the_first_forward_and_ends(desktop, first_args, second_args):
    first = desktop.start(*first_args)
    loaded(desktop)
    if not first_args:
        window = desktop.window_in_front(first)
        desktop.x("xdotool", "windowminimize", str(window))
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" in desktop.net_wm_state(window),
                   what="the window to minimise")
    second = desktop.start(*second_args)
    assert second.wait(60) == 0
    window = desktop.window_in_front(first)
    assert "_NET_WM_STATE_HIDDEN" not in desktop.net_wm_state(window)
    assert second.windows() == []
    assert desktop.web.count("/report/loaded") == 1


def test_without_a_session_bus_two_instances_still_never_run(desktop):
    no_bus = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + str(desktop.root / "no-bus")}
    first = desktop.start("--hidden", env=no_bus)
    loaded(desktop)
    second = desktop.start(env=no_bus)
    assert second.wait(60) == 0
    desktop.window_in_front(first)
    # An instance that has the bus also finds the one that has none.
    third = desktop.start()
    assert third.wait(60) == 0
    assert desktop.web.count("/report/loaded") == 1


# Marker age in seconds (negative: in the future), the arguments, whether the window shows.
MARKER_CASES = [
    (5 * 60, ["--hidden"], True),
    (11 * 60, ["--hidden"], False),
    (-3600, ["--hidden"], True),
    (11 * 60, [], True),
]


@pytest.mark.parametrize("age,args,shown", MARKER_CASES)
def test_update_marker_decides_once(desktop, age, args, shown):
    marker = desktop.app_data / "show-after-update"
    marker.parent.mkdir(parents=True)
    marker.touch()
    stamp = time.time() - age
    os.utime(marker, (stamp, stamp))
    program = desktop.start(*args)
    visibility = loaded(desktop)["visibility"]
    if shown:
        desktop.window_in_front(program)
    else:
        assert visibility == ["hidden"]
        time.sleep(1.0)
        assert program.windows(visible_only=True) == []
    assert not marker.exists()


def test_relative_xdg_folders_are_ignored_for_the_defaults_under_home(desktop):
    marker = desktop.app_data / "show-after-update"
    marker.parent.mkdir(parents=True)
    marker.touch()
    cwd = desktop.root / "cwd"
    cwd.mkdir()
    program = desktop.start("--hidden", cwd=cwd,
                            env={"XDG_DATA_HOME": "rel-data", "XDG_CACHE_HOME": "rel-cache"})
    loaded(desktop)
    desktop.window_in_front(program)  # the marker under ~/.local/share was found
    assert not marker.exists()
    assert list(cwd.iterdir()) == [], [str(p) for p in cwd.rglob("*")]


def test_a_failed_build_stops_with_its_message(desktop):
    status, stderr = desktop.run(env={"DISPLAY": ""})
    assert status != 0
    assert "error while building Murra: cannot open display" in stderr


def test_a_failed_setup_stops_before_the_window_shows(desktop):
    program = desktop.start(env={"MURRA_TEST_FAULT": "setup"})
    assert program.wait(60) != 0
    assert "Failed to setup app: " in program.stderr()
    assert program.windows(visible_only=True) == []


@pytest.mark.parametrize("fault,thread", [("ringer-thread", "ringer"),
                                          ("update-thread", "update loop")])
def test_a_thread_that_cannot_start_stops_the_program_naming_it(desktop, fault, thread):
    # The update loop runs only where the program updates itself: an AppImage.
    env = {"MURRA_TEST_FAULT": fault, "APPIMAGE": str(PROGRAM), "APPDIR": str(PROGRAM.parent)}
    program = desktop.start(env=env)
    assert program.wait(60) != 0
    assert f"Murra cannot run: Couldn't start the {thread} thread: " in program.stderr()
    assert program.windows(visible_only=True) == []


def test_a_second_start_that_is_slow_to_speak_still_hands_over(desktop):
    import socket
    import struct

    first = desktop.start("--hidden")
    loaded(desktop)
    path = os.path.join(desktop.env["XDG_RUNTIME_DIR"], "com.murraworks.desktop.sock")
    # Its folder, its launch token (none), then its command line.
    items = [b"/tmp", b"", str(PROGRAM).encode(), b"--hidden"]
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as peer:
        peer.settimeout(30)
        peer.connect(path)
        time.sleep(1.0)  # a start that is slow to write, as on a busy machine
        peer.sendall(b"".join(struct.pack("<I", len(item)) + item for item in items))
        peer.shutdown(socket.SHUT_WR)
        assert peer.recv(1) == b"1"
    desktop.window_in_front(first)
