"""A local web server standing in for the hosted app: serves the test pages and records what the
pages report back (they fetch /report/<what>?...)."""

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
    """Routes map a path to (status, content type, body) or to a callable returning that."""

    def __init__(self, port=5173):
        self.routes = {}
        self.requests = []
        self.lock = threading.Condition()
        server = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                parsed = urllib.parse.urlsplit(self.path)
                with server.lock:
                    server.requests.append((parsed.path, urllib.parse.parse_qs(parsed.query)))
                    server.lock.notify_all()
                route = server.routes.get(parsed.path)
                if route is None:
                    answer = (404, "text/plain", b"not found") if not parsed.path.startswith(
                        "/report/") else (204, "text/plain", b"")
                else:
                    answer = route() if callable(route) else route
                status, kind, body = answer
                if isinstance(body, str):
                    body = body.encode()
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                if body:
                    self.wfile.write(body)

        self.server = _DualStackServer(("::", port), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()

    def page(self, path, html):
        self.routes[path] = (200, "text/html; charset=utf-8", html)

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
