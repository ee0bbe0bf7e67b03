#!/usr/bin/env python3
"""Answers native windows in end-to-end tests: waits for a top-level window
with a given title on the X display, then types keys into it with XTest.

  xkeys.py wait TITLE [SECONDS] [N]  exits 0 once N (1) windows titled TITLE are mapped
  xkeys.py gone TITLE [SECONDS] [N]  exits 0 once fewer than N (1) are mapped
  xkeys.py key TITLE KEYSYM...    focuses the top-most such window, presses each key; a
                                  chord is written with "+" (Control_L+Shift_L+s), and
                                  click@X,Y clicks the primary button at X, Y pixels
                                  from the window's top-left corner
  xkeys.py answer TITLE KEYSYM... waits (90 s) for such a window, then as key
  xkeys.py close TITLE            asks the window to close, as a window
                                  manager's close button does (WM_DELETE_WINDOW)
  xkeys.py refocus TITLE          takes the input focus away from the window and
                                  gives it back, as switching to another window does

XKEYS_GAP (seconds, 0.2 unless set) is the pause after each chord of "key".
"""
import os
import ctypes
import sys
import time

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")

Window = ctypes.c_ulong
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = Window
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                           ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
x11.XFetchName.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(ctypes.c_char_p)]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XSetInputFocus.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_ulong]
x11.XRaiseWindow.argtypes = [ctypes.c_void_p, Window]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int,
                                      ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(Window)]

# A window can close while the tree is walked (a dialog going away): Xlib's
# default handler would end the program on the BadWindow that follows, so
# errors are ignored and the calls that failed answer 0.
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
ignore_errors = ERROR_HANDLER(lambda dpy, event: 0)
x11.XSetErrorHandler.argtypes = [ERROR_HANDLER]
x11.XSetErrorHandler(ignore_errors)


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
                ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("screen", ctypes.c_void_p)]


x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
IS_VIEWABLE = 2
REVERT_TO_PARENT = 2


def find_all(dpy, title):
    """The viewable windows titled `title`, each level's from the bottom of its stack up."""
    found = []
    stack = [x11.XDefaultRootWindow(dpy)]
    while stack:
        win = stack.pop()
        root, parent = Window(), Window()
        children = ctypes.POINTER(Window)()
        count = ctypes.c_uint()
        if not x11.XQueryTree(dpy, win, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                              ctypes.byref(count)):
            continue
        kids = [children[i] for i in range(count.value)]
        if children:
            x11.XFree(children)
        for kid in kids:
            name = ctypes.c_char_p()
            if x11.XFetchName(dpy, kid, ctypes.byref(name)) and name.value is not None:
                text = name.value.decode("utf-8", "replace")
                x11.XFree(name)
                attrs = XWindowAttributes()
                if text == title and x11.XGetWindowAttributes(dpy, kid, ctypes.byref(attrs)) \
                        and attrs.map_state == IS_VIEWABLE:
                    found.append(kid)
                    continue
            stack.append(kid)
    return found


def find(dpy, title):
    """The top-most viewable window titled `title` (a dialog over its window), or None."""
    found = find_all(dpy, title)
    return found[-1] if found else None


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


x11.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
CLIENT_MESSAGE = 33


def request_close(dpy, win):
    event = XEvent()
    event.xclient.type = CLIENT_MESSAGE
    event.xclient.window = win
    event.xclient.format = 32
    event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    event.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(dpy, win, 0, 0, ctypes.byref(event))
    x11.XSync(dpy, 0)


def poll(dpy, title, present, seconds, count=1):
    end = time.time() + seconds
    while time.time() < end:
        if (len(find_all(dpy, title)) >= count) == present:
            return True
        time.sleep(0.1)
    return False


def main(argv):
    dpy = x11.XOpenDisplay(None)
    if not dpy:
        print("cannot open the display", file=sys.stderr)
        return 2
    what, title = argv[1], argv[2]
    if what in ("wait", "gone"):
        seconds = float(argv[3]) if len(argv) > 3 else 90
        count = int(argv[4]) if len(argv) > 4 else 1
        return 0 if poll(dpy, title, what == "wait", seconds, count) else 1
    if what == "close":
        win = find(dpy, title)
        if win is None:
            print("no window titled " + title, file=sys.stderr)
            return 1
        request_close(dpy, win)
        return 0
    if what == "refocus":
        win = find(dpy, title)
        if win is None:
            print("no window titled " + title, file=sys.stderr)
            return 1
        x11.XSetInputFocus(dpy, 0, 0, 0)
        x11.XSync(dpy, 0)
        time.sleep(0.3)
        x11.XSetInputFocus(dpy, win, REVERT_TO_PARENT, 0)
        x11.XSync(dpy, 0)
        return 0
    if what == "answer" and not poll(dpy, title, True, 90):
        print("no window titled " + title, file=sys.stderr)
        return 1
    if what in ("key", "answer"):
        win = find(dpy, title)
        if win is None:
            print("no window titled " + title, file=sys.stderr)
            return 1
        x11.XRaiseWindow(dpy, win)
        x11.XSetInputFocus(dpy, win, REVERT_TO_PARENT, 0)
        x11.XSync(dpy, 0)
        time.sleep(0.3)
        # The first key a window gets from the test keyboard can be taken by
        # its keymap update: a lone Shift goes first.
        shift = x11.XKeysymToKeycode(dpy, x11.XStringToKeysym(b"Shift_L"))
        xtst.XTestFakeKeyEvent(dpy, shift, True, 0)
        xtst.XTestFakeKeyEvent(dpy, shift, False, 0)
        x11.XSync(dpy, 0)
        time.sleep(0.1)
        for chord in argv[3:]:
            if chord.startswith("click@"):
                wx, wy = (int(v) for v in chord[len("click@"):].split(","))
                rx, ry, child = ctypes.c_int(), ctypes.c_int(), Window()
                x11.XTranslateCoordinates(dpy, win, x11.XDefaultRootWindow(dpy), wx, wy, ctypes.byref(rx),
                                          ctypes.byref(ry), ctypes.byref(child))
                xtst.XTestFakeMotionEvent(dpy, -1, rx.value, ry.value, 0)
                xtst.XTestFakeButtonEvent(dpy, 1, True, 0)
                xtst.XTestFakeButtonEvent(dpy, 1, False, 0)
                x11.XFlush(dpy)
                time.sleep(float(os.environ.get("XKEYS_GAP", "0.2")))
                continue
            codes = []
            for keysym in (chord.split("+") if len(chord) > 1 else [chord]):
                code = x11.XKeysymToKeycode(dpy, x11.XStringToKeysym(keysym.encode()))
                if not code:
                    print("unknown key " + keysym, file=sys.stderr)
                    return 2
                codes.append(code)
            for code in codes:
                xtst.XTestFakeKeyEvent(dpy, code, True, 0)
            for code in reversed(codes):
                xtst.XTestFakeKeyEvent(dpy, code, False, 0)
            x11.XFlush(dpy)
            time.sleep(float(os.environ.get("XKEYS_GAP", "0.2")))
        x11.XSync(dpy, 0)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
