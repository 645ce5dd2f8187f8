"""`--version` and `--help` answer on standard output and end with status 0 before anything
starts: a running instance hears nothing of them, and they need no display, bus or folders."""

import subprocess

import pytest

from session import PROGRAM, Session
from webserver import REPORTING_PAGE, WebServer


def version():
    cache = (PROGRAM.parent / "CMakeCache.txt").read_text()
    return next(line.split("=", 1)[1] for line in cache.splitlines()
                if line.startswith("CMAKE_PROJECT_VERSION:"))


@pytest.mark.parametrize("argument", ["--version", "--help"])
def test_answers_without_a_display_a_bus_or_any_folder(tmp_path, argument):
    home, runtime = tmp_path / "home", tmp_path / "run"
    home.mkdir()
    runtime.mkdir(mode=0o700)
    env = {"PATH": "/usr/bin:/bin", "HOME": str(home), "XDG_RUNTIME_DIR": str(runtime)}
    result = subprocess.run([str(PROGRAM), argument], env=env, capture_output=True, text=True,
                            timeout=30)
    assert result.returncode == 0, result.stderr
    if argument == "--version":
        assert result.stdout == f"Murra {version()}\n"
    else:
        assert result.stdout.startswith("Usage: murra") and "--hidden" in result.stdout
    assert list(home.iterdir()) == [] and list(runtime.iterdir()) == []


def test_a_running_instance_hears_nothing_of_it():
    with WebServer() as web, Session(tray=True) as session:
        web.page("/", REPORTING_PAGE)
        first = session.start("--hidden")
        web.wait_for("/report/loaded", 1)
        session.tray.wait_item()
        answer = subprocess.run([str(PROGRAM), "--version"], env=session.env,
                                capture_output=True, text=True, timeout=30)
        assert answer.returncode == 0 and answer.stdout == f"Murra {version()}\n"
        # The answer itself shows that main answered before the guard: a start that reaches the
        # guard hands over and prints nothing. The window check is a second look: a hand-over
        # reaches the first instance before the second ends, and the round trip through the
        # first's main loop lets the window it would show start mapping.
        session.tray.menu()
        assert first.windows(visible_only=True) == []
        # The control: a real second start does bring it forward.
        assert session.start("--hidden").wait(60) == 0
        session.window_in_front(first)
