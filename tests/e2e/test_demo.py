"""scripts/demo-run, what scripts/demo ends with: the demo page served on the development origin
and the development build shown on it in a virtual display. Another server on the port is a
clear failure, never someone else's page reported as the demo's."""

import functools
import http.server
import os
import re
import subprocess
import threading
from pathlib import Path

import pytest

from session import PROGRAM

SOURCE = Path(__file__).resolve().parents[2]


def demo_run():
    env = {key: value for key, value in os.environ.items()
           if key not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    return subprocess.run([str(SOURCE / "scripts/demo-run"), str(PROGRAM.parent)], env=env,
                          capture_output=True, text=True, timeout=120)


@pytest.fixture
def other_server(tmp_path):
    """Another project's development server on the development port, with a page of its own."""
    (tmp_path / "index.html").write_text("<!doctype html><title>Another project</title>\n")
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(tmp_path))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 5173), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield server
    server.shutdown()
    server.server_close()


def test_shows_the_demo_page_and_says_where_its_screenshot_is():
    result = demo_run()
    assert result.returncode == 0, result.stdout + result.stderr
    found = re.fullmatch(r"The demo page loaded; screenshot: (\S+)\n", result.stdout)
    assert found, result.stdout
    assert Path(found[1]).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_another_server_on_the_port_is_a_clear_failure(other_server):
    result = demo_run()
    assert result.returncode == 1, result.stdout + result.stderr
    assert "The demo page loaded" not in result.stdout
    assert ("demo: Couldn't serve the demo page on 127.0.0.1:5173: Address already in use "
            "(another server has the port" in result.stderr), result.stderr
