"""The script bridge: the top document of the main window gets `window.murra.invoke`, a frame
inside it does not; by the web process extension, and by the script message handler that takes
its place when the extension is missing."""

import json

import pytest

from session import Session
from webserver import WebServer

TOP_PAGE = """<!doctype html><html><body>
<iframe src="http://127.0.0.1:5174/frame"></iframe>
<iframe src="/same-origin-frame"></iframe>
<script>
const report = (what, data) => fetch('/report/' + what + '?data=' + encodeURIComponent(JSON.stringify(data)));
// Once answered, the page loads again: the next document gets a bridge of its own.
window.murra.invoke('no_such_command', {}).then(
  (value) => report('invoke', { resolved: value }),
  (error) => report('invoke', { rejected: error, type: typeof error })).then(() => {
  if (!sessionStorage.getItem('again')) {
    sessionStorage.setItem('again', '1');
    location.reload();
  }
});
const original = window.murra;
try { window.murra = null; } catch (e) {}
try { window.murra.invoke = null; } catch (e) {}
report('readonly', { same: window.murra === original && typeof window.murra.invoke === 'function' });
window.murra.invoke('bytes_command', new Uint8Array([1, 2])).catch(
  (error) => report('bytes', { error }));
</script></body></html>"""

FRAME_PAGE = """<!doctype html><html><body><script>
let parentBridge;
try { parentBridge = typeof parent.murra; } catch (e) { parentBridge = 'blocked'; }
fetch('http://localhost:5173/report/{name}?data=' + encodeURIComponent(JSON.stringify({
  own: typeof window.murra, webkit: typeof window.webkit, parent: parentBridge })));
</script></body></html>"""


def data(web, what):
    web.wait_for("/report/" + what)
    return json.loads(web.reports(what)[0]["data"][0])


@pytest.fixture(params=["extension", "script message"])
def desktop(request):
    with WebServer() as web, WebServer(port=5174) as other, Session() as session:
        web.page("/", TOP_PAGE)
        web.page("/same-origin-frame", FRAME_PAGE.replace("{name}", "same"))
        other.page("/frame", FRAME_PAGE.replace("{name}", "cross"))
        session.web = web
        # A folder without the extension: page calls take the script message handler.
        session.bridge_env = ({} if request.param == "extension"
                              else {"MURRA_TEST_PAGE_EXTENSION_DIR": str(session.root)})
        yield session


def test_the_top_document_calls_through_and_frames_cannot(desktop):
    program = desktop.start("--hidden", env=desktop.bridge_env)
    invoke = data(desktop.web, "invoke")
    assert invoke["type"] == "string"
    assert invoke["rejected"].startswith("Command no_such_command not ")
    assert data(desktop.web, "readonly") == {"same": True}
    assert data(desktop.web, "bytes")["error"].startswith("Command bytes_command not ")
    # No frame has a bridge of its own or sees the native handler; a cross-origin one cannot
    # reach the parent's either.
    assert data(desktop.web, "cross") == {"own": "undefined", "webkit": "undefined",
                                          "parent": "blocked"}
    same = data(desktop.web, "same")
    assert same["own"] == "undefined" and same["webkit"] == "undefined"
    desktop.web.wait_for("/report/invoke", count=2)
    again = json.loads(desktop.web.reports("invoke")[1]["data"][0])
    assert again["rejected"].startswith("Command no_such_command not ")
    # The calls went the way this case is about.
    missing = "web process extension is missing" in program.stderr()
    assert missing == bool(desktop.bridge_env), program.stderr()
