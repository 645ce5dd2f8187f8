"""Murra.exe as a whole under Wine: without the system web view runtime the start stops with a
message that says what to install."""
import os
import subprocess


def test_a_missing_web_view_runtime_stops_the_start_and_says_what_to_install(app_data):
    env = dict(os.environ, MURRA_TEST_WEB_VIEW="system")
    done = subprocess.run([os.environ["MURRA_WINE"], os.environ["MURRA_EXE"]], env=env,
                          capture_output=True, text=True, timeout=60)
    lines = [line.rstrip("\r") for line in done.stderr.splitlines()]
    assert done.returncode == 1, done.stderr
    assert ("error while building Murra: the system web view runtime is missing: install the "
            "Microsoft Edge WebView2 Runtime, then start Murra again") in lines, done.stderr
