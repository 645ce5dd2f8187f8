"""The headless desktop session for e2e tests.

`Session` starts Xvfb with openbox, a private D-Bus session bus and, on request, an audio server,
a notification server stand-in and a tray host stand-in, all under a private HOME and runtime
folder. It stops everything it started, by process id, when the `with` block ends, also when a
test fails. Tests run in their own network namespace (ctest starts them under `unshare --net`), so
fixed loopback ports cannot collide between tests.
"""

import contextlib
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

BUILD_DIR = Path(os.environ.get("MURRA_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
PROGRAM = BUILD_DIR / "murra"
IDENTIFIER = "com.murraworks.desktop"


def wait_until(condition, timeout=45.0, interval=0.05, what="condition"):
    """Polls `condition` until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def stop_process(process, timeout=5.0):
    """Ends a process we started and its process group: SIGTERM, then SIGKILL."""
    if process.poll() is None:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            pass
    with contextlib.suppress(ProcessLookupError, PermissionError):
        os.killpg(process.pid, signal.SIGKILL)
    with contextlib.suppress(subprocess.TimeoutExpired):
        process.wait(timeout)


def descendants(pid):
    """Process ids below `pid`, found through /proc."""
    children = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        parent = int(stat.rsplit(")", 1)[1].split()[1])
        children.setdefault(parent, []).append(int(entry.name))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def command_name(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return ""


class Program:
    """One start of the program under test, with its standard error captured."""

    def __init__(self, session, args, env, executable=PROGRAM, cwd=None):
        self.session = session
        self.stderr_path = session.root / f"stderr-{len(session.programs)}.txt"
        self._stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen(
            [str(executable), *args], env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=self._stderr, start_new_session=True, cwd=cwd)
        self.pid = self.process.pid

    def stderr(self):
        return self.stderr_path.read_bytes().decode("utf-8", "replace")

    def wait(self, timeout=60.0):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program still runs after {timeout} s; its stderr:\n"
                                 + self.stderr()) from None

    def alive(self):
        return self.process.poll() is None

    def mapped_libraries(self):
        """File names of the shared objects mapped into the process (not its children)."""
        maps = Path(f"/proc/{self.pid}/maps").read_text().splitlines()
        return {Path(line.split()[5]).name for line in maps if len(line.split()) > 5}

    def stop(self):
        stop_process(self.process)
        self._stderr.close()

    # Windows of this process, through the window manager's view of them.
    def windows(self, visible_only=False):
        args = ["search", "--all", "--pid", str(self.pid)]
        if visible_only:
            args.insert(1, "--onlyvisible")
        out = self.session.x("xdotool", *args, check=False)
        ids = [int(line) for line in out.split()]
        # Only real top-levels: GTK also makes an unmapped leader window.
        return [w for w in ids if "WM_NAME" in self.session.x("xprop", "-id", str(w), "WM_NAME",
                                                              check=False)
                and self.session.window_title(w) == "Murra"]

    def main_window(self, timeout=45.0):
        return wait_until(lambda: (self.windows() or [None])[0], timeout, what="the main window")


class Session:
    def __init__(self, audio=False, notifications=False, tray=False, extra_env=None,
                 abstract_bus=False):
        self.root = Path(tempfile.mkdtemp(prefix="murra-e2e-"))
        self.processes = []
        self.programs = []
        self.audio = audio
        self.want_tray = tray
        self.tray = None
        self.notifications = notifications
        self.extra_env = extra_env or {}
        self.abstract_bus = abstract_bus

    # Folders of the private user.
    @property
    def home(self):
        return self.root / "home"

    @property
    def data_home(self):
        return self.home / ".local" / "share"

    @property
    def app_data(self):
        return self.data_home / IDENTIFIER

    @property
    def autostart_entry(self):
        return self.home / ".config" / "autostart" / f"{IDENTIFIER}.desktop"

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def _spawn(self, args, **kwargs):
        process = subprocess.Popen(args, env=kwargs.pop("env", self.env), start_new_session=True,
                                   stdin=subprocess.DEVNULL, **kwargs)
        self.processes.append(process)
        return process

    def _start(self):
        runtime = self.root / "run"
        runtime.mkdir(mode=0o700)
        for folder in (self.home, self.data_home, self.home / ".config", self.home / ".cache"):
            folder.mkdir(parents=True, exist_ok=True)
        self.env = {
            "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
            "HOME": str(self.home),
            "XDG_RUNTIME_DIR": str(runtime),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_DATA_HOME": str(self.data_home),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
        }
        # X server: it writes its display number to the pipe once it accepts clients.
        read_fd, write_fd = os.pipe()
        with open(self.root / "xvfb.log", "wb") as log:
            self._spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24",
                         "-nolisten", "tcp"], pass_fds=(write_fd,),
                        stdout=subprocess.DEVNULL, stderr=log)
        os.close(write_fd)
        try:
            display = self._read_line(read_fd, "Xvfb's display number")
        except AssertionError as error:
            raise AssertionError(f"{error}: {(self.root / 'xvfb.log').read_text()}") from None
        self.env["DISPLAY"] = ":" + display
        # Session bus, on a socket path of its own so that a test can start it again there (or,
        # on request, on an abstract socket, which leaves no file behind).
        self.env["DBUS_SESSION_BUS_ADDRESS"] = (
            f"unix:abstract={self.root / 'bus'}" if self.abstract_bus
            else f"unix:path={self.root / 'bus'}")
        self.start_bus()
        subprocess.run(["dbus-update-activation-environment", "DISPLAY", "XDG_RUNTIME_DIR", "HOME"],
                       env=self.env, check=True, capture_output=True)
        self.env.update(self.extra_env)
        # Window manager: ready once it has claimed the screen.
        self._start_window_manager()
        if self.audio:
            from audio_server import AudioServer
            self.audio_server = AudioServer()
            self.audio_server.start()
            for name in ("PULSE_SERVER", "PULSE_CLIENTCONFIG"):
                self.env[name] = self.audio_server.env[name]
        if self.notifications:
            from notification_server import NotificationServer
            self.notification_server = NotificationServer(self.env, self.root / "notify.log")
        if self.want_tray:
            self.start_tray()

    def start_bus(self):
        """Starts the session bus at the session's address; ready once it prints the address."""
        with contextlib.suppress(FileNotFoundError):
            (self.root / "bus").unlink()
        read_fd, write_fd = os.pipe()
        # A configuration of our own: the standard one would start any desktop service that the
        # machine has installed (a notification daemon) when the program calls it.
        self.bus_daemon = self._spawn(
            ["dbus-daemon", f"--config-file={Path(__file__).with_name('session-bus.conf')}",
             "--nofork", "--nopidfile", f"--address={self.env['DBUS_SESSION_BUS_ADDRESS']}",
             f"--print-address={write_fd}"], pass_fds=(write_fd,),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self._read_line(read_fd, "the bus address")

    def stop_bus(self):
        """Ends the session bus, as when the desktop's bus daemon goes away."""
        stop_process(self.bus_daemon)

    def start_tray(self):
        """Starts the stand-in tray host (also later in a session: a panel that comes late)."""
        from tray_host import TrayHost
        self.tray = TrayHost(self.env["DBUS_SESSION_BUS_ADDRESS"])
        return self.tray

    def _start_window_manager(self):
        # On a loaded machine openbox has now and then ended at once with status 1 and no word;
        # it is started again then.
        log = self.root / "openbox.log"
        deadline = time.monotonic() + 90
        for _ in range(3):
            with open(log, "ab") as out:
                wm = self._spawn(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                 stderr=out)
            while wm.poll() is None and time.monotonic() < deadline:
                if "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.x(
                        "xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False):
                    return
                time.sleep(0.05)
        raise AssertionError(f"openbox did not start (exit {wm.poll()}) on "
                             f"{self.env['DISPLAY']}: {log.read_text(errors='replace')}")

    @staticmethod
    def _read_line(fd, what, timeout=60.0):
        data = b""
        deadline = time.monotonic() + timeout
        try:
            while not data.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([fd], [], [], left)[0]:
                    raise AssertionError(f"timed out waiting for {what}")
                chunk = os.read(fd, 4096)
                if not chunk:
                    raise AssertionError(f"no {what}")
                data += chunk
        finally:
            os.close(fd)
        return data.decode().strip()

    def stop(self):
        for program in self.programs:
            program.stop()
        if getattr(self, "notification_server", None):
            self.notification_server.stop()
        if getattr(self, "audio_server", None):
            self.audio_server.stop()
        if self.tray:
            self.tray.stop()
        for process in reversed(self.processes):
            stop_process(process)
        shutil.rmtree(self.root, ignore_errors=True)

    def start(self, *args, env=None, executable=PROGRAM, cwd=None):
        program = Program(self, list(args), {**self.env, **(env or {})}, executable, cwd)
        self.programs.append(program)
        return program

    def run(self, *args, env=None, timeout=30.0):
        """Starts the program and waits for it to end; gives (status, stderr)."""
        program = self.start(*args, env=env)
        status = program.wait(timeout)
        return status, program.stderr()

    # X helpers.
    def x(self, *args, check=True):
        result = subprocess.run(list(args), env=self.env, capture_output=True, text=True,
                                timeout=20)
        if check and result.returncode != 0:
            raise AssertionError(f"{args[0]} failed: {result.stderr}")
        return result.stdout

    def window_title(self, window):
        out = self.x("xprop", "-id", str(window), "_NET_WM_NAME", check=False)
        match = re.search(r'= "(.*)"', out)
        return match.group(1) if match else None

    def active_window(self):
        out = self.x("xprop", "-root", "_NET_ACTIVE_WINDOW")
        match = re.search(r"window id # (0x[0-9a-f]+)", out)
        return int(match.group(1), 16) if match else 0

    def is_mapped(self, window):
        return "Map State: IsViewable" in self.x("xwininfo", "-id", str(window), check=False)

    def window_in_front(self, program):
        """Waits until the program's main window is mapped and active; returns it."""
        window = program.main_window()
        wait_until(lambda: self.is_mapped(window), what="the window to map")
        wait_until(lambda: self.active_window() == window, what="the window to be active")
        return window

    def geometry(self, window):
        out = self.x("xwininfo", "-id", str(window))
        width = int(re.search(r"Width: (\d+)", out).group(1))
        height = int(re.search(r"Height: (\d+)", out).group(1))
        x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", out).group(1))
        y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", out).group(1))
        return x, y, width, height

    def net_wm_state(self, window):
        return self.x("xprop", "-id", str(window), "_NET_WM_STATE", check=False)

    def urgent(self, window):
        """Whether the window asks for attention (the urgency hint of its WM_HINTS)."""
        return "urgency hint" in self.x("xprop", "-id", str(window), "WM_HINTS", check=False).lower() \
            or "_NET_WM_STATE_DEMANDS_ATTENTION" in self.net_wm_state(window)

    def screenshot(self, name="shot.png"):
        path = self.root / name
        self.x("import", "-window", "root", str(path))
        return path

    def pixel(self, shot, x, y):
        return self.x("convert", str(shot), "-depth", "8", "-format", f"%[hex:p{{{x},{y}}}]",
                      "info:").strip()
