"""What the tests of the whole Murra.exe under Wine share: the program, the prefix's folders and
the page's side of the test build's stand-in bridge."""
import glob
import os
import time
from pathlib import Path

from stand_in_page import StandInPage

WINE = os.environ["MURRA_WINE"]
PROGRAM = os.environ["MURRA_EXE"]
TESTS = Path(os.environ["MURRA_WINDOWS_TESTS"])
PREFIX = Path(os.environ.get("WINEPREFIX", Path.home() / ".wine"))


# The page's side of the stand-in's bridge.
Page = StandInPage


def user_folders(*parts):
    return [Path(p) for p in glob.glob(str(PREFIX / "drive_c" / "users" / "*" / Path(*parts)))]


def wait_for(what, check, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if found := check():
            return found
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what}")
