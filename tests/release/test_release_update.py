"""The release path end to end: 0.1.7 and 0.1.8 are released as test builds by scripts/release,
once for every proof here, and 0.1.8's folder is served over HTTPS on loopback.

On Linux the 0.1.7 AppImage started from a user's folder finds 0.1.8, verifies it and on the
page's restart is replaced by it, and the new version shows its window; a tampered folder is
refused and the 0.1.7 file stays as it was; the .deb, unpacked into a scratch root, starts in the
headless session. Under Wine, in a throwaway prefix, 0.1.7 installed by its NSIS installer or its
MSI finds the package of its own kind, installs it over itself on the page's restart, and 0.1.8
starts again and answers; a tampered installer is refused and the installation stays as it was."""

import base64
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pefile
import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "e2e"))
sys.path.insert(0, str(HERE.parent / "windows"))
from releasing import KEYS, SOURCE, placeholder_loader, release  # noqa: E402
from session import Session, wait_until  # noqa: E402
from stand_in_page import StandInPage  # noqa: E402
from webserver import DRIVER_PAGE, WebServer  # noqa: E402
from wine_session import WineSession, end_and_report  # noqa: E402

APPIMAGE = "linux/Murra-{}-x86_64.AppImage"
WINDOWS_PACKAGES = {"nsis": "windows/Murra-{}-setup.exe", "msi": "windows/Murra-{}.msi"}
# The Windows test build's stand-in of the web view runtime; never packed, only put beside an
# installed Murra.exe here.
STAND_IN_RUNTIME = (Path(os.environ.get("MURRA_WINDOWS_TEST_BUILD", SOURCE / "build-windows")) /
                    "windows-tests" / "WebView2Loader.dll")


@pytest.fixture(scope="module")
def loader(tmp_path_factory):
    return placeholder_loader(tmp_path_factory.mktemp("loader"))


@pytest.fixture(scope="module")
def releases(tmp_path_factory, loader):
    folder = tmp_path_factory.mktemp("releases")
    made = []
    for version in ("0.1.7", "0.1.8"):
        # The key as its file's base64, the form the release took first (test_release gives
        # the file itself).
        result = release(version, folder / version, "--key", str(KEYS / "minisign.key"),
                         "--webview2-loader", str(loader), key_form="base64")
        assert result.returncode == 0, result.stderr[-3000:]
        made.append(folder / version)
    return tuple(made)


class Host(WebServer):
    """The update host: a static server of a release folder."""

    def __init__(self, folder):
        super().__init__(8443, tls=(KEYS / "server.pem", KEYS / "server.key"))
        for path in folder.rglob("*"):
            if path.is_file():
                kind = "application/json" if path.suffix == ".json" else "application/octet-stream"
                self.routes["/" + path.relative_to(folder).as_posix()] = (200, kind,
                                                                          path.read_bytes())


def thread_names(pid):
    return {task.joinpath("comm").read_text().strip()
            for task in Path(f"/proc/{pid}/task").iterdir()}


def start(session, releases):
    apps = session.root / "apps"
    apps.mkdir()
    appimage = apps / "Murra.AppImage"
    shutil.copy(releases[0] / APPIMAGE.format("0.1.7"), appimage)
    # The test build's schedule: the first check after 1 s, then every 2 s.
    program = session.start("--hidden", env={"MURRA_TEST_UPDATE_SECONDS": "1,2"},
                            executable=appimage)
    return program, appimage


def test_the_installed_appimage_updates_itself_to_the_next_release(releases):
    old, new = releases
    with Host(new) as host, WebServer() as web, Session() as session:
        web.page("/", DRIVER_PAGE)
        program, appimage = start(session, releases)
        web.wait_for("/report/loaded")
        wait_until(lambda: web.invoke("update_status")[1]["ready"] == "0.1.8", timeout=120,
                   interval=0.5, what="0.1.8 to be held")
        assert host.count("/" + APPIMAGE.format("0.1.8")) == 1
        restart = web.send("update_restart")
        assert program.wait(60) == 0
        assert web.answer(restart) in (None, (True, None))
        assert appimage.read_bytes() == (new / APPIMAGE.format("0.1.8")).read_bytes()

        web.wait_for("/report/loaded", 2, timeout=60)
        assert web.reports("loaded")[1]["visibility"] == ["visible"]
        windows = session.x("xdotool", "search", "--onlyvisible", "--name", "^Murra$").split()
        assert len(windows) == 1
        pid = int(session.x("xdotool", "getwindowpid", windows[0]))
        environ = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
        assert f"APPIMAGE={appimage}".encode() in environ
        version = subprocess.run([os.path.realpath(f"/proc/{pid}/exe"), "--version"],
                                 capture_output=True, text=True, timeout=30).stdout
        assert version == "Murra 0.1.8\n"
        wait_until(lambda: {"murra-ringer", "murra-updates"} <= thread_names(pid), timeout=30,
                   interval=0.2, what="the new version's ringer and update loop")
        os.kill(pid, 15)


def other_signature(package, version, folder):
    subprocess.run(["minisign", "-G", "-W", "-p", str(folder / "o.pub"), "-s",
                    str(folder / "o.key")], check=True, capture_output=True)
    comment = f"timestamp:1\tfile:{package.name}\tversion:{version}"
    subprocess.run(["minisign", "-S", "-s", str(folder / "o.key"), "-m", str(package),
                    "-x", str(folder / "o.sig"), "-t", comment], check=True, capture_output=True)
    return base64.b64encode((folder / "o.sig").read_bytes()).decode()


def signed_for(package, version, folder):
    comment = f"timestamp:1\tfile:{package.name}\tversion:{version}"
    subprocess.run(["minisign", "-S", "-s", str(KEYS / "minisign.key"), "-m", str(package),
                    "-x", str(folder / "v.sig"), "-t", comment], check=True, capture_output=True)
    return base64.b64encode((folder / "v.sig").read_bytes()).decode()


@pytest.mark.parametrize("tamper", ["one byte changed", "another key", "signed for 0.1.9"])
def test_a_tampered_release_is_refused_and_the_appimage_is_left_as_it_was(releases, tmp_path,
                                                                        tamper):
    old, new = releases
    folder = tmp_path / "dir"
    shutil.copytree(new, folder)
    package = folder / APPIMAGE.format("0.1.8")
    document = json.loads((folder / "update/linux.json").read_text())
    if tamper == "one byte changed":
        data = bytearray(package.read_bytes())
        data[len(data) // 2] ^= 1
        package.write_bytes(data)
    else:
        signature = (other_signature(package, "0.1.8", tmp_path) if tamper == "another key"
                     else signed_for(package, "0.1.9", tmp_path))
        for entry in document["platforms"].values():
            entry["signature"] = signature
        (folder / "update/linux.json").write_text(json.dumps(document))
    with Host(folder) as host, WebServer() as web, Session() as session:
        web.page("/", DRIVER_PAGE)
        program, appimage = start(session, releases)
        before = appimage.read_bytes()
        web.wait_for("/report/loaded")
        path = "/" + APPIMAGE.format("0.1.8")
        host.wait_for(path, timeout=120)
        # A check after the download means the download's verdict is in.
        host.wait_for("/update/linux.json", host.count("/update/linux.json") + 1, timeout=60)
        assert web.invoke("update_status")[1]["ready"] is None
        assert appimage.read_bytes() == before
        program.stop()


def test_the_deb_installed_in_a_scratch_root_starts_without_an_update_loop(releases, tmp_path):
    root = tmp_path / "root"
    subprocess.run(["dpkg-deb", "-x", str(releases[1] / "linux/murra_0.1.8_amd64.deb"),
                    str(root)], check=True)
    with WebServer() as web, Session() as session:
        web.page("/", DRIVER_PAGE)
        program = session.start(executable=root / "usr/bin/murra")
        web.wait_for("/report/loaded")
        assert web.reports("loaded")[0]["visibility"] == ["visible"]
        assert web.invoke("update_status")[1]["current"] == "0.1.8"
        # The system's package manager updates it. The answer above came from the main loop, so
        # setup, which starts the ringer and any update loop, is over.
        names = thread_names(program.pid)
        assert "murra-ringer" in names and "murra-updates" not in names, names
        program.stop()


@pytest.fixture
def wine(tmp_path):
    assert STAND_IN_RUNTIME.is_file(), (f"{STAND_IN_RUNTIME} is missing: the Windows test build "
                                        "makes it (scripts/test-windows)")
    with WineSession(tmp_path / "wine") as session:
        # As scripts/test-windows does: with a program held on the desktop, Wine keeps it up
        # between an installer's end and the next start, whose window would otherwise race the
        # desktop going away ("cannot create the window: Invalid window handle").
        session.hold(STAND_IN_RUNTIME.parent / "hold_desktop.exe")
        yield session


def install_windows_package(wine, kind, release_folder):
    package = release_folder / WINDOWS_PACKAGES[kind].format(release_folder.name)
    if kind == "nsis":
        done = wine.run(package, "/S")
    else:
        done = wine.run("msiexec", "/i", wine.windows_path(package), "/qn")
    assert done.returncode == 0, done.stdout + done.stderr
    folder = wine.user_folder("AppData", "Local", "Murra")
    assert (folder / "Murra.exe").is_file()
    return folder


def installed_versions(wine):
    """The DisplayVersion of each uninstall entry named Murra, the user's and the machine's."""
    versions = []
    for root in ("HKCU", "HKLM"):
        done = wine.run("reg", "query", root + r"\Software\Microsoft\Windows\CurrentVersion"
                        r"\Uninstall", "/s")
        entry = {}
        for line in done.stdout.splitlines() + [""]:
            fields = line.strip().split(None, 2)
            if not line.startswith(" ") and entry:
                if entry.get("DisplayName") == "Murra":
                    versions.append(entry.get("DisplayVersion"))
                entry = {}
            if len(fields) == 3 and fields[1].startswith("REG_"):
                entry[fields[0]] = fields[2]
    return versions


def exe_version(exe):
    image = pefile.PE(str(exe), fast_load=False)
    return {key.decode(): value.decode() for info in image.FileInfo[0]
            if info.Key == b"StringFileInfo" for table in info.StringTable
            for key, value in table.entries.items()}["ProductVersion"]


def start_installed(wine, folder, bridge, stderr):
    env = {"MURRA_TEST_BRIDGE": wine.windows_path(bridge.calls.parent),
           "MURRA_TEST_UPDATE_SECONDS": "1,2"}
    return wine.start(folder / "Murra.exe", "--hidden", env=env, stderr=stderr)


def murra_command_lines(wine):
    """The command lines of the Murra.exe processes running in this Wine prefix."""
    lines = []
    for process in Path("/proc").glob("[0-9]*"):
        try:
            environ = (process / "environ").read_bytes().split(b"\0")
            args = (process / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if f"WINEPREFIX={wine.prefix}".encode() not in environ:
            continue
        text = " ".join(a.decode(errors="replace") for a in args if a)
        if "Murra.exe" in text:
            lines.append(text)
    return lines


@pytest.mark.parametrize("kind", ["nsis", "msi"])
def test_the_installed_windows_package_updates_itself_to_the_next_release(releases, loader, wine,
                                                                          tmp_path, kind):
    old, new = releases
    folder = install_windows_package(wine, kind, old)
    assert (folder / "bundle-type.txt").read_text() == kind
    assert installed_versions(wine) == ["0.1.7"]
    # The proof's runtime in place of the packed loader, which finds none here.
    assert (folder / "WebView2Loader.dll").read_bytes() == loader.read_bytes()
    shutil.copy(STAND_IN_RUNTIME, folder / "WebView2Loader.dll")
    bridge = StandInPage(tmp_path / "bridge")
    with Host(new) as host, (tmp_path / "stderr").open("w+") as stderr:
        program = start_installed(wine, folder, bridge, stderr)
        try:
            def held():
                return bridge.invoke("update_status", program=program)[1]["ready"] == "0.1.8"
            wait_until(held, timeout=120, interval=0.5, what="0.1.8 to be held")
            # An install asks for its own kind first.
            ours, other = (WINDOWS_PACKAGES[k].format("0.1.8") for k in
                           (kind, "msi" if kind == "nsis" else "nsis"))
            assert host.count("/" + ours) == 1 and host.count("/" + other) == 0
            assert bridge.invoke("update_restart", program=program) == (True, None)
            assert program.wait(60) == 0
            # The installer started Murra again, which answers the page through the same folder.
            status = bridge.invoke("update_status", timeout=180)
        finally:
            end_and_report(program, stderr)
    restarted = murra_command_lines(wine)
    assert any(line.endswith("Murra.exe --hidden") for line in restarted), restarted
    assert installed_versions(wine) == ["0.1.8"]
    assert (folder / "bundle-type.txt").read_text() == kind
    # Replaced in place, not left for the next boot as a file in use would be.
    staged = wine.registry_value(r"HKLM\System\CurrentControlSet\Control\Session Manager",
                                 "PendingFileRenameOperations") or ""
    assert "Murra\\Murra.exe" not in staged, staged
    assert status[0] and status[1]["current"] == "0.1.8" and status[1]["ready"] is None
    assert exe_version(folder / "Murra.exe") == "0.1.8"
    # The update replaced the whole installation, the loader too.
    assert (folder / "WebView2Loader.dll").read_bytes() == loader.read_bytes()


def test_a_tampered_windows_package_is_refused_and_the_installation_is_left_as_it_was(
        releases, wine, tmp_path):
    old, new = releases
    served = tmp_path / "dir"
    shutil.copytree(new, served)
    package = served / WINDOWS_PACKAGES["nsis"].format("0.1.8")
    data = bytearray(package.read_bytes())
    data[len(data) // 2] ^= 1
    package.write_bytes(data)
    folder = install_windows_package(wine, "nsis", old)
    shutil.copy(STAND_IN_RUNTIME, folder / "WebView2Loader.dll")
    before = {p.name: p.read_bytes() for p in folder.iterdir()}
    bridge = StandInPage(tmp_path / "bridge")
    with Host(served) as host, (tmp_path / "stderr").open("w+") as stderr:
        program = start_installed(wine, folder, bridge, stderr)
        try:
            host.wait_for("/" + WINDOWS_PACKAGES["nsis"].format("0.1.8"), timeout=120)
            # A check after the download means the download's verdict is in.
            host.wait_for("/update/windows.json", host.count("/update/windows.json") + 1,
                          timeout=60)
            assert bridge.invoke("update_status", program=program)[1]["ready"] is None
        finally:
            end_and_report(program, stderr)
    assert {p.name: p.read_bytes() for p in folder.iterdir()} == before
    assert installed_versions(wine) == ["0.1.7"]
