"""A throwaway Wine prefix with a display of its own: Xvfb, a persistent wineserver and a booted
prefix, all removed again at the end. scripts/test-windows runs the Windows tests in one, and the
release proof installs the Windows packages into one.

As a command: wine_session.py [--hold PROGRAM] -- COMMAND [ARG...] runs COMMAND in a session and
ends with its status; PROGRAM (a Windows program) stays on the desktop for the whole run."""
import argparse
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path, PureWindowsPath

WINE = shutil.which("wine64", path="/usr/lib/wine") or "wine"


class WineSession:
    def __init__(self, root=None):
        self.root = Path(root) if root else Path(tempfile.mkdtemp(prefix="murra-wine."))
        self.prefix = self.root / "prefix"
        self.env = None
        self.xvfb = None
        self.held = None

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def _start(self):
        home = self.root / "home"
        home.mkdir(parents=True, exist_ok=True)
        self.prefix.mkdir(parents=True, exist_ok=True)
        env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "DISPLAY")}
        # No Mono or Gecko: nothing here uses them, and their installers would only be asked for.
        # No menu builder either: each saved Start-menu shortcut would start one that waits,
        # holding the caller's output open, to make a desktop entry in a home that is thrown away.
        env.update(WINEPREFIX=str(self.prefix), HOME=str(home), WINEDEBUG="-all",
                   WINEARCH="win64", WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        # Windows, the tray and balloons need a display; the wineserver must see it from its
        # first start.
        read_end, write_end = os.pipe()
        with (self.root / "xvfb.log").open("w") as log:
            self.xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                 "-nolisten", "tcp"], pass_fds=(write_end,), stdout=log, stderr=log)
        os.close(write_end)
        try:
            ready, _, _ = select.select([read_end], [], [], 30)
            number = os.read(read_end, 32).decode().strip() if ready else ""
        finally:
            os.close(read_end)
        if not number:
            raise RuntimeError("Xvfb did not start: " + (self.root / "xvfb.log").read_text())
        env["DISPLAY"] = f":{number}"
        self.env = env
        # A persistent server keeps the prefix's services alive between short-lived programs.
        subprocess.run(["wineserver", "-p"], env=env, check=True)
        subprocess.run(["wineboot", "-i"], env=env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        # Windows always runs the RPC service; a fresh prefix starts it only on demand, and COM's
        # demand start fails here, so a program that registered a class object then waits at exit
        # for its pipe (about 10 s).
        subprocess.run([WINE, "sc", "start", "rpcss"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def hold(self, program):
        """Keeps a program on the desktop, so that Wine keeps the desktop up between others."""
        self.held = subprocess.Popen([WINE, str(program)], env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def __exit__(self, *_):
        if self.env:
            subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)
            subprocess.run(["wineserver", "-w"], env=self.env, capture_output=True)
        for process in (self.held, self.xvfb):
            if process and process.poll() is None:
                process.kill()
            if process:
                process.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def run(self, *args, env=None, timeout=300):
        """Runs a Windows program to its end: its completed process."""
        return subprocess.run([WINE, *map(str, args)], env={**self.env, **(env or {})},
                              capture_output=True, text=True, timeout=timeout)

    def start(self, *args, env=None, **popen):
        return subprocess.Popen([WINE, *map(str, args)], env={**self.env, **(env or {})}, **popen)

    def user_folder(self, *parts):
        """A folder of the prefix's one user, as this machine sees it."""
        users = [p for p in (self.prefix / "drive_c/users").iterdir()
                 if p.name not in ("Public", "public")]
        return users[0].joinpath(*parts)

    @staticmethod
    def windows_path(path):
        """A path of this machine as a Windows program names it (drive Z: is the root)."""
        return str(PureWindowsPath("Z:\\") / PureWindowsPath(*Path(path).resolve().parts[1:]))

    def registry_value(self, key, name):
        """The text of one registry value, or None where the key or value is missing."""
        done = self.run("reg", "query", key, "/v", name)
        if done.returncode != 0:
            return None
        for line in done.stdout.splitlines():
            fields = line.strip().split(None, 2)
            if len(fields) == 3 and fields[0] == name and fields[1].startswith("REG_"):
                return fields[2]
        return None


def end_and_report(program, stderr):
    """Ends a program a test started if it still runs, and prints what it wrote to `stderr` (its
    file, open for reading and writing), so that a failing test shows the program's side."""
    if program.poll() is None:
        program.kill()
        program.wait()
    stderr.seek(0)
    print(stderr.read())


def main(argv):
    parser = argparse.ArgumentParser(prog="wine_session.py")
    parser.add_argument("--hold", metavar="PROGRAM")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command to run")
    # A stop asked of the run still removes the prefix and ends its processes.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    with WineSession() as session:
        if args.hold:
            session.hold(args.hold)
        return subprocess.run(command, env=session.env).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
