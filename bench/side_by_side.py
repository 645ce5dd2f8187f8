#!/usr/bin/python3
"""Whole-process measurement: the program side by side with the floor, a bare web view window
(bench/floor_window.c), on the same local page in a private virtual display. Each round starts one
and then the other (the order alternates), and prints medians with min–max and the ratio to the
floor of: start → the page's first script, start → window mapped, processes, memory after
settling and after idle, idle CPU and wake-ups (visible, minimised, closed), and the round trip
of a page call, which both run at once, taking turns.

    tests/e2e/run-isolated /usr/bin/python3 bench/side_by_side.py build-release
    tests/e2e/run-isolated /usr/bin/python3 bench/side_by_side.py build-release --quick

A product build loads its production origin over https: inside run-isolated's namespaces the
host name is pointed at loopback and a throwaway certificate authority is trusted, by bind mounts
that end with the namespace. A development build loads its development origin over http.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time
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
for path in (PROGRAM, FLOOR):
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

# The timing page: both kinds run it at once and take turns, a batch of calls each, so that
# whatever else the machine does in a moment falls on both alike. Each batch's time is reported
# before the page asks for its next turn.
TIMING_PAGE = """<!doctype html><html><head></head>
<body style="background:#246"><script>
addEventListener('load', async () => {
  const who = await (await fetch('/register')).text();
  for (let i = 0; i < 200; ++i) { try { await window.murra.invoke('update_status', {}); } catch (e) {} }
  for (;;) {
    if (await (await fetch('/turn-' + who)).text() !== 'go') break;
    const start = performance.now();
    for (let i = 0; i < %(batch)d; ++i) {
      try { await window.murra.invoke('update_status', {}); } catch (e) {}
    }
    const took = performance.now() - start;
    await fetch('/report/batch?who=' + who + '&ms=' + took);
  }
});
</script></body></html>""" % {"batch": options.batch}


class Server:
    def __init__(self, web):
        self.web = web
        self.page = IDLE_PAGE
        self.first_script = None
        self.cond = threading.Condition()
        web.routes["/"] = lambda: (200, "text/html; charset=utf-8", self.page)
        web.routes["/first-script"] = self._first_script
        self.registering = None
        self.registered = set()
        self.turn = None
        self.stopped = False
        web.routes["/register"] = self._register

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
                self.cond.wait_for(lambda: self.turn == name or self.stopped)
                self.turn = None
                return (200, "text/plain", "stop" if self.stopped else "go")
        self.web.routes[f"/turn-{name}"] = turn

    def run_turn(self, name, timeout=600):
        """Gives `name` its turn; the time of its batch in ms."""
        before = len(self.web.reports("batch"))
        with self.cond:
            self.turn = name
            self.cond.notify_all()
        self.web.wait_for("/report/batch", count=before + 1, timeout=timeout)
        report = self.web.reports("batch")[before]
        if report["who"] != [name]:
            raise AssertionError(f"a batch of {report['who']} came in {name}'s turn")
        return float(report["ms"][0])

    def reset(self, page):
        with self.cond:
            self.page = page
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
            return self.first_script


class MapWatcher(threading.Thread):
    """Notes when a top-level window of a given process is first mapped: it asks for structure
    events of every window made on the root and reads its _NET_WM_PID at its MapNotify."""

    def __init__(self, display_name):
        super().__init__(daemon=True)
        self.display = xdisplay.Display(display_name)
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


def one_start(session, server, watcher, executable, args, figures, notes):
    server.reset(IDLE_PAGE)
    start = time.monotonic()
    program = session.start(*args, executable=executable)
    try:
        figures["first script (ms)"].append((server.wait_first_script() - start) * 1000)
        figures["window mapped (ms)"].append((watcher.wait(program.pid) - start) * 1000)
        server.web.wait_for("/report/loaded", timeout=60)
        if not settle(program.pid):
            notes.add(f"{executable.name} did not settle under 1 % CPU within 30 s of its load")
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
                notes.add(f"{executable.name} did not settle within 30 s of being {state}")
            cpu, wakeups, by_name = activity(program.pid, options.idle)
            figures[f"CPU, {state} (% of a core)"].append(cpu)
            figures[f"wake-ups/s, {state}"].append(wakeups)
            for name, rate in by_name.items():
                figures.setdefault(f"threads {state}", {}).setdefault(name, []).append(rate)
            if state == "minimised":
                dirty, pss = memory(tree(program.pid))
                figures[f"private dirty, {2 * options.idle:g} s idle (MiB)"].append(dirty)
                figures[f"PSS, {2 * options.idle:g} s idle (MiB)"].append(pss)
        if program.stderr().strip():
            notes.add(f"{executable.name} wrote to stderr: {program.stderr().strip()[:300]}")
    finally:
        program.stop()
        session.programs.remove(program)


def timed_turns(session, server, kinds, figures, ratios, notes):
    """Both kinds on the timing page at once, taking turns; per-call times of each batch, and the
    program's time over the floor's for each pair of batches next to each other."""
    server.reset(TIMING_PAGE)
    started = []
    try:
        for name, (executable, args) in kinds.items():
            server.add_turns(name)
            with server.cond:
                server.registering = name
            started.append(session.start(*args, executable=executable))
            with server.cond:
                if not server.cond.wait_for(lambda: name in server.registered, 120):
                    raise AssertionError(f"the {name}'s timing page never loaded")
        for program in started:
            if not settle(program.pid):
                notes.add("a kind did not settle within 30 s before its timed calls")
        for number in range(max(1, options.calls // options.batch)):
            order = list(kinds) if number % 2 == 0 else list(reversed(kinds))
            took = {name: server.run_turn(name) for name in order}
            for name, ms in took.items():
                figures[name][ROUND_TRIP].append(ms * 1000 / options.batch)
            ratios.append(took["program"] / took["floor"])
    finally:
        with server.cond:
            server.stopped = True
            server.cond.notify_all()
        for program in started:
            program.stop()
            session.programs.remove(program)


def main():
    folder = Path(tempfile.mkdtemp(prefix="murra-bench-"))
    if cache_value("MURRA_DEV") in ("ON", "TRUE", "1"):
        host, tls = cache_value("MURRA_DEVELOPMENT_HOST"), None
        url = f"http://{host}/"
    else:
        host = cache_value("MURRA_PRODUCTION_HOST")
        tls = trust_origin(host, folder)
        url = f"https://{host}/"
    port = int(host.rsplit(":", 1)[1]) if ":" in host else (443 if tls else 80)
    kinds = {"program": (PROGRAM, []), "floor": (FLOOR, [url])}
    figures = {kind: {} for kind in kinds}
    notes = set()
    with WebServer(port=port, tls=tls) as web, Session(tray=True) as session:
        server = Server(web)
        watcher = MapWatcher(session.env["DISPLAY"])
        watcher.start()
        print(f"{url} on {build.name}: {options.rounds} rounds, {options.idle:g} s idle spans, "
              f"{options.calls} calls; one uncounted start of each first", flush=True)
        for kind, (executable, args) in kinds.items():
            server.reset(IDLE_PAGE)
            warm = session.start(*args, executable=executable)
            server.web.wait_for("/report/loaded", timeout=60)
            warm.stop()
            session.programs.remove(warm)
        ratios = []
        for number in range(options.rounds):
            order = list(kinds) if number % 2 == 0 else list(reversed(kinds))
            for kind in order:
                executable, args = kinds[kind]
                collected = {key: [] for key in ROWS}
                one_start(session, server, watcher, executable, args, collected, notes)
                for key, value in collected.items():
                    if isinstance(value, dict):
                        target = figures[kind].setdefault(key, {})
                        for name, rates in value.items():
                            target.setdefault(name, []).extend(rates)
                    else:
                        figures[kind].setdefault(key, []).extend(value)
            timed_turns(session, server, kinds, figures, ratios, notes)
            print(f"round {number + 1}/{options.rounds} done", file=sys.stderr, flush=True)
    report(figures, ratios, notes)


ROWS = []
ROUND_TRIP = "round trip per call (µs)"


def rows():
    spans = f"{2 * options.idle:g} s idle"
    ROWS[:] = ["first script (ms)", "window mapped (ms)", "processes",
               "private dirty, settled (MiB)", "PSS, settled (MiB)",
               f"private dirty, {spans} (MiB)", f"PSS, {spans} (MiB)"]
    for state in ("visible", "minimised", "closed"):
        ROWS.extend([f"CPU, {state} (% of a core)", f"wake-ups/s, {state}"])
    ROWS.append(ROUND_TRIP)


def cell(values):
    if not values:
        return "—"
    middle = statistics.median(values)
    whole = all(float(value).is_integer() for value in values)
    digits = 0 if whole or middle >= 100 else 1 if middle >= 1 else 2
    return (f"{statistics.median(values):.{digits}f} "
            f"[{min(values):.{digits}f}–{max(values):.{digits}f}]")


def report(figures, ratios, notes):
    program, floor = figures["program"], figures["floor"]
    header = ("", "program median [min–max]", "floor median [min–max]", "ratio")
    table = [header]
    for row in ROWS:
        mine, base = program.get(row, []), floor.get(row, [])
        if row == ROUND_TRIP and ratios:
            ratio = f"{statistics.median(ratios):.2f}×"
        elif mine and base and statistics.median(base) > 0:
            ratio = f"{statistics.median(mine) / statistics.median(base):.2f}×"
        else:
            ratio = "—"
        table.append((row, cell(mine), cell(base), ratio))
    widths = [max(len(line[i]) for line in table) for i in range(4)]
    print()
    for line in table:
        print(f"{line[0]:<{widths[0]}}  {line[1]:>{widths[1]}}  {line[2]:>{widths[2]}}  "
              f"{line[3]:>{widths[3]}}")
    print("\nWake-ups per second by thread (process:thread, threads of one name summed; "
          "median over rounds):")
    for state in ("visible", "minimised", "closed"):
        for kind in ("program", "floor"):
            rates = figures[kind].get(f"threads {state}", {})
            busiest = sorted(((statistics.median(v), name) for name, v in rates.items()),
                             reverse=True)[:options.threads]
            listed = ", ".join(f"{name} {rate:.1f}" for rate, name in busiest if rate >= 0.05)
            print(f"  {state:<9} {kind:<7}: {listed or 'none'}")
    print("\nStart is the moment before exec; the page's first script is its fetch reaching the "
          "server; mapped is the MapNotify of the process's top-level window (python-xlib, "
          "structure events of windows made on the root). Memory sums smaps_rollup over the "
          "process tree; CPU and wake-ups are schedstat run time and voluntary context "
          "switches of every thread of the tree. Closed is the window closed by the window "
          "manager: the program hides to its tray, the floor hides its window. The round trip "
          f"is timed by the page, in batches of {options.batch} calls: both kinds run at once "
          "and take turns, and its ratio is the median over pairs of batches next to each "
          "other of the program's time over the floor's.")
    for note in sorted(notes):
        print("note:", note)


if __name__ == "__main__":
    rows()
    main()
