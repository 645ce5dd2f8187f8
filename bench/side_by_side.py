#!/usr/bin/python3
"""Whole-process measurement: the program side by side with its floors on the same page in a
private virtual display, in interleaved rounds (the order alternates), printing medians with
min–max and the ratios.

- The floor, a bare web view window at the program's size (bench/floor_window.c): start → the
  page's first request and its first script, start → window mapped, processes, memory after
  settling and after idle, idle CPU and wake-ups (visible, minimised, closed), on loopback; and
  the start again through a 50 ms link, with the HTTP cache cold and warm.
- The extension floor (bench/floor/): the floor window with the program's page call transport (a
  web process extension and user messages) and the program's reading of a call (its envelope
  reader and its JSON parse of the argument), and nothing else. Both run the timing page at once
  and take turns: the round trip, calls outstanding at once (1, 100, 1,000) and arguments of
  1 KB to 10 MB (`show_notification` of a note with a body of that size, already shown, so that
  the program reads it whole and shows nothing).
- Chromium's app mode, where Debian's `chromium` is installed, as the anchor of the start: run
  as an unprivileged user with a profile of its own that trusts the bench's authority.

    tests/e2e/run-isolated /usr/bin/python3 bench/side_by_side.py build-release
    tests/e2e/run-isolated /usr/bin/python3 bench/side_by_side.py build-release --quick

A product build loads its production origin over https: inside run-isolated's namespaces the
host name is pointed at loopback and a throwaway certificate authority is trusted, by bind mounts
that end with the namespace. A development build loads its development origin over http. The
page's server sits behind a small relay in the same namespace, which passes each chunk on at once
on loopback and holds it 25 ms in each direction for the link (this kernel has no netem).
"""

import argparse
import contextlib
import json
import os
import pwd
import queue
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from pathlib import Path

root = Path(__file__).resolve().parents[1]

parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
parser.add_argument("build", nargs="?", default="build-release", help="build folder (Release)")
parser.add_argument("--rounds", type=int, default=15)
parser.add_argument("--idle", type=float, default=30.0,
                    help="seconds of each idle span (visible, minimised, closed)")
parser.add_argument("--calls", type=int, default=16000,
                    help="page calls timed per round, of each kind")
# The page's clock moves in steps of 1 ms: a turn lasts a few hundred of them, so that the steps
# stay well below the differences sought.
parser.add_argument("--batch", type=int, default=2000,
                    help="calls of one kind's turn; the two kinds take turns")
parser.add_argument("--quick", action="store_true",
                    help="3 rounds, 5 s spans, 4000 calls in turns of 1000")
parser.add_argument("--threads", type=int, default=6,
                    help="busiest threads listed per idle state")
parser.add_argument("--delay", type=float, default=25.0,
                    help="ms the link holds each chunk, in each direction")
parser.add_argument("--language", default="en_US",
                    help="the session's LANGUAGE, a user's language with a dictionary")
parser.add_argument("--skip", action="append", default=[],
                    choices=["loopback", "link", "calls", "chromium"], help="leave a part out")
options = parser.parse_args()
if options.quick:
    options.rounds, options.idle, options.calls, options.batch = 3, 5.0, 4000, 1000

build = Path(options.build).resolve()
os.environ["MURRA_BUILD_DIR"] = str(build)
sys.path.insert(0, str(root / "tests" / "e2e"))

from session import Session, descendants, wait_until  # noqa: E402
from webserver import WebServer  # noqa: E402
from Xlib import X, display as xdisplay  # noqa: E402

PROGRAM = build / "murra"
FLOOR = build / "bench" / "bench_floor_window"
EXTENSION_FLOOR = build / "bench" / "bench_extension_floor"
FLOOR_EXTENSION = build / "bench" / "floor-extension"
for path in (PROGRAM, FLOOR, EXTENSION_FLOOR, FLOOR_EXTENSION / "libfloor-page.so"):
    if not path.exists():
        sys.exit(f"{path} is missing: build {build} first (ninja -C {options.build})")
# A network namespace of its own has no interface but loopback.
if [line.split(":")[0].strip() for line in Path("/proc/net/dev").read_text().splitlines()[2:]] \
        != ["lo"]:
    sys.exit("run it inside tests/e2e/run-isolated: it binds loopback ports and mounts over /etc")


def cache_value(name):
    match = re.search(rf"^{name}:\w+=(.*)$", (build / "CMakeCache.txt").read_text(), re.M)
    return match.group(1) if match else ""


def trust_origin(host, folder):
    """Points `host` at loopback and has the web view trust a new authority that signs it."""
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=bench ca",
            "-keyout", "ca.key", "-out", "ca.pem")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={host}", "-keyout", "key.pem",
            "-out", "req.pem")
    (folder / "san.cnf").write_text(f"subjectAltName=DNS:{host}\n")
    openssl("x509", "-req", "-in", "req.pem", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "san.cnf", "-out", "cert.pem")
    system_bundle = Path("/etc/ssl/certs/ca-certificates.crt")
    (folder / "bundle.crt").write_text(system_bundle.read_text() + (folder / "ca.pem").read_text())
    (folder / "hosts").write_text(f"127.0.0.1 localhost {host}\n::1 localhost {host}\n")
    for source, target in ((folder / "bundle.crt", system_bundle), (folder / "hosts", "/etc/hosts")):
        subprocess.run(["mount", "--bind", str(source), str(target)], check=True)
    # With loopback alone, the resolver's address-configured check hides every name that the
    # hosts file gives but localhost; an address of each family on lo counts as configured.
    for address in ("10.255.255.1/32", "fd00::1/128"):
        subprocess.run(["ip", "addr", "add", address, "dev", "lo"], check=True)
    return folder / "cert.pem", folder / "key.pem"


# The page: its first script fetches /first-script; an idle page then stays still, and a timing
# page times its calls and reports them.
IDLE_PAGE = """<!doctype html><html><head><script>fetch('/first-script');</script></head>
<body style="background:#246;color:#fff;font:16px sans-serif"><h1>side by side</h1>
<script>addEventListener('load', () => fetch('/report/loaded'));</script></body></html>"""

# The timing page: both kinds run it at once and take turns, so that whatever else the machine
# does in a moment falls on both alike. A turn is `calls` calls, `outstanding` at once, of
# update_status, or with `size` of show_notification with a body of that many bytes; each turn's
# time is reported before the page asks for its next one.
TIMING_PAGE = """<!doctype html><html><head></head>
<body style="background:#246"><script>
addEventListener('load', async () => {
  const who = await (await fetch('/register')).text();
  const call = (command, args) => window.murra.invoke(command, args).catch(() => {});
  for (let i = 0; i < 200; ++i) await call('update_status', {});
  for (;;) {
    const turn = await (await fetch('/turn-' + who)).json();
    if (turn.stop) break;
    let took;
    if (turn.size) {
      // One note, shown once before the clock starts: each timed call reads the whole argument
      // and is answered without a notification, so the turn times the reading, not the server.
      const body = 'x'.repeat(turn.size);
      const note = { note: { id: who + '-' + turn.size, title: 'bench', body, path: '/' } };
      const args = Array.from({ length: turn.calls }, () => note);
      await call('show_notification', note);
      const start = performance.now();
      for (const one of args) await call('show_notification', one);
      took = performance.now() - start;
    } else {
      const start = performance.now();
      for (let done = 0; done < turn.calls; done += turn.outstanding) {
        if (turn.outstanding === 1) { await call('update_status', {}); continue; }
        const wave = [];
        for (let i = 0; i < turn.outstanding; ++i) wave.push(call('update_status', {}));
        await Promise.all(wave);
      }
      took = performance.now() - start;
    }
    await fetch('/report/turn?who=' + who + '&ms=' + took);
  }
});
</script></body></html>"""


class Server:
    def __init__(self, web):
        self.web = web
        self.page = IDLE_PAGE
        self.first_request = None
        self.first_script = None
        self.cond = threading.Condition()
        web.routes["/"] = self._page
        web.routes["/first-script"] = self._first_script
        self.registering = None
        self.registered = set()
        self.turn = None
        self.stopped = False
        web.routes["/register"] = self._register

    def _page(self):
        with self.cond:
            if self.first_request is None:
                self.first_request = time.monotonic()
        return (200, "text/html; charset=utf-8", self.page)

    def _first_script(self):
        with self.cond:
            if self.first_script is None:
                self.first_script = time.monotonic()
            self.cond.notify_all()
        return (204, "text/plain", b"")

    def _register(self):
        with self.cond:
            name = self.registering
            self.registered.add(name)
            self.cond.notify_all()
        return (200, "text/plain", name)

    def add_turns(self, name):
        def turn():
            with self.cond:
                self.cond.wait_for(lambda: self.turn is not None and self.turn[0] == name
                                   or self.stopped)
                spec = {"stop": True} if self.stopped else self.turn[1]
                self.turn = None
                return (200, "application/json", json.dumps(spec))
        # The page asks for its turn by its name, as fetch writes it in a path.
        self.web.routes[f"/turn-{urllib.parse.quote(name)}"] = turn

    def run_turn(self, name, spec, timeout=600):
        """Gives `name` a turn of `spec`; its time in ms."""
        before = len(self.web.reports("turn"))
        with self.cond:
            self.turn = (name, spec)
            self.cond.notify_all()
        self.web.wait_for("/report/turn", count=before + 1, timeout=timeout)
        report = self.web.reports("turn")[before]
        if report["who"] != [name]:
            raise AssertionError(f"a turn of {report['who']} came in {name}'s turn")
        return float(report["ms"][0])

    def reset(self, page):
        with self.cond:
            self.page = page
            self.first_request = None
            self.first_script = None
            self.registering = None
            self.registered = set()
            self.turn = None
            self.stopped = False
        with self.web.lock:
            self.web.requests.clear()

    def wait_first_script(self, timeout=60):
        with self.cond:
            if not self.cond.wait_for(lambda: self.first_script is not None, timeout):
                raise AssertionError("the page's first script never ran")
            return self.first_request, self.first_script


class Relay:
    """The way to the page's server: a TCP relay on the origin's port that passes each chunk to
    the server's port, and back, after `delay` seconds (none: at once). A reader and a writer per
    direction, so that chunks keep their order and the link's bandwidth is not the delay's."""

    def __init__(self, port, target):
        self.target = target
        self.delay = 0.0
        self.listener = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        self.listener.bind(("::", port))
        self.listener.listen(128)
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(("127.0.0.1", self.target))
            except OSError:
                client.close()
                continue
            for sock in (client, server):
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            for source, target in ((client, server), (server, client)):
                self._direction(source, target)

    def _direction(self, source, target):
        chunks = queue.Queue()
        delay = self.delay

        def read():
            while True:
                try:
                    data = source.recv(65536)
                except OSError:
                    data = b""
                if delay == 0:
                    if not data or not send(data):
                        break
                    continue
                chunks.put((time.monotonic() + delay, data))
                if not data:
                    break
            if delay == 0:
                close()

        def send(data):
            try:
                target.sendall(data)
                return True
            except OSError:
                return False

        def close():
            with contextlib.suppress(OSError):
                target.shutdown(socket.SHUT_WR)

        def write():
            while True:
                due, data = chunks.get()
                time.sleep(max(0.0, due - time.monotonic()))
                if not data or not send(data):
                    break
            close()

        threading.Thread(target=read, daemon=True).start()
        if delay:
            threading.Thread(target=write, daemon=True).start()


class MapWatcher(threading.Thread):
    """Notes when a top-level window of a given process is first mapped: it asks for structure
    events of every window made on the root and reads its _NET_WM_PID at its MapNotify."""

    def __init__(self, display_name):
        super().__init__(daemon=True)
        self.display = xdisplay.Display(display_name)
        # A window may be gone before its property is read: that is no error here.
        self.display.set_error_handler(lambda *args: None)
        self.pid_atom = self.display.intern_atom("_NET_WM_PID")
        self.display.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.display.sync()
        self.mapped = {}
        self.cond = threading.Condition()

    def _mapped(self, window, at):
        try:
            prop = window.get_full_property(self.pid_atom, X.AnyPropertyType)
        except Exception:
            return
        if prop and prop.value:
            with self.cond:
                self.mapped.setdefault(int(prop.value[0]), at)
                self.cond.notify_all()

    def run(self):
        while True:
            try:
                event = self.display.next_event()
            except Exception:
                return  # the display has ended with the session
            at = time.monotonic()
            if event.type == X.CreateNotify and not event.override:
                try:
                    event.window.change_attributes(event_mask=X.StructureNotifyMask)
                    if event.window.get_attributes().map_state != X.IsUnmapped:
                        self._mapped(event.window, time.monotonic())
                except Exception:
                    continue
            elif event.type == X.MapNotify and not event.override:
                self._mapped(event.window, at)

    def wait(self, pid, timeout=60):
        with self.cond:
            if not self.cond.wait_for(lambda: pid in self.mapped, timeout):
                raise AssertionError("the window never mapped")
            return self.mapped[pid]


def tree(pid):
    return [pid, *descendants(pid)]


def memory(pids):
    """Private dirty and PSS of the processes, in MiB."""
    dirty = pss = 0
    for pid in pids:
        try:
            text = Path(f"/proc/{pid}/smaps_rollup").read_text()
        except OSError:
            continue
        pss += int(re.search(r"^Pss:\s+(\d+)", text, re.M).group(1))
        dirty += int(re.search(r"^Private_Dirty:\s+(\d+)", text, re.M).group(1))
    return dirty / 1024, pss / 1024


def threads(pid):
    """(process, thread id) → (name, CPU ns, voluntary switches) for every thread of the tree."""
    found = {}
    for process in tree(pid):
        try:
            process_name = Path(f"/proc/{process}/comm").read_text().strip()
            tids = os.listdir(f"/proc/{process}/task")
        except OSError:
            continue
        for tid in tids:
            base = f"/proc/{process}/task/{tid}"
            try:
                name = Path(f"{base}/comm").read_text().strip()
                runtime = int(Path(f"{base}/schedstat").read_text().split()[0])
                status = Path(f"{base}/status").read_text()
            except OSError:
                continue
            switches = int(re.search(r"^voluntary_ctxt_switches:\s+(\d+)", status, re.M).group(1))
            found[(process, tid)] = (f"{process_name}:{name}", runtime, switches)
    return found


def activity(pid, seconds):
    """CPU (% of one core), wake-ups per second, and wake-ups per second by thread name."""
    before = threads(pid)
    start = time.monotonic()
    time.sleep(seconds)
    after = threads(pid)
    span = time.monotonic() - start
    cpu = wakeups = 0
    by_name = {}
    for key, (name, runtime, switches) in after.items():
        _, runtime0, switches0 = before.get(key, (name, 0, 0))
        cpu += runtime - runtime0
        wakeups += switches - switches0
        by_name[name] = by_name.get(name, 0) + (switches - switches0) / span
    return cpu / span / 1e7, wakeups / span, by_name


def settle(pid, limit=30.0):
    """Waits for one second of the tree under 1 % of a core."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        cpu, _, _ = activity(pid, 1.0)
        if cpu < 1.0:
            return True
    return False


def x_window(session, pid):
    out = session.x("xdotool", "search", "--all", "--pid", str(pid), check=False)
    for window in (int(w) for w in out.split()):
        if "IsViewable" in session.x("xwininfo", "-id", str(window), check=False):
            return window
    raise AssertionError("no viewable window")


def wm_state(session, window):
    return session.x("xprop", "-id", str(window), "WM_STATE", check=False)


class Kind:
    """One contender: how it starts, and where its HTTP cache lies (for a cold start)."""

    def __init__(self, name, executable, args, env=None, cache=None, prefix=()):
        self.name, self.executable, self.args = name, executable, args
        self.env, self.cache, self.prefix = env or {}, cache, list(prefix)

    def start(self, session):
        if self.prefix:
            return session.start(*self.prefix[1:], str(self.executable), *self.args,
                                 env=self.env, executable=self.prefix[0])
        return session.start(*self.args, env=self.env, executable=self.executable)

    def process(self, program):
        """The contender's own process (under a prefix that execs it, that is the same one)."""
        return program.pid


def stop(session, program):
    program.stop()
    session.programs.remove(program)


def one_start(session, server, watcher, kind, figures, notes, idle=True):
    server.reset(IDLE_PAGE)
    start = time.monotonic()
    program = kind.start(session)
    try:
        requested, script = server.wait_first_script()
        figures["first request (ms)"].append((requested - start) * 1000)
        figures["first script (ms)"].append((script - start) * 1000)
        figures["window mapped (ms)"].append((watcher.wait(program.pid) - start) * 1000)
        server.web.wait_for("/report/loaded", timeout=60)
        if not idle:
            return
        if not settle(program.pid):
            notes.add(f"{kind.name} did not settle under 1 % CPU within 30 s of its load")
        figures["processes"].append(len(tree(program.pid)))
        dirty, pss = memory(tree(program.pid))
        figures["private dirty, settled (MiB)"].append(dirty)
        figures["PSS, settled (MiB)"].append(pss)
        window = x_window(session, program.pid)
        for state in ("visible", "minimised", "closed"):
            if state == "minimised":
                session.x("xdotool", "windowminimize", str(window))
                wait_until(lambda: "Iconic" in wm_state(session, window), what="minimised")
            elif state == "closed":
                session.x("wmctrl", "-i", "-c", hex(window))
                wait_until(lambda: not re.search("Iconic|Normal", wm_state(session, window)),
                           what="closed")
            # The span starts once the change of state has been worked through.
            if state != "visible" and not settle(program.pid):
                notes.add(f"{kind.name} did not settle within 30 s of being {state}")
            cpu, wakeups, by_name = activity(program.pid, options.idle)
            figures[f"CPU, {state} (% of a core)"].append(cpu)
            figures[f"wake-ups/s, {state}"].append(wakeups)
            for name, rate in by_name.items():
                figures.setdefault(f"threads {state}", {}).setdefault(name, []).append(rate)
            if state == "minimised":
                dirty, pss = memory(tree(program.pid))
                figures[f"private dirty, {2 * options.idle:g} s idle (MiB)"].append(dirty)
                figures[f"PSS, {2 * options.idle:g} s idle (MiB)"].append(pss)
    finally:
        if program.stderr().strip() and kind.name != "Chromium":
            notes.add(f"{kind.name} wrote to stderr: {program.stderr().strip()[:300]}")
        stop(session, program)


# The timed turns: the round trip, calls outstanding at once, and argument sizes, each as
# (row, turn). A turn holds about the same work at every size.
def call_rows():
    rows = [(ROUND_TRIP, {"calls": options.batch, "outstanding": 1})]
    # Calls outstanding at once take a tenth of a round trip each: four times the calls, so that
    # a turn still lasts some hundred steps of the page's clock.
    for outstanding in (100, 1000):
        rows.append((f"{outstanding:,} outstanding, per call (µs)",
                     {"calls": 4 * max(outstanding, options.batch), "outstanding": outstanding}))
    for size, label in ((1 << 10, "1 KB"), (10 << 10, "10 KB"), (100 << 10, "100 KB"),
                        (1 << 20, "1 MB"), (10 << 20, "10 MB")):
        calls = max(2, min(options.batch // 4, (20 << 20) // size))
        rows.append((f"argument of {label}, per call (µs)", {"calls": calls, "size": size}))
    return rows


def timed_turns(session, server, kinds, figures, ratios, notes):
    """The call kinds on the timing page at once, taking turns; per-call times of each turn, and
    the program's time over the floor's for each pair of turns next to each other."""
    server.reset(TIMING_PAGE)
    started = []
    try:
        for kind in kinds:
            server.add_turns(kind.name)
            with server.cond:
                server.registering = kind.name
            started.append(kind.start(session))
            with server.cond:
                if not server.cond.wait_for(lambda: kind.name in server.registered, 120):
                    raise AssertionError(f"the {kind.name}'s timing page never loaded")
        for program in started:
            if not settle(program.pid):
                notes.add("a kind did not settle within 30 s before its timed calls")
        pairs = max(1, options.calls // options.batch)
        for row, spec in call_rows():
            for number in range(pairs):
                order = kinds if number % 2 == 0 else list(reversed(kinds))
                took = {kind.name: server.run_turn(kind.name, spec) for kind in order}
                for name, ms in took.items():
                    figures[name].setdefault(row, []).append(ms * 1000 / spec["calls"])
                ratios.setdefault(row, []).append(took["program"] / took["extension floor"])
    finally:
        with server.cond:
            server.stopped = True
            server.cond.notify_all()
        for program in started:
            stop(session, program)


def chromium_kind(session, folder, url, host):
    """Chromium's app mode as a user would run it, but as an unprivileged user (it refuses root
    without its sandbox), with a profile of its own; it trusts the bench's authority by the
    server key's hash."""
    executable = shutil.which("chromium")
    if executable is None or "chromium" in options.skip:
        return None
    user = pwd.getpwnam("nobody")
    home = folder / "chromium-home"
    home.mkdir()
    os.chown(home, user.pw_uid, user.pw_gid)
    os.chmod(session.root, 0o755)
    args = [f"--app={url}", f"--user-data-dir={home / 'profile'}", "--no-first-run",
            "--no-default-browser-check", "--password-store=basic", "--disable-sync",
            f"--window-size=1100,760"]
    key = folder / "key.pem"
    if key.exists():
        spki = subprocess.run(
            "openssl pkey -in key.pem -pubout -outform der | openssl dgst -sha256 -binary | "
            "base64", shell=True, cwd=folder, check=True, capture_output=True, text=True)
        args.append(f"--ignore-certificate-errors-spki-list={spki.stdout.strip()}")
    env = {"HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"),
           "XDG_CACHE_HOME": str(home / ".cache"), "XDG_DATA_HOME": str(home / ".local/share"),
           "XDG_RUNTIME_DIR": str(home), "DBUS_SESSION_BUS_ADDRESS": "disabled:"}
    prefix = ["/usr/bin/setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}",
              "--clear-groups", "--"]
    return Kind("Chromium", executable, args, env=env, cache=home / ".cache", prefix=prefix)


def cold(session, kind):
    """Empties the kind's HTTP cache before a cold start."""
    folders = [kind.cache] if kind.cache else [Path(session.env["XDG_CACHE_HOME"])]
    for folder in folders:
        for entry in folder.glob("*") if folder.exists() else []:
            if kind.name == "Chromium" or entry.name not in ("fontconfig", "mesa_shader_cache"):
                shutil.rmtree(entry, ignore_errors=True)


def main():
    folder = Path(tempfile.mkdtemp(prefix="murra-bench-"))
    os.chmod(folder, 0o755)
    if cache_value("MURRA_DEV") in ("ON", "TRUE", "1"):
        host, tls = cache_value("MURRA_DEVELOPMENT_HOST"), None
        url = f"http://{host}/"
    else:
        host = cache_value("MURRA_PRODUCTION_HOST")
        tls = trust_origin(host, folder)
        url = f"https://{host}/"
    port = int(host.rsplit(":", 1)[1]) if ":" in host else (443 if tls else 80)
    figures = {}
    ratios = {}
    notes = set()
    relay = Relay(port, port + 10000 if port < 50000 else port - 10000)
    with WebServer(port=relay.target, tls=tls) as web, \
            Session(tray=True, notifications=True) as session:
        # A user's language, as most have one, whose spell-checking dictionary the program would
        # load for them (the session's own C locale has none).
        session.env["LANGUAGE"] = options.language
        server = Server(web)
        watcher = MapWatcher(session.env["DISPLAY"])
        watcher.start()
        program = Kind("program", PROGRAM, [])
        floor = Kind("floor", FLOOR, [url])
        starts = [program, floor]
        chromium = chromium_kind(session, folder, url, host)
        if chromium:
            starts.append(chromium)
        calls = [program, Kind("extension floor", EXTENSION_FLOOR, [str(FLOOR_EXTENSION), url])]
        for kind in {*starts, *calls}:
            figures.setdefault(kind.name, {})
        print(f"{url} on {build.name}: {options.rounds} rounds, {options.idle:g} s idle spans, "
              f"{options.calls} calls per row, link {options.delay:g} ms each way; "
              f"{', '.join(kind.name for kind in starts)}; one uncounted start of each first",
              flush=True)
        for kind in starts:
            server.reset(IDLE_PAGE)
            warm = kind.start(session)
            server.web.wait_for("/report/loaded", timeout=60)
            stop(session, warm)
        for number in range(options.rounds):
            order = starts if number % 2 == 0 else list(reversed(starts))
            if "loopback" not in options.skip:
                relay.delay = 0.0
                for kind in order:
                    collect(figures[kind.name], "",
                            lambda f: one_start(session, server, watcher, kind, f, notes))
            if "link" not in options.skip:
                relay.delay = options.delay / 1000
                for temperature in ("cold", "warm"):
                    for kind in order:
                        if temperature == "cold":
                            cold(session, kind)
                        collect(figures[kind.name], f"link, {temperature}: ",
                                lambda f: one_start(session, server, watcher, kind, f, notes,
                                                    idle=False))
                relay.delay = 0.0
            if "calls" not in options.skip:
                timed_turns(session, server, calls, figures, ratios, notes)
            print(f"round {number + 1}/{options.rounds} done", file=sys.stderr, flush=True)
    report(figures, ratios, notes, [kind.name for kind in starts])


def collect(target, prefix, measure):
    collected = {key: [] for key in START_ROWS}
    measure(collected)
    for key, value in collected.items():
        if isinstance(value, dict):
            into = target.setdefault(prefix + key, {})
            for name, rates in value.items():
                into.setdefault(name, []).extend(rates)
        else:
            target.setdefault(prefix + key, []).extend(value)


START_ROWS = []
ROUND_TRIP = "round trip per call (µs)"
LINK_ROWS = ["first request (ms)", "first script (ms)", "window mapped (ms)"]


def rows():
    spans = f"{2 * options.idle:g} s idle"
    START_ROWS[:] = ["first request (ms)", "first script (ms)", "window mapped (ms)", "processes",
                     "private dirty, settled (MiB)", "PSS, settled (MiB)",
                     f"private dirty, {spans} (MiB)", f"PSS, {spans} (MiB)"]
    for state in ("visible", "minimised", "closed"):
        START_ROWS.extend([f"CPU, {state} (% of a core)", f"wake-ups/s, {state}"])


def cell(values):
    if not values:
        return "—"
    middle = statistics.median(values)
    whole = all(float(value).is_integer() for value in values)
    digits = 0 if whole or middle >= 100 else 1 if middle >= 1 else 2
    return (f"{statistics.median(values):.{digits}f} "
            f"[{min(values):.{digits}f}–{max(values):.{digits}f}]")


def ratio(mine, base):
    if mine and base and statistics.median(base) > 0:
        return f"{statistics.median(mine) / statistics.median(base):.2f}×"
    return "—"


def print_table(table):
    widths = [max(len(line[i]) for line in table) for i in range(len(table[0]))]
    print()
    for line in table:
        print("  ".join([f"{line[0]:<{widths[0]}}"] +
                        [f"{value:>{width}}" for value, width in zip(line[1:], widths[1:])]))


def report(figures, ratios, notes, starts):
    program, floor = figures["program"], figures["floor"]
    chromium = figures.get("Chromium") if "Chromium" in starts else None
    header = ["", "program median [min–max]", "floor median [min–max]", "to floor"]
    if chromium is not None:
        header += ["Chromium median [min–max]", "to Chromium"]
    table = [header]
    start_rows = START_ROWS + [f"link, {t}: {row}" for t in ("cold", "warm") for row in LINK_ROWS]
    for row in start_rows:
        mine, base = program.get(row, []), floor.get(row, [])
        if not mine and not base:
            continue
        line = [row, cell(mine), cell(base), ratio(mine, base)]
        if chromium is not None:
            line += [cell(chromium.get(row, [])), ratio(mine, chromium.get(row, []))]
        table.append(line)
    if len(table) > 1:
        print_table(table)
    if ratios:
        base = figures["extension floor"]
        table = [("", "program median [min–max]", "extension floor median [min–max]",
                  "to extension floor")]
        for row, _ in call_rows():
            if row in ratios:
                table.append((row, cell(program.get(row, [])), cell(base.get(row, [])),
                              f"{statistics.median(ratios[row]):.2f}×"))
        print_table(table)
    print("\nWake-ups per second by thread (process:thread, threads of one name summed; "
          "median over rounds):")
    for state in ("visible", "minimised", "closed"):
        for kind in starts:
            rates = figures[kind].get(f"threads {state}", {})
            busiest = sorted(((statistics.median(v), name) for name, v in rates.items()),
                             reverse=True)[:options.threads]
            listed = ", ".join(f"{name} {rate:.1f}" for rate, name in busiest if rate >= 0.05)
            if rates:
                print(f"  {state:<9} {kind:<8}: {listed or 'none'}")
    print("\nStart is the moment before exec; the first request is the page's request reaching "
          "the server, the page's first script its fetch reaching the server; mapped is the "
          "MapNotify of the process's top-level window (python-xlib, structure events of windows "
          "made on the root). Memory sums smaps_rollup over the process tree; CPU and wake-ups "
          "are schedstat run time and voluntary context switches of every thread of the tree. "
          "Closed is the window closed by the window manager: the program hides to its tray, the "
          "floor hides its window. The link rows go through the relay holding each chunk "
          f"{options.delay:g} ms each way, cold with the kind's HTTP cache emptied first. Calls "
          "are timed by the page, in turns: both kinds run at once and take turns, and each "
          "ratio is the median over pairs of turns next to each other of the program's time "
          "over the extension floor's.")
    for note in sorted(notes):
        print("note:", note)


if __name__ == "__main__":
    rows()
    main()
