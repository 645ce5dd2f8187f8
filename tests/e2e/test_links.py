"""Links that start Murra: a second start's link reaches the running page and brings its window,
a first start's link waits for the page's first load, and a link that does not read is a start
without one. The program never dials: the page only learns the number."""

import pytest

from session import Session, wait_until
from webserver import DRIVER_PAGE, WebServer


@pytest.fixture
def desktop():
    with WebServer() as web, Session() as session:
        web.page("/", DRIVER_PAGE)
        session.web = web
        yield session


def test_a_second_starts_link_reaches_the_page_and_brings_the_hidden_window(desktop):
    program = desktop.start("--hidden")
    desktop.web.wait_for("/report/loaded")
    assert desktop.run("tel:+49 (30) 1234-567;ext=12")[0] == 0
    desktop.web.wait_for("/report/event")
    assert [e["name"] for e in desktop.web.reports("event")] == [["link"]]
    wait_until(lambda: program.windows(visible_only=True), what="the window to show")
    assert desktop.web.invoke("opened_link") == (
        True, {"kind": "call", "number": "+49301234567", "extension": "12"})
    assert desktop.web.invoke("opened_link") == (True, None)

    # Two before the page asks: the second wins.
    assert desktop.run("callto://+491234567890")[0] == 0
    assert desktop.run("murra://open/voicemail/42?tab=new")[0] == 0
    desktop.web.wait_for("/report/event", 3)
    assert desktop.web.invoke("opened_link") == (True, {"kind": "path",
                                                        "path": "/voicemail/42?tab=new"})
    assert desktop.web.invoke("opened_link") == (True, None)


def test_a_first_start_with_a_link_is_shown_and_its_page_reads_the_link_after_loading(desktop):
    program = desktop.start("murra://call/+4930555")
    desktop.web.wait_for("/report/event")
    assert program.windows(visible_only=True)
    assert desktop.web.invoke("opened_link") == (True, {"kind": "call", "number": "+4930555"})
    # Later loads of the page fire nothing more.
    desktop.web.navigate("/")
    desktop.web.wait_for("/report/loaded", 2)
    assert desktop.web.invoke("opened_link") == (True, None)
    assert len(desktop.web.reports("event")) == 1


@pytest.mark.parametrize("args, reason", [
    (["tel:javascript:alert(1)"], "its number has characters that no phone number has"),
    (["murra://open//evil.example"], "its path is not a page of this site"),
    (["tel:+" + "1" * 33], "its number has more than 32 digits"),
    (["--hidden", "tel:+4930123"], "it came with other arguments"),
])
def test_a_link_that_does_not_read_is_a_start_without_one(desktop, args, reason):
    program = desktop.start("--hidden")
    desktop.web.wait_for("/report/loaded")
    assert desktop.run(*args)[0] == 0
    # Like any second start, it brings the window forward.
    wait_until(lambda: program.windows(visible_only=True), what="the window to show")
    wait_until(lambda: "Couldn't read the link" in program.stderr(), what="the refusal")
    lines = [line for line in program.stderr().splitlines() if "Couldn't read the link" in line]
    assert lines == ["Couldn't read the link: " + reason]
    assert desktop.web.invoke("opened_link") == (True, None)
    assert desktop.web.events("link") == []
