"""Murra.exe under Wine and the update host, through WinHTTP: a staged release of 0 is not taken
and of 100 is, checks are conditional (If-None-Match, 304) until a package fails its signature, a
Retry-After on 503 moves the next check, and the page hears murra:update-ready once per version.
The page is played through the test build's stand-in web view; the schedule is the test build's
short one."""
import base64
import http.server
import json
import os
import ssl
import subprocess
import threading
import time
from pathlib import Path

import pytest

from murra_exe import PROGRAM, TESTS, WINE, Page, wait_for
from test_update_flow import INSTALLER, KEYS, own_network
from wine_session import end_and_report

FEED = "/update/windows.json"
PACKAGE = "/packages/Murra-0.1.8-setup.exe"

pytestmark = pytest.mark.skipif(os.environ.get("MURRA_UPDATE_HOST") != "localhost:8443",
                                reason="the test build was configured without the local update "
                                       "host")


class Host:
    """The update host on loopback: answers from `answers` first (status, headers, body), then
    the document with its ETag, a 304 when If-None-Match names it, as a static host does."""

    def __init__(self):
        assert own_network(), "run the Windows tests through scripts/test-windows"
        self.document, self.etag, self.package = None, None, INSTALLER.read_bytes()
        self.answers, self.seen = [], []
        self.lock = threading.Lock()
        host = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                with host.lock:
                    host.seen.append((self.path, dict(self.headers), time.monotonic()))
                    answer = host.answer(self.path, self.headers.get("If-None-Match"))
                status, headers, body = answer
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                if status != 304:
                    self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if status != 304:
                    self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 8443), Handler)
        self.httpd.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(KEYS / "server.pem", KEYS / "server.key")
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)

    def answer(self, path, if_none_match):
        if path == PACKAGE:
            return 200, {}, self.package
        if path != FEED or self.document is None:
            return 404, {}, b"not found"
        if self.answers:
            return self.answers.pop(0)
        headers = {"ETag": self.etag} if self.etag else {}
        if self.etag and if_none_match == self.etag:
            return 304, headers, b""
        return 200, headers, json.dumps(self.document).encode()

    def publish(self, version="0.1.8", rollout=None, etag=None, bad_signature=False):
        signature = Path(f"{INSTALLER}.minisig").read_bytes()
        document = {"version": version, "pub_date": "2026-12-21T00:00:00Z",
                    "platforms": {"windows-x86_64-nsis": {
                        "url": "https://localhost:8443" + PACKAGE,
                        "signature": base64.b64encode(signature).decode()}}}
        if rollout is not None:
            document["rollout"] = rollout
        with self.lock:
            self.document, self.etag = document, etag
            self.package = INSTALLER.read_bytes() + (b"\0changed" if bad_signature else b"")

    def checks(self):
        with self.lock:
            return [(headers, at) for path, headers, at in self.seen if path == FEED]

    def count(self, path):
        with self.lock:
            return sum(1 for p, _, _ in self.seen if p == path)

    def __enter__(self):
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()


@pytest.fixture
def murra(app_data, tmp_path):
    """Murra.exe started hidden on a one-second schedule; gives (host, page, bridge folder)."""
    env = dict(os.environ, MURRA_TEST_BRIDGE=str(tmp_path), MURRA_TEST_UPDATE_SECONDS="1,1")
    env.pop("MURRA_TEST_WEB_VIEW", None)
    with Host() as host, (tmp_path / "stderr").open("w+") as stderr:
        program = None

        def start():
            nonlocal program
            program = subprocess.Popen([WINE, PROGRAM, "--hidden"], env=env, stderr=stderr)
            return Page(tmp_path, program)

        try:
            yield host, start, tmp_path
        finally:
            if program is not None:
                end_and_report(program, stderr)


def ready_events(folder):
    scripts = folder / "scripts"
    return scripts.read_text().count("murra:update-ready") if scripts.exists() else 0


def test_a_rollout_of_0_is_not_taken_and_of_100_is(murra):
    host, start, folder = murra
    host.publish(rollout=0)
    page = start()
    wait_for("two checks", lambda: host.count(FEED) >= 2)
    assert host.count(PACKAGE) == 0 and page.invoke("update_status")[1]["ready"] is None
    host.publish(rollout=100)
    wait_for("the update to be held", lambda: page.invoke("update_status")[1]["ready"] == "0.1.8")
    assert host.count(PACKAGE) == 1
    # The page heard of it once, and not again at the checks that find the same release.
    asked = host.count(FEED)
    wait_for("two more checks", lambda: host.count(FEED) >= asked + 2)
    assert ready_events(folder) == 1


def test_checks_are_conditional_until_a_package_fails_its_signature(murra):
    host, start, _ = murra
    host.publish(version="0.1.7", etag='"same"')  # what runs: nothing newer
    page = start()
    wait_for("three checks", lambda: host.count(FEED) >= 3)
    first, second, third = [headers for headers, _ in host.checks()[:3]]
    assert "If-None-Match" not in first
    assert second.get("If-None-Match") == '"same"' and third.get("If-None-Match") == '"same"'
    assert page.invoke("update_status")[1]["ready"] is None

    host.publish(etag='"newer"', bad_signature=True)
    wait_for("the package", lambda: host.count(PACKAGE) >= 1)
    asked = host.count(FEED)
    wait_for("the next check", lambda: host.count(FEED) >= asked + 1)
    after = host.checks()[asked][0]
    assert "If-None-Match" not in after, after
    assert page.invoke("update_status")[1]["ready"] is None


# A busy host's answer may be longer than the feed's limit: its Retry-After still counts.
@pytest.mark.parametrize("body", [b"busy", b"busy " * (1 << 18)], ids=["short", "over-the-limit"])
def test_a_retry_after_moves_the_next_check(murra, body):
    host, start, _ = murra
    host.publish(version="0.1.7")
    host.answers = [(503, {"Retry-After": "6"}, body),
                    (429, {"Retry-After": "0"}, b"slow down"),
                    (503, {"Retry-After": "Sat, 01 Jan 2000 00:00:00 GMT"}, b"busy"),
                    (429, {"Retry-After": "soon"}, b"slow down")]
    start()
    # After the 6 s one, and then after each that keeps the schedule, the next check comes.
    wait_for("six checks", lambda: host.count(FEED) >= 6, timeout=120)
    times = [at for _, at in host.checks()]
    assert times[1] - times[0] >= 6, times
