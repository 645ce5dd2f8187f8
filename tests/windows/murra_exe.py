"""What the tests of the whole Murra.exe under Wine share: the program, the prefix's folders and
the page's side of the test build's stand-in bridge."""
import glob
import itertools
import json
import os
import time
from pathlib import Path

WINE = os.environ["MURRA_WINE"]
PROGRAM = os.environ["MURRA_EXE"]
TESTS = Path(os.environ["MURRA_WINDOWS_TESTS"])
PREFIX = Path(os.environ.get("WINEPREFIX", Path.home() / ".wine"))


class Page:
    """The page's side of the stand-in's bridge: one call a line in, one answer a line out."""

    def __init__(self, folder, program):
        self.calls, self.answers, self.program = folder / "calls", folder / "answers", program
        self.calls.touch()
        self.ids = itertools.count(1)

    def invoke(self, command, args=None, timeout=60):
        key = next(self.ids)
        message = {"murra": 1, "id": key, "command": command,
                   "args": json.dumps({} if args is None else args), "bytes": False}
        with self.calls.open("a") as calls:
            calls.write(json.dumps(message) + "\n")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            # Whether it had ended is asked first: a program may answer and then end at once.
            ended = self.program.poll() is not None
            if self.answers.exists():
                for line in self.answers.read_text().splitlines():
                    reply = json.loads(line)
                    if reply["id"] == key:
                        return reply["ok"], json.loads(reply["value"])
            assert not ended, f"the program ended during {command}"
            time.sleep(0.1)
        raise AssertionError(f"no answer to {command}")


def user_folders(*parts):
    return [Path(p) for p in glob.glob(str(PREFIX / "drive_c" / "users" / "*" / Path(*parts)))]


def wait_for(what, check, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if found := check():
            return found
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what}")
