"""What the update host sees of the program, and what the program does with the host's answers:
the staged rollout's share against this install's bucket, conditional checks (If-None-Match, 304),
a Retry-After on 503 or 429, and murra:update-ready for the page. The program runs as an AppImage
on the test build's short schedule (MURRA_TEST_UPDATE_SECONDS) against a local HTTPS feed."""

import hashlib
import json
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from session import BUILD_DIR, PROGRAM, Session, wait_until
from test_update_flow import KEYS, signed, start_appimage
from webserver import DRIVER_PAGE, WebServer

DRIVER = BUILD_DIR / "drivers" / "feed_driver"
FEED = "/update/linux.json"
MACHINE = "0123456789abcdef0123456789abcdef"


def bucket(machine_id, user):
    """The bucket as the rollout defines it, written here from its definition."""
    digest = hashlib.blake2b(f"{machine_id}\n{user}".encode(), key=b"com.murraworks.desktop",
                             digest_size=32).digest()
    return int.from_bytes(digest[:8], "little") % 100


class Feed(WebServer):
    """The update host: a release document, with an ETag and a rollout when asked, and its
    signed package."""

    def __init__(self, folder):
        super().__init__(8443, tls=(KEYS / "server.pem", KEYS / "server.key"))
        self.folder = folder

    def publish(self, version, rollout=None, etag=None, bad_signature=False):
        package = self.folder / f"Murra-{version}.AppImage"
        package.write_bytes(PROGRAM.read_bytes() + f"\0version {version}\0".encode())
        signature = signed(package, version)
        if bad_signature:
            package.write_bytes(package.read_bytes() + b"\0changed")
        path = f"/packages/{package.name}"
        document = {"version": version, "pub_date": "2026-12-21T00:00:00Z",
                    "platforms": {"linux-x86_64-appimage": {
                        "url": "https://localhost:8443" + path, "signature": signature}}}
        if rollout is not None:
            document["rollout"] = rollout
        self.routes[path] = (200, "application/octet-stream", package.read_bytes())
        self.routes[FEED] = (200, "application/json", json.dumps(document),
                             {"ETag": etag} if etag else {})
        return path

    def checks(self):
        with self.lock:
            return [(headers, at) for path, headers, at in self.seen if path == FEED]


@pytest.fixture
def feed(tmp_path):
    if not (KEYS / "minisign.key").exists():
        pytest.skip("the test build was configured without test keys")
    with Feed(tmp_path) as server:
        yield server


def machine_file(session, machine_id):
    path = session.root / "machine-id"
    path.write_text(machine_id + "\n")
    return str(path)


def ready(web):
    return web.invoke("update_status")[1]["ready"]


def test_a_staged_release_reaches_the_buckets_below_its_share(feed):
    own = bucket(MACHINE, 0)
    assert 0 < own < 99, "the test's machine id must not sit at either end"
    with WebServer() as web, Session() as session:
        web.page("/", DRIVER_PAGE)
        env = {"MURRA_TEST_UPDATE_SECONDS": "1,1",
               "MURRA_TEST_MACHINE_ID_FILE": machine_file(session, MACHINE)}
        for start in range(2):  # the same bucket at the next start
            fetched = feed.count("/packages/Murra-0.1.8.AppImage")
            # Neither 0 nor a share that ends at this bucket reaches it.
            for share in (0, own):
                package = feed.publish("0.1.8", rollout=share)
                asked = feed.count(FEED)
                if share == 0:
                    program, _ = start_appimage(session, "--hidden", env=env)
                    web.wait_for("/report/loaded", start + 1)
                feed.wait_for(FEED, asked + 2)
                assert feed.count(package) == fetched and ready(web) is None, (start, share)
            # One more takes it, as 100 does everyone.
            package = feed.publish("0.1.8", rollout=own + 1)
            wait_until(lambda: ready(web) == "0.1.8", interval=0.5, what="the update to be held")
            assert feed.count(package) == fetched + 1
            program.stop()
        assert "rollout" not in program.stderr()


def test_the_bucket_differs_between_users_and_is_last_without_a_machine_id():
    # Where the other user can read it, as /etc/machine-id is.
    folder = Path(tempfile.mkdtemp())
    folder.chmod(0o755)
    machine = folder / "machine-id"
    machine.write_text(MACHINE + "\n")

    def driver(uid, file):
        command = [str(DRIVER), "bucket"]
        if uid:
            command = ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", *command]
        out = subprocess.run(command, env={"MURRA_TEST_MACHINE_ID_FILE": str(file)},
                             check=True, capture_output=True, text=True).stdout
        return json.loads(out)

    root, other = driver(0, machine), driver(1000, machine)
    assert (root["user"], other["user"]) == ("0", "1000")
    assert root["bucket"] == bucket(MACHINE, 0) and other["bucket"] == bucket(MACHINE, 1000)
    assert root["bucket"] != other["bucket"]
    assert driver(0, folder / "missing")["bucket"] == 99
    shutil.rmtree(folder)


def test_checks_are_conditional_until_a_cycle_fails(feed):
    feed.publish("0.1.7", etag='"same"')  # what runs: nothing newer
    with WebServer() as web, Session() as session:
        web.page("/", DRIVER_PAGE)
        start_appimage(session, "--hidden", env={"MURRA_TEST_UPDATE_SECONDS": "1,1"})
        web.wait_for("/report/loaded")
        feed.wait_for(FEED, 3)
        first, second, third = [headers for headers, _ in feed.checks()[:3]]
        assert "If-None-Match" not in first
        assert second.get("If-None-Match") == '"same"' and third.get("If-None-Match") == '"same"'
        assert ready(web) is None

        # A newer release whose package fails its signature: the check after it asks afresh.
        package = feed.publish("0.1.8", etag='"newer"', bad_signature=True)
        feed.wait_for(package)
        asked = feed.count(FEED)
        feed.wait_for(FEED, asked + 1)
        after = feed.checks()[asked][0]
        assert "If-None-Match" not in after, after
        assert ready(web) is None


def test_a_later_check_resumes_the_tls_session_of_the_same_host_only(feed):
    feed.publish("0.1.7")  # what runs: nothing newer
    hosts = ["localhost", "localhost", "127.0.0.1", "127.0.0.1", "localhost"]
    out = subprocess.run([str(DRIVER), "checks", "--ca", str(KEYS / "ca.pem"),
                          *[arg for host in hosts
                            for arg in ("--endpoint", f"https://{host}:8443{FEED}")]],
                         check=True, capture_output=True, text=True).stdout
    assert json.loads(out) == {"checks": [{"ok": True}] * len(hosts)}, out
    # The certificate names both; a session made with one host name is not offered to the other.
    assert [(host, reused) for path, host, reused in feed.sessions if path == FEED] == [
        ("localhost:8443", False), ("localhost:8443", True), ("127.0.0.1:8443", False),
        ("127.0.0.1:8443", True), ("localhost:8443", True)]


# A busy host's answer may be long, and its length may come before its Retry-After: the header
# still counts though the body is over the feed's limit.
LONG = "busy " * (1 << 18)
BUSY = [(503, "text/plain", "busy", {"Retry-After": "6"}),
        (503, "text/plain", LONG, {"Content-Length": str(len(LONG)), "Retry-After": "6"})]


@pytest.mark.parametrize("first", BUSY, ids=["short", "over-the-limit"])
def test_a_retry_after_moves_the_next_check(feed, first):
    answers = []

    def busy():
        return answers.pop(0) if answers else (204, "application/json", "")

    with WebServer() as web, Session() as session:
        web.page("/", DRIVER_PAGE)
        feed.routes[FEED] = busy
        answers[:] = [first,
                      (429, "text/plain", "slow down", {"Retry-After": "0"}),
                      (503, "text/plain", "busy", {"Retry-After": "Sat, 01 Jan 2000 00:00:00 GMT"}),
                      (429, "text/plain", "slow down", {"Retry-After": "soon"})]
        start_appimage(session, "--hidden", env={"MURRA_TEST_UPDATE_SECONDS": "1,1"})
        # After the 6 s one, and then after each that keeps the schedule, the next check comes.
        feed.wait_for(FEED, 6, timeout=120)
        times = [at for _, at in feed.checks()]
        assert times[1] - times[0] >= 6, times


def test_the_page_hears_once_per_version_that_an_update_is_ready(feed):
    feed.publish("0.1.8")
    with WebServer() as web, Session() as session:
        web.page("/", DRIVER_PAGE)
        start_appimage(session, "--hidden", env={"MURRA_TEST_UPDATE_SECONDS": "1,1"})
        web.wait_for("/report/loaded")
        web.wait_for("/report/event", 1)
        assert ready(web) == "0.1.8"
        asked = feed.count(FEED)
        feed.wait_for(FEED, asked + 2)  # the same release again: no second event
        feed.publish("0.1.9")
        wait_until(lambda: ready(web) == "0.1.9", interval=0.5, what="0.1.9 to replace it")
        web.wait_for("/report/event", 2)
        asked = feed.count(FEED)
        feed.wait_for(FEED, asked + 2)
        assert [e["name"] for e in web.reports("event")] == [["update-ready"], ["update-ready"]]
        # The window stayed in the tray.
        assert web.reports("loaded")[0]["visibility"] == ["hidden"]
        assert web.reports("visibility") == []
