"""The window on Wayland, on a headless sway: its app id, how the user's token of a second start,
a notification click or a tray click brings it forward once it is mapped and another window has
the focus, and how a ringing call asks for attention without taking the focus."""

import contextlib

import pytest

from session import IDENTIFIER, Session, wait_until
from sway import Sway
from webserver import DRIVER_PAGE, WebServer

NOTE = {"id": "n-1", "title": "New voicemail", "body": "From Ann", "path": "/voicemail/42"}
CALL = {"id": "call-1", "caller": "Ann Lee", "line": "Support"}


@contextlib.contextmanager
def wayland_desktop(activation="focus"):
    with WebServer() as web, Session(notifications=True, tray=True) as session, \
            Sway(session.root / "sway.log", activation) as sway:
        web.page("/", DRIVER_PAGE)
        session.web = web
        session.sway = sway
        yield session


def start_in_front(desktop):
    """Starts the program and waits until its window is mapped, focused and its page loaded."""
    program = desktop.start(env=desktop.sway.env)
    desktop.web.wait_for("/report/loaded")
    desktop.sway.wait_view(IDENTIFIER, "the window to have the focus", lambda v: v["focused"])
    return program


def focused(view):
    return view["focused"]


def test_the_windows_wayland_app_id_is_the_identifier():
    with wayland_desktop() as desktop:
        program = start_in_front(desktop)
        assert desktop.sway.view(IDENTIFIER)["app_id"] == IDENTIFIER
        assert program.alive()


def second_start(desktop, token, variable, env=None):
    second = desktop.start(env={**desktop.sway.env, variable: token, **(env or {})})
    assert second.wait() == 0, second.stderr()


def notification_click(desktop, token):
    assert desktop.web.invoke("show_notification", {"note": NOTE}) == (True, None)
    server = desktop.notification_server
    wait_until(server.notifications, what="the notification")
    server.click(1, activation_token=token)


def tray_click(desktop, token):
    desktop.tray.activate(activation_token=token)


WAYS = {
    "second start": lambda d, t: second_start(d, t, "XDG_ACTIVATION_TOKEN"),
    "second start with a startup id": lambda d, t: second_start(d, t, "DESKTOP_STARTUP_ID"),
    # With no bus to reach, the hand-over goes through the instance socket.
    "second start over the socket": lambda d, t: second_start(
        d, t, "XDG_ACTIVATION_TOKEN", {"DBUS_SESSION_BUS_ADDRESS": f"unix:path={d.root}/no-bus"}),
    "notification click": notification_click,
    "tray click": tray_click,
}


@pytest.mark.parametrize("way", WAYS)
def test_the_users_token_brings_the_mapped_window_forward(way):
    with wayland_desktop() as desktop:
        program = start_in_front(desktop)
        # The user works in another window: it has the focus, ours stays mapped behind it.
        token = desktop.sway.user_token(desktop.env)
        assert not desktop.sway.view(IDENTIFIER)["focused"]
        WAYS[way](desktop, token)
        view = desktop.sway.wait_view(IDENTIFIER, "the window to have the focus", focused)
        assert view["visible"]
        assert program.alive()


def test_a_ringing_call_asks_for_attention_and_leaves_the_focus_where_it_is():
    # The compositor's default: an activation it accepts marks the window. GTK's own request is
    # refused, so without a request of the program's own nothing is marked.
    with wayland_desktop(activation="urgent") as desktop:
        start_in_front(desktop)
        desktop.sway.user_token(desktop.env)  # another window takes the focus
        assert desktop.web.invoke("incoming_call", {"call": CALL}) == (True, None)
        view = desktop.sway.wait_view(IDENTIFIER, "the window to be urgent", lambda v: v["urgent"])
        assert not view["focused"]
        assert desktop.sway.view("activation-token-client")["focused"]
