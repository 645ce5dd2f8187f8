"""Murra.exe under Wine on its system web view path, against the tests' stand-in runtime
(WebView2Loader.dll beside a copy of the program): what the host asks of the runtime, in which
order, and how it answers the page, the permission requests and the browser's failures."""
import json
import os
import shutil
import subprocess
from urllib.parse import urlsplit

import pytest

from murra_exe import PROGRAM, TESTS, WINE, wait_for

ACKS = ("raised", "moved", "refused")
OTHER = "https://elsewhere.example"
MICROPHONE, CAMERA = 1, 2
# The runtime's other permission kinds, and one it may add later.
OTHER_KINDS = {0: "unknown", 3: "geolocation", 4: "notifications", 5: "sensors",
               6: "clipboard read", 7: "automatic downloads", 8: "files", 9: "autoplay",
               10: "local fonts", 11: "MIDI system exclusive messages", 12: "window management",
               40: "a later kind"}
ALLOW, DENY = 1, 2
BROWSER_EXITED, RENDER_EXITED, RENDER_UNRESPONSIVE = 0, 1, 2


class Murra:
    """A copy of Murra.exe in the test's folder, with the stand-in runtime beside it or not."""

    def __init__(self, folder, loader=True, args=("--hidden",), **env):
        self.exe = folder / "Murra.exe"
        shutil.copy(PROGRAM, self.exe)
        if loader:
            shutil.copy(TESTS / "WebView2Loader.dll", folder / "WebView2Loader.dll")
        self.log, self.requests, self.errors = (folder / "runtime.log", folder / "requests",
                                                folder / "stderr")
        self.requests.touch()
        self.env = dict(os.environ, MURRA_TEST_WEB_VIEW="system",
                        MURRA_TEST_RUNTIME_LOG=str(self.log),
                        MURRA_TEST_RUNTIME_REQUESTS=str(self.requests), **env)
        self.program = None
        self.args = list(args)

    def run(self):
        """Runs a start that is expected to end by itself: its status and its stderr lines."""
        done = subprocess.run([WINE, str(self.exe), *self.args], env=self.env,
                              capture_output=True, text=True, timeout=60)
        return done.returncode, [line.rstrip("\r") for line in done.stderr.splitlines()]

    def __enter__(self):
        self.stderr = self.errors.open("w")
        self.program = subprocess.Popen([WINE, str(self.exe), *self.args], env=self.env,
                                        stderr=self.stderr)
        self.wait_for_call("Navigate")
        return self

    def __exit__(self, *_):
        if self.program.poll() is None:
            self.program.kill()
        self.program.wait()
        self.stderr.close()
        print(self.errors.read_text())

    def calls(self):
        if not self.log.exists():
            return []
        return [json.loads(line) for line in self.log.read_text().splitlines()
                if line.endswith("}")]

    def named(self, name):
        return [c for c in self.calls() if c["call"] == name]

    def wait_for_call(self, name, count=1):
        def seen():
            assert self.program is None or self.program.poll() is None, self.errors.read_text()
            return len(self.named(name)) >= count
        wait_for(f"{count} × {name}", seen)

    def ask(self, what, **request):
        """Hands the stand-in one request and returns what it recorded while taking it."""
        before = len(self.calls())
        acks = len([c for c in self.calls() if c["call"] in ACKS])
        with self.requests.open("a") as out:
            out.write(json.dumps(dict(request, do=what)) + "\n")
        wait_for(what, lambda: len([c for c in self.calls() if c["call"] in ACKS]) > acks)
        return self.calls()[before:]

    def stderr_lines(self):
        return [line.rstrip("\r") for line in self.errors.read_text().splitlines()]

    def page(self):
        uri = self.named("Navigate")[0]["uri"]
        parts = urlsplit(uri)
        return f"{parts.scheme}://{parts.netloc}", uri

    def end_session(self):
        with self.requests.open("a") as out:
            out.write(json.dumps({"do": "end_session"}) + "\n")
        assert self.program.wait(timeout=60) == 0, self.errors.read_text()


def bridge_call(key, command="opened_notification"):
    return json.dumps(json.dumps({"murra": 1, "id": key, "command": command, "args": "{}",
                                  "bytes": False}))


def index(calls, name):
    return next(i for i, c in enumerate(calls) if c["call"] == name)


def test_the_web_view_is_made_in_order_answers_its_page_and_lets_go_of_everything(
        app_data, tmp_path):
    with Murra(tmp_path) as murra:
        calls = murra.calls()
        made = calls[index(calls, "CreateCoreWebView2EnvironmentWithOptions")]
        assert made["user_data_folder"].endswith("\\com.murraworks.desktop\\webview")
        assert "--disable-background-timer-throttling" in made["arguments"]
        assert made["target"] == "111.0.1661.34"
        handlers = [index(calls, name) for name in (
            "add_WebMessageReceived", "add_NewWindowRequested", "add_PermissionRequested",
            "add_ProcessFailed", "add_NavigationCompleted")]
        order = [index(calls, "put_IsZoomControlEnabled"),
                 index(calls, "put_DefaultBackgroundColor"), min(handlers), max(handlers),
                 index(calls, "AddScriptToExecuteOnDocumentCreated"),
                 index(calls, "put_PreferredColorScheme"), index(calls, "put_Bounds"),
                 index(calls, "Navigate")]
        assert order == sorted(order), calls
        assert calls[index(calls, "put_DefaultBackgroundColor")]["value"] == [255, 19, 19, 19]
        assert calls[index(calls, "put_IsZoomControlEnabled")]["value"] is False
        script = calls[index(calls, "AddScriptToExecuteOnDocumentCreated")]["script"]
        assert "window !== window.top" in script
        assert calls[index(calls, "put_PreferredColorScheme")]["value"] == 2
        assert len(murra.named("Navigate")) == 1

        origin, _ = murra.page()
        answers = [json.loads(c["text"]) for c in murra.ask(
            "message", source=origin + "/calls", json=bridge_call(1))
            if c["call"] == "PostWebMessageAsString"]
        assert [(a["id"], a["ok"]) for a in answers] == [(1, True)]
        answers = [json.loads(c["text"]) for c in murra.ask(
            "message", source=OTHER + "/", json=bridge_call(2))
            if c["call"] == "PostWebMessageAsString"]
        assert [(a["id"], a["ok"]) for a in answers] == [(2, False)]
        # A lone surrogate in the page's text arrives as U+FFFD, and the call is answered.
        raw = '{"murra":1,"id":4,"command":"no_such\ud83d","args":"{}","bytes":false}'
        answers = [json.loads(c["text"]) for c in murra.ask(
            "message", source=origin + "/", json=json.dumps(raw))
            if c["call"] == "PostWebMessageAsString"]
        assert [(a["id"], a["ok"], json.loads(a["value"])) for a in answers] == [
            (4, False, "Command no_such\ufffd not allowed by ACL")]
        # A message that is not a string is no call at all.
        taken = murra.ask("message", source=origin + "/", json=json.loads(bridge_call(3)))
        assert not [c for c in taken if c["call"] == "PostWebMessageAsString"]

        # A link that asks for a window of its own never opens one in the program; a scheme that
        # could start another handler goes nowhere at all.
        taken = murra.ask("new_window", uri="ms-settings:privacy")
        assert taken[-1]["handled"] is True

        # Drop-downs and input windows follow the window when it moves.
        taken = murra.ask("move")
        wait_for("the move to be told",
                 lambda: murra.named("NotifyParentWindowPositionChanged"))

        murra.end_session()
        unloaded = murra.named("unloaded")
        assert unloaded and unloaded[-1]["by_program"] is True, murra.calls()[-5:]
        assert unloaded[-1]["alive"] == {}


# The page script run as a top document at `origin` would run it: what it defines there.
PAGE_SCRIPT_PROBE = r"""
const vm = require('vm');
const [script, origin, protocol, top] = JSON.parse(require('fs').readFileSync(0, 'utf8'));
function Navigator() {}
const page = { Navigator, navigator: new Navigator(), location: { origin, protocol },
  chrome: { webview: { postMessage() {}, addEventListener() {} } } };
page.window = page;
page.top = top ? page : {};
vm.runInNewContext(script, page);
console.log(JSON.stringify([typeof page.murra, typeof page.navigator.setAppBadge,
                            typeof page.navigator.clearAppBadge]));
"""


def defined_by(script, url, top=True):
    parts = urlsplit(url)
    done = subprocess.run(
        ["node", "-e", PAGE_SCRIPT_PROBE], capture_output=True, text=True, timeout=60, check=True,
        input=json.dumps([script, f"{parts.scheme}://{parts.netloc}", parts.scheme + ":", top]))
    return json.loads(done.stdout)


def test_the_page_script_gives_the_badging_api_to_the_pages_that_may_call_it_only(app_data,
                                                                                  tmp_path):
    with Murra(tmp_path) as murra:
        [added] = murra.named("AddScriptToExecuteOnDocumentCreated")
        script = added["script"]
    origin, _ = murra.page()
    assert defined_by(script, origin + "/calls") == ["object", "function", "function"]
    # Another origin's top document has window.murra, which the access policy answers, and no
    # Badging API from us; a frame has neither.
    for other in (OTHER + "/", origin + ":8443/", origin.replace("https:", "http:") + "/"):
        assert defined_by(script, other) == ["object", "undefined", "undefined"], other
    assert defined_by(script, origin + "/", top=False) == ["undefined", "undefined", "undefined"]


@pytest.mark.parametrize("page_origin, kind, state", [
    (True, MICROPHONE, ALLOW),
    (True, CAMERA, ALLOW),
    (False, MICROPHONE, DENY),
    (False, CAMERA, DENY),
])
def test_media_is_granted_to_the_page_alone_and_never_remembered(app_data, tmp_path, page_origin,
                                                                 kind, state):
    with Murra(tmp_path) as murra:
        origin, _ = murra.page()
        taken = murra.ask("permission", uri=(origin if page_origin else OTHER) + "/call",
                          kind=kind)
        assert taken[-1]["state"] == state
        assert taken[-1]["saves_in_profile"] is False


def test_every_other_kind_is_refused_to_the_page_too_and_never_remembered(app_data, tmp_path):
    with Murra(tmp_path) as murra:
        origin, _ = murra.page()
        decided = {}
        for kind, name in OTHER_KINDS.items():
            taken = murra.ask("permission", uri=origin + "/call", kind=kind)[-1]
            decided[name] = (taken["state"], taken["saves_in_profile"])
        assert decided == {name: (DENY, False) for name in OTHER_KINDS.values()}


def test_media_requests_are_refused_where_the_runtime_would_remember_them(app_data, tmp_path):
    with Murra(tmp_path, MURRA_TEST_RUNTIME_FAULT="no_saves_in_profile") as murra:
        origin, _ = murra.page()
        taken = murra.ask("permission", uri=origin + "/call", kind=MICROPHONE)
        assert taken[-1]["state"] == DENY


def test_crashed_pages_are_reloaded_within_the_budget_and_a_stopped_one_comes_back(
        app_data, tmp_path):
    with Murra(tmp_path, MURRA_TEST_CRASH_WINDOW_SECONDS="15") as murra:
        for crash in range(6):
            murra.ask("process_failed", kind=RENDER_EXITED)
        assert len(murra.named("Reload")) == 5
        assert ("The page stopped and was not reloaded again: the web process ended"
                in murra.stderr_lines())
        # Once the oldest reload leaves the window, the stopped page is tried again by itself.
        murra.wait_for_call("Reload", 6)


def test_an_ended_browser_process_brings_a_whole_new_web_view_with_the_same_setup(
        app_data, tmp_path):
    with Murra(tmp_path) as murra:
        first = murra.calls()
        murra.ask("process_failed", kind=BROWSER_EXITED)
        murra.wait_for_call("Navigate", 2)
        again = murra.calls()[len(first):]
        steps = ["CreateCoreWebView2EnvironmentWithOptions", "CreateCoreWebView2Controller",
                 "put_IsZoomControlEnabled", "put_DefaultBackgroundColor",
                 "add_WebMessageReceived", "add_PermissionRequested", "add_ProcessFailed",
                 "add_NavigationCompleted", "AddScriptToExecuteOnDocumentCreated", "put_PreferredColorScheme", "put_Bounds",
                 "Navigate"]
        assert [index(again, step) for step in steps] == sorted(index(again, s) for s in steps)
        same = lambda name: [c for c in again if c["call"] == name][0] | {"ms": 0}
        for name in ("CreateCoreWebView2EnvironmentWithOptions", "AddScriptToExecuteOnDocumentCreated",
                     "put_Bounds", "Navigate"):
            assert same(name) == [c for c in first if c["call"] == name][0] | {"ms": 0}

        # The new page answers its calls, and the old one is let go of.
        origin, _ = murra.page()
        answers = [json.loads(c["text"]) for c in murra.ask(
            "message", source=origin + "/", json=bridge_call(7))
            if c["call"] == "PostWebMessageAsString"]
        assert [(a["id"], a["ok"]) for a in answers] == [(7, True)]
        murra.end_session()
        assert murra.named("unloaded")[-1]["alive"] == {}


def test_a_browser_process_that_keeps_ending_is_recreated_within_the_budget(app_data, tmp_path):
    with Murra(tmp_path, MURRA_TEST_CRASH_WINDOW_SECONDS="600") as murra:
        for made in range(2, 7):
            murra.ask("process_failed", kind=BROWSER_EXITED)
            murra.wait_for_call("Navigate", made)
        murra.ask("process_failed", kind=BROWSER_EXITED)
        assert ("The page stopped and was not reloaded again: its browser process ended"
                in murra.stderr_lines())
        assert len(murra.named("CreateCoreWebView2EnvironmentWithOptions")) == 6


@pytest.mark.parametrize("fault, why", [
    ("environment_again", "cannot start the web view: "),
    ("controller_again", "cannot create the web view: "),
])
def test_a_web_view_that_could_not_be_made_again_is_tried_again_by_itself(app_data, tmp_path,
                                                                           fault, why):
    with Murra(tmp_path, MURRA_TEST_RUNTIME_FAULT=fault) as murra:
        murra.ask("process_failed", kind=BROWSER_EXITED)
        # The window stays in the tray: only the host's own retry brings a page back.
        murra.wait_for_call("Navigate", 2)
        assert any(line.startswith("The web view could not be made again: " + why)
                   for line in murra.stderr_lines()), murra.stderr_lines()
        assert len(murra.named("CreateCoreWebView2EnvironmentWithOptions")) == 3
        origin, _ = murra.page()
        answers = [json.loads(c["text"]) for c in murra.ask(
            "message", source=origin + "/", json=bridge_call(8))
            if c["call"] == "PostWebMessageAsString"]
        assert [(a["id"], a["ok"]) for a in answers] == [(8, True)]
        murra.end_session()
        assert murra.named("unloaded")[-1]["alive"] == {}


def test_a_web_view_that_never_comes_back_is_tried_within_the_budget(app_data, tmp_path):
    with Murra(tmp_path, MURRA_TEST_RUNTIME_FAULT="environment_again_always",
               MURRA_TEST_CRASH_WINDOW_SECONDS="600") as murra:
        murra.ask("process_failed", kind=BROWSER_EXITED)
        stopped = ("The page stopped and was not reloaded again: its web view could not be made "
                   "again")
        wait_for("the budget to be used up", lambda: stopped in murra.stderr_lines())
        # The start and five tries; the next waits until the budget allows.
        assert len(murra.named("CreateCoreWebView2EnvironmentWithOptions")) == 6
        assert len(murra.named("Navigate")) == 1


def test_a_page_is_reloaded_only_once_it_has_stayed_unresponsive(app_data, tmp_path):
    with Murra(tmp_path, MURRA_TEST_UNRESPONSIVE_SECONDS="2") as murra:
        first = last = murra.ask("process_failed", kind=RENDER_UNRESPONSIVE)[-1]["ms"]
        # The runtime tells again every few seconds while the page is busy: the reload waits for
        # the page to have stayed so for the whole time.
        while not murra.named("Reload"):
            last = murra.ask("process_failed", kind=RENDER_UNRESPONSIVE)[-1]["ms"]
        assert last - first >= 2000
        assert ("The page stopped and is reloaded: the web process stopped answering"
                in murra.stderr_lines())


@pytest.mark.parametrize("loader, fault, message", [
    (False, None, "WebView2Loader.dll is missing beside Murra.exe: install Murra again"),
    (True, "no_runtime", "the system web view runtime is missing: install the Microsoft Edge "
                         "WebView2 Runtime, then start Murra again"),
    (True, "old_runtime", "the system web view runtime 100.0.1185.39 is older than 111.0.1661.34: "
                          "update the Microsoft Edge WebView2 Runtime, then start Murra again"),
    (True, "environment", "cannot start the web view: "),
])
def test_a_start_without_a_working_runtime_stops_and_says_why(app_data, tmp_path, loader, fault,
                                                              message):
    env = {"MURRA_TEST_RUNTIME_FAULT": fault} if fault else {}
    status, lines = Murra(tmp_path, loader=loader, **env).run()
    assert status == 1, lines
    assert any(line.startswith("error while building Murra: " + message) for line in lines), lines


LINK_EVENT = "window.dispatchEvent(new Event('murra:link'))"


def test_a_first_starts_link_is_told_to_the_page_when_its_first_navigation_ends(app_data,
                                                                               tmp_path):
    with Murra(tmp_path, args=["murra://call/+4930555"]) as murra:
        murra.wait_for_call("navigation_completed")
        wait_for("the page to be told",
                 lambda: [c for c in murra.named("ExecuteScript") if c["script"] == LINK_EVENT])
        calls = murra.calls()
        told = [i for i, c in enumerate(calls) if c.get("script") == LINK_EVENT]
        assert len(told) == 1 and told[0] > index(calls, "navigation_completed"), calls
        # A reload is a later load: the page is not told again.
        murra.ask("process_failed", kind=RENDER_EXITED)
        murra.wait_for_call("navigation_completed", 2)
        # Anything the second load set off is posted behind one more round of the loop.
        origin, _ = murra.page()
        murra.ask("message", source=origin + "/", json=bridge_call(9, "opened_link"))
        assert len([c for c in murra.named("ExecuteScript") if c["script"] == LINK_EVENT]) == 1
        answers = [json.loads(c["text"]) for c in murra.named("PostWebMessageAsString")]
        assert [json.loads(a["value"]) for a in answers if a["id"] == 9] == [
            {"kind": "call", "number": "+4930555"}]
