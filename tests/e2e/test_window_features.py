"""A page's window.open features as given: a position of 0, 0 is a position, and a width without a
height (or the reverse) is a size whose other side is 0 (the window's minimum then holds)."""

from harness import check, wait_for_window, window_info
from station_windows import POS, STAFF, frame_extents


def test_position_zero_and_width_alone(session):
    session.start_app()
    wait_for_window("Tavolix", 45)
    # The plan: POS with "left=0,top=0,width=1000,height=700", then Staff with "width=1100".
    pos = wait_for_window(POS, 30)
    staff = wait_for_window(STAFF, 30)

    p = window_info(pos)
    bar = p["height"] - 700
    check(p["width"] == 1000 and bar > 0, "the POS window has the requested 1000 x 700 page area under its menu bar", p)
    ext = frame_extents(pos)
    check(ext is not None and (p["x"] - ext[0], p["y"] - ext[2]) == (0, 0),
          "the POS window's frame stands at the requested 0, 0", (p, ext))

    s = window_info(staff)
    check((s["width"], s["height"]) == (1100, 640 + bar),
          "the Staff window is 1100 wide with the 640 minimum height (no height was given)", s)
