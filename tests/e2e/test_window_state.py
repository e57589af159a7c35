"""The main window's remembered placement on the real program: the window-state file written when the
program quits, and the size, position and state the main window takes from it at the next start."""

import ctypes
import json
import os

from harness import (IDENTIFIER, activate, check, close_with_alt_f4, find_windows, key, run, say, wait_for_window, wait_until, window_info,
                     window_property)

TITLE = "Tavolix"
# The fixture's sign-in page opens one point-of-sale window: the frameless main window draws no menu
# bar, so the application menu's quit entry is reached through that window.
POS = "POS \u2014 Tavolix"
SCREEN = (1920, 1080)
MEMBERS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"]


# ------------------------------------------------------------------------------------ helpers

def quit_from_menu(app):
    """Chooses the application menu's quit entry in the point-of-sale window; the program ends with 0."""
    pos = wait_for_window(POS, 45)
    activate(pos)
    key("F10")
    # The menu opens as a window of its own, named after the program's name, which is the identifier.
    wait_until(lambda: find_windows("pt.tavolix.desktop"), "the application menu to open", 15)
    key("Down")
    key("Return")
    code = app.wait(30)
    check(code == 0, "the quit entry ends the program with exit code 0", code)


def saved_text(session):
    path = session.window_state_file
    check(path.is_file(), f"the window-state file {path} exists")
    return path.read_text(encoding="utf-8")


def saved_main(session):
    text = saved_text(session)
    data = json.loads(text)
    check(isinstance(data, dict) and "main" in data, 'the file holds a record "main"', text)
    return data["main"]


def write_state(session, record):
    path = session.window_state_file
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps({"main": record}, indent=2), encoding="utf-8")


def geometry(wid):
    info = window_info(wid)
    return None if info is None else (info["x"], info["y"], info["width"], info["height"])


def wait_for_geometry(wid, want, what, timeout=20):
    return wait_until(lambda: geometry(wid) == want, f"{what} {want} (last seen {geometry(wid)})", timeout)


def maximized(wid):
    state = window_property(wid, "_NET_WM_STATE") or ""
    return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state


def frame_extents(wid):
    value = window_property(wid, "_NET_FRAME_EXTENTS")
    return [int(v) for v in value.split(",")] if value else None


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def set_maximized(wid, on):
    """Asks the window manager to maximize or restore the window, as a pager or taskbar does (EWMH
    _NET_WM_STATE message to the root window)."""
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(os.environ["DISPLAY"].encode())
    check(display is not None, "the display opens for the window manager request")
    try:
        event = _Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.send_event = 1
        event.xclient.window = wid
        event.xclient.message_type = x.XInternAtom(display, b"_NET_WM_STATE", 0)
        event.xclient.format = 32
        event.xclient.data[0] = 1 if on else 0  # add / remove
        event.xclient.data[1] = x.XInternAtom(display, b"_NET_WM_STATE_MAXIMIZED_VERT", 0)
        event.xclient.data[2] = x.XInternAtom(display, b"_NET_WM_STATE_MAXIMIZED_HORZ", 0)
        event.xclient.data[3] = 2  # the request comes from a pager
        mask = (1 << 19) | (1 << 20)  # SubstructureNotify | SubstructureRedirect
        x.XSendEvent(display, x.XDefaultRootWindow(display), 0, mask, ctypes.byref(event))
        x.XFlush(display)
    finally:
        x.XCloseDisplay(display)


def move_and_resize(wid, x, y, width, height):
    run(["xdotool", "windowsize", str(wid), str(width), str(height)])
    run(["xdotool", "windowmove", str(wid), str(x), str(y)])
    wait_for_geometry(wid, (x, y, width, height), "the main window to take")


# ------------------------------------------------------------------------------------ tests

def test_placement_round_trip(session):
    # A damaged file counts as none: the window opens at the system's placement with its own size.
    path = session.window_state_file
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text('{"main": {"width": 900', encoding="utf-8")
    app = session.start_app()
    wid = wait_for_window(TITLE, 45)
    check(geometry(wid)[2:] == (1280, 800), "with a damaged file the main window opens at 1280 x 800",
          geometry(wid))
    wait_for_window(POS, 45)
    move_and_resize(wid, 300, 200, 1000, 700)
    check(path.read_text(encoding="utf-8") == '{"main": {"width": 900', "the file is not touched while the program runs")
    quit_from_menu(app)

    text = saved_text(session)
    record = json.loads(text)["main"]
    check(list(record) == MEMBERS, "the record's members come in their fixed order", list(record))
    check(text == json.dumps({"main": record}, indent=2),
          "the file is pretty-printed with two blanks per level and no line feed at the end", text)
    check((record["x"], record["y"], record["width"], record["height"]) == (300, 200, 1000, 700),
          "the record holds the main window's last position and size", record)
    check((record["maximized"], record["visible"], record["decorated"], record["fullscreen"]) ==
          (False, True, False, False), "not maximized, visible, frameless, not fullscreen", record)

    again = session.start_app()
    wid = wait_for_window(TITLE, 45)
    wait_for_geometry(wid, (300, 200, 1000, 700), "the main window to reopen at")
    check(frame_extents(wid) == [0, 0, 0, 0], "it is still frameless", frame_extents(wid))
    check(again.running(), "the second run keeps running")


def test_maximized_round_trip(session):
    app = session.start_app()
    wid = wait_for_window(TITLE, 45)
    wait_for_window(POS, 45)
    move_and_resize(wid, 250, 150, 1100, 720)
    set_maximized(wid, True)
    wait_until(lambda: maximized(wid) and geometry(wid)[2:] == SCREEN, "the main window to be maximized", 20)
    quit_from_menu(app)

    record = saved_main(session)
    check(record["maximized"] is True, "the record says maximized", record)
    check((record["width"], record["height"]) == (1100, 720), "the size is the one before maximizing", record)
    check((record["prev_x"], record["prev_y"]) == (250, 150), "the place before maximizing is kept", record)

    again = session.start_app()
    wid = wait_for_window(TITLE, 45)
    wait_until(lambda: maximized(wid) and geometry(wid) == (0, 0) + SCREEN, "the main window to reopen maximized", 20)
    set_maximized(wid, False)
    wait_for_geometry(wid, (250, 150, 1100, 720), "the main window to restore to its earlier place and size")
    check(again.running(), "the second run keeps running")


def test_monitor_gone(session):
    # Saved on a monitor far to the right that is no longer attached.
    write_state(session, {"width": 1000, "height": 700, "x": 5000, "y": 4000, "prev_x": 5000, "prev_y": 4000,
                          "maximized": False, "visible": True, "decorated": False, "fullscreen": False})
    app = session.start_app()
    wid = wait_for_window(TITLE, 45)
    # The size is applied after the position would have been: once it shows, so would the move.
    wait_until(lambda: geometry(wid)[2:] == (1000, 700), "the saved size 1000 x 700", 20)
    x, y, width, height = geometry(wid)
    check(0 <= x and 0 <= y and x + width <= SCREEN[0] and y + height <= SCREEN[1],
          "the saved position is not applied: the window stays on the screen", geometry(wid))
    check(app.running(), "the program keeps running")


def test_hidden_at_quit(session):
    app = session.start_app()
    wid = wait_for_window(TITLE, 45)
    wait_for_window(POS, 45)
    # The station window opening beside it may hold the focus a while.
    close_with_alt_f4(wid, "the main window")
    check(window_info(wid)["map_state"] == "IsUnMapped", "Alt+F4 hid the main window", window_info(wid))
    quit_from_menu(app)
    record = saved_main(session)
    check(record["visible"] is False, '"visible" false is saved for a main window hidden at quit', record)

    # The window is built visible; the restore neither shows nor hides it.
    again = session.start_app()
    wait_for_window(TITLE, 45)
    check(again.running(), "the second run shows the main window and keeps running")


def test_decorated_record(session):
    write_state(session, {"width": 1000, "height": 700, "x": 200, "y": 120, "prev_x": 0, "prev_y": 0,
                          "maximized": False, "visible": True, "decorated": True, "fullscreen": False})
    app = session.start_app()
    wid = wait_for_window(TITLE, 45)
    wait_until(lambda: (frame_extents(wid) or [0])[0:4] not in ([0], [0, 0, 0, 0]),
               "the window manager to give the main window a frame", 20)
    check(frame_extents(wid)[2] > 0, "the frame has a title bar", frame_extents(wid))
    wait_until(lambda: geometry(wid)[2:] == (1000, 700), "the saved inner size 1000 x 700", 20)
    check(app.running(), "the program keeps running")


def test_first_start_placement(session):
    # No file, then a damaged one: both count as nothing saved, and the window manager's placement
    # stands; the record written at the quit holds that place.
    for what, text in (("no file", None), ("a damaged file", '{"main": {"width": 900')):
        path = session.window_state_file
        if text is None:
            check(not path.exists(), "the first start has no window-state file")
        else:
            path.write_text(text, encoding="utf-8")
        app = session.start_app()
        wid = wait_for_window(TITLE, 45)
        # The start-up is over once the sign-in page has opened its point-of-sale window.
        wait_for_window(POS, 45)
        placed = geometry(wid)
        say(f"the window manager placed the main window at {placed[:2]} ({what})")
        check(placed[2:] == (1280, 800) and placed[:2] != (0, 0),
              f"with {what} the main window stays where the window manager placed it, 1280 x 800", placed)
        quit_from_menu(app)
        record = saved_main(session)
        check((record["x"], record["y"], record["width"], record["height"]) == placed,
              f"with {what} the record holds that placement", record)
