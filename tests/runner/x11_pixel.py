#!/usr/bin/env python3
"""Prints the colour of one pixel of an X window as "r g b" (0-255 each).

usage: x11_pixel.py <window id> <x> <y>

Wine draws child controls (labels, buttons) inside their top-level window with
no X window of their own, so a control's place can only be seen in pixels.
"""
import ctypes
import ctypes.util
import sys


def main():
    window, x, y = int(sys.argv[1], 0), int(sys.argv[2]), int(sys.argv[3])
    xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XGetImage.restype = ctypes.c_void_p
    xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                               ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    xlib.XGetPixel.restype = ctypes.c_ulong
    xlib.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    xlib.XDestroyImage = None  # a macro in Xlib; the process ends right after anyway
    display = xlib.XOpenDisplay(None)
    if not display:
        sys.exit("no display")
    z_pixmap = 2
    image = xlib.XGetImage(display, window, x, y, 1, 1, 0xFFFFFFFF, z_pixmap)
    if not image:
        sys.exit("cannot read the window's pixels")
    pixel = xlib.XGetPixel(image, 0, 0)
    # TrueColor at depth 24, as Xvfb's screen is made by the tests.
    print((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF)


if __name__ == "__main__":
    main()
