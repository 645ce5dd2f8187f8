"""The tray: a StatusNotifierItem seen by a stand-in tray host on the private session bus, its
icon, left click and menu."""

import json
import time

import pytest
import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

from session import BUILD_DIR, Session, wait_until
from webserver import WebServer

ICON = BUILD_DIR.parent / "icons" / "tray.png"

# Reports its loads and each murra:update, with the update status the page reads right then.
PAGE = """<!doctype html><html><head><title>tray page</title></head><body>
<script>
const report = (what, data) =>
  fetch('/report/' + what + '?data=' + encodeURIComponent(JSON.stringify(data)));
report('loaded', document.visibilityState);
window.addEventListener('murra:update', async () => {
  report('update', await window.murra.invoke('update_status', {}));
});
</script></body></html>"""


def dev_build():
    cache = (BUILD_DIR / "CMakeCache.txt").read_text()
    return "MURRA_DEV:BOOL=ON" in cache


TEST_SUBMENU = ("Test", [("Test incoming call", "plain"), ("Stop test call", "plain"),
                         ("Test notification", "plain"), ("Open test notification", "plain"),
                         ("Test update ready", "plain")])


def expected_menu(checked_label="check"):
    menu = [("Open Murra", "plain"), ("Open at login", checked_label), "-", ("Quit Murra", "plain")]
    if dev_build():
        menu += ["-", TEST_SUBMENU]
    return menu


@pytest.fixture
def desktop():
    with WebServer() as web, Session(tray=True) as session:
        web.page("/", PAGE)
        session.web = web
        yield session


def reports(session, what, count=1):
    session.web.wait_for("/report/" + what, count)
    return [json.loads(r["data"][0]) for r in session.web.reports(what)]


def argb_of(path):
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(str(path))
    assert pixbuf.get_has_alpha() and pixbuf.get_n_channels() == 4
    width, height, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride()
    pixels = pixbuf.get_pixels()
    out = bytearray()
    for y in range(height):
        for x in range(width):
            r, g, b, a = pixels[y * stride + 4 * x: y * stride + 4 * x + 4]
            out += bytes((a, r, g, b))
    return width, height, bytes(out)


def test_the_item_shows_its_id_tooltip_and_the_built_in_icon(desktop):
    program = desktop.start("--hidden")
    props = desktop.tray.properties()
    assert props["Id"] == "main"
    assert props["ToolTip"][2] == "Murra"
    assert props["ItemIsMenu"] is False
    assert props["Status"] == "Active"
    assert props["Menu"].startswith("/")
    [(width, height, data)] = props["IconPixmap"]
    assert (width, height, bytes(data)) == argb_of(ICON)
    assert (width, height) == (32, 32)
    # The corners are see-through and the rounded square is opaque black.
    corner = bytes(data[0:4])
    inside = bytes(data[(5 * 32 + 5) * 4:(5 * 32 + 5) * 4 + 4])
    assert corner[0] == 0 and inside == b"\xff\x00\x00\x00"
    name, path = desktop.tray.items[0]
    assert name.startswith("org.kde.StatusNotifierItem-") and path == "/StatusNotifierItem"
    assert program.alive()


def test_a_left_click_brings_the_hidden_or_minimised_window_forward(desktop):
    program = desktop.start("--hidden")
    reports(desktop, "loaded")
    desktop.tray.wait_item()
    assert program.windows(visible_only=True) == []
    desktop.tray.activate()
    window = desktop.window_in_front(program)
    desktop.x("xdotool", "windowminimize", str(window))
    wait_until(lambda: "_NET_WM_STATE_HIDDEN" in desktop.net_wm_state(window),
               what="the window to minimise")
    desktop.tray.activate()
    desktop.window_in_front(program)
    assert "_NET_WM_STATE_HIDDEN" not in desktop.net_wm_state(window)
    assert desktop.web.count("/report/loaded") == 1


def test_the_menu_has_its_items_in_order_and_open_murra_shows_the_window(desktop):
    program = desktop.start("--hidden")
    reports(desktop, "loaded")
    menu = desktop.tray.menu()
    assert [child.summary() for child in menu.children] == expected_menu()
    # The first start has turned opening at login on.
    assert menu.find("Open at login").checked is True
    time.sleep(0.5)
    assert program.windows(visible_only=True) == []
    desktop.tray.click("Open Murra")
    desktop.window_in_front(program)


def test_quit_murra_ends_the_program_with_zero(desktop):
    program = desktop.start()
    reports(desktop, "loaded")
    desktop.tray.click("Quit Murra")
    assert program.wait(30) == 0


def test_a_watcher_that_appears_after_start_still_gets_the_item():
    with WebServer() as web, Session() as session:
        web.page("/", PAGE)
        session.web = web
        program = session.start("--hidden")
        reports(session, "loaded")
        time.sleep(1.0)  # the item has looked for a watcher and found none
        tray = session.start_tray()
        assert tray.properties()["Id"] == "main"
        tray.activate()
        session.window_in_front(program)


def test_without_a_tray_host_the_program_runs_and_a_second_start_shows_it():
    with WebServer() as web, Session() as session:
        web.page("/", PAGE)
        session.web = web
        program = session.start("--hidden")
        reports(session, "loaded")
        assert session.start().wait(60) == 0
        session.window_in_front(program)
        assert "Failed to setup app" not in program.stderr()


@pytest.mark.skipif(not dev_build(), reason="the test items are in development builds only")
def test_restart_to_update_appears_once_after_open_at_login_and_fires_the_page_event(desktop):
    program = desktop.start("--hidden")
    reports(desktop, "loaded")
    desktop.tray.click("Test update ready")
    desktop.tray.click("Test update ready")
    wait_until(lambda: desktop.tray.menu().find("Restart to update"), what="the restart item")
    time.sleep(0.5)  # a second item would have been added by now
    labels = [child.summary() for child in desktop.tray.menu().children]
    assert labels[:5] == [("Open Murra", "plain"), ("Open at login", "check"),
                          ("Restart to update", "plain"), "-", ("Quit Murra", "plain")]
    assert sum(1 for label in labels if label == ("Restart to update", "plain")) == 1
    for count in (1, 2):
        desktop.tray.click("Restart to update")
        status = reports(desktop, "update", count)[-1]
        assert status == {"current": "0.1.7", "ready": "0.1.8", "asked": True}
    desktop.window_in_front(program)
    # The item stays; the page decides about the restart.
    assert desktop.tray.menu().find("Restart to update")
