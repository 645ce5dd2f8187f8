"""The single-instance guard under pressure: folders and sockets of another user, a stopped first
instance, a client that is slow to speak, and a command line of megabytes."""

import contextlib
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
from pathlib import Path

import pytest

from session import IDENTIFIER, Session, wait_until
from webserver import DRIVER_PAGE, WebServer

OTHER_UID = 12345
TMP_FALLBACK = Path(f"/tmp/{IDENTIFIER}-{os.getuid()}")  # our own /tmp: the tests' namespace


@pytest.fixture
def desktop():
    with WebServer() as web, Session() as session:
        web.page("/", DRIVER_PAGE)
        session.web = web
        session.no_bus = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + str(session.root / "no-bus")}
        yield session


def loaded(session, count=1):
    session.web.wait_for("/report/loaded", count)


class ForeignInstance:
    """foreign_instance.py in FOLDER, as another user; `lines` collects what it prints."""

    def __init__(self, folder):
        self.process = subprocess.Popen(
            [sys.executable, str(Path(__file__).with_name("foreign_instance.py")), str(folder),
             str(OTHER_UID)], stdout=subprocess.PIPE, text=True, start_new_session=True)
        self.lines = []
        threading.Thread(target=self._read, daemon=True).start()
        wait_until(lambda: "ready" in self.lines, what="the other user's instance")

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.strip())

    def received(self):
        return [int(line.split()[1]) for line in self.lines if line.startswith("got ")]

    def stop(self):
        with contextlib.suppress(ProcessLookupError):
            os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait(30)


def folder_of_another_user(path, mode=0o700):
    path.mkdir(mode=mode)
    os.chmod(path, mode)
    os.chown(path, OTHER_UID, OTHER_UID)
    return path


@pytest.fixture
def clean_tmp_fallback():
    shutil.rmtree(TMP_FALLBACK, ignore_errors=True)
    yield
    shutil.rmtree(TMP_FALLBACK, ignore_errors=True)


# Where the other user sits: its runtime folder inherited (su, sudo -E), that and the /tmp folder
# created first, or a listener of that user in our own private runtime folder.
@pytest.mark.parametrize("case", ["their_runtime_folder", "their_runtime_and_tmp_folders",
                                  "their_listener_in_our_folder"])
def test_another_user_neither_gets_the_command_line_nor_stops_the_start(desktop, case,
                                                                        clean_tmp_fallback):
    env = dict(desktop.no_bus)
    if case == "their_listener_in_our_folder":
        listen_in = Path(desktop.env["XDG_RUNTIME_DIR"])
    else:
        listen_in = folder_of_another_user(desktop.root / "their-run")
        env["XDG_RUNTIME_DIR"] = str(listen_in)
    if case == "their_runtime_and_tmp_folders":
        folder_of_another_user(TMP_FALLBACK, 0o755)
    other = ForeignInstance(listen_in)
    try:
        first = desktop.start("--hidden", env=env)
        loaded(desktop)
        assert first.alive()
        if case == "their_listener_in_our_folder":
            # It connected, saw whose socket it was and sent nothing; then ran unguarded.
            wait_until(other.received, what="the connection to end")
            assert other.received() == [0]
            assert "Running without the single-instance guard: " in first.stderr()
        else:
            assert other.received() == []
            # The folder it fell back to still guards: a second start hands over.
            second = desktop.start(env=env)
            assert second.wait(60) == 0
            desktop.window_in_front(first)
            assert desktop.web.count("/report/loaded") == 1
    finally:
        other.stop()


@pytest.mark.parametrize("bus", [True, False])
def test_a_stopped_first_instance_ends_a_second_start_with_a_message(desktop, bus):
    env = {} if bus else desktop.no_bus
    first = desktop.start("--hidden", env=env)
    loaded(desktop)
    os.kill(first.pid, signal.SIGSTOP)
    try:
        second = desktop.start(env=env)
        assert second.wait(120) != 0  # the timeout is only a safety net
        assert ("Couldn't reach the running instance: the running instance did not answer "
                "within 20 s") in second.stderr()
    finally:
        os.kill(first.pid, signal.SIGCONT)
    assert first.alive()


def test_a_client_that_trickles_bytes_never_holds_up_the_page(desktop):
    first = desktop.start("--hidden")
    loaded(desktop)
    path = os.path.join(desktop.env["XDG_RUNTIME_DIR"], f"{IDENTIFIER}.sock")
    stop = threading.Event()
    ended = threading.Event()

    def trickle():
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as peer:
            peer.connect(path)
            try:
                while not stop.is_set():
                    peer.sendall(b"\0")
                    stop.wait(0.5)  # a byte now and then keeps a blocking reader waiting
                    with contextlib.suppress(BlockingIOError):
                        if peer.recv(1, socket.MSG_DONTWAIT) == b"":
                            break  # the instance gave up on us
            except OSError:
                pass  # the same, seen by the write
        ended.set()

    threading.Thread(target=trickle, daemon=True).start()
    try:
        assert desktop.web.invoke("update_status")[0]
        # The instance drops it at its deadline and still takes a real second start.
        wait_until(ended.is_set, timeout=120, what="the instance to drop the slow client")
        assert not stop.is_set()
        assert desktop.start().wait(60) == 0
        desktop.window_in_front(first)
    finally:
        stop.set()


@pytest.mark.parametrize("bus", [True, False])
def test_a_second_start_with_megabytes_of_arguments_hands_over(desktop, bus):
    env = {} if bus else desktop.no_bus
    first = desktop.start("--hidden", env=env)
    loaded(desktop)
    args = [f"{i:03d}" + "x" * (100 * 1024) for i in range(15)]  # 1.5 MiB: one argument is 128 KiB at most
    second = desktop.start(*args, env=env)
    assert second.wait(60) == 0, second.stderr()
    desktop.window_in_front(first)
