"""Murra.exe as a whole under Wine, the page played through the test build's stand-in web view: a
note that carries a path, clicked where the system shows it, hands that path to the page once and
tells the page so."""
import os
import subprocess

from murra_exe import PROGRAM, TESTS, WINE, Page, wait_for


def test_a_clicked_note_hands_its_path_to_the_page_once(app_data, tmp_path):
    env = dict(os.environ, MURRA_TEST_BRIDGE=str(tmp_path))
    env.pop("MURRA_TEST_WEB_VIEW", None)
    scripts = tmp_path / "scripts"
    with (tmp_path / "stderr").open("w+") as stderr:
        program = subprocess.Popen([WINE, PROGRAM, "--hidden"], env=env, stderr=stderr)
        try:
            page = Page(tmp_path, program)
            note = {"id": "n-1", "title": "New voicemail", "body": "From Ann",
                    "path": "/voicemail/42"}
            assert page.invoke("show_notification", {"note": note}) == (True, None)
            assert page.invoke("opened_notification") == (True, None)

            # Wine has no toasts: the note is a balloon, and the notification area reports its click.
            assert subprocess.run([WINE, str(TESTS / "click_balloon.exe")]).returncode == 0
            opened = "window.dispatchEvent(new Event('murra:opened'))"
            wait_for("the page to be told",
                     lambda: scripts.exists() and opened in scripts.read_text().splitlines())
            assert page.invoke("opened_notification") == (True, "/voicemail/42")
            assert page.invoke("opened_notification") == (True, None)
        finally:
            program.kill()
            program.wait()
            stderr.seek(0)
            print(stderr.read())
