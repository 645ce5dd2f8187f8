"""The main window and its web view: close to hide, the background before paint, crash recovery,
links that ask for a new window, the page's storage and a hidden page that keeps running."""

import os
import signal
import threading
import time

import pytest

from Xlib import Xatom, display as xdisplay

from session import Session, command_name, descendants, wait_until
from webserver import REPORTING_PAGE, WebServer


@pytest.fixture
def desktop():
    with WebServer() as web, Session() as session:
        session.web = web
        yield session


def shown_window(session, program):
    window = program.main_window()
    wait_until(lambda: session.is_mapped(window), what="the window to map")
    return window


def icon_sizes(session, window):
    """The widths of the icons in the window's _NET_WM_ICON: (width, height, pixels…) each."""
    display = xdisplay.Display(session.env["DISPLAY"])
    try:
        icon = display.create_resource_object("window", window).get_full_property(
            display.intern_atom("_NET_WM_ICON"), Xatom.CARDINAL)
    finally:
        display.close()
    values, sizes = list(icon.value) if icon else [], []
    while len(values) >= 2:
        width, height = values[0], values[1]
        sizes.append(width)
        values = values[2 + width * height:]
    return sizes


def test_the_window_gets_its_icons_once_it_is_mapped(desktop):
    desktop.web.page("/", REPORTING_PAGE)
    program = desktop.start()
    window = shown_window(desktop, program)
    assert wait_until(lambda: icon_sizes(desktop, window), what="the window's icons") == \
        [32, 128, 256]


def test_closing_hides_and_a_second_start_brings_back_the_same_page(desktop):
    desktop.web.page("/", REPORTING_PAGE)
    program = desktop.start()
    window = shown_window(desktop, program)
    desktop.web.wait_for("/report/loaded")
    desktop.x("wmctrl", "-i", "-c", hex(window))
    wait_until(lambda: not desktop.is_mapped(window), what="the window to hide")
    desktop.web.wait_for("/report/visibility")
    assert program.alive()
    assert desktop.start().wait(60) == 0
    wait_until(lambda: desktop.is_mapped(window), what="the window to come back")
    desktop.web.wait_for("/report/visibility", 2)
    states = desktop.web.reports("visibility")
    load_id = desktop.web.reports("loaded")[0]["id"]
    assert [s["state"] for s in states] == [["hidden"], ["visible"]]
    assert all(s["id"] == load_id for s in states)
    assert desktop.web.count("/report/loaded") == 1


def test_ctrl_w_in_a_text_field_closes_the_window_to_the_tray(desktop):
    page = REPORTING_PAGE.replace('margin:0">', 'margin:0"><input autofocus>', 1)
    assert "<input" in page
    desktop.web.page("/", page)
    program = desktop.start()
    window = desktop.window_in_front(program)
    desktop.web.wait_for("/report/loaded")
    desktop.x("xdotool", "key", "--clearmodifiers", "ctrl+w")
    wait_until(lambda: not desktop.is_mapped(window), what="the window to hide")
    assert program.alive()
    assert desktop.start().wait(60) == 0
    wait_until(lambda: desktop.is_mapped(window), what="the window to come back")
    assert desktop.web.count("/report/loaded") == 1


def test_spell_checking_loads_its_dictionary_at_the_first_key(desktop):
    # The user's language has a dictionary (hunspell-en-us), which a start does not wait for:
    # the spell checker's hunspell provider comes with it.
    page = REPORTING_PAGE.replace('margin:0">', 'margin:0"><input autofocus>', 1)
    desktop.web.page("/", page)
    program = desktop.start(env={"LANGUAGE": "en_US"})
    desktop.window_in_front(program)
    desktop.web.wait_for("/report/loaded")
    assert HUNSPELL not in program.mapped_libraries()
    desktop.x("xdotool", "type", "--delay", "0", "helo")
    wait_until(lambda: HUNSPELL in program.mapped_libraries(), what="the dictionary to load")
    assert program.alive()


HUNSPELL = "enchant_hunspell.so"


def test_the_window_is_dark_grey_until_the_page_paints(desktop):
    release = threading.Event()

    def held_page():
        release.wait(60)
        return 200, "text/html", REPORTING_PAGE

    desktop.web.routes["/"] = held_page
    program = desktop.start()
    window = shown_window(desktop, program)
    desktop.web.wait_for("/")
    time.sleep(1.5)  # well past the first paint of an empty view
    x, y, width, height = desktop.geometry(window)
    shot = desktop.screenshot()
    for px, py in [(x + width // 2, y + height // 2), (x + 10, y + 10),
                   (x + width - 10, y + height - 10)]:
        assert desktop.pixel(shot, px, py).lower() == "131313"
    release.set()
    desktop.web.wait_for("/report/loaded")


def test_a_crashed_page_is_reloaded(desktop):
    desktop.web.page("/", REPORTING_PAGE)
    program = desktop.start("--hidden")
    desktop.web.wait_for("/report/loaded")
    kill_web_processes(program)
    desktop.web.wait_for("/report/loaded", 2)
    wait_until(lambda: "The page stopped and is reloaded: " in program.stderr(),
               what="the reload line")
    assert program.alive()


def kill_web_processes(program):
    web_processes = [p for p in descendants(program.pid) if command_name(p) == "WebKitWebProces"]
    assert web_processes
    for pid in web_processes:
        os.kill(pid, signal.SIGKILL)


def test_a_page_that_stopped_for_good_comes_back_with_the_window(desktop):
    desktop.web.page("/", REPORTING_PAGE)
    program = desktop.start("--hidden")
    desktop.web.wait_for("/report/loaded")
    # Bringing a live page forward leaves it as it is: the load count below has no extra load.
    assert desktop.start().wait(60) == 0
    shown_window(desktop, program)
    for loads in range(2, 7):
        kill_web_processes(program)
        desktop.web.wait_for("/report/loaded", loads)
    # The sixth crash within five minutes is left stopped...
    kill_web_processes(program)
    wait_until(lambda: "The page stopped and was not reloaded again: " in program.stderr(),
               what="the line of the page left stopped")
    # ...until a second start brings the window forward.
    assert desktop.start().wait(60) == 0
    desktop.web.wait_for("/report/loaded", 7)
    assert "The page is reloaded as the window is brought forward" in program.stderr()
    assert program.stderr().count("The page stopped and is reloaded: ") == 5
    assert desktop.web.count("/report/loaded") == 7
    assert program.alive()


def test_a_page_left_stopped_is_reloaded_once_its_crashes_leave_the_window(desktop):
    desktop.web.page("/", REPORTING_PAGE)
    # A window of 30 s stands in for the 5 minutes.
    program = desktop.start("--hidden", env={"MURRA_TEST_CRASH_WINDOW_SECONDS": "30"})
    desktop.web.wait_for("/report/loaded")
    stopped = "The page stopped and was not reloaded again: "
    loads = 1
    # Crash it until one crash is left stopped; on a slow machine the window may slide first.
    for _ in range(40):
        kill_web_processes(program)
        wait_until(lambda: desktop.web.count("/report/loaded") > loads or stopped in program.stderr(),
                   what="a reload or the page left stopped")
        if stopped in program.stderr():
            break
        loads += 1
    else:
        pytest.fail("no crash was left stopped")
    # Nobody brings the window forward: the page comes back by itself.
    desktop.web.wait_for("/report/loaded", loads + 1)
    assert "The page left stopped is reloaded: its budget of reloads has room again" in \
        program.stderr()
    assert program.alive()

BROWSER = """#!/bin/sh
echo "$@" >> "{log}"
"""

LINKS_PAGE = """<!doctype html><html><body style="margin:0">
<a id="away" href="http://localhost:5173/elsewhere" target="_blank"
   style="display:block;width:100%;height:100vh">a link for a new window</a>
<script>fetch('/report/loaded');</script>
</body></html>"""


def test_a_new_window_request_opens_in_the_default_browser(desktop):
    log = desktop.root / "browser.log"
    script = desktop.root / "browser"
    script.write_text(BROWSER.format(log=log))
    script.chmod(0o755)
    apps = desktop.data_home / "applications"
    apps.mkdir(parents=True)
    (apps / "test-browser.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Test browser\n"
        f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    (desktop.home / ".config" / "mimeapps.list").write_text(
        "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
        "x-scheme-handler/https=test-browser.desktop\n")
    desktop.web.page("/", LINKS_PAGE)
    program = desktop.start()
    window = shown_window(desktop, program)
    desktop.web.wait_for("/report/loaded")
    x, y, width, height = desktop.geometry(window)
    desktop.x("xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1")
    wait_until(lambda: log.exists() and "http://localhost:5173/elsewhere" in log.read_text(),
               what="the browser to be asked")
    # The window itself stayed on its page.
    assert desktop.web.count("/elsewhere") == 0
    assert len(program.windows()) == 1


STORAGE_PAGE = """<!doctype html><html><body><script>
const before = localStorage.getItem('kept');
localStorage.setItem('kept', 'yes');
document.cookie = 'session=kept; max-age=86400';
fetch('/report/storage?before=' + before + '&cookie=' + encodeURIComponent(document.cookie));
</script></body></html>"""


def test_the_pages_storage_lasts_from_run_to_run(desktop):
    desktop.web.page("/", STORAGE_PAGE)
    first = desktop.start("--hidden")
    desktop.web.wait_for("/report/storage")
    time.sleep(1.0)  # let the storage reach the disk
    first.stop()
    assert first.process.returncode == 0
    desktop.start("--hidden")
    desktop.web.wait_for("/report/storage", 2)
    second = desktop.web.reports("storage")[1]
    assert second["before"] == ["yes"]
    assert "session=kept" in second["cookie"][0]


TIMER_PAGE = """<!doctype html><html><body><script>
let ticks = 0;
setInterval(() => ticks++, 100);
setTimeout(() => fetch('/report/ticks?n=' + ticks + '&state=' + document.visibilityState), 3000);
</script></body></html>"""


def test_a_hidden_page_keeps_its_timers_running(desktop):
    desktop.web.page("/", TIMER_PAGE)
    desktop.start("--hidden")
    desktop.web.wait_for("/report/ticks", timeout=40)
    report = desktop.web.reports("ticks")[0]
    assert report["state"] == ["hidden"]
    # About 30 ticks unthrottled; a throttled hidden page manages about 8.
    assert int(report["n"][0]) >= 15
