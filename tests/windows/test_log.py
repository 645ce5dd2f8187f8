"""Murra.exe as a whole under Wine: the lines it writes on standard error, which nobody sees of a
program without a console, are also in murra.log in the local application-data folder, each with
its moment."""
import os
import re
import subprocess

from murra_exe import PROGRAM, WINE, user_folders, wait_for
from wine_session import end_and_report


def log_folder():
    [local] = user_folders("AppData", "Local")
    return local / "com.murraworks.desktop"


def test_a_failed_update_check_is_in_the_log_file_as_on_standard_error(app_data, tmp_path):
    log = log_folder() / "murra.log"
    for old in (log, log.with_name("murra.log.1")):
        old.unlink(missing_ok=True)
    # No update host answers here: the first check, a second after the start, fails.
    env = dict(os.environ, MURRA_TEST_BRIDGE=str(tmp_path), MURRA_TEST_UPDATE_SECONDS="1,3600")
    env.pop("MURRA_TEST_WEB_VIEW", None)

    def logged():
        text = log.read_text() if log.exists() else ""
        return [line for line in text.splitlines() if "Couldn't get an update: " in line]

    with (tmp_path / "stderr").open("w+") as stderr:
        program = subprocess.Popen([WINE, PROGRAM, "--hidden"], env=env, stderr=stderr)
        try:
            [line] = wait_for("the failed check in the log file", logged)
        finally:
            end_and_report(program, stderr)
        stderr.seek(0)
        on_stderr = [text.rstrip("\r") for text in stderr.read().splitlines()]
    stamp, text = line.split(" ", 1)
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", stamp), line
    assert text in on_stderr
    log.unlink()
