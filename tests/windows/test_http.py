"""The Windows HTTPS client (WinHTTP) under Wine against a local HTTPS server with test CAs."""
import http.server
import os
import ssl
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
from test_update_feed import make_authority, make_server_cert  # noqa: E402

WINE = os.environ["MURRA_WINE"]
DRIVER = Path(os.environ["MURRA_WINDOWS_TESTS"]) / "http_driver.exe"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path == "/ok":
            self.reply(200, b"x" * 100_000)
        elif self.path == "/endless":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"x" * 65536)
            except OSError:
                pass
            self.close_connection = True
        elif self.path == "/to-plain":
            self.send_response(302)
            self.send_header("Location", f"http://127.0.0.1:{self.server.server_address[1]}/ok")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path == "/empty":
            self.send_response(204)
            self.end_headers()
        elif self.path == "/not-modified":
            # A 304 may name the length of the body it stands for; none follows, and the
            # connection stays open for the next request.
            self.send_response(304)
            self.send_header("ETag", '"v1"')
            self.send_header("Content-Length", "2174")
            self.end_headers()
        elif self.path == "/slow":
            # Headers at once, then a body that trickles in for longer than the time limit.
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            for _ in range(100):
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(0.1)
        else:
            self.reply(404, b"not here")

    def reply(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def serve(key, cert):
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    httpd.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd


@pytest.fixture(scope="module")
def servers(tmp_path_factory):
    folder = tmp_path_factory.mktemp("tls")
    trusted_key, trusted_ca = make_authority(folder, "trusted")
    other_key, other_ca = make_authority(folder, "other")
    trusted = serve(*make_server_cert(folder, "good", trusted_key, trusted_ca))
    untrusted = serve(*make_server_cert(folder, "bad", other_key, other_ca))
    yield trusted, untrusted, trusted_ca
    for httpd in (trusted, untrusted):
        httpd.shutdown()
        httpd.server_close()


def get(url, ca, limit_ms=10_000, body_limit=None):
    extra = [] if body_limit is None else [str(body_limit)]
    out = subprocess.run([WINE, str(DRIVER), url, str(ca), str(limit_ms), *extra],
                         capture_output=True, text=True, timeout=60).stdout
    return [line.rstrip("\r") for line in out.splitlines()]


@pytest.mark.parametrize("path, status, reason, size", [
    ("/ok", 200, "OK", 100_000),
    ("/missing", 404, "Not Found", 8),
    ("/empty", 204, "No Content", 0),
    ("/not-modified", 304, "Not Modified", 0),
])
def test_answers_of_a_trusted_server(servers, path, status, reason, size):
    trusted, _, ca = servers
    assert get(f"https://localhost:{trusted.server_address[1]}{path}", ca) == [
        f"status {status}", f"reason {reason}", f"bytes {size}"]


def test_plain_http_is_neither_fetched_nor_followed(servers):
    trusted, _, ca = servers
    port = trusted.server_address[1]
    refused = "only https addresses are fetched or followed"
    url = f"http://127.0.0.1:{port}/ok"
    assert get(url, ca) == [f"error 0 error sending request for url ({url}): {refused}"]
    # A stack that keeps to the redirect policy hands back the 3xx, which is refused; Wine fails
    # the step instead.
    url = f"https://localhost:{port}/to-plain"
    assert get(url, ca)[0] in [
        f"error 0 error sending request for url ({url}): {refused}",
        f"error 0 error sending request for url ({url}): the redirect was refused (only https "
        "addresses are followed, at most 10 times) (WinHTTP error 12156)"]


def test_a_body_past_the_limit_ends_the_transfer(servers):
    trusted, _, ca = servers
    port = trusted.server_address[1]
    assert get(f"https://localhost:{port}/ok", ca, body_limit=100_000) == [
        "status 200", "reason OK", "bytes 100000"]
    for path, limit in [("/ok", 99_999), ("/endless", 1 << 20)]:
        url = f"https://localhost:{port}{path}"
        assert get(url, ca, limit_ms=30_000, body_limit=limit) == [
            f"error 200 error sending request for url ({url}): "
            f"the answer is longer than the {limit} bytes allowed for it"]


def test_a_server_signed_by_another_authority_is_refused(servers):
    _, untrusted, ca = servers
    lines = get(f"https://localhost:{untrusted.server_address[1]}/ok", ca)
    assert len(lines) == 1 and lines[0].startswith("error 0 error sending request for url (")
    assert "WinHTTP error 121" in lines[0]


def test_the_time_limit_covers_the_whole_exchange_body_included(servers):
    trusted, _, ca = servers
    started = time.monotonic()
    lines = get(f"https://localhost:{trusted.server_address[1]}/slow", ca, limit_ms=1500)
    took = time.monotonic() - started
    assert len(lines) == 1 and lines[0].startswith("error 200 ")
    assert "(WinHTTP error 12002)" in lines[0]
    assert took < 8, took
