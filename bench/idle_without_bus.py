#!/usr/bin/python3
"""Whole-process measurement: how often the program's main thread wakes while it sits idle in the
tray, with its session bus there and after the bus has gone (when it waits for a new one).

    tests/e2e/run-isolated /usr/bin/python3 bench/idle_without_bus.py [BUILD_DIR] [SECONDS]
"""

import os
import sys
import time
from pathlib import Path

root = Path(__file__).resolve().parents[1]
if len(sys.argv) > 1:
    os.environ["MURRA_BUILD_DIR"] = str(Path(sys.argv[1]).resolve())
sys.path.insert(0, str(root / "tests" / "e2e"))

from session import Session, wait_until  # noqa: E402
from webserver import WebServer  # noqa: E402

SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
PAGE = "<!doctype html><html><body><script>fetch('/report/loaded')</script></body></html>"


def switches(pid):
    """Context switches of the main thread so far: each one is a wake-up or a preemption."""
    total = 0
    for line in Path(f"/proc/{pid}/task/{pid}/status").read_text().splitlines():
        if "ctxt_switches:" in line:
            total += int(line.split()[1])
    return total


def rate(pid):
    before = switches(pid)
    time.sleep(SECONDS)
    return (switches(pid) - before) / SECONDS


with WebServer() as web, Session(tray=True) as session:
    web.page("/", PAGE)
    program = session.start("--hidden", env={"GSETTINGS_BACKEND": "memory"})
    web.wait_for("/report/loaded")
    session.tray.wait_item()
    time.sleep(2)  # start-up work settles
    with_bus = rate(program.pid)
    session.stop_bus()
    wait_until(lambda: "Lost the session bus for the tray icon" in program.stderr(),
               what="the tray's word on the lost bus")
    time.sleep(2)
    without_bus = rate(program.pid)
    print(f"main thread wake-ups per second over {SECONDS:.0f} s: with the bus {with_bus:.2f}, "
          f"waiting for a new bus {without_bus:.2f}")
