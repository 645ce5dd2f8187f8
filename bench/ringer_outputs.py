"""Runs bench_ringer against a private sound server with three null sinks, so that the start of
a ring is measured on 1 and on 3 outputs whatever the machine has.

    /usr/bin/python3 bench/ringer_outputs.py build [benchmark arguments…]
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from audio_server import AudioServer  # noqa: E402


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    with AudioServer() as server:
        for name in ("bench_b", "bench_c"):
            server.load_module("module-null-sink", f"sink_name={name}")
        return subprocess.run([os.path.join(build, "bench", "bench_ringer"), *sys.argv[2:]],
                              env=server.client_env()).returncode


if __name__ == "__main__":
    sys.exit(main())
