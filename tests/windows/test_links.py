"""Links under Wine. Each installer makes murra: Murra's own scheme and offers tel: and callto: to
the system's default-app settings (a ProgID, the application's capabilities and its entry among
the registered applications), and takes all of it away at uninstall; a start through the
registered command hands its link to the running Murra, whose page (played through the test
build's stand-in web view) hears murra:link and takes the link with opened_link. A first start's
link reaches the page once it has loaded."""
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from murra_exe import PROGRAM, TESTS, WINE, Page, user_folders, wait_for
from wine_session import WineSession, end_and_report

PACKAGES = Path(os.environ["MURRA_BUILD_DIR"]) / "packages"
CLASSES = r"HKCU\Software\Classes"
CAPABILITIES = r"HKCU\Software\Murra Works\Murra\Capabilities"
LINK_EVENT = "window.dispatchEvent(new Event('murra:link'))"
# The keys the installers make for links; none may be left after an uninstall.
LINK_KEYS = [CLASSES + r"\murra", CLASSES + r"\Murra.Link", r"HKCU\Software\Murra Works\Murra"]


def reg(*args):
    return subprocess.run([WINE, "reg", *args], capture_output=True, text=True, timeout=60)


def value(key, name=None):
    """The text of a value (the key's default one without a name), or None where it is missing."""
    done = reg("query", key, *(["/v", name] if name else ["/ve"]))
    if done.returncode != 0:
        return None
    for line in done.stdout.splitlines():
        found = re.match(r"^\s+(.*?)\s+REG_SZ(?:\s+(.*))?$", line.rstrip("\r"))
        if found:
            return found.group(2) or ""
    return None


def key_exists(key):
    return reg("query", key).returncode == 0


def link_registration():
    return {
        "murra": value(CLASSES + r"\murra"),
        "murra's URL Protocol": value(CLASSES + r"\murra", "URL Protocol"),
        "murra's command": value(CLASSES + r"\murra\shell\open\command"),
        "the ProgID's command": value(CLASSES + r"\Murra.Link\shell\open\command"),
        "ApplicationName": value(CAPABILITIES, "ApplicationName"),
        "ApplicationDescription": value(CAPABILITIES, "ApplicationDescription"),
        "tel": value(CAPABILITIES + r"\URLAssociations", "tel"),
        "callto": value(CAPABILITIES + r"\URLAssociations", "callto"),
        "murra's association": value(CAPABILITIES + r"\URLAssociations", "murra"),
        "registered": value(r"HKCU\Software\RegisteredApplications", "Murra"),
    }


def package(pattern):
    [found] = [p for p in PACKAGES.glob(pattern) if "updater" not in p.name]
    return found


def installed_exe():
    found = user_folders("AppData", "Local", "Murra", "Murra.exe")
    return found[0] if found else None


def install(kind):
    if kind == "nsis":
        command = [WINE, str(package("Murra-*-setup.exe")), "/S"]
    else:
        command = [WINE, "msiexec", "/i", WineSession.windows_path(package("Murra-*.msi")), "/qn"]
    assert subprocess.run(command, timeout=300).returncode == 0
    assert installed_exe() is not None


def uninstall(kind):
    exe = installed_exe()
    if kind == "nsis":
        # Run in place, so that its exit status is the uninstaller's own.
        folder = WineSession.windows_path(exe.parent)
        command = [WINE, str(exe.parent / "uninstall.exe"), "/S", "_?=" + folder]
    else:
        command = [WINE, "msiexec", "/x", WineSession.windows_path(package("Murra-*.msi")), "/qn"]
    assert subprocess.run(command, timeout=300).returncode == 0
    if kind == "nsis":
        shutil.rmtree(exe.parent)
    wait_for("Murra.exe to go", lambda: not exe.exists())


def link_events(scripts):
    return [line for line in scripts.read_text().splitlines() if line == LINK_EVENT] \
        if scripts.exists() else []


@pytest.mark.parametrize("kind", ["nsis", "msi"])
def test_the_installer_registers_links_and_the_registered_command_reaches_the_running_murra(
        app_data, tmp_path, kind):
    install(kind)
    try:
        registration = link_registration()
        command = registration["murra's command"]
        assert re.fullmatch(r'"C:\\users\\[^\\]+\\AppData\\Local\\Murra\\Murra\.exe" "%1"',
                            command or ""), registration
        assert registration == {
            "murra": "URL:Murra",
            "murra's URL Protocol": "",
            "murra's command": command,
            "the ProgID's command": command,
            "ApplicationName": "Murra",
            "ApplicationDescription": "Opens phone links in Murra",
            "tel": "Murra.Link",
            "callto": "Murra.Link",
            "murra's association": "Murra.Link",
            "registered": r"Software\Murra Works\Murra\Capabilities",
        }

        env = dict(os.environ, MURRA_TEST_BRIDGE=str(tmp_path))
        env.pop("MURRA_TEST_WEB_VIEW", None)
        with (tmp_path / "stderr").open("w+") as stderr:
            program = subprocess.Popen([WINE, str(installed_exe()), "--hidden"], env=env,
                                       stderr=stderr)
            try:
                page = Page(tmp_path, program)
                assert page.invoke("opened_link") == (True, None)
                # As the shell runs it for a click on murra://call/+4930555.
                clicked = command.replace("%1", "murra://call/+4930555")
                done = subprocess.run([WINE, str(TESTS / "run_command_line.exe"), clicked],
                                      env=env, timeout=120)
                assert done.returncode == 0
                wait_for("the page to be told", lambda: link_events(tmp_path / "scripts"))
                assert page.invoke("opened_link") == (True, {"kind": "call",
                                                             "number": "+4930555"})
                assert page.invoke("opened_link") == (True, None)
                assert program.poll() is None
            finally:
                end_and_report(program, stderr)
    finally:
        uninstall(kind)
    assert link_registration() == dict.fromkeys(registration)
    assert [key for key in LINK_KEYS if key_exists(key)] == []


def test_a_first_start_with_a_link_hands_it_to_the_page_once_it_has_loaded(app_data, tmp_path):
    env = dict(os.environ, MURRA_TEST_BRIDGE=str(tmp_path))
    env.pop("MURRA_TEST_WEB_VIEW", None)
    with (tmp_path / "stderr").open("w+") as stderr:
        program = subprocess.Popen([WINE, PROGRAM, "tel:+49 (30) 1234-567;ext=12"], env=env,
                                   stderr=stderr)
        try:
            page = Page(tmp_path, program)
            wait_for("the page to be told", lambda: link_events(tmp_path / "scripts"))
            assert page.invoke("opened_link") == (True, {"kind": "call", "number": "+49301234567",
                                                         "extension": "12"})
            assert page.invoke("opened_link") == (True, None)
            assert len(link_events(tmp_path / "scripts")) == 1
        finally:
            end_and_report(program, stderr)


def test_an_msi_upgrade_keeps_the_links_registered(app_data):
    msi = WineSession.windows_path(package("Murra-*.msi"))
    # The same program packed as the next version, so that msiexec takes it for an upgrade.
    upgrade = WineSession.windows_path(TESTS / "Murra-upgrade.msi")
    assert subprocess.run([WINE, "msiexec", "/i", msi, "/qn"], timeout=300).returncode == 0
    try:
        installed = link_registration()
        assert None not in installed.values(), installed
        assert subprocess.run([WINE, "msiexec", "/i", upgrade, "/qn"],
                              timeout=300).returncode == 0
        assert link_registration() == installed
    finally:
        exe = installed_exe()
        for done in (upgrade, msi):
            subprocess.run([WINE, "msiexec", "/x", done, "/qn"], timeout=300)
        if exe:
            wait_for("Murra.exe to go", lambda: not exe.exists())
    assert [key for key in LINK_KEYS if key_exists(key)] == []
