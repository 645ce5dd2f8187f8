"""The microphone: the page of our own origin gets an audio track from the desktop's sound
server (a private PulseAudio server with a null source standing in for the microphone)."""

import subprocess

from session import Session
from webserver import DRIVER_PAGE, WebServer

CAPTURE = """(async () => {
  const stream = await navigator.mediaDevices.getUserMedia({audio: true});
  const tracks = stream.getAudioTracks().map((t) => t.readyState);
  stream.getTracks().forEach((t) => t.stop());
  return tracks;
})()"""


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
