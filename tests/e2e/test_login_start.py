"""Opening at login: the XDG autostart entry, the first-start marker and the tray's check item."""

import json
import os
import shutil
import signal
import subprocess
import time

import pytest
import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from session import PROGRAM, Session, wait_until
from webserver import WebServer

PAGE = """<!doctype html><html><body><script>
fetch('/report/loaded?visibility=' + document.visibilityState);
</script></body></html>"""

GENERATOR = "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator"


@pytest.fixture
def desktop():
    with WebServer() as web, Session(tray=True) as session:
        web.page("/", PAGE)
        session.web = web
        yield session


def start(session, *args, executable=PROGRAM):
    loads = session.web.count("/report/loaded")
    program = session.start(*args, executable=executable)
    session.web.wait_for("/report/loaded", loads + 1)
    session.tray.wait_item()
    return program


def quit_program(session, program):
    session.tray.click("Quit Murra")
    assert program.wait(30) == 0
    session.tray.wait_gone()


def checked(session):
    return session.tray.menu().find("Open at login").checked


def entry_argv(path):
    """The command a session starts from the entry: GLib reads the file's escapes, the
    field codes and the quoting."""
    info = Gio.DesktopAppInfo.new_from_filename(str(path))
    assert info is not None, path.read_text()
    ok, argv = GLib.shell_parse_argv(info.get_commandline().replace("%%", "%"))
    assert ok
    return argv


def entry_try_exec(path):
    """TryExec as a reader takes it from the file, its escapes undone."""
    keys = GLib.KeyFile()
    keys.load_from_file(str(path), GLib.KeyFileFlags.NONE)
    return keys.get_string("Desktop Entry", "TryExec")


def validate(path):
    result = subprocess.run(["desktop-file-validate", str(path)], capture_output=True, text=True)
    assert result.returncode == 0 and "error" not in result.stdout, result.stdout


def generated_units(session):
    """What systemd makes of the user's autostart folder at login."""
    out = session.root / "units"
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir()
    env = {**session.env, "XDG_CONFIG_DIRS": str(session.root / "no-system-config")}
    subprocess.run([GENERATOR, str(out), str(out), str(out)], env=env, check=True,
                   capture_output=True)
    return sorted(p.name for p in out.iterdir() if p.suffix == ".service")


def test_first_start_writes_the_entry_and_its_menu_shows_it_on(desktop):
    entry, marker = desktop.autostart_entry, desktop.app_data / "autostart-chosen"
    first = start(desktop)
    wait_until(marker.exists, what="the marker")
    assert marker.stat().st_size == 0
    text = entry.read_text()
    assert "Name=Murra\n" in text and "X-GNOME-Autostart-enabled=true\n" in text
    assert "Hidden" not in text
    assert entry_argv(entry) == [str(PROGRAM.resolve()), "--hidden"]
    assert entry_try_exec(entry) == str(PROGRAM.resolve())
    validate(entry)
    assert generated_units(desktop) == ["app-com.murraworks.desktop@autostart.service"]
    # The item was made before the entry; the menu shows the entry as it is when it opens.
    assert checked(desktop) is True
    quit_program(desktop, first)
    second = start(desktop)
    assert checked(desktop) is True
    assert entry.read_text() == text
    assert second.stderr().count("opening at login") == 0


@pytest.mark.parametrize("from_the_mount", [True, False])
def test_the_entry_of_an_appimage_starts_the_appimage_file(desktop, from_the_mount):
    # The program runs from a folder standing in for the AppImage's mount, which is gone at the
    # next login; only an executable inside APPDIR makes this an AppImage run.
    mount = desktop.root / "mount"
    mount.mkdir()
    inside = mount / "murra"
    shutil.copy(PROGRAM, inside)
    appimage = desktop.root / "Murra.AppImage"
    appimage.write_bytes(b"an AppImage")
    appimage.chmod(0o755)
    executable = inside if from_the_mount else PROGRAM
    loads = desktop.web.count("/report/loaded")
    program = desktop.start(executable=executable,
                            env={"APPIMAGE": str(appimage), "APPDIR": str(mount)})
    desktop.web.wait_for("/report/loaded", loads + 1)
    wait_until(desktop.autostart_entry.exists, what="the entry")
    wanted = appimage if from_the_mount else PROGRAM.resolve()
    assert entry_argv(desktop.autostart_entry) == [str(wanted), "--hidden"]
    assert entry_try_exec(desktop.autostart_entry) == str(wanted)
    assert program.alive()

def test_unchecking_removes_the_entry_and_later_starts_leave_it_off(desktop):
    quit_program(desktop, start(desktop))
    second = start(desktop)
    assert desktop.autostart_entry.exists() and checked(desktop) is True
    desktop.tray.click("Open at login")
    wait_until(lambda: not desktop.autostart_entry.exists(), what="the entry to go")
    assert checked(desktop) is False
    quit_program(desktop, second)
    third = start(desktop)
    time.sleep(0.5)
    assert not desktop.autostart_entry.exists()
    assert checked(desktop) is False
    # Checking it again writes the entry back.
    desktop.tray.click("Open at login")
    wait_until(desktop.autostart_entry.exists, what="the entry")
    assert checked(desktop) is True
    assert third.alive()


def test_a_deleted_marker_turns_it_on_again(desktop):
    marker = desktop.app_data / "autostart-chosen"
    marker.parent.mkdir(parents=True)
    marker.touch()
    program = start(desktop)
    time.sleep(0.5)
    assert not desktop.autostart_entry.exists()
    quit_program(desktop, program)
    marker.unlink()
    start(desktop)
    wait_until(desktop.autostart_entry.exists, what="the entry")
    assert marker.exists()


def test_the_menu_shows_changes_made_behind_its_back_when_it_opens(desktop):
    program = start(desktop)
    wait_until(desktop.autostart_entry.exists, what="the entry")
    assert checked(desktop) is True
    # The desktop's own autostart settings remove the entry, or switch it off.
    desktop.autostart_entry.unlink()
    assert checked(desktop) is False
    desktop.tray.click("Open at login")
    wait_until(desktop.autostart_entry.exists, what="the entry")
    assert checked(desktop) is True
    text = desktop.autostart_entry.read_text()
    desktop.autostart_entry.write_text(text + "Hidden=true\n")
    assert checked(desktop) is False
    assert program.alive()


def test_a_failed_switch_leaves_the_mark_showing_the_entry(desktop):
    program = start(desktop)
    wait_until(desktop.autostart_entry.exists, what="the entry")
    # A file where the autostart folder belongs: the entry can be neither read nor written.
    folder = desktop.autostart_entry.parent
    shutil.rmtree(folder)
    folder.write_text("")
    desktop.tray.click("Open at login")
    wait_until(lambda: "Couldn't change opening at login: " in program.stderr(),
               what="the failure's line")
    # No AboutToShow here: the layout as the program left it after the click.
    assert desktop.tray.layout().find("Open at login").checked is False
    assert program.alive()


@pytest.mark.parametrize("switch", ["Hidden=true", "X-GNOME-Autostart-enabled=false"])
def test_a_switched_off_entry_starts_unchecked_and_checking_rewrites_it(desktop, switch):
    (desktop.app_data).mkdir(parents=True)
    (desktop.app_data / "autostart-chosen").touch()
    entry = desktop.autostart_entry
    entry.parent.mkdir(parents=True)
    entry.write_text(f"[Desktop Entry]\nType=Application\nName=Murra\n"
                     f"Exec={PROGRAM} --hidden\n{switch}\n")
    if switch.startswith("Hidden"):
        assert generated_units(desktop) == []
    start(desktop)
    assert checked(desktop) is False
    desktop.tray.click("Open at login")
    wait_until(lambda: "X-GNOME-Autostart-enabled=true" in entry.read_text(),
               what="the entry to be rewritten")
    text = entry.read_text()
    assert "Hidden" not in text and "enabled=false" not in text
    assert checked(desktop) is True
    assert generated_units(desktop) == ["app-com.murraworks.desktop@autostart.service"]


def test_an_executable_path_with_spaces_quotes_and_dollars_round_trips(desktop):
    # Launchers look the program up before they undo `%%` or a doubled backslash, so those two
    # stay out of the path here; the unit tests cover their quoting.
    folder = desktop.root / """Murra's "odd" $HOME `dir`"""
    folder.mkdir()
    odd = folder / "murra run"
    shutil.copy2(PROGRAM, odd)
    first = start(desktop, executable=odd)
    wait_until(desktop.autostart_entry.exists, what="the entry")
    entry = desktop.autostart_entry
    validate(entry)
    assert entry_argv(entry) == [str(odd), "--hidden"]
    assert entry_try_exec(entry) == str(odd)
    assert generated_units(desktop) == ["app-com.murraworks.desktop@autostart.service"]
    quit_program(desktop, first)

    # Start the entry's command the way a session does, with the session's environment.
    context = Gio.AppLaunchContext()
    for key, value in desktop.env.items():
        context.setenv(key, value)
    started = []
    info = Gio.DesktopAppInfo.new_from_filename(str(entry))
    loads = desktop.web.count("/report/loaded")
    assert info.launch_uris_as_manager([], context, GLib.SpawnFlags.DO_NOT_REAP_CHILD, None,
                                       None, lambda info, pid, *_: started.append(pid), None)
    [pid] = started
    try:
        # GLib starts it through a small wrapper that then becomes the program.
        def cmdline():
            return open(f"/proc/{pid}/cmdline", "rb").read().split(b"\0")[:-1]
        def program_started():
            line = cmdline()  # empty for a moment while the wrapper becomes the program
            return line and not line[0].endswith(b"/gio-launch-desktop")

        wait_until(program_started, what="the wrapper to start the program")
        assert cmdline() == [os.fsencode(odd), b"--hidden"]
        desktop.web.wait_for("/report/loaded", loads + 1)
        assert desktop.web.reports("loaded")[-1]["visibility"] == ["hidden"]
    finally:
        os.kill(pid, signal.SIGTERM)
        os.waitpid(pid, 0)
