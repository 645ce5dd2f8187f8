#!/usr/bin/python3
"""Whole-process measurement: the round trip of a page command through the real bridge, from
`window.murra.invoke` to the settled promise, for `update_status` and for a refused name.

    tests/e2e/run-isolated /usr/bin/python3 bench/bridge_roundtrip.py [BUILD_DIR] [CALLS]
"""

import json
import os
import sys
from pathlib import Path

root = Path(__file__).resolve().parents[1]
if len(sys.argv) > 1:
    os.environ["MURRA_BUILD_DIR"] = str(Path(sys.argv[1]).resolve())
sys.path.insert(0, str(root / "tests" / "e2e"))

from session import Session  # noqa: E402
from webserver import WebServer  # noqa: E402

CALLS = int(sys.argv[2]) if len(sys.argv) > 2 else 10000

PAGE = """<!doctype html><html><body><script>
async function measure(command) {
  const times = [];
  const first = performance.now();
  for (let i = 0; i < %(calls)d; ++i) {
    const start = performance.now();
    try { await window.murra.invoke(command, {}); } catch (e) {}
    times.push(performance.now() - start);
  }
  const mean = (performance.now() - first) / times.length;
  times.sort((a, b) => a - b);
  return { mean, median: times[times.length >> 1], p99: times[Math.floor(times.length * 0.99)] };
}
(async () => {
  const result = { update_status: await measure('update_status'),
                   refused: await measure('no_such_command') };
  fetch('/report/done?data=' + encodeURIComponent(JSON.stringify(result)));
})();
</script></body></html>""" % {"calls": CALLS}

with WebServer() as web, Session() as session:
    web.page("/", PAGE)
    session.start("--hidden")
    web.wait_for("/report/done", timeout=600)
    result = json.loads(web.reports("done")[0]["data"][0])
    for name, figures in result.items():
        # The page's clock is coarse (WebKit rounds it), so the mean over all calls is the finer
        # figure; median and 99th percentile are as the page's clock sees them.
        print(f"{name}: mean {figures['mean'] * 1000:.0f} µs, median {figures['median']:.1f} ms, "
              f"99th percentile {figures['p99']:.1f} ms over {CALLS} calls")
