"""Murra.exe as a whole under Wine, the page played through the test build's stand-in web view:
the page's badge reaches the taskbar button and the tray icon without a word on standard error.
Wine shows neither the overlay nor the icon's new look, so what they received is tested against
recordings in taskbar_overlay_test.cpp and tray_icon_test.cpp; here the real calls run."""
import os
import subprocess

from murra_exe import PROGRAM, WINE, Page


def test_the_badge_is_set_and_cleared_on_the_taskbar_and_the_tray(app_data, tmp_path):
    env = dict(os.environ, MURRA_TEST_BRIDGE=str(tmp_path))
    env.pop("MURRA_TEST_WEB_VIEW", None)
    with (tmp_path / "stderr").open("w+") as stderr:
        # Shown, so that the window has a taskbar button.
        program = subprocess.Popen([WINE, PROGRAM], env=env, stderr=stderr)
        try:
            page = Page(tmp_path, program)
            # The first change goes out at once, before the call is answered.
            assert page.invoke("set_badge", {"count": 3}) == (True, None)
            stderr.seek(0)
            assert "badge" not in stderr.read()
            for count in (None, 150, 0):
                assert page.invoke("set_badge", {"count": count}) == (True, None)
            assert page.invoke("set_badge", {"count": -1}) == (
                False, "invalid args `count` for command `set_badge`: invalid type: integer `-1`, "
                       "expected a non-negative integer or null")
            assert program.poll() is None
        finally:
            program.kill()
            program.wait()
            stderr.seek(0)
            print(stderr.read())
