"""A call that nobody stops rings for a minute and then falls silent by itself."""

import time

from session import Session, wait_until
from webserver import DRIVER_PAGE, WebServer


def test_a_call_left_alone_stops_after_a_minute():
    with WebServer() as web, Session(audio=True, notifications=True) as session:
        web.page("/", DRIVER_PAGE)
        session.start("--hidden")
        web.wait_for("/report/loaded")
        recorder = session.audio_server.record()
        call = {"id": "left-alone", "caller": "Ann Lee", "line": "Sales"}
        assert web.invoke("incoming_call", {"call": call}) == (True, None)
        rang_at = time.monotonic()
        recorder.wait_for(lambda s: any(abs(x) > 1000 for x in s), 30, "the chime")
        assert web.invoke("update_restart") == (False, "ringing")
        wait_until(lambda: session.audio_server.sink_inputs() == [], timeout=90, interval=0.5,
                   what="the ring to end by itself")
        assert time.monotonic() - rang_at > 55  # not ended early by something else
        assert web.invoke("update_restart") == (False, "none")
        # Its notification stayed up for the ring and goes with it.
        notes = session.notification_server.notifications()
        assert [(n["title"], n["expire"]) for n in notes] == [("Ann Lee", 0)]
        wait_until(lambda: session.notification_server.closed() == [notes[0]["id"]],
                   what="the call notification to be withdrawn")
        heard = len(recorder.samples())
        time.sleep(1.0)
        assert not any(abs(x) > 1000 for x in recorder.samples()[heard:])
