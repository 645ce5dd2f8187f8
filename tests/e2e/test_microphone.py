"""The page's media: the page of our own origin gets an audio track from the desktop's sound
server (a private PulseAudio server with a null source standing in for the microphone), and a
capture of the screen is refused to it."""

import subprocess

from screen_cast_portal import ScreenCastPortal
from session import Session, wait_until
from webserver import DRIVER_PAGE, WebServer

CAPTURE = """(async () => {
  const stream = await navigator.mediaDevices.getUserMedia({audio: true});
  const tracks = stream.getAudioTracks().map((t) => t.readyState);
  stream.getTracks().forEach((t) => t.stop());
  return tracks;
})()"""

# The web view asks for the screen only from a user's click.
SHARE_PAGE = """<!doctype html><html><body style="margin:0">
<button id="share" style="width:100vw;height:100vh">share</button>
<script>
const share = document.getElementById('share');
share.addEventListener('mousemove', () => fetch('/report/pointer'), {once: true});
share.addEventListener('click', async () => {
  let result;
  try {
    const stream = await navigator.mediaDevices.getDisplayMedia({video: true});
    stream.getTracks().forEach((t) => t.stop());
    result = 'shared';
  } catch (error) {
    result = error.name;
  }
  fetch('/report/shared?result=' + encodeURIComponent(result));
});
fetch('/report/loaded');
</script></body></html>"""


def test_the_page_gets_a_live_audio_track_from_the_sound_server():
    with WebServer() as web, Session(audio=True) as session:
        web.page("/", DRIVER_PAGE)
        # A sink's monitor is no microphone to the web view; a source is.
        subprocess.run(["pactl", "load-module", "module-null-source", "source_name=microphone"],
                       env=session.audio_server.client_env(), check=True, capture_output=True)
        program = session.start()
        web.wait_for("/report/loaded")
        result = web.evaluate(CAPTURE, timeout=20)
        assert result == ["live"], (result, program.stderr())
        assert program.alive()


def test_a_capture_of_the_screen_is_refused_to_our_own_page():
    with WebServer() as web, Session() as session:
        # The desktop's portal stands in for a user who picks the whole screen in its dialog: the
        # web view asks the program only after that.
        portal = ScreenCastPortal(session.env["DBUS_SESSION_BUS_ADDRESS"])
        try:
            web.page("/", SHARE_PAGE)
            program = session.start()
            web.wait_for("/report/loaded")
            window = program.main_window()
            wait_until(lambda: session.is_mapped(window), what="the window to map")
            # The pointer is moved over the page until the page feels it, then clicks.
            def felt():
                session.x("xdotool", "mousemove", "--window", str(window), "300", "300",
                          "mousemove_relative", "1", "1")
                return web.count("/report/pointer")
            wait_until(felt, what="the page to feel the pointer")
            session.x("xdotool", "click", "1")
            try:
                web.wait_for("/report/shared", timeout=30)
            except AssertionError as error:
                raise AssertionError(f"{error}; the program said: {program.stderr()}") from None
            assert web.reports("shared") == [{"result": ["NotAllowedError"]}], program.stderr()
            assert portal.called("Start")
            assert program.alive()
        finally:
            portal.stop()
