"""The page's side of the Windows test build's stand-in web view (MURRA_TEST_BRIDGE): one call a
line in `calls`, one answer a line in `answers`. A new start of Murra.exe with the same folder
reads every call from the first; the ids of this side's calls stay unique, so each finds its own
answer."""
import itertools
import json
import time


class StandInPage:
    def __init__(self, folder, program=None):
        folder.mkdir(parents=True, exist_ok=True)
        self.calls, self.answers, self.program = folder / "calls", folder / "answers", program
        self.calls.touch()
        self.ids = itertools.count(1)

    def invoke(self, command, args=None, timeout=60, program=None):
        """(ok, value) of one call; fails if the watched program ends before it answers."""
        watched = program if program is not None else self.program
        key = next(self.ids)
        message = {"murra": 1, "id": key, "command": command,
                   "args": json.dumps({} if args is None else args), "bytes": False}
        with self.calls.open("a") as calls:
            calls.write(json.dumps(message) + "\n")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            # Whether it had ended is asked first: a program may answer and then end at once.
            ended = watched is not None and watched.poll() is not None
            if self.answers.exists():
                for line in self.answers.read_text().splitlines():
                    reply = json.loads(line)
                    if reply["id"] == key:
                        return reply["ok"], json.loads(reply["value"])
            assert not ended, f"the program ended during {command}"
            time.sleep(0.1)
        raise AssertionError(f"no answer to {command}")
