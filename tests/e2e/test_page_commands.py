"""The page's native commands through the real bridge: ringing, notifications and their clicks,
the update commands, the window theme and the access policy."""

import json
import time

import pytest

from session import Session, wait_until
from webserver import DRIVER_PAGE, WebServer

CALL = {"id": "call-1", "caller": "Ann Lee", "line": "Support"}
# Loaded at the first ring and the first update check, never at start: the sound server's
# library with its codecs, and the HTTP library with what only it brings along. The maps name
# the files themselves (libpulse.so.0.24.2), so these are the names' beginnings.
SOUND_LIBRARIES = ("libpulse.so.", "libpulsecommon-", "libsndfile.so.")
HTTP_LIBRARIES = ("libcurl.so.", "libssh2.so.", "librtmp.so.", "libldap-")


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


def mapped(program, names):
    return {name for name in program.mapped_libraries() if name.startswith(names)}


def loud(samples, start=0):
    return any(abs(s) > 1000 for s in samples[start:])


def test_an_incoming_call_rings_notifies_and_asks_for_attention(desktop):
    program = start(desktop)
    window = program.main_window()
    wait_until(lambda: desktop.active_window() == window, what="the window in front")
    assert mapped(program, SOUND_LIBRARIES + HTTP_LIBRARIES) == set()
    desktop.x("xdotool", "windowminimize", str(window))
    wait_until(lambda: desktop.active_window() != window, what="the window to lose the focus")
    recorder = desktop.audio_server.record()

    assert desktop.web.invoke("incoming_call", {"call": CALL}) == (True, None)
    recorder.wait_for(loud, 30, "the chime")
    assert any(name.startswith("libpulse.so.") for name in mapped(program, SOUND_LIBRARIES))
    notes = desktop.notification_server.notifications()
    assert [(n["title"], n["body"], n["app_name"]) for n in notes] == [
        ("Ann Lee", "Calling Support", "Murra")]
    assert "default" in notes[0]["actions"]
    wait_until(lambda: desktop.urgent(window), what="the urgency hint")

    # A click while it rings brings the window forward, which clears the hint.
    desktop.notification_server.click(1)
    wait_until(lambda: desktop.active_window() == window, what="the window in front")
    wait_until(lambda: not desktop.urgent(window), what="the hint to clear")
    assert desktop.web.invoke("opened_notification") == (True, None)
    assert desktop.web.events("opened") == []

    # Stopping the call silences it and takes its notification away.
    assert desktop.web.invoke("stop_ringing", {"id": "call-1"}) == (True, None)
    wait_until(lambda: desktop.audio_server.sink_inputs() == [], what="the stream to close")
    quiet_from = len(recorder.samples())
    time.sleep(1.0)
    assert not loud(recorder.samples(), quiet_from)
    wait_until(lambda: desktop.notification_server.closed() == [1], what="the withdrawal")


def test_a_note_is_shown_once_and_its_click_opens_its_path(desktop):
    program = start(desktop, "--hidden")
    note = {"id": "n-1", "title": "New voicemail", "body": "From Ann", "path": "/voicemail/42"}
    assert desktop.web.invoke("show_notification", {"note": note}) == (True, None)
    assert desktop.web.invoke("show_notification", {"note": note}) == (True, None)
    wait_until(lambda: desktop.notification_server.notifications(), what="the notification")
    time.sleep(0.5)
    notes = desktop.notification_server.notifications()
    assert [(n["title"], n["body"]) for n in notes] == [("New voicemail", "From Ann")]

    desktop.notification_server.click(notes[0]["id"])
    desktop.web.wait_for("/report/event")
    assert [e["name"] for e in desktop.web.reports("event")] == [["opened"]]
    window = program.main_window()
    wait_until(lambda: desktop.active_window() == window, what="the window in front")
    assert desktop.web.invoke("opened_notification") == (True, "/voicemail/42")
    assert desktop.web.invoke("opened_notification") == (True, None)

    # Visible and focused: the user is looking already, but the id is remembered.
    seen = {"id": "n-2", "title": "Seen", "body": "b", "path": "/x"}
    assert desktop.web.invoke("show_notification", {"note": seen}) == (True, None)
    desktop.x("wmctrl", "-i", "-c", hex(window))
    wait_until(lambda: not desktop.is_mapped(window), what="the window to hide")
    assert desktop.web.invoke("show_notification", {"note": seen}) == (True, None)
    # A path that is not ours travels without it: its click only brings the window forward.
    odd = {"id": "n-3", "title": "Odd", "body": "b", "path": "//elsewhere.example/x"}
    assert desktop.web.invoke("show_notification", {"note": odd}) == (True, None)
    wait_until(lambda: len(desktop.notification_server.notifications()) == 2,
               what="the second notification")
    notes = desktop.notification_server.notifications()
    assert [n["title"] for n in notes] == ["New voicemail", "Odd"]
    desktop.notification_server.click(notes[1]["id"])
    wait_until(lambda: desktop.is_mapped(window), what="the window to come back")
    assert desktop.web.invoke("opened_notification") == (True, None)
    assert len(desktop.web.reports("event")) == 1


def test_update_commands_answer_from_the_manager(desktop):
    start(desktop, "--hidden")
    ok, status = desktop.web.invoke("update_status")
    assert ok and list(status.items()) == [("current", "0.1.7"), ("ready", None), ("asked", False)]
    assert desktop.web.invoke("update_restart") == (False, "none")
    assert desktop.web.invoke("incoming_call", {"call": CALL}) == (True, None)
    assert desktop.web.invoke("update_restart") == (False, "ringing")


def test_argument_errors_reach_the_page_as_text(desktop):
    start(desktop, "--hidden")
    assert desktop.web.invoke("incoming_call", {"call": {"id": "1", "caller": "Ann"}}) == (
        False, "invalid args `call` for command `incoming_call`: missing field `line`")
    assert desktop.web.invoke("stop_ringing", {"id": 5}) == (
        False, "invalid args `id` for command `stop_ringing`: invalid type: integer `5`, "
               "expected a string")
    assert desktop.web.invoke("stop_ringing", {"id": "never-rang"}) == (True, None)


def test_the_page_switches_the_window_theme(desktop):
    start(desktop, "--hidden")
    dark = "matchMedia('(prefers-color-scheme: dark)').matches"
    assert desktop.web.evaluate(dark) is True
    assert desktop.web.invoke("plugin:window|set_theme", {"label": "main", "value": "light"}) == (
        True, None)
    wait_until(lambda: desktop.web.evaluate(dark) is False, what="the light theme")
    assert desktop.web.invoke("plugin:window|set_theme", {"value": "dark"}) == (True, None)
    wait_until(lambda: desktop.web.evaluate(dark) is True, what="the dark theme")


def test_other_hosts_and_other_names_are_refused(desktop):
    start(desktop, "--hidden")
    assert desktop.web.invoke("stop_ringin", {"id": "x"}) == (
        False, "Command stop_ringin not allowed by ACL")
    assert desktop.web.invoke("plugin:event|listen", {}) == (
        False, "Command plugin:event|listen not allowed by ACL")
    # The same page on another host of this machine.
    desktop.web.navigate("http://127.0.0.1:5173/")
    desktop.web.wait_for("/report/loaded", 2)
    assert desktop.web.invoke("update_status", host="127.0.0.1") == (
        False, "Command update_status not allowed by ACL")


def test_without_a_notification_server_the_command_still_succeeds():
    with WebServer() as web, Session(audio=True) as session:
        web.page("/", DRIVER_PAGE)
        session.web = web
        program = start(session, "--hidden")
        note = {"id": "n-1", "title": "t", "body": "b", "path": "/p"}
        assert web.invoke("show_notification", {"note": note}) == (True, None)
        assert web.invoke("incoming_call", {"call": CALL}) == (True, None)
        wait_until(lambda: "Couldn't show the call notification: " in program.stderr(),
                   what="the call notification's line")
        lines = [l for l in program.stderr().splitlines() if l.startswith("Couldn't show")]
        assert lines[0].startswith("Couldn't show a notification: ")
        assert "org.freedesktop.Notifications" in lines[0]
        assert len(lines) == 2


# Sends raw call envelopes through the page-side relay event of the script message handler, past
# window.murra.invoke, and gathers each reply's detail by id.
RAW_CALLS = """(async (calls) => {
  const replies = new Map();
  const done = new Promise((resolve) => {
    document.addEventListener('murra-bridge-reply', (event) => {
      let reply;
      try { reply = JSON.parse(event.detail); } catch (error) { return; }
      if (!calls.some((call) => call.id === reply.id) || replies.has(reply.id)) return;
      replies.set(reply.id, event.detail);
      if (replies.size === calls.length) resolve();
    });
  });
  for (const call of calls) {
    const detail = JSON.stringify({ murra: 1, id: call.id, command: 'incoming_call',
                                    args: call.args });
    document.dispatchEvent(new CustomEvent('murra-bridge-call', { detail }));
  }
  await done;
  return calls.map((call) => replies.get(call.id));
})(%s)"""


def test_text_that_is_not_json_is_refused_and_the_program_lives_on(desktop):
    # Raw text reaches the native side only by the relay of the script message handler, the way
    # page calls go when the web process extension is missing; the extension sends only what
    # window.murra.invoke writes.
    program = desktop.start("--hidden", env={"MURRA_TEST_PAGE_EXTENSION_DIR": str(desktop.root)})
    desktop.web.wait_for("/report/loaded")
    bad = ["\u20ac", "tru\u20ac", '{"id":"x"}\u00e9', "{\"call\":\"\u20ac", "[" * 200_000]
    lone = json.dumps({"call": {"id": "c-9", "caller": "Ann \ud83d", "line": "Support"}})
    assert "\\ud83d" in lone
    calls = [{"id": 1000 + n, "args": args} for n, args in enumerate(bad + [lone])]
    replies = desktop.web.evaluate(RAW_CALLS % json.dumps(calls))
    assert len(replies) == len(calls)
    for call, text in zip(calls, replies):
        # The reply went through the page's strict decoding; it is valid UTF-8 once encoded.
        text.encode("utf-8")
        reply = json.loads(text)
        assert reply["id"] == call["id"]
        if call["args"] is lone:
            assert (reply["ok"], reply["value"]) == (True, "null")
            continue
        assert reply["ok"] is False, call["args"][:20]
        error = json.loads(reply["value"])
        assert error.startswith("invalid args `call` for command `incoming_call`: "), error
        assert "json.exception" not in error and "\ufffd" not in error
    deep = json.loads(json.loads(replies[4])["value"])
    assert deep.endswith(": the text is nested deeper than 256 levels"), deep
    wait_until(lambda: desktop.notification_server.notifications(), what="the notification")
    assert [n["title"] for n in desktop.notification_server.notifications()] == ["Ann \ufffd"]
    assert program.alive()
    assert desktop.web.invoke("stop_ringing", {"id": "c-9"}) == (True, None)


# A page whose JSON.stringify writes a lone surrogate raw rather than escaped, in the argument
# text and in the call around it, and one argument text with a NUL byte after its object.
RAW_WRITER = """(async () => {
  const original = JSON.stringify;
  JSON.stringify = (value) => {
    const text = original(value).replaceAll('\\\\ud83d', '\\ud83d');
    return value && value.id === 'after-nul' ? text + '\\0' : text;
  };
  const settle = (command, args) => window.murra.invoke(command, args).then(
    (value) => ({ ok: true, value }), (error) => ({ ok: false, value: error }));
  try {
    return await Promise.all([
      settle('show_notification', { note: { id: 'n-lone', title: 'Ann \\ud83d', body: 'b',
                                            path: '/p' } }),
      settle('stop_ringin\\ud83d', {}),
      settle('stop_ringing', { id: 'after-nul' }),
    ]);
  } finally {
    JSON.stringify = original;
  }
})()"""


def start_on(desktop, transport):
    """Starts the program with its calls on the web process extension, or with the extension
    missing and the calls on the script message fallback; returns it and the environment."""
    env = {} if transport == "extension" else {"MURRA_TEST_PAGE_EXTENSION_DIR": str(desktop.root)}
    program = desktop.start("--hidden", env=env)
    desktop.web.wait_for("/report/loaded")
    return program, env


@pytest.mark.parametrize("transport", ["extension", "script message"])
def test_a_lone_surrogate_arrives_as_the_replacement_character(desktop, transport):
    program, env = start_on(desktop, transport)
    assert desktop.web.evaluate(RAW_WRITER) == [
        {"ok": True, "value": None},
        {"ok": False, "value": "Command stop_ringin\ufffd not allowed by ACL"},
        {"ok": False, "value": "invalid args `id` for command `stop_ringing`: the text is not "
                               "valid JSON: unexpected character at byte 18"},
    ]
    wait_until(lambda: desktop.notification_server.notifications(), what="the notification")
    assert [n["title"] for n in desktop.notification_server.notifications()] == ["Ann \ufffd"]
    assert ("web process extension is missing" in program.stderr()) == bool(env)


# A page whose own JSON.stringify gives nothing back (a broken polyfill, say): the call around
# the argument is written by the engine's writer all the same, and answered.
BROKEN_WRITER = """(async () => {
  const original = JSON.stringify;
  JSON.stringify = () => undefined;
  try {
    return await window.murra.invoke('update_status', { ignored: true });
  } finally {
    JSON.stringify = original;
  }
})()"""


@pytest.mark.parametrize("transport", ["extension", "script message"])
def test_a_page_without_a_json_writer_still_gets_its_answers(desktop, transport):
    program, _ = start_on(desktop, transport)
    assert desktop.web.evaluate(BROKEN_WRITER, timeout=20) == desktop.web.invoke("update_status")[1]
    assert program.alive()
