"""`cmake --install`: the program, its desktop entry, icons and AppStream metadata, all named by
the application identifier, and the installed program's window carrying that same name."""

import configparser
import re
import subprocess
import tempfile
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import pytest
import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

from session import BUILD_DIR, IDENTIFIER, Session, wait_until
from webserver import DRIVER_PAGE, WebServer

ICONS = BUILD_DIR.parent / "icons"


@pytest.fixture(scope="module")
def prefix():
    with tempfile.TemporaryDirectory(prefix="murra-install-") as folder:
        subprocess.run(["cmake", "--install", str(BUILD_DIR), "--prefix", folder], check=True,
                       capture_output=True)
        yield Path(folder)


def desktop_entry(prefix):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(prefix / "share" / "applications" / f"{IDENTIFIER}.desktop")
    return parser["Desktop Entry"]


def run_checked(*args):
    result = subprocess.run(list(args), capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def test_entry_and_metadata_pass_their_validators_and_name_the_installed_program(prefix):
    entry_path = prefix / "share" / "applications" / f"{IDENTIFIER}.desktop"
    status, out = run_checked("desktop-file-validate", str(entry_path))
    assert status == 0 and out.strip() == "", out
    metainfo = prefix / "share" / "metainfo" / f"{IDENTIFIER}.metainfo.xml"
    status, out = run_checked("appstreamcli", "validate", "--no-net", str(metainfo))
    assert status == 0 and not re.search(r"^[EW]:", out, re.M), out

    entry = desktop_entry(prefix)
    assert entry["Icon"] == IDENTIFIER and entry["StartupWMClass"] == IDENTIFIER
    program = prefix / "bin" / entry["Exec"].split()[0]
    assert program.is_file() and program.stat().st_mode & 0o111
    component = ElementTree.parse(metainfo).getroot()
    assert component.findtext("id") == IDENTIFIER
    assert component.findtext("launchable") == entry_path.name
    # The metadata's newest release is the program's own version.
    version = subprocess.run([str(program), "--version"], capture_output=True, text=True,
                             check=True).stdout.split()[-1]
    assert component.find("releases/release").get("version") == version


def test_every_drawn_icon_size_lands_in_the_hicolor_theme(prefix):
    drawn = sorted(p.stem for p in ICONS.glob("*x*.png"))
    assert "16x16" in drawn and "256x256" in drawn
    for size in drawn:
        folder = size.replace("@2x", "@2")
        installed = prefix / "share" / "icons" / "hicolor" / folder / "apps" / f"{IDENTIFIER}.png"
        assert installed.read_bytes() == (ICONS / f"{size}.png").read_bytes(), size
        side = int(size.split("x")[0]) * (2 if size.endswith("@2x") else 1)
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(str(installed))
        assert (pixbuf.get_width(), pixbuf.get_height()) == (side, side)


def test_the_installed_programs_window_carries_the_launchers_class(prefix):
    wm_class = desktop_entry(prefix)["StartupWMClass"]
    with Session() as session:
        program = session.start(executable=prefix / "bin" / "murra")
        window = program.main_window()
        out = session.x("xprop", "-id", str(window), "WM_CLASS")
        assert re.findall(r'"([^"]*)"', out) == [wm_class, wm_class], out
        wait_until(lambda: session.is_mapped(window), what="the window to map")
        assert program.alive()


def test_made_the_default_for_tel_links_xdg_open_hands_the_link_to_the_running_murra(prefix):
    entry = desktop_entry(prefix)
    assert entry["Exec"] == "murra %u"
    assert entry["MimeType"].split(";")[:3] == [
        "x-scheme-handler/tel", "x-scheme-handler/callto", "x-scheme-handler/murra"]
    with WebServer() as web, Session() as session:
        web.page("/", DRIVER_PAGE)
        session.web = web
        env = {**session.env, "PATH": f"{prefix / 'bin'}:/usr/bin:/bin",
               "XDG_DATA_DIRS": str(prefix / "share"),
               "XDG_CONFIG_HOME": str(session.root / "config"),
               "XDG_DATA_HOME": str(session.root / "data")}
        env.pop("BROWSER", None)
        running = session.start("--hidden", executable=prefix / "bin" / "murra")
        web.wait_for("/report/loaded")
        subprocess.run(["xdg-mime", "default", entry_name(), "x-scheme-handler/tel"], env=env,
                       check=True, timeout=30)
        assert subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/tel"], env=env,
                              capture_output=True, text=True, check=True,
                              timeout=30).stdout.strip() == entry_name()
        subprocess.run(["xdg-open", "tel:+4930123456"], env=env, check=True, timeout=60)
        web.wait_for("/report/event")
        assert web.invoke("opened_link") == (True, {"kind": "call", "number": "+4930123456"})
        assert running.alive()


def entry_name():
    return f"{IDENTIFIER}.desktop"
