"""Answer and Decline on the call's notification, through the real bridge and a stand-in
notification server: what the server is sent, what each button does to the ring, the window and
the page, and that ids count only for the server that gave them."""

import contextlib

import dbus
import pytest

from notification_server import NotificationServer
from session import Session, wait_until
from webserver import DRIVER_PAGE, WebServer

CALL = {"id": "call-1", "caller": "Ann Lee", "line": "Support"}
NOTE = {"id": "n-1", "title": "New voicemail", "body": "From Ann", "path": "/voicemail/42"}


@pytest.fixture
def desktop():
    with WebServer() as web, Session(audio=True, notifications=True) as session:
        web.page("/", DRIVER_PAGE)
        session.web = web
        yield session


def start(session, *args):
    program = session.start(*args)
    session.web.wait_for("/report/loaded")
    return program


def ring(desktop):
    """An incoming call, once its stream plays and its notification is up; gives the
    notification."""
    assert desktop.web.invoke("incoming_call", {"call": CALL}) == (True, None)
    wait_until(desktop.audio_server.sink_inputs, what="the ring's stream")
    return wait_until(lambda: [n for n in desktop.notification_server.notifications()
                               if n["title"] == CALL["caller"]], what="the call's notification")[-1]


def test_the_call_offers_answer_and_decline_and_is_sent_as_urgent(desktop):
    start(desktop, "--hidden")
    call = ring(desktop)
    assert call["actions"] == ["default", "Open", "answer", "Answer", "decline", "Decline"]
    assert call["hints"]["urgency"] == dbus.Byte(2)
    assert (call["app_name"], call["app_icon"]) == ("Murra", "com.murraworks.desktop")
    assert desktop.web.invoke("show_notification", {"note": NOTE}) == (True, None)
    note = wait_until(lambda: [n for n in desktop.notification_server.notifications()
                               if n["title"] == NOTE["title"]], what="the note")[0]
    assert note["actions"] == ["default", "Open"]
    assert "urgency" not in note["hints"]
    assert (note["app_name"], note["app_icon"]) == ("Murra", "com.murraworks.desktop")


def test_decline_silences_the_call_and_tells_the_page_leaving_the_window_hidden(desktop):
    program = start(desktop, "--hidden")
    call = ring(desktop)
    desktop.notification_server.click(call["id"], action="decline")
    desktop.web.wait_for("/report/event")
    assert [e["name"] for e in desktop.web.reports("event")] == [["call-action"]]
    wait_until(lambda: desktop.audio_server.sink_inputs() == [], what="the ring to stop")
    wait_until(lambda: desktop.notification_server.closed() == [call["id"]],
               what="the call's notification to go")
    assert desktop.web.invoke("call_action") == (True, {"id": "call-1", "action": "decline"})
    assert desktop.web.invoke("call_action") == (True, None)
    assert program.windows(visible_only=True) == []


def test_answer_silences_the_call_and_brings_the_hidden_window(desktop):
    program = start(desktop, "--hidden")
    call = ring(desktop)
    desktop.notification_server.click(call["id"], action="answer")
    window = wait_until(lambda: (program.windows(visible_only=True) or [None])[0],
                        what="the window to show")
    wait_until(lambda: desktop.active_window() == window, what="the window in front")
    wait_until(lambda: desktop.audio_server.sink_inputs() == [], what="the ring to stop")
    assert desktop.web.invoke("call_action") == (True, {"id": "call-1", "action": "answer"})
    wait_until(lambda: desktop.notification_server.closed() == [call["id"]],
               what="the call's notification to go")


# (A button on a call that rings no more cannot be reached here: the end of the ring closes the
# notification. The unit tests hold that case.)
def test_a_key_never_offered_counts_as_a_click(desktop):
    program = start(desktop, "--hidden")
    call = ring(desktop)
    desktop.notification_server.click(call["id"], action="reply")
    wait_until(lambda: program.windows(visible_only=True), what="the window to show")
    assert desktop.audio_server.sink_inputs() != []
    assert desktop.web.invoke("call_action") == (True, None)
    assert desktop.web.events("call-action") == []


def test_a_server_without_buttons_gets_the_click_only():
    with WebServer() as web, Session(audio=True) as desktop:
        web.page("/", DRIVER_PAGE)
        desktop.web = web
        desktop.notification_server = NotificationServer(desktop.env, desktop.root / "plain.log",
                                                         capabilities="body persistence")
        start(desktop, "--hidden")
        call = ring(desktop)
        assert call["actions"] == ["default", "Open"]
        assert call["hints"]["urgency"] == dbus.Byte(2)


def notify_as_another_program(server):
    """A notification of some other program on the same server; gives its id."""
    notifications = dbus.Interface(server.bus.get_object("org.freedesktop.Notifications",
                                                         "/org/freedesktop/Notifications"),
                                   "org.freedesktop.Notifications")
    return int(notifications.Notify("other", 0, "", "Other program", "b", [], {}, -1))


def test_ids_count_only_for_the_server_that_gave_them(desktop):
    program = start(desktop, "--hidden")
    # The first server shows the call (its id 1) and a note with a path (its id 2).
    ring(desktop)
    assert desktop.web.invoke("show_notification", {"note": NOTE}) == (True, None)
    wait_until(lambda: len(desktop.notification_server.notifications()) == 2, what="the note")

    # Another server takes the name and counts from 1 again: its 1 and 2 are another program's.
    desktop.notification_server.stop()
    desktop.notification_server = NotificationServer(desktop.env, desktop.root / "second.log")
    assert [notify_as_another_program(desktop.notification_server) for _ in range(2)] == [1, 2]
    desktop.notification_server.click(1)
    desktop.notification_server.click(2)
    # The call's ring ends: nothing of the new server's is closed for it.
    assert desktop.web.invoke("stop_ringing", {"id": CALL["id"]}) == (True, None)
    wait_until(lambda: desktop.audio_server.sink_inputs() == [], what="the ring to stop")

    # The program's own next note is the new server's 3, and only its click opens a path. It
    # is sent after the withdrawal and shown after those clicks, on the same connections.
    other = {"id": "n-2", "title": "Other", "body": "b", "path": "/calls/7"}
    assert desktop.web.invoke("show_notification", {"note": other}) == (True, None)
    wait_until(lambda: len(desktop.notification_server.notifications()) == 3, what="our note")
    assert desktop.notification_server.notifications()[2]["title"] == "Other"
    assert desktop.notification_server.closed() == []
    desktop.notification_server.click(3)
    desktop.web.wait_for("/report/event")
    assert desktop.web.invoke("opened_notification") == (True, "/calls/7")
    assert [e["name"] for e in desktop.web.reports("event")] == [["opened"]]
    assert program.alive()


def test_a_signal_from_another_program_on_the_bus_is_not_the_servers(desktop):
    program = start(desktop, "--hidden")
    call = ring(desktop)
    bus = dbus.bus.BusConnection(desktop.env["DBUS_SESSION_BUS_ADDRESS"])
    with contextlib.closing(bus):
        message = dbus.lowlevel.SignalMessage("/org/freedesktop/Notifications",
                                              "org.freedesktop.Notifications", "ActionInvoked")
        message.append(dbus.UInt32(call["id"]), "decline", signature="us")
        bus.send_message(message)
        # Once the bus has answered this, it has passed the forged signal on: the server's own
        # signal below reaches the program after it.
        bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus").GetId(
            dbus_interface="org.freedesktop.DBus")
    desktop.notification_server.click(call["id"], action="reply")
    wait_until(lambda: program.windows(visible_only=True), what="the window to show")
    assert desktop.audio_server.sink_inputs() != []
    assert desktop.web.invoke("call_action") == (True, None)
    assert desktop.web.events("call-action") == []
