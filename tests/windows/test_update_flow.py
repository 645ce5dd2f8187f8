"""Murra.exe as a whole under Wine, updated: a local HTTPS feed offers a signed installer, the page
(played through the test build's stand-in web view) sees it held, is refused the restart while a
call rings, then restarts, and the program exits into the installer with the planned arguments."""
import base64
import http.server
import json
import os
import shutil
import ssl
import subprocess
import threading
from pathlib import Path

import pytest

from murra_exe import PROGRAM, TESTS, WINE, Page, user_folders, wait_for
from wine_session import end_and_report

KEYS = Path(os.environ["MURRA_BUILD_DIR"]) / "test-keys"
INSTALLER = TESTS / "record_command_line.exe"
CALL = {"id": "call-1", "caller": "Ann Lee", "line": "Support"}


def own_network():
    """Whether this runs in a network namespace of its own, where a fixed port cannot collide with
    another checkout's run: one that a process it was started from does not share."""
    mine = os.readlink("/proc/self/ns/net")
    pid = os.getppid()
    while pid > 1:
        try:
            if os.readlink(f"/proc/{pid}/ns/net") != mine:
                return True
            pid = int(Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[1])
        except OSError:
            break
    return False


class Feed:
    """The update host on loopback: the release document and the signed installer."""

    def __init__(self):
        assert own_network(), ("the update host's fixed port is bound outside the run's own "
                               "isolation: run the Windows tests through scripts/test-windows")
        package = INSTALLER.read_bytes()
        document = {
            "version": "v0.1.8", "notes": "Better ringing", "pub_date": "2026-12-21T00:00:00Z",
            "platforms": {"windows-x86_64-nsis": {
                "url": "https://localhost:8443/packages/Murra-0.1.8-setup.exe",
                "signature": base64.b64encode(
                    Path(f"{INSTALLER}.minisig").read_bytes()).decode()}}}
        routes = {"/update/windows.json": json.dumps(document).encode(),
                  "/packages/Murra-0.1.8-setup.exe": package}
        self.asked = []
        feed = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                feed.asked.append(self.path)
                body = routes.get(self.path)
                self.send_response(200 if body is not None else 404)
                body = body if body is not None else b"not found"
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 8443), Handler)
        self.httpd.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(KEYS / "server.pem", KEYS / "server.key")
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)

    def __enter__(self):
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()


def updater_folders():
    found = set()
    for temp in user_folders("AppData", "Local", "Temp") + user_folders("Temp"):
        found.update(p.resolve() for p in temp.glob("Murra-0.1.8-updater-*"))
    return found


@pytest.mark.skipif(os.environ.get("MURRA_UPDATE_HOST") != "localhost:8443",
                    reason="the test build was configured without the local update host")
def test_a_held_update_is_installed_by_the_pages_restart(app_data, tmp_path):
    before = updater_folders()
    env = dict(os.environ, MURRA_TEST_BRIDGE=str(tmp_path), MURRA_TEST_UPDATE_SECONDS="1,3600")
    env.pop("MURRA_TEST_WEB_VIEW", None)
    with Feed() as feed, (tmp_path / "stderr").open("w+") as stderr:
        program = subprocess.Popen([WINE, PROGRAM, "--hidden"], env=env, stderr=stderr)
        try:
            page = Page(tmp_path, program)
            wait_for("the update to be held",
                     lambda: page.invoke("update_status")[1]["ready"] == "0.1.8")
            assert feed.asked == ["/update/windows.json", "/packages/Murra-0.1.8-setup.exe"]

            assert page.invoke("incoming_call", {"call": CALL}) == (True, None)
            assert page.invoke("update_restart") == (False, "ringing")
            assert page.invoke("stop_ringing", {"id": "call-1"}) == (True, None)
            assert page.invoke("update_restart") == (True, None)
            assert program.wait(60) == 0
        finally:
            end_and_report(program, stderr)

    # The new start finds this and shows its window although it is started hidden.
    assert user_folders("AppData", "Roaming", "com.murraworks.desktop", "show-after-update")
    fresh = wait_for("the installer's folder", lambda: updater_folders() - before)
    assert len(fresh) == 1
    folder = fresh.pop()
    record = folder / "command-line.txt"
    wait_for("the installer to run", record.exists)
    recorded = record.read_bytes().decode("utf-16-le")
    assert recorded.startswith('"') and recorded.endswith('" /P /UPDATE /R /ARGS --hidden'), recorded
    assert (folder / "Murra-0.1.8-installer.exe").read_bytes() == INSTALLER.read_bytes()
    shutil.rmtree(folder)
