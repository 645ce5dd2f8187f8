"""A local web server standing in for the hosted app: serves the test pages and records what the
pages report back (they fetch /report/<what>?...)."""

import json
import queue
import socket
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class _DualStackServer(ThreadingHTTPServer):
    address_family = socket.AF_INET6
    daemon_threads = True

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()


class WebServer:
    """Routes map a path to (status, content type, body), with a dict of further headers as a
    fourth item if need be, or to a callable returning that. An answer whose headers name an ETag
    is a 304 without a body to a request whose If-None-Match names it, as a static host does."""

    def __init__(self, port=5173, tls=None):
        self.routes = {}
        self.requests = []
        # (path, headers, time.monotonic()) of every request that a route may answer.
        self.seen = []
        # (path, Host header, whether the TLS session was resumed) of every such request over TLS.
        self.sessions = []
        self.lock = threading.Condition()
        # One queue of commands per host name the page was loaded from, so that a page left behind
        # on one host can't take a command meant for its successor on another.
        self.commands = {}
        self.results = {}
        self.next_id = 0
        server = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                parsed = urllib.parse.urlsplit(self.path)
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                if parsed.path == "/result":
                    key = int(urllib.parse.parse_qs(parsed.query)["id"][0])
                    with server.lock:
                        server.results[key] = json.loads(body)
                        server.lock.notify_all()
                self.send_response(204)
                self.end_headers()

            def do_GET(self):
                parsed = urllib.parse.urlsplit(self.path)
                if parsed.path == "/command":
                    commands = server.queue(self.headers.get("Host", "").rsplit(":", 1)[0])
                    try:
                        command = commands.get(timeout=1.0)
                    except queue.Empty:
                        self.send_response(204)
                        self.end_headers()
                        return
                    body = json.dumps(command).encode()
                    try:
                        self.send_response(200)
                        self.send_header("Content-Type", "application/json")
                        self.send_header("Content-Length", str(len(body)))
                        self.end_headers()
                        self.wfile.write(body)
                        self.wfile.flush()
                    except OSError:
                        commands.put(command)  # the page went away: the next one runs it
                    return
                with server.lock:
                    server.requests.append((parsed.path, urllib.parse.parse_qs(parsed.query)))
                    server.seen.append((parsed.path, dict(self.headers), time.monotonic()))
                    if hasattr(self.connection, "session_reused"):
                        server.sessions.append((parsed.path, self.headers.get("Host"),
                                                self.connection.session_reused))
                    server.lock.notify_all()
                route = server.routes.get(parsed.path)
                if route is None:
                    answer = (404, "text/plain", b"not found") if not parsed.path.startswith(
                        "/report/") else (204, "text/plain", b"")
                else:
                    answer = route() if callable(route) else route
                status, kind, body, *rest = answer
                headers = rest[0] if rest else {}
                if isinstance(body, str):
                    body = body.encode()
                etag = headers.get("ETag")
                if status == 200 and etag and self.headers.get("If-None-Match") == etag:
                    # It may name the length of the body it stands for, which does not follow.
                    status, headers = 304, {**headers, "Content-Length": str(len(body))}
                    body = b""
                self.send_response(status)
                self.send_header("Content-Type", kind)
                for name, value in headers.items():
                    self.send_header(name, value)
                if status not in (204, 304) and "Content-Length" not in headers:
                    self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                if body:
                    self.wfile.write(body)

        self.server = _DualStackServer(("::", port), Handler)
        if tls:
            import ssl
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()

    def page(self, path, html):
        self.routes[path] = (200, "text/html; charset=utf-8", html)

    def queue(self, host):
        with self.lock:
            return self.commands.setdefault(host, queue.Queue())

    def _send(self, command, host):
        with self.lock:
            self.next_id += 1
            key = self.next_id
        self.queue(host).put({"id": key, **command})
        return key

    def _wait(self, key, timeout, command):
        deadline = time.monotonic() + timeout
        with self.lock:
            while key not in self.results:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"the page never answered {command}")
                self.lock.wait(left)
            return self.results.pop(key)

    def invoke(self, command, args=None, timeout=60.0, host="localhost"):
        """Has the driver page call window.murra.invoke; gives (ok, value)."""
        answer = self._wait(self.send(command, args, host), timeout, command)
        return answer["ok"], answer.get("value")

    def evaluate(self, script, timeout=60.0, host="localhost"):
        """Has the driver page run a script; gives its value."""
        return self._wait(self._send({"eval": script}, host), timeout, script).get("value")

    def send(self, command, args=None, host="localhost"):
        """Has the driver page call window.murra.invoke and waits for nothing; gives the call's key
        for answer()."""
        return self._send({"command": command, "args": {} if args is None else args}, host)

    def answer(self, key):
        """The page's (ok, value) for a sent call, or None when none came."""
        with self.lock:
            answer = self.results.get(key)
        return None if answer is None else (answer["ok"], answer.get("value"))

    def navigate(self, url, host="localhost"):
        """Has the driver page go to url. Nothing waits for an answer: leaving the page may cut off
        its report of the command."""
        self._send({"eval": f"location.href = {json.dumps(url)}"}, host)

    def events(self, name):
        return [q for q in self.reports("event") if q.get("name") == [name]]

    def count(self, path):
        with self.lock:
            return sum(1 for p, _ in self.requests if p == path)

    def reports(self, what):
        with self.lock:
            return [q for p, q in self.requests if p == "/report/" + what]

    def wait_for(self, path, count=1, timeout=60.0):
        deadline = time.monotonic() + timeout
        with self.lock:
            while sum(1 for p, _ in self.requests if p == path) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out waiting for {count} request(s) of {path}")
                self.lock.wait(left)


# A page that reports its load, with a per-load random id, and whether it is visible.
REPORTING_PAGE = """<!doctype html>
<html><head><title>test page</title></head>
<body style="background:#2a6;margin:0">
<script>
const load = Math.random().toString(36).slice(2);
fetch('/report/loaded?id=' + load + '&visibility=' + document.visibilityState);
document.addEventListener('visibilitychange',
  () => fetch('/report/visibility?id=' + load + '&state=' + document.visibilityState));
</script>
</body></html>
"""


# A page that does what the test asks through the server: it fetches the next command, runs it
# and posts the outcome. It also reports the program's page events.
DRIVER_PAGE = """<!doctype html>
<html><head><title>driver page</title></head><body style="background:#2a6">
<script>
fetch('/report/loaded?visibility=' + document.visibilityState);
for (const name of ['opened', 'update', 'update-ready', 'call-action', 'link', 'audio-outputs']) {
  window.addEventListener('murra:' + name, () => fetch('/report/event?name=' + name));
}
(async () => {
  for (;;) {
    let command;
    try {
      const response = await fetch('/command');
      if (response.status !== 200) continue;
      command = await response.json();
    } catch (error) {
      await new Promise((resolve) => setTimeout(resolve, 200));
      continue;
    }
    let result;
    try {
      const value = command.eval !== undefined ? await (0, eval)(command.eval)
                                               : await window.murra.invoke(command.command,
                                                                           command.args);
      result = { ok: true, value: value === undefined ? null : value };
    } catch (error) {
      result = { ok: false, value: typeof error === 'string' ? error : String(error) };
    }
    await fetch('/result?id=' + command.id, { method: 'POST', body: JSON.stringify(result) });
  }
})();
</script></body></html>
"""
