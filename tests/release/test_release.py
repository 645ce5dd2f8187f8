"""scripts/release on a test build: the Release build at another version, signed with the test
key, laid out for the update host and checked with the program's own verifier; a key whose
public half the program does not hold, or none at all, leaves nothing behind."""

import base64
import datetime
import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2]
BUILD_DIR = Path(os.environ.get("MURRA_BUILD_DIR", SOURCE / "build"))
KEYS = BUILD_DIR / "test-keys"
# The test build's own checker: its built-in key and update host are the test build's.
CHECKER = BUILD_DIR / "src" / "murra_check_release"
VERSION = "9.8.7"
DEB = f"linux/murra_{VERSION}_amd64.deb"
APPIMAGE = f"linux/Murra-{VERSION}-x86_64.AppImage"


def cache_value(name):
    for line in (BUILD_DIR / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    raise KeyError(name)


def release(out, *args, env=None):
    settings = [f"-D{name}={cache_value(name)}" for name in
                ("MURRA_UPDATE_HOST", "MURRA_UPDATE_PUBKEY", "MURRA_TEST_CA_FILE")]
    command = [str(SOURCE / "scripts/release"), VERSION, "--out", str(out),
               "--build-dir", str(BUILD_DIR / "release-test"), *args,
               "-DMURRA_DEV=ON", "-DMURRA_TEST_BUILD=ON", *settings]
    return subprocess.run(command, capture_output=True, text=True, timeout=1500,
                          env={**os.environ, **(env or {})})


def check(*args):
    return subprocess.run([str(CHECKER), *args], capture_output=True, text=True)


@pytest.fixture(scope="module")
def released(tmp_path_factory):
    out = tmp_path_factory.mktemp("release") / "dir"
    result = release(out, "--key", str(KEYS / "minisign.key"))
    assert result.returncode == 0, result.stderr[-3000:]
    return out


def test_each_package_is_signed_for_its_version_and_nothing_else_is_laid_out(released):
    files = sorted(p.relative_to(released).as_posix() for p in released.rglob("*") if p.is_file())
    assert files == sorted([DEB, DEB + ".minisig", APPIMAGE, APPIMAGE + ".minisig",
                            "update/linux.json"])
    secret = (KEYS / "minisign.key").read_bytes()
    assert all(secret.splitlines()[1] not in p.read_bytes() for p in released.rglob("*")
               if p.is_file())

    for name in (DEB, APPIMAGE):
        package, signature = released / name, released / (name + ".minisig")
        assert check("package", str(package), str(signature), VERSION).returncode == 0
        comment = signature.read_text().splitlines()[2].removeprefix("trusted comment: ")
        fields = dict(field.split(":", 1) for field in comment.split("\t"))
        assert fields["file"] == package.name and fields["version"] == VERSION
        assert fields["timestamp"].isdigit()
        # Prehashed: the algorithm tag of the signature line is "ED".
        assert base64.b64decode(signature.read_text().splitlines()[1])[:2] == b"ED"


def test_the_feed_offers_the_appimage_under_every_key_that_an_appimage_asks_for(released):
    document = json.loads((released / "update/linux.json").read_text())
    assert document["version"] == VERSION and document["notes"]
    published = datetime.datetime.fromisoformat(document["pub_date"].replace("Z", "+00:00"))
    assert published.tzinfo is not None
    host = cache_value("MURRA_UPDATE_HOST")
    signature = base64.b64encode((released / (APPIMAGE + ".minisig")).read_bytes()).decode()
    entry = {"url": f"https://{host}/{APPIMAGE}", "signature": signature}
    assert document["platforms"] == {"linux-x86_64-appimage": entry, "linux-x86_64": entry}
    result = check("feed", str(released / "update/linux.json"), str(released))
    assert result.returncode == 0, result.stderr


def test_a_feed_that_offers_another_package_than_it_signed_is_refused(released, tmp_path):
    shutil.copytree(released, tmp_path / "dir")
    document = tmp_path / "dir/update/linux.json"
    feed = json.loads(document.read_text())
    feed["version"] = "9.8.8"
    document.write_text(json.dumps(feed))
    result = check("feed", str(document), str(tmp_path / "dir"))
    assert result.returncode == 1 and "was signed for version 9.8.7" in result.stderr


@pytest.mark.parametrize("how", ["mounted", "extracted"])
def test_the_appimage_runs_its_own_version(released, how):
    args = ["--appimage-extract-and-run"] if how == "extracted" else []
    result = subprocess.run([str(released / APPIMAGE), *args, "--version"], capture_output=True,
                            text=True, env={"PATH": "/usr/bin:/bin"}, timeout=60)
    assert result.stdout == f"Murra {VERSION}\n", result.stderr


@pytest.mark.parametrize("change", ["one byte", "another version"])
def test_the_verifier_refuses_what_the_signature_does_not_cover(released, tmp_path, change):
    package = tmp_path / "murra.deb"
    data = bytearray((released / DEB).read_bytes())
    version = VERSION
    if change == "one byte":
        data[len(data) // 2] ^= 1
    else:
        version = "9.8.8"
    package.write_bytes(data)
    result = check("package", str(package), str(released / (DEB + ".minisig")), version)
    assert result.returncode == 1
    assert ("signature verification failed" in result.stderr if change == "one byte" else
            "was signed for version 9.8.7" in result.stderr)


def test_the_deb_installs_its_version_with_its_desktop_files_and_dependencies(released, tmp_path):
    deb = released / DEB
    control = subprocess.run(["dpkg-deb", "-f", str(deb), "Version", "Depends"],
                             capture_output=True, text=True, check=True).stdout
    assert f"Version: {VERSION}" in control
    depends = [d.strip().split(" ")[0] for d in control.split("Depends:", 1)[1].split(",")]
    # libcurl4 and libpulse0 are opened at run time, where dpkg-shlibdeps does not see them.
    assert {"gstreamer1.0-pulseaudio", "libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl4",
            "libpulse0"} <= set(depends)

    root = tmp_path / "root"
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
    version = subprocess.run([str(root / "usr/bin/murra"), "--version"], capture_output=True,
                             text=True, env={"PATH": "/usr/bin:/bin"}, timeout=30)
    assert version.stdout == f"Murra {VERSION}\n"
    share = root / "usr/share"
    metainfo = share / "metainfo/com.murraworks.desktop.metainfo.xml"
    assert f'release version="{VERSION}"' in metainfo.read_text()
    assert (share / "icons/hicolor/128x128/apps/com.murraworks.desktop.png").is_file()
    for command in (["desktop-file-validate", str(share / "applications/com.murraworks.desktop.desktop")],
                    ["appstreamcli", "validate", "--no-net", str(metainfo)]):
        result = subprocess.run(command, capture_output=True, text=True)
        assert result.returncode == 0, result.stdout + result.stderr

    lintian = subprocess.run(["lintian", "--no-tag-display-limit", str(deb)],
                             capture_output=True, text=True)
    errors = [line for line in lintian.stdout.splitlines() if line.startswith("E:")]
    assert lintian.returncode == 0 and not errors, lintian.stdout + lintian.stderr


def other_key(folder, password=None):
    args = ["-p", str(folder / "other.pub"), "-s", str(folder / "other.key")]
    if password is None:
        subprocess.run(["minisign", "-G", "-W", *args], check=True, capture_output=True)
    else:
        subprocess.run(["minisign", "-G", *args], input=f"{password}\n{password}\n", text=True,
                       check=True, capture_output=True)
    return folder / "other.key"


@pytest.mark.parametrize("case", ["no key", "another key", "wrong password", "no password"])
def test_a_release_its_users_could_not_verify_writes_nothing(tmp_path, case):
    out = tmp_path / "out" / "dir"
    args, env = [], {"MURRA_RELEASE_KEY_PASSWORD": ""}
    if case == "another key":
        args = ["--key", str(other_key(tmp_path))]
    elif case in ("wrong password", "no password"):
        args = ["--key", str(other_key(tmp_path, password="right one"))]
        env["MURRA_RELEASE_KEY_PASSWORD"] = "wrong one" if case == "wrong password" else ""
    result = release(out, *args, env=env)
    assert result.returncode == 1
    expected = {"no key": "no --key",
                "another key": "not the one whose public half is built into this program",
                "wrong password": "Wrong password",
                "no password": "set MURRA_RELEASE_KEY_PASSWORD"}[case]
    assert expected in result.stderr and "nothing was written" in result.stderr, result.stderr
    assert not (tmp_path / "out").exists()


def test_settings_of_an_earlier_release_do_not_linger_in_its_build(released, tmp_path):
    # After the test build's release, one without its settings: the key check refuses the test
    # key's pair, but the build it configured is no test build any more.
    out = tmp_path / "dir"
    command = [str(SOURCE / "scripts/release"), VERSION, "--out", str(out), "--key",
               str(KEYS / "minisign.key"), "--build-dir", str(BUILD_DIR / "release-test")]
    result = subprocess.run(command, capture_output=True, text=True, timeout=1500)
    assert result.returncode == 1 and "not the one whose public half" in result.stderr
    cache = (BUILD_DIR / "release-test/CMakeCache.txt").read_text()
    assert "MURRA_TEST_BUILD:BOOL=OFF" in cache and "MURRA_UPDATE_HOST:STRING=localhost" not in cache
    assert not out.exists()
