"""Murra.exe as a whole under Wine: without the system web view runtime the start stops with a
message that says what to install; a start clears up after the installers of earlier updates."""
import os
import shutil
import subprocess

from murra_exe import PROGRAM, WINE, user_folders, wait_for


def test_a_missing_web_view_runtime_stops_the_start_and_says_what_to_install(app_data):
    env = dict(os.environ, MURRA_TEST_WEB_VIEW="system")
    done = subprocess.run([os.environ["MURRA_WINE"], os.environ["MURRA_EXE"]], env=env,
                          capture_output=True, text=True, timeout=60)
    lines = [line.rstrip("\r") for line in done.stderr.splitlines()]
    assert done.returncode == 1, done.stderr
    assert ("error while building Murra: the system web view runtime is missing: install the "
            "Microsoft Edge WebView2 Runtime, then start Murra again") in lines, done.stderr


def test_a_start_removes_the_folders_that_earlier_updates_were_installed_from(app_data, tmp_path):
    [temp] = user_folders("Temp")
    left = temp / "Murra-0.1.8-updater-Ab12Cd"
    left.mkdir()
    (left / "Murra-0.1.8-installer.exe").write_bytes(b"MZ")
    env = dict(os.environ, MURRA_TEST_BRIDGE=str(tmp_path))
    env.pop("MURRA_TEST_WEB_VIEW", None)
    program = subprocess.Popen([WINE, PROGRAM, "--hidden"], env=env)
    try:
        wait_for("the folder to go", lambda: not left.exists())
    finally:
        program.kill()
        program.wait()
        shutil.rmtree(left, ignore_errors=True)
