#!/usr/bin/env python3
"""The least of a window manager, for the runner's window tests.

usage: x11_wm.py manage        takes over the display's window management, prints
                               "ready" once it has, and handles map requests as an
                               ICCCM window manager does: a window that asks to
                               start iconic (WM_HINTS initial_state) stays unmapped
                               with WM_STATE Iconic, any other is mapped with
                               WM_STATE Normal
       x11_wm.py close <id>    asks a window to close (WM_DELETE_WINDOW), as a
                               window manager's close button or taskbar menu does
"""
import ctypes
import ctypes.util
import sys

xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = ctypes.c_ulong
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XInternAtom.restype = ctypes.c_ulong
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
xlib.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xlib.XGetWMHints.restype = ctypes.c_void_p
xlib.XGetWMHints.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xlib.XFree.argtypes = [ctypes.c_void_p]
xlib.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                 ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                            ctypes.c_void_p]
xlib.XFlush.argtypes = [ctypes.c_void_p]

SUBSTRUCTURE_REDIRECT_MASK = 1 << 20
MAP_REQUEST = 20
CLIENT_MESSAGE = 33
STATE_HINT = 1 << 1
NORMAL_STATE, ICONIC_STATE = 1, 3
PROP_MODE_REPLACE = 0


class XWMHints(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_long), ("input", ctypes.c_int),
                ("initial_state", ctypes.c_int)]  # the fields after it are not needed


class XMapRequestEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("parent", ctypes.c_ulong),
                ("window", ctypes.c_ulong)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("map_request", XMapRequestEvent),
                ("client", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def open_display():
    display = xlib.XOpenDisplay(None)
    if not display:
        sys.exit("no display")
    return display


def starts_iconic(display, window):
    hints = xlib.XGetWMHints(display, window)
    if not hints:
        return False
    h = XWMHints.from_address(hints)
    iconic = bool(h.flags & STATE_HINT) and h.initial_state == ICONIC_STATE
    xlib.XFree(hints)
    return iconic


def manage():
    display = open_display()
    # Only one client may redirect the root's map requests; a second one fails here.
    failed = []
    handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
    handler = handler_type(lambda d, e: failed.append(True) or 0)
    xlib.XSetErrorHandler(handler)
    xlib.XSelectInput(display, xlib.XDefaultRootWindow(display), SUBSTRUCTURE_REDIRECT_MASK)
    xlib.XSync(display, 0)
    if failed:
        sys.exit("another window manager runs")
    wm_state = xlib.XInternAtom(display, b"WM_STATE", 0)
    print("ready", flush=True)
    event = XEvent()
    while True:
        xlib.XNextEvent(display, ctypes.byref(event))
        if event.type != MAP_REQUEST:
            continue
        window = event.map_request.window
        state = ICONIC_STATE if starts_iconic(display, window) else NORMAL_STATE
        value = (ctypes.c_long * 2)(state, 0)
        xlib.XChangeProperty(display, window, wm_state, wm_state, 32, PROP_MODE_REPLACE, value, 2)
        if state == NORMAL_STATE:
            xlib.XMapWindow(display, window)
        xlib.XFlush(display)


def close(window):
    display = open_display()
    event = XEvent()
    event.client.type = CLIENT_MESSAGE
    event.client.window = window
    event.client.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.client.format = 32
    event.client.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    xlib.XSync(display, 0)


def main():
    if sys.argv[1:] == ["manage"]:
        manage()
    elif len(sys.argv) == 3 and sys.argv[1] == "close":
        close(int(sys.argv[2], 0))
    else:
        sys.exit("usage: x11_wm.py manage | close <window id>")


if __name__ == "__main__":
    main()
