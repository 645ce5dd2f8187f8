"""Desktop notifications against servers that misbehave: one that never answers, and a session
bus that goes away under the running program."""

import contextlib

import dbus

from notification_server import HeldNotificationServer
from session import IDENTIFIER, Session, wait_until
from webserver import DRIVER_PAGE, WebServer

NOTE = {"id": "n-1", "title": "New voicemail", "body": "From Ann", "path": "/voicemail/42"}
CALL = {"id": "call-1", "caller": "Ann Lee", "line": "Support"}


@contextlib.contextmanager
def desktop_with_held_server():
    with WebServer() as web, Session() as session:
        web.page("/", DRIVER_PAGE)
        session.web = web
        server = HeldNotificationServer(session.env["DBUS_SESSION_BUS_ADDRESS"])
        try:
            session.held = server
            yield session
        finally:
            server.stop()


def start(session, *args, env=None):
    program = session.start(*args, env=env)
    session.web.wait_for("/report/loaded")
    return program


def test_a_server_that_does_not_answer_holds_up_no_page_command():
    with desktop_with_held_server() as desktop:
        program = start(desktop, "--hidden")
        assert desktop.web.invoke("show_notification", {"note": NOTE}) == (True, None)
        assert desktop.web.invoke("incoming_call", {"call": CALL}) == (True, None)
        # Both wait at the server, unanswered, while the page goes on.
        shown = desktop.held.wait_calls("Notify", 2)
        assert desktop.web.invoke("stop_ringing", {"id": "call-1"}) == (True, None)
        assert desktop.web.invoke("update_status")[0] is True
        assert "Couldn't show" not in program.stderr()
        app_name, _, app_icon, title, body, actions, hints, _ = shown[0]
        assert (app_name, app_icon, title, body) == ("Murra", "com.murraworks.desktop",
                                                     "New voicemail", "From Ann")
        assert actions == ["default", "Open"]
        assert hints == {"desktop-entry": "com.murraworks.desktop"}
        assert shown[1][3:5] == ("Ann Lee", "Calling Support")

        # When the server gives up on them, each failure is one line, in the order shown.
        desktop.held.refuse_held("the screen is locked")
        wait_until(lambda: program.stderr().count("Couldn't show") == 2, what="two failure lines")
        lines = [l for l in program.stderr().splitlines() if l.startswith("Couldn't show")]
        assert lines[0].startswith("Couldn't show a notification: ")
        assert lines[1].startswith("Couldn't show the call notification: ")
        assert all(l.endswith("the screen is locked") for l in lines)
        assert program.alive()


def instance_owner_pid(bus):
    """The process id of the owner of the program's bus name, or None."""
    with contextlib.suppress(dbus.DBusException):
        daemon = dbus.Interface(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                                "org.freedesktop.DBus")
        return int(daemon.GetConnectionUnixProcessID(IDENTIFIER))
    return None


def test_the_program_outlives_its_session_bus_and_what_needs_it_comes_back_on_a_new_one():
    with WebServer() as web, Session(notifications=True, tray=True) as desktop:
        web.page("/", DRIVER_PAGE)
        desktop.web = web
        # WebKit's network process reads its proxy settings through dconf, whose bus connection
        # ends that process with the bus; WebKit starts another, but the page's pending request
        # dies with it. That is the web engine's, and this test is about the program itself.
        program = start(desktop, "--hidden", env={"GSETTINGS_BACKEND": "memory"})
        assert web.invoke("show_notification", {"note": NOTE}) == (True, None)
        wait_until(desktop.notification_server.notifications, what="the first notification")
        desktop.tray.wait_item()

        desktop.notification_server.stop()
        desktop.notification_server = None
        desktop.stop_bus()
        wait_until(lambda: "Lost the session bus for notifications: " in program.stderr()
                   or not program.alive(), what="the notifier's word on the lost bus")
        assert program.alive(), f"ended with {program.process.returncode}: {program.stderr()}"
        assert web.invoke("stop_ringing", {"id": "call-1"}) == (True, None)
        assert web.invoke("update_status")[0] is True
        # Without a bus a notification fails with its own line, and the program goes on.
        second = {**NOTE, "id": "n-2", "title": "Second"}
        assert web.invoke("show_notification", {"note": second}) == (True, None)
        wait_until(lambda: "Couldn't show a notification: " in program.stderr(),
                   what="the failure without a bus")
        wait_until(lambda: "Lost the session bus for the tray icon: " in program.stderr(),
                   what="the tray's word on the lost bus")
        lost = [l.split(":")[0] for l in program.stderr().splitlines()
                if l.startswith("Lost the session bus")]
        assert sorted(lost) == ["Lost the session bus for notifications",
                                "Lost the session bus for the tray icon"]
        # The lock still guards: a second start hands over instead of running.
        assert desktop.start().wait(60) == 0
        window = desktop.window_in_front(program)
        desktop.x("xdotool", "windowminimize", str(window))
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" in desktop.net_wm_state(window),
                   what="the window to minimise")

        # A new bus at the same address, with a new panel and notification server.
        desktop.tray.stop()
        desktop.start_bus()
        tray = desktop.start_tray()
        from notification_server import NotificationServer
        desktop.notification_server = NotificationServer(desktop.env, desktop.root / "notify2.log")
        # The next notification reaches the new server (the window is minimised, so it shows).
        third = {**NOTE, "id": "n-3", "title": "Third"}
        assert web.invoke("show_notification", {"note": third}) == (True, None)
        notes = wait_until(desktop.notification_server.notifications, what="the notification")
        assert [n["title"] for n in notes] == ["Third"]
        desktop.notification_server.click(notes[0]["id"])
        web.wait_for("/report/event")
        assert web.invoke("opened_notification") == (True, "/voicemail/42")
        desktop.window_in_front(program)
        desktop.x("xdotool", "windowminimize", str(window))
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" in desktop.net_wm_state(window),
                   what="the window to minimise again")

        bus = dbus.bus.BusConnection(desktop.env["DBUS_SESSION_BUS_ADDRESS"])
        wait_until(lambda: instance_owner_pid(bus) == program.pid,
                   what="the program to own its name on the new bus")
        bus.close()
        # A second start finds the first by its name and hands over.
        assert desktop.start().wait(60) == 0
        desktop.window_in_front(program)
        assert "_NET_WM_STATE_HIDDEN" not in desktop.net_wm_state(window)

        # The item is back on the new watcher with a working menu.
        assert tray.properties()["Id"] == "main"
        desktop.x("xdotool", "windowminimize", str(window))
        wait_until(lambda: "_NET_WM_STATE_HIDDEN" in desktop.net_wm_state(window),
                   what="the window to minimise once more")
        tray.click("Open Murra")
        desktop.window_in_front(program)
        assert "_NET_WM_STATE_HIDDEN" not in desktop.net_wm_state(window)

        assert program.alive()
        err = program.stderr()
        assert err.count("The session bus is back: ") == 1
        assert "comes back at the next start" not in err


def test_on_an_abstract_socket_bus_the_program_says_once_that_the_tray_returns_at_next_start():
    with WebServer() as web, Session(tray=True, abstract_bus=True) as desktop:
        web.page("/", DRIVER_PAGE)
        desktop.web = web
        program = start(desktop, "--hidden", env={"GSETTINGS_BACKEND": "memory"})
        desktop.tray.wait_item()
        desktop.stop_bus()
        wait_until(lambda: "The tray icon comes back at the next start: " in program.stderr()
                   or not program.alive(), what="the word that the tray waits for the next start")
        assert program.alive(), f"ended with {program.process.returncode}: {program.stderr()}"
        assert web.invoke("update_status")[0] is True
        err = program.stderr()
        assert err.count("The tray icon comes back at the next start: ") == 1
        assert "Lost the session bus for the tray icon: " in err


def test_a_call_notification_stays_until_its_ring_ends_and_then_every_one_of_it_goes():
    with desktop_with_held_server() as desktop:
        start(desktop, "--hidden")
        web, held = desktop.web, desktop.held
        assert web.invoke("show_notification", {"note": NOTE}) == (True, None)
        assert web.invoke("incoming_call", {"call": CALL}) == (True, None)
        other = {"id": "call-2", "caller": "Bo", "line": "Sales"}
        assert web.invoke("incoming_call", {"call": other}) == (True, None)
        shown = held.wait_calls("Notify", 3)
        # The server's own time for a note; no end of its own for a call's.
        assert [(args[3], args[7]) for args in shown] == [
            ("New voicemail", -1), ("Ann Lee", 0), ("Bo", 0)]
        note_id, first_id, other_id = held.answer_held()

        # A renewed ring of the same call shows another; the page stops the call before the
        # server has answered that show.
        assert web.invoke("incoming_call", {"call": CALL}) == (True, None)
        held.wait_calls("Notify", 4)
        assert web.invoke("stop_ringing", {"id": "call-1"}) == (True, None)
        assert held.wait_calls("CloseNotification", 1) == [(first_id,)]
        (renewed_id,) = held.answer_held()
        assert held.wait_calls("CloseNotification", 2) == [(first_id,), (renewed_id,)]

        # The other call and the note stay; stopping the other call takes only its own.
        assert web.invoke("stop_ringing", {"id": "call-1"}) == (True, None)
        assert web.invoke("stop_ringing", {"id": "call-2"}) == (True, None)
        assert held.wait_calls("CloseNotification", 3) == [(first_id,), (renewed_id,),
                                                           (other_id,)]
        assert note_id not in [args[0] for name, args in held.calls if name == "CloseNotification"]
