"""The update feed client against a real local HTTPS server with a test certificate authority,
packages signed by the real minisign tool, and the AppImage self-replacement."""

import base64
import hashlib
import http.server
import json
import os
import shutil
import ssl
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import pytest

BUILD = Path(os.environ.get("MURRA_BUILD_DIR", "build"))
DRIVER = BUILD / "drivers" / "feed_driver"
RUNNING = "0.1.7"


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, **kwargs)


def make_authority(dir: Path, name: str) -> tuple[Path, Path]:
    key, cert = dir / f"{name}-ca.key", dir / f"{name}-ca.pem"
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
        "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", f"/CN={name} test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    return key, cert


def make_server_cert(dir: Path, name: str, ca_key: Path, ca_cert: Path) -> tuple[Path, Path]:
    key, csr, cert, ext = (dir / f"{name}.key", dir / f"{name}.csr", dir / f"{name}.pem",
                           dir / f"{name}.ext")
    ext.write_text("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                   "extendedKeyUsage=serverAuth\n")
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key,
        "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext)
    return key, cert


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.server.requests.append((self.path, dict(self.headers)))
        route = self.server.routes.get(self.path.split("?")[0])
        if route is None:
            self.reply(404, b"not here")
        else:
            route(self)

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if status != 204:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status != 204:
            self.wfile.write(body)

    def log_message(self, *args):
        pass


class Server:
    def __init__(self, key: Path, cert: Path):
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.httpd.routes = {}
        self.httpd.requests = []
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path: str) -> str:
        return f"https://localhost:{self.port}{path}"

    @property
    def routes(self):
        return self.httpd.routes

    @property
    def requests(self):
        return self.httpd.requests

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class HTTPServer(Server):
    """The same server without TLS."""

    def __init__(self):
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.httpd.routes = {}
        self.httpd.requests = []
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path: str) -> str:
        return f"http://127.0.0.1:{self.port}{path}"


class World:
    """The certificates, keys, packages and servers that every test shares."""

    def __init__(self, dir: Path):
        self.dir = dir
        ca_key, self.ca = make_authority(dir, "trusted")
        rogue_key, rogue_ca = make_authority(dir, "rogue")
        self.server = Server(*make_server_cert(dir, "server", ca_key, self.ca))
        self.rogue = Server(*make_server_cert(dir, "rogue-server", rogue_key, rogue_ca))
        run("minisign", "-G", "-W", "-f", "-p", dir / "release.pub", "-s", dir / "release.key")
        self.pubkey = base64.b64encode((dir / "release.pub").read_bytes()).decode()

    def sign(self, data: bytes, name: str, comment: str) -> str:
        path = self.dir / name
        path.write_bytes(data)
        run("minisign", "-S", "-s", self.dir / "release.key", "-m", path,
            "-x", f"{path}.minisig", "-t", comment)
        return base64.b64encode(Path(f"{path}.minisig").read_bytes()).decode()


@pytest.fixture(scope="module")
def world():
    if not DRIVER.exists():
        pytest.fail(f"{DRIVER} is missing: build the drivers first")
    subprocess.run(["ip", "link", "set", "lo", "up"], capture_output=True)
    dir = Path(tempfile.mkdtemp(prefix="murra-update-feed-"))
    w = World(dir)
    yield w
    w.server.stop()
    w.rogue.stop()
    shutil.rmtree(dir, ignore_errors=True)


@pytest.fixture
def server(world):
    world.server.routes.clear()
    world.server.requests.clear()
    return world.server


def drive(world, mode, *endpoints, time_limit=10, extra=(), env=None, program_args=None,
          driver=DRIVER):
    args = [str(driver), mode, "--ca", str(world.ca), "--pubkey", world.pubkey,
            "--version", RUNNING, "--time-limit", str(time_limit), *extra]
    for e in endpoints:
        args += ["--endpoint", e]
    if program_args is not None:
        args += ["--", *program_args]
    done = subprocess.run(args, capture_output=True, text=True, timeout=120,
                          env={**os.environ, **(env or {})})
    if done.returncode == 77:
        pytest.skip(done.stdout.strip())
    lines = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
    assert lines, f"no outcome: rc={done.returncode} stdout={done.stdout!r} stderr={done.stderr!r}"
    return lines


def outcome(*args, **kwargs):
    return drive(*args, **kwargs)[-1]


def static(status, body=b"", headers=()):
    return lambda h: h.reply(status, body, headers)


def document(world, server, version="v0.1.8", package=b"MZ package bytes", **fields):
    signature = world.sign(package, "package.exe", f"timestamp:1\tfile:package.exe\tversion:{version}")
    doc = {"version": version, "notes": "Better ringing", "pub_date": "2024-05-01t12:30:00.25z",
           "platforms": {"linux-x86_64-appimage": {"url": server.url("/package.exe"),
                                                    "signature": signature}}}
    doc.update(fields)
    return doc, signature


def test_a_valid_document_gives_the_update(world, server):
    doc, signature = document(world, server)
    server.routes["/update/linux.json"] = static(200, json.dumps(doc).encode())
    result = outcome(world, "check", server.url("/update/{{target}}.json"))
    assert result["ok"], result
    update = result["update"]
    assert update["current_version"] == RUNNING
    assert update["version"] == "0.1.8"
    assert update["date"] == "2024-05-01T12:30:00.25Z"
    assert update["notes"] == "Better ringing"
    assert update["url"] == server.url("/package.exe")
    assert update["signature"] == signature
    assert update["document"] == doc
    path, headers = server.requests[0]
    assert path == "/update/linux.json"
    assert headers["Accept"] == "application/json"
    assert headers["User-Agent"] == "murra-desktop-updater/0.1.7"


def test_placeholders_and_the_environment_proxy(world, server):
    doc, _ = document(world, server)
    server.routes["/linux/x86_64/appimage/0.1.7"] = static(200, json.dumps(doc).encode())
    # A proxy in the environment is not used: the program configures none.
    result = outcome(world, "check",
                     server.url("/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}?q={{target}}"),
                     env={"https_proxy": "http://127.0.0.1:9", "HTTPS_PROXY": "http://127.0.0.1:9",
                          "ALL_PROXY": "http://127.0.0.1:9"})
    assert result["ok"], result
    assert server.requests[0][0] == "/linux/x86_64/appimage/0.1.7?q=linux"


def test_204_on_the_first_endpoint_stops(world, server):
    doc, _ = document(world, server)
    server.routes["/a"] = static(204)
    server.routes["/b"] = static(200, json.dumps(doc).encode())
    result = outcome(world, "check", server.url("/a"), server.url("/b"))
    assert result == {"ok": True, "update": None}
    assert [p for p, _ in server.requests] == ["/a"]


def test_404_on_every_endpoint(world, server):
    result = outcome(world, "check", server.url("/a"), server.url("/b"))
    assert result["error"] == "Could not fetch a valid release JSON from the remote"
    assert [p for p, _ in server.requests] == ["/a", "/b"]


def test_a_time_out_then_a_404_reports_the_time_out(world, server):
    def slow(h):
        time.sleep(3)
        h.reply(204)

    server.routes["/slow"] = slow
    result = outcome(world, "check", server.url("/slow"), server.url("/missing"), time_limit=1)
    assert result["stage"] == "check"
    assert result["error"].startswith(f"error sending request for url ({server.url('/slow')}): ")
    assert "timed out" in result["error"]
    assert [p for p, _ in server.requests] == ["/slow", "/missing"]


def test_a_redirect_is_followed(world, server):
    doc, _ = document(world, server)
    server.routes["/old"] = static(302, b"", [("Location", server.url("/new"))])
    server.routes["/new"] = static(200, json.dumps(doc).encode())
    result = outcome(world, "check", server.url("/old"))
    assert result["ok"] and result["update"]["version"] == "0.1.8", result


def test_plain_http_is_neither_followed_nor_fetched(world, server):
    plain = HTTPServer()
    try:
        server.routes["/old"] = static(302, b"", [("Location", plain.url("/u.json"))])
        result = outcome(world, "check", server.url("/old"))
        assert result == {"ok": False, "stage": "check", "error":
                          f"error sending request for url ({server.url('/old')}): "
                          "only https addresses are fetched or followed"}

        doc, _ = document(world, server)
        doc["platforms"]["linux-x86_64-appimage"]["url"] = plain.url("/package.exe")
        server.routes["/u.json"] = static(200, json.dumps(doc).encode())
        result = outcome(world, "download", server.url("/u.json"))
        assert result == {"ok": False, "stage": "download", "error":
                          "The update's package address must use https: "
                          + plain.url("/package.exe")}
        assert plain.requests == []
    finally:
        plain.stop()


def test_an_untrusted_certificate_is_refused(world):
    world.rogue.routes["/u.json"] = static(204)
    result = outcome(world, "check", world.rogue.url("/u.json"))
    assert result["stage"] == "check"
    assert "certificate" in result["error"], result
    assert world.rogue.requests == []


def test_the_map_wins_over_the_top_level_url(world, server):
    doc, _ = document(world, server, url=server.url("/top.exe"), signature="c2ln")
    server.routes["/u.json"] = static(200, json.dumps(doc).encode())
    result = outcome(world, "check", server.url("/u.json"))
    assert result["update"]["url"] == server.url("/package.exe")


def test_a_map_with_only_the_plain_windows_key(world, server):
    doc, signature = document(world, server)
    doc["platforms"] = {"windows-x86_64": doc["platforms"].pop("linux-x86_64-appimage")}
    server.routes["/windows.json"] = static(200, json.dumps(doc).encode())
    windows = ["--target", "windows", "--bundle", "nsis"]
    result = outcome(world, "check", server.url("/{{target}}.json"), extra=windows)
    assert result["ok"] and result["update"]["url"] == server.url("/package.exe"), result
    linux = outcome(world, "check", server.url("/windows.json"))
    assert linux["error"] == ("None of the fallback platforms `linux-x86_64-appimage, linux-x86_64` "
                              "were found in the response `platforms` object")


def test_download_verifies_the_package(world, server):
    package = b"MZ" + os.urandom(300000)
    doc, _ = document(world, server, package=package)
    server.routes["/u.json"] = static(200, json.dumps(doc).encode())
    server.routes["/package.exe"] = static(200, package)
    result = outcome(world, "download", server.url("/u.json"))
    assert result["ok"] and result["update"]["size"] == len(package), result
    assert server.requests[1][1]["Accept"] == "application/octet-stream"

    # The last byte flipped: a random package may already end in any given byte.
    server.routes["/package.exe"] = static(200, package[:-1] + bytes([package[-1] ^ 0xFF]))
    result = outcome(world, "download", server.url("/u.json"))
    assert result == {"ok": False, "stage": "download", "error": "The signature verification failed"}

    signed_older, _ = document(world, server, package=package, version="0.1.7")
    signed_older["version"] = "0.1.9"
    server.routes["/u.json"] = static(200, json.dumps(signed_older).encode())
    server.routes["/package.exe"] = static(200, package)
    result = outcome(world, "download", server.url("/u.json"))
    assert result["error"].startswith("The update was signed for version 0.1.7 but the update "
                                      "endpoint announced version 0.1.9.")


def test_download_failures(world, server):
    doc, _ = document(world, server)
    server.routes["/u.json"] = static(200, json.dumps(doc).encode())
    result = outcome(world, "download", server.url("/u.json"))
    assert result["error"] == "Download request failed with status: 404 Not Found"

    def cut_short(h):
        h.send_response(200)
        h.send_header("Content-Length", "100000")
        h.end_headers()
        h.wfile.write(b"MZ" + b"x" * 1000)
        h.wfile.flush()
        h.close_connection = True

    server.routes["/package.exe"] = cut_short
    result = outcome(world, "download", server.url("/u.json"))
    assert result["stage"] == "download"
    assert result["error"].startswith(f"error sending request for url ({server.url('/package.exe')})")

    # A feed document cut short ends the check, even with another endpoint left.
    server.routes["/short.json"] = cut_short
    result = outcome(world, "check", server.url("/short.json"), server.url("/u.json"))
    assert result["stage"] == "check" and "error sending request" in result["error"]
    assert [p for p, _ in server.requests][-1] == "/short.json"


def mounted(tmp_path):
    """The driver as an AppImage's runtime would start it: from inside the mount named by APPDIR.
    Gives the driver's path there and that environment for the AppImage file `Murra.AppImage`."""
    mount = tmp_path / "mount"
    (mount / "usr" / "bin").mkdir(parents=True)
    driver = mount / "usr" / "bin" / "feed_driver"
    shutil.copy(DRIVER, driver)
    return driver, {"APPIMAGE": str(tmp_path / "Murra.AppImage"), "APPDIR": str(mount)}


def endless(start=b"", length=None):
    """A body that never ends (or that claims `length` and then does not stop), sent until the
    client hangs up."""
    def route(h):
        h.send_response(200)
        if length is not None:
            h.send_header("Content-Length", str(length))
        h.send_header("Connection", "close")
        h.end_headers()
        chunk = start + b"x" * (1 << 16)
        try:
            while True:
                h.wfile.write(chunk)
                chunk = chunk[len(start):] if start else chunk
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass
        h.close_connection = True
    return route


MIB = 1 << 20


def test_an_endless_answer_is_cut_off_at_its_limit(world, server):
    too_long = f"the answer is longer than the {MIB} bytes allowed for it"
    for route in [endless(b"{\"version\":\"0.1.8\",\"notes\":\""), endless(length=1 << 40)]:
        server.routes["/u.json"] = route
        result = outcome(world, "check", server.url("/u.json"), server.url("/other.json"))
        assert result == {"ok": False, "stage": "check", "error":
                          f"error sending request for url ({server.url('/u.json')}): {too_long}"}
        assert [p for p, _ in server.requests][-1] == "/u.json"

    doc, _ = document(world, server)
    server.routes["/u.json"] = static(200, json.dumps(doc).encode())
    server.routes["/package.exe"] = endless(b"MZ")
    result = outcome(world, "download", server.url("/u.json"), time_limit=120)
    assert result == {"ok": False, "stage": "download", "error":
                      f"error sending request for url ({server.url('/package.exe')}): "
                      f"the answer is longer than the {512 * MIB} bytes allowed for it"}


@pytest.mark.parametrize("linked", [False, True], ids=["file", "link"])
def test_an_appimage_replaces_itself_and_starts_again(world, server, tmp_path, linked):
    driver, env = mounted(tmp_path)
    named = tmp_path / "Murra.AppImage"
    # Named by a link, the file it leads to is replaced and the link stays.
    appimage = tmp_path / "apps" / "Murra-0.1.7.AppImage" if linked else named
    appimage.parent.mkdir(exist_ok=True)
    shutil.copy(DRIVER, appimage)
    os.chmod(appimage, 0o755)
    if linked:
        named.symlink_to(os.path.relpath(appimage, tmp_path))
    # What an install killed half-way leaves behind, and what only looks like it.
    (appimage.parent / f".{appimage.name}.update-x1Y2z3").write_bytes(b"\0" * 100000)
    (appimage.parent / f".{appimage.name}.update-keep").write_bytes(b"mine")
    package = Path("/usr/bin/touch").read_bytes()
    doc, _ = document(world, server, package=package)
    server.routes["/u.json"] = static(200, json.dumps(doc).encode())
    server.routes["/package.exe"] = static(200, package)
    marker = tmp_path / "started again"
    lines = drive(world, "install", server.url("/u.json"), extra=["--relaunch"], env=env,
                  program_args=[str(marker)], driver=driver)
    assert lines == [{"before_exit": True}, {"ok": True, "installed": True}]
    assert hashlib.sha256(appimage.read_bytes()).digest() == hashlib.sha256(package).digest()
    assert os.stat(appimage).st_mode & 0o777 == 0o755
    assert named.is_symlink() == linked and named.resolve() == appimage
    assert [p.name for p in appimage.parent.iterdir() if p.name.startswith(".")] == [
        f".{appimage.name}.update-keep"]
    for _ in range(100):
        if marker.exists():
            break
        time.sleep(0.05)
    assert marker.exists(), "the new file was not started with the program's arguments"


def test_an_appimage_refuses_what_is_not_an_executable(world, server, tmp_path):
    driver, env = mounted(tmp_path)
    appimage = tmp_path / "Murra.AppImage"
    shutil.copy(DRIVER, appimage)
    before = appimage.read_bytes()
    package = b"PK\x03\x04 a zip file"
    doc, _ = document(world, server, package=package)
    server.routes["/u.json"] = static(200, json.dumps(doc).encode())
    server.routes["/package.exe"] = static(200, package)
    result = outcome(world, "install", server.url("/u.json"), env=env, driver=driver)
    assert result == {"ok": False, "stage": "install", "error": "invalid updater binary format"}
    assert appimage.read_bytes() == before


def test_only_the_appimage_this_process_runs_from_is_replaced(world, server, tmp_path):
    package = Path("/usr/bin/touch").read_bytes()
    doc, _ = document(world, server, package=package)
    server.routes["/u.json"] = static(200, json.dumps(doc).encode())
    server.routes["/package.exe"] = static(200, package)
    driver, good = mounted(tmp_path)
    appimage = tmp_path / "Murra.AppImage"
    appimage.write_bytes(b"old")
    outside = tmp_path / "elsewhere"
    outside.mkdir()
    # The relative name leads to the real file from the driver's folder: it still does not count.
    cases = [(driver, {**good, "APPIMAGE": value})
             for value in ["", os.path.relpath(appimage), str(tmp_path / "missing.AppImage"),
                           str(tmp_path)]]
    cases += [(driver, {**good, "APPDIR": value})
              for value in ["", os.path.relpath(good["APPDIR"]), str(outside),
                            str(tmp_path / "missing")]]
    # Another AppImage's runtime passed its variables on to a copy installed some other way.
    cases.append((DRIVER, good))
    # A mount that merely shares the start of the name does not hold the executable.
    sibling = tmp_path / "mount2"
    shutil.copytree(tmp_path / "mount", sibling)
    cases.append((sibling / "usr" / "bin" / "feed_driver", good))
    for run_as, env in cases:
        result = outcome(world, "install", server.url("/u.json"), env=env, driver=run_as)
        assert result == {"ok": False, "stage": "install",
                          "error": "this installation is updated by the system, not by Murra"}, env
    assert appimage.read_bytes() == b"old"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["Murra.AppImage", "elsewhere", "mount",
                                                          "mount2"]
