"""The update key's two forms at configure time: the public key file itself, or its base64 as
before; anything else stops the configuration and says which form it wants."""

import base64
import re
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
from releasing import KEYS, SOURCE  # noqa: E402

PUBLIC = KEYS / "minisign.pub"
WANTED = ("-DMURRA_UPDATE_PUBKEY_FILE=KEY.pub", "-DMURRA_UPDATE_PUBKEY=\"$(base64 -w0 KEY.pub)\"")


def configure(tmp_path, *settings):
    build = tmp_path / "build"
    result = subprocess.run(["cmake", "-S", str(SOURCE), "-B", str(build), "-G", "Ninja",
                             "-DMURRA_BUILD_TESTS=OFF", *settings],
                            capture_output=True, text=True)
    return result, build


def built_in_key(build):
    text = (build / "generated/build_config.hpp").read_text()
    return re.search(r'kUpdatePubkey = "([^"]*)"', text).group(1)


@pytest.mark.parametrize("form", ["file", "base64"])
def test_the_key_file_or_its_base64_is_built_in(tmp_path, form):
    setting = (f"-DMURRA_UPDATE_PUBKEY_FILE={PUBLIC}" if form == "file"
               else f"-DMURRA_UPDATE_PUBKEY={base64.b64encode(PUBLIC.read_bytes()).decode()}")
    result, build = configure(tmp_path, setting)
    assert result.returncode == 0, result.stderr
    assert built_in_key(build) == base64.b64encode(PUBLIC.read_bytes()).decode()


def test_a_key_file_with_windows_line_ends_is_the_same_key(tmp_path):
    crlf = tmp_path / "crlf.pub"
    crlf.write_bytes(PUBLIC.read_bytes().replace(b"\n", b"\r\n"))
    result, build = configure(tmp_path, f"-DMURRA_UPDATE_PUBKEY_FILE={crlf}")
    assert result.returncode == 0, result.stderr
    assert built_in_key(build) == base64.b64encode(crlf.read_bytes()).decode()


@pytest.mark.parametrize("case", ["a pasted key line", "the file's text", "not base64",
                                  "the base64 of something else", "a secret key file",
                                  "a missing file"])
def test_a_key_in_another_form_is_refused_saying_which_it_wants(tmp_path, case):
    lines = PUBLIC.read_text().splitlines()
    other = tmp_path / "other.txt"
    other.write_text("just some text\n")
    setting = {
        "a pasted key line": f"-DMURRA_UPDATE_PUBKEY={lines[1]}",
        "the file's text": f"-DMURRA_UPDATE_PUBKEY={PUBLIC.read_text()}",
        "not base64": "-DMURRA_UPDATE_PUBKEY=not-a-key!",
        "the base64 of something else":
            f"-DMURRA_UPDATE_PUBKEY={base64.b64encode(other.read_bytes()).decode()}",
        "a secret key file": f"-DMURRA_UPDATE_PUBKEY_FILE={KEYS / 'minisign.key'}",
        "a missing file": f"-DMURRA_UPDATE_PUBKEY_FILE={tmp_path / 'none.pub'}",
    }[case]
    result, _ = configure(tmp_path, setting)
    assert result.returncode != 0
    message = " ".join(result.stderr.split())
    for form in WANTED:
        assert form in message, result.stderr
    if case == "a pasted key line":
        assert "the key's line of a minisign public key file, not the file" in message
    if case == "a missing file":
        assert "none.pub: no such file" in message
