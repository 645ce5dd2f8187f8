"""Fixtures of the tests that start the whole Murra.exe under Wine."""
import shutil

import pytest


@pytest.fixture
def app_data():
    """The program's folders as other tests of the shared prefix expect them: none, or as found."""
    # Imported here: the tests that read only the built files run without a Wine environment.
    from murra_exe import user_folders

    existed = set(user_folders("AppData", "Roaming", "com.murraworks.desktop"))
    for folder in existed:
        (folder / "show-after-update").unlink(missing_ok=True)
    yield
    for folder in user_folders("AppData", "Roaming", "com.murraworks.desktop"):
        if folder in existed:
            (folder / "show-after-update").unlink(missing_ok=True)
        else:
            shutil.rmtree(folder)
