"""What the release tests share: the test build's settings and key, and scripts/release run with
them on the release tests' own build folders."""
import base64
import os
import subprocess
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
BUILD_DIR = Path(os.environ.get("MURRA_BUILD_DIR", SOURCE / "build"))
KEYS = BUILD_DIR / "test-keys"
RELEASE_BUILD = BUILD_DIR / "release-test"


def cache_value(name):
    for line in (BUILD_DIR / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    raise KeyError(name)


def placeholder_loader(folder):
    """A 64-bit WebView2Loader.dll built from placeholder_loader.c with the mingw compiler."""
    dll = Path(folder) / "WebView2Loader.dll"
    subprocess.run(["x86_64-w64-mingw32-gcc", "-shared", "-O2", "-s", "-o", str(dll),
                    str(Path(__file__).with_name("placeholder_loader.c"))], check=True)
    return dll


def release(version, out, *args, build_dir=RELEASE_BUILD, env=None, test_settings=True,
            key_form="file"):
    """scripts/release VERSION into OUT; with test_settings, as a test build with the test key,
    given as its file (--pubkey) or, as before, as the file's base64."""
    settings = []
    if test_settings:
        settings = ["-DMURRA_DEV=ON", "-DMURRA_TEST_BUILD=ON"] + [
            f"-D{name}={cache_value(name)}" for name in ("MURRA_UPDATE_HOST", "MURRA_TEST_CA_FILE")]
        public = KEYS / "minisign.pub"
        if key_form == "file":
            settings += ["--pubkey", str(public)]
        else:
            settings.append(f"-DMURRA_UPDATE_PUBKEY={base64.b64encode(public.read_bytes()).decode()}")
    command = [str(SOURCE / "scripts/release"), version, "--out", str(out), "--build-dir",
               str(build_dir), *args, *settings]
    return subprocess.run(command, capture_output=True, text=True, timeout=1500,
                          env={**os.environ, **(env or {})})


def hiding(command, hidden, scratch):
    """COMMAND in a mount namespace of its own where each of HIDDEN is out of sight: a library
    (the name the loader looks up) is an empty file, and /dev/fuse is gone with a /dev that holds
    only null. SCRATCH is a folder for the stand-ins."""
    scratch = Path(scratch)
    (scratch / "empty").write_bytes(b"")
    (scratch / "null").write_bytes(b"")
    script = ["set -e"]
    for name in hidden:
        if name == "/dev/fuse":
            script += ['mount --bind /dev/null "$0/null"', "mount -t tmpfs -o mode=755 none /dev",
                       "touch /dev/null", 'mount --bind "$0/null" /dev/null']
        else:
            script.append(f'mount --bind "$0/empty" "$(readlink -e /lib/x86_64-linux-gnu/{name})"')
    return ["unshare", "-m", "--propagation", "private", "sh", "-c",
            "\n".join(script + ['exec "$@"']), str(scratch), *command]
