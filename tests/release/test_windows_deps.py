"""The Windows build's libsodium is built once per machine, from Debian's source of the version
that the Linux build links: a fresh build folder then neither downloads nor builds it."""

import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from releasing import SOURCE  # noqa: E402


def test_a_fresh_windows_build_folder_asks_apt_nothing(tmp_path):
    # The machine's cache, made now where no build has made it yet.
    # Where the build looks: an absolute XDG_CACHE_HOME, else ~/.cache.
    xdg = os.environ.get("XDG_CACHE_HOME", "")
    cache = (Path(xdg) if os.path.isabs(xdg) else Path.home() / ".cache") / "murra"
    made = subprocess.run([str(SOURCE / "scripts/build-libsodium-mingw"), str(cache)],
                          capture_output=True, text=True, check=True)
    prefix = Path(made.stdout.strip())
    version = subprocess.run(["dpkg-query", "-W", "-f=${source:Version}", "libsodium-dev"],
                             capture_output=True, text=True, check=True).stdout
    assert prefix.name == f"libsodium-{version}-x86_64-w64-mingw32"

    # apt's tools stand-ins that write down every call and fail it.
    tools, calls = tmp_path / "tools", tmp_path / "calls"
    tools.mkdir()
    for name in ("apt-get", "apt-cache", "apt"):
        tool = tools / name
        tool.write_text(f'#!/bin/sh\necho "{name} $*" >>{calls}\nexit 100\n')
        tool.chmod(0o755)
    build = tmp_path / "build-windows"
    result = subprocess.run(
        ["cmake", "-S", str(SOURCE), "-B", str(build), "-G", "Ninja",
         f"-DCMAKE_TOOLCHAIN_FILE={SOURCE / 'cmake/mingw-w64.cmake'}",
         "-DCMAKE_BUILD_TYPE=Release", "-DMURRA_BUILD_TESTS=OFF"],
        capture_output=True, text=True,
        env={**os.environ, "PATH": f"{tools}:{os.environ['PATH']}"})
    assert not calls.exists(), calls.read_text()
    assert result.returncode == 0, result.stderr
    assert f"{prefix}/lib/libsodium.a" in (build / "build.ninja").read_text()
    assert not list(build.rglob("libsodium.a"))
