"""The AppImage runtime on a small image of its own: it runs AppRun from the image with APPIMAGE,
APPDIR and the arguments, returns AppRun's status, and leaves no mount or folder behind, whether
it mounts the image, is told to extract it, or finds no FUSE and extracts it by itself. It needs
no library beyond the C library: a desktop without squashfuse, its decompressors or FUSE runs it."""

import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
from releasing import hiding  # noqa: E402

BUILD_DIR = Path(os.environ.get("MURRA_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
RUNTIME = BUILD_DIR / "src" / "murra_appimage_runtime"

APP_RUN = """#!/bin/sh
if [ "$1" = wait ]; then echo "$APPDIR" > "$REPORT.tmp" && mv "$REPORT.tmp" "$REPORT"; exec sleep 600; fi
printf '%s\\n' "$APPIMAGE" "$APPDIR" "$@" > "$REPORT"
grep -c " $APPDIR fuse" /proc/mounts >> "$REPORT"
cat "$APPDIR/sub/data" "$APPDIR/sub/link" >> "$REPORT"
exit 7
"""


@pytest.fixture(scope="module")
def appimage(tmp_path_factory):
    folder = tmp_path_factory.mktemp("appimage")
    app = folder / "app"
    (app / "sub").mkdir(parents=True)
    (app / "AppRun").write_text(APP_RUN)
    (app / "AppRun").chmod(0o755)
    (app / "sub/data").write_text("inside\n")
    (app / "sub/link").symlink_to("data")
    subprocess.run(["mksquashfs", str(app), str(folder / "image"), "-all-root", "-noappend",
                    "-quiet", "-no-progress"], check=True, capture_output=True)
    image = folder / "Test.AppImage"
    image.write_bytes(RUNTIME.read_bytes() + (folder / "image").read_bytes())
    image.chmod(0o755)
    return image


def start_of(appimage, tmp_path, how):
    """The report file, the temporary folder, the environment and the command of one start."""
    report = tmp_path / "report"
    temporary = tmp_path / "tmp"
    temporary.mkdir()
    env = {"PATH": "/usr/bin:/bin", "REPORT": str(report), "TMPDIR": str(temporary)}
    command = [str(appimage)] + (["--appimage-extract-and-run"] if how == "told to extract" else [])
    return report, temporary, env, command


@pytest.mark.parametrize("how", ["mounted", "told to extract", "no FUSE"])
def test_runs_app_run_from_the_image_and_cleans_up(appimage, tmp_path, how):
    report, temporary, env, command = start_of(appimage, tmp_path, how)
    command += ["two words", "--hidden"]
    if how == "no FUSE":
        # A private mount namespace where /dev/fuse is a plain file: mounting fails.
        fake = tmp_path / "fuse"
        fake.write_text("")
        command = ["unshare", "-m", "--propagation", "private", "sh", "-c",
                   'mount --bind "$0" /dev/fuse && exec "$@"', str(fake), *command]
    result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode == 7, result.stderr
    lines = report.read_text().splitlines()
    assert lines[0] == str(appimage)
    assert Path(lines[1]).parent == temporary
    assert lines[2:4] == ["two words", "--hidden"]
    assert lines[4] == ("1" if how == "mounted" else "0")
    assert lines[5:] == ["inside", "inside"]
    assert list(temporary.iterdir()) == []
    assert lines[1] not in Path("/proc/mounts").read_text()


# What is hidden, and whether the image is still mounted: the squashfs reader and its
# decompressors are inside the runtime, FUSE is looked for at run time.
HIDDEN = [
    (["libsquashfuse.so.0"], True),
    (["libsquashfuse_ll.so.0"], True),
    (["libz.so.1"], True),
    (["liblzma.so.5"], True),
    (["liblzo2.so.2"], True),
    (["liblz4.so.1"], True),
    (["libzstd.so.1"], True),
    (["libfuse3.so.3"], False),
    (["/dev/fuse"], False),
    (["libsquashfuse.so.0", "libsquashfuse_ll.so.0", "libfuse3.so.3", "/dev/fuse"], False),
]


@pytest.mark.parametrize("hidden,mounted", HIDDEN, ids=["+".join(h) for h, _ in HIDDEN])
def test_runs_app_run_where_a_library_or_fuse_is_missing(appimage, tmp_path, hidden, mounted):
    report, temporary, env, command = start_of(appimage, tmp_path, "hidden")
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    result = subprocess.run(hiding(command + ["arg"], hidden, scratch), env=env,
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 7, result.stderr
    lines = report.read_text().splitlines()
    assert lines[2:] == ["arg", "1" if mounted else "0", "inside", "inside"], result.stderr
    assert list(temporary.iterdir()) == []


def test_the_runtime_needs_only_the_c_library():
    dynamic = subprocess.run(["readelf", "-d", str(RUNTIME)], capture_output=True, text=True,
                             check=True).stdout
    needed = [line.split("[", 1)[1].rstrip("]") for line in dynamic.splitlines()
              if "(NEEDED)" in line]
    assert needed == ["libc.so.6"], dynamic


@pytest.mark.parametrize("how", ["mounted", "told to extract"])
def test_a_stopped_runtime_stops_app_run_and_still_cleans_up(appimage, tmp_path, how):
    report, temporary, env, command = start_of(appimage, tmp_path, how)
    runtime = subprocess.Popen(command + ["wait"], env=env, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 60
        while not report.exists() and runtime.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)  # polls for AppRun's report, the event; the deadline only bounds it
        assert report.exists(), runtime.stderr.read() if runtime.poll() is not None else "no report"
        runtime.send_signal(signal.SIGTERM)
        assert runtime.wait(timeout=60) == 128 + signal.SIGTERM
    finally:
        if runtime.poll() is None:
            runtime.kill()
    appdir = report.read_text().strip()
    assert list(temporary.iterdir()) == []
    assert appdir not in Path("/proc/mounts").read_text()


def test_a_file_without_an_image_says_so(tmp_path):
    bare = tmp_path / "bare"
    bare.write_bytes(RUNTIME.read_bytes())
    bare.chmod(0o755)
    result = subprocess.run([str(bare)], capture_output=True, text=True, timeout=60)
    assert result.returncode == 127 and "cannot" in result.stderr, result.stderr
