"""Murra.exe as a whole under Wine: a start clears up after the installers of earlier updates."""
import os
import shutil
import subprocess

from murra_exe import PROGRAM, WINE, user_folders, wait_for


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
