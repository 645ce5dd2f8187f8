"""Desktop notifications against servers that misbehave: one that never answers, and a session
bus that goes away under the running program."""

import contextlib

from notification_server import HeldNotificationServer
from session import Session, wait_until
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


def start(session, *args):
    program = session.start(*args)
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
        app_name, _, _, title, body, actions, hints, _ = shown[0]
        assert (app_name, title, body) == ("com.murraworks.desktop", "New voicemail", "From Ann")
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
