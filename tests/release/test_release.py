"""scripts/release on a test build: the Release build at another version, signed with the test
key, laid out for the update host and checked with the program's own verifier; a key whose
public half the program does not hold, or none at all, leaves nothing behind."""

import base64
import datetime
import gzip
import json
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import pefile
import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
from releasing import (BUILD_DIR, KEYS, SOURCE, cache_value, hiding,  # noqa: E402
                       placeholder_loader, release)

# The test build's own checker: its built-in key and update host are the test build's.
CHECKER = BUILD_DIR / "src" / "murra_check_release"
VERSION = "9.8.7"
DEB = f"linux/murra_{VERSION}_amd64.deb"
APPIMAGE = f"linux/Murra-{VERSION}-x86_64.AppImage"
NSIS = f"windows/Murra-{VERSION}-setup.exe"
MSI = f"windows/Murra-{VERSION}.msi"
# The release's moment, given as reproducible builds give it: neither today nor a default.
RELEASED_AT = datetime.datetime(2026, 3, 14, 9, 26, 53, tzinfo=datetime.timezone.utc)
ROLLOUT = 10


@pytest.fixture(scope="module")
def loader(tmp_path_factory):
    return placeholder_loader(tmp_path_factory.mktemp("loader"))


def check(*args):
    return subprocess.run([str(CHECKER), *args], capture_output=True, text=True)


@pytest.fixture(scope="module")
def released(tmp_path_factory, loader):
    out = tmp_path_factory.mktemp("release") / "dir"
    result = release(VERSION, out, "--key", str(KEYS / "minisign.key"), "--webview2-loader",
                     str(loader), "--rollout", str(ROLLOUT),
                     env={"SOURCE_DATE_EPOCH": str(int(RELEASED_AT.timestamp()))})
    assert result.returncode == 0, result.stderr[-3000:]
    return out


def test_each_package_is_signed_for_its_version_and_nothing_else_is_laid_out(released):
    files = sorted(p.relative_to(released).as_posix() for p in released.rglob("*") if p.is_file())
    packages = [DEB, APPIMAGE, NSIS, MSI]
    assert files == sorted(packages + [p + ".minisig" for p in packages] +
                           ["update/linux.json", "update/windows.json"])
    secret = (KEYS / "minisign.key").read_bytes()
    assert all(secret.splitlines()[1] not in p.read_bytes() for p in released.rglob("*")
               if p.is_file())

    for name in packages:
        package, signature = released / name, released / (name + ".minisig")
        assert check("package", str(package), str(signature), VERSION).returncode == 0
        comment = signature.read_text().splitlines()[2].removeprefix("trusted comment: ")
        fields = dict(field.split(":", 1) for field in comment.split("\t"))
        assert fields["file"] == package.name and fields["version"] == VERSION
        assert fields["timestamp"].isdigit()
        # Prehashed: the algorithm tag of the signature line is "ED".
        assert base64.b64decode(signature.read_text().splitlines()[1])[:2] == b"ED"


@pytest.mark.parametrize("target, offers", [
    ("linux", {APPIMAGE: ["linux-x86_64-appimage", "linux-x86_64"]}),
    # An install that recorded no kind asks for the plain key: the NSIS installer's.
    ("windows", {NSIS: ["windows-x86_64-nsis", "windows-x86_64"], MSI: ["windows-x86_64-msi"]}),
])
def test_each_feed_offers_each_package_under_every_key_that_its_installs_ask_for(released, target,
                                                                              offers):
    document = json.loads((released / f"update/{target}.json").read_text())
    assert list(document) == ["version", "notes", "pub_date", "rollout", "platforms"]
    assert document["version"] == VERSION and document["notes"]
    assert document["rollout"] == ROLLOUT
    published = datetime.datetime.fromisoformat(document["pub_date"].replace("Z", "+00:00"))
    assert published == RELEASED_AT
    host = cache_value("MURRA_UPDATE_HOST")
    expected = {}
    for package, keys in offers.items():
        signature = base64.b64encode((released / (package + ".minisig")).read_bytes()).decode()
        expected.update({key: {"url": f"https://{host}/{package}", "signature": signature}
                         for key in keys})
    assert document["platforms"] == expected
    result = check("feed", str(released / f"update/{target}.json"), str(released))
    assert result.returncode == 0, result.stderr


def promote(folder, *args):
    return subprocess.run([str(SOURCE / "scripts/release"), "promote", str(folder), *args],
                          capture_output=True, text=True)


def files_of(folder):
    return {p.relative_to(folder).as_posix(): p.read_bytes() for p in folder.rglob("*")
            if p.is_file()}


def test_promote_raises_the_rollout_in_the_feeds_alone_and_halt_stops_it(released, tmp_path):
    folder = tmp_path / "dir"
    shutil.copytree(released, folder)
    before = files_of(folder)
    feeds = ["update/linux.json", "update/windows.json"]

    for args, expected in [(["50"], 50), (["--halt"], 0), (["100"], 100)]:
        result = promote(folder, *args)
        assert result.returncode == 0, result.stderr
        after = files_of(folder)
        # Packages and signatures byte for byte; a feed changes in its rollout line alone.
        assert {n: b for n, b in after.items() if n not in feeds} == \
               {n: b for n, b in before.items() if n not in feeds}
        for name in feeds:
            lines = after[name].decode().splitlines()
            old = before[name].decode().splitlines()
            assert [i for i, (a, b) in enumerate(zip(lines, old)) if a != b] == \
                   [old.index(f'  "rollout": {ROLLOUT},')]
            assert json.loads(after[name])["rollout"] == expected
            # The program's own reader takes the promoted document, and every entry verifies.
            checked = check("feed", str(folder / name), str(folder))
            assert checked.returncode == 0, checked.stderr


@pytest.mark.parametrize("args, change, expected", [
    (["5"], None, "update/linux.json is at rollout 50, update/windows.json is at rollout 50: "
                  "a promote never lowers it (to 5)"),
    (["101"], None, "N is the share of installs that take the release, an integer from 0 to 100"),
    (["60"], "signature", "update/linux.json: linux-x86_64-appimage's signature is not "
                          f"Murra-{VERSION}-x86_64.AppImage.minisig"),
    (["60"], "rollout", 'update/windows.json has a rollout of "50", not an integer from 0 to 100'),
])
def test_promote_refuses_a_lowering_and_a_folder_it_did_not_lay_out_and_changes_nothing(
        released, tmp_path, args, change, expected):
    folder = tmp_path / "dir"
    shutil.copytree(released, folder)
    assert promote(folder, "50").returncode == 0
    if change == "signature":
        (folder / (APPIMAGE + ".minisig")).write_text("another signature\n")
    elif change == "rollout":
        windows = folder / "update/windows.json"
        windows.write_text(windows.read_text().replace('"rollout": 50', '"rollout": "50"'))
    before = files_of(folder)
    result = promote(folder, *args)
    assert result.returncode == 1
    assert expected in result.stderr and "nothing was changed" in result.stderr, result.stderr
    assert files_of(folder) == before


def msi_table(msi, table):
    exported = subprocess.run(["msiinfo", "export", str(msi), table], capture_output=True,
                              text=True, check=True).stdout
    return [line.split("\t") for line in exported.splitlines()[3:]]


def test_the_windows_installers_are_at_the_version_and_pack_the_loader_beside_murra(released,
                                                                                  loader):
    # The NSIS installer's own version block; what it installs, the Wine proof installs.
    setup = pefile.PE(str(released / NSIS))
    strings = {key.decode(): value.decode() for info in setup.FileInfo[0]
               if info.Key == b"StringFileInfo" for table in info.StringTable
               for key, value in table.entries.items()}
    assert strings["ProductVersion"] == VERSION
    properties = dict(row[:2] for row in msi_table(released / MSI, "Property"))
    assert properties["ProductVersion"] == VERSION
    files = {row[2].split("|")[-1]: int(row[3]) for row in msi_table(released / MSI, "File")}
    assert files.keys() == {"Murra.exe", "WebView2Loader.dll", "bundle-type.txt"}
    assert files["WebView2Loader.dll"] == loader.stat().st_size


def test_a_feed_that_offers_another_package_than_it_signed_is_refused(released, tmp_path):
    shutil.copytree(released, tmp_path / "dir")
    document = tmp_path / "dir/update/linux.json"
    feed = json.loads(document.read_text())
    feed["version"] = "9.8.8"
    document.write_text(json.dumps(feed))
    result = check("feed", str(document), str(tmp_path / "dir"))
    assert result.returncode == 1 and "was signed for version 9.8.7" in result.stderr


# Hidden in a mount namespace of its own: the libraries an AppImage runtime may need and a desktop
# may lack, and FUSE's device.
@pytest.mark.parametrize("how", ["mounted", "extracted", "libsquashfuse.so.0",
                                 "libsquashfuse_ll.so.0", "libfuse3.so.3", "/dev/fuse"])
def test_the_appimage_runs_its_own_version(released, how, tmp_path):
    args = ["--appimage-extract-and-run"] if how == "extracted" else []
    command = [str(released / APPIMAGE), *args, "--version"]
    if how not in ("mounted", "extracted"):
        command = hiding(command, [how], tmp_path)
    result = subprocess.run(command, capture_output=True, text=True,
                            env={"PATH": "/usr/bin:/bin"}, timeout=60)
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
    releases = ElementTree.parse(metainfo).findall("releases/release")
    assert [r.attrib for r in releases] == [{"version": VERSION, "date": "2026-03-14"}]
    # The changelog's top entry is this release's, on the same moment.
    changelog = tmp_path / "changelog"
    changelog.write_bytes(gzip.decompress((share / "doc/murra/changelog.gz").read_bytes()))
    parsed = subprocess.run(["dpkg-parsechangelog", "-l", str(changelog)], capture_output=True,
                            text=True, check=True).stdout
    entry = {name: value.strip() for name, value in
             (line.split(":", 1) for line in parsed.splitlines() if not line.startswith(" "))}
    assert (entry["Version"], entry["Date"]) == (VERSION, "Sat, 14 Mar 2026 09:26:53 +0000")
    assert (share / "icons/hicolor/128x128/apps/com.murraworks.desktop.png").is_file()
    for command in (["desktop-file-validate", str(share / "applications/com.murraworks.desktop.desktop")],
                    ["appstreamcli", "validate", "--no-net", str(metainfo)]):
        result = subprocess.run(command, capture_output=True, text=True)
        assert result.returncode == 0, result.stdout + result.stderr

    # Its information tags too: the hardening ones (the program and the web process extension
    # built without bound relocations or fortified calls) are only information.
    lintian = subprocess.run(["lintian", "--no-tag-display-limit", "--display-info", str(deb)],
                             capture_output=True, text=True)
    errors = [line for line in lintian.stdout.splitlines() if line.startswith("E:")]
    assert lintian.returncode == 0 and not errors, lintian.stdout + lintian.stderr
    assert "hardening-" not in lintian.stdout, lintian.stdout


def test_murra_exe_is_built_for_address_randomisation_with_nothing_executable_in_its_data(
        released, tmp_path):
    subprocess.run(["msiextract", "-C", str(tmp_path), str(released / MSI)], check=True,
                   capture_output=True)
    [exe] = tmp_path.rglob("Murra.exe")
    headers = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(exe)], capture_output=True,
                             text=True, check=True).stdout
    flags = headers.split("DllCharacteristics", 1)[1].split("SizeOfStackReserve", 1)[0].split()
    assert {"HIGH_ENTROPY_VA", "DYNAMIC_BASE", "NX_COMPAT"} <= set(flags), headers


def other_key(folder, password=None):
    args = ["-p", str(folder / "other.pub"), "-s", str(folder / "other.key")]
    if password is None:
        subprocess.run(["minisign", "-G", "-W", *args], check=True, capture_output=True)
    else:
        subprocess.run(["minisign", "-G", *args], input=f"{password}\n{password}\n", text=True,
                       check=True, capture_output=True)
    return folder / "other.key"


@pytest.mark.parametrize("case", ["no key", "another key", "wrong password", "no password"])
def test_a_release_its_users_could_not_verify_writes_nothing(tmp_path, loader, case):
    out = tmp_path / "out" / "dir"
    args, env = [], {"MURRA_RELEASE_KEY_PASSWORD": ""}
    if case == "another key":
        args = ["--key", str(other_key(tmp_path))]
    elif case in ("wrong password", "no password"):
        args = ["--key", str(other_key(tmp_path, password="right one"))]
        env["MURRA_RELEASE_KEY_PASSWORD"] = "wrong one" if case == "wrong password" else ""
    result = release(VERSION, out, *args, "--webview2-loader", str(loader), env=env)
    assert result.returncode == 1
    expected = {"no key": "no --key",
                "another key": "not the one whose public half is built into this program",
                "wrong password": "Wrong password",
                "no password": "set MURRA_RELEASE_KEY_PASSWORD"}[case]
    assert expected in result.stderr and "nothing was written" in result.stderr, result.stderr
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("case, expected", [
    ("a pasted key line", "MURRA_UPDATE_PUBKEY is the key's line of a minisign public key file, "
                          "not the file: give the public key file itself"),
    ("both forms", "--pubkey and -DMURRA_UPDATE_PUBKEY are two forms of the one key"),
])
def test_an_update_key_in_another_form_stops_the_release_saying_which_it_wants(tmp_path, loader,
                                                                                case, expected):
    public = KEYS / "minisign.pub"
    if case == "a pasted key line":
        settings = [f"-DMURRA_UPDATE_PUBKEY={public.read_text().splitlines()[1]}"]
    else:
        settings = ["--pubkey", str(public),
                    f"-DMURRA_UPDATE_PUBKEY={base64.b64encode(public.read_bytes()).decode()}"]
    out, build = tmp_path / "out" / "dir", tmp_path / "build"
    result = release(VERSION, out, "--key", str(KEYS / "minisign.key"), "--webview2-loader",
                     str(loader), *settings, build_dir=build, test_settings=False)
    assert result.returncode == 1
    message = " ".join(result.stderr.split())
    assert expected in message and "nothing was written" in message, result.stderr
    if case == "a pasted key line":
        assert "--pubkey KEY.pub" in message and "$(base64 -w0 KEY.pub)" in message
    else:
        assert not build.exists()
    assert not (tmp_path / "out").exists() and not build.with_name("build-windows").exists()


def test_settings_of_an_earlier_release_do_not_linger_in_its_build(released, loader, tmp_path):
    # After the test build's release, one without its settings: the key check refuses the test
    # key's pair, but the build it configured is no test build any more.
    out = tmp_path / "dir"
    result = release(VERSION, out, "--key", str(KEYS / "minisign.key"), "--webview2-loader",
                     str(loader), test_settings=False)
    assert result.returncode == 1 and "not the one whose public half" in result.stderr
    cache = (BUILD_DIR / "release-test/CMakeCache.txt").read_text()
    assert "MURRA_TEST_BUILD:BOOL=OFF" in cache and "MURRA_UPDATE_HOST:STRING=localhost" not in cache
    assert not out.exists()


def patched(loader, folder, offset_in_header, value):
    data = bytearray(loader.read_bytes())
    header = int.from_bytes(data[0x3C:0x40], "little")
    data[header + offset_in_header:header + offset_in_header + 2] = value.to_bytes(2, "little")
    (folder / "WebView2Loader.dll").write_bytes(data)
    return folder / "WebView2Loader.dll"


@pytest.mark.parametrize("case, expected", [
    ("none", "no --webview2-loader: the Windows installers need WebView2Loader.dll (x64)"),
    ("missing", "No such file or directory"),
    ("text", "not a Windows DLL"),
    ("x86", "built for another processor (machine 0x014c, not x64 0x8664)"),
    ("program", "a program, not a DLL"),
])
def test_a_release_without_a_usable_loader_stops_before_it_builds(tmp_path, loader, case,
                                                                   expected):
    args = []
    if case == "missing":
        args = ["--webview2-loader", str(tmp_path / "WebView2Loader.dll")]
    elif case == "text":
        (tmp_path / "loader.txt").write_text("MZ, or so it says\n")
        args = ["--webview2-loader", str(tmp_path / "loader.txt")]
    elif case == "x86":
        args = ["--webview2-loader", str(patched(loader, tmp_path, 4, 0x14C))]
    elif case == "program":
        characteristics = 0x0022  # an executable image, without the DLL bit
        args = ["--webview2-loader", str(patched(loader, tmp_path, 22, characteristics))]
    out, build = tmp_path / "out" / "dir", tmp_path / "build"
    result = release(VERSION, out, "--key", str(KEYS / "minisign.key"), *args, build_dir=build)
    assert result.returncode == 1
    assert expected in result.stderr and "nothing was written" in result.stderr, result.stderr
    # What the file is and where it comes from, whatever was wrong with it.
    assert "the runtime's SDK" in result.stderr
    assert not (tmp_path / "out").exists() and not build.exists()
    assert not build.with_name("build-windows").exists()


@pytest.mark.parametrize("case, expected", [
    ("not a number", "SOURCE_DATE_EPOCH must be the release's moment in seconds"),
    ("a date setting", "not a -DMURRA_RELEASE_DATE setting"),
    ("a rollout above 100", "--rollout is the share of installs that take the release, an "
                            "integer from 0 to 100, not '101'"),
])
def test_a_release_date_or_rollout_out_of_bounds_stops_before_it_builds(tmp_path, loader, case,
                                                                        expected):
    args, env = [], {}
    if case == "not a number":
        env["SOURCE_DATE_EPOCH"] = "2026-03-14"
    elif case == "a date setting":
        args = ["-DMURRA_RELEASE_DATE=2026-03-14"]
    else:
        args = ["--rollout", "101"]
    out, build = tmp_path / "out" / "dir", tmp_path / "build"
    result = release(VERSION, out, "--key", str(KEYS / "minisign.key"), "--webview2-loader",
                     str(loader), *args, build_dir=build, env=env)
    assert result.returncode == 1
    assert expected in result.stderr and "nothing was written" in result.stderr, result.stderr
    assert not (tmp_path / "out").exists() and not build.exists()
