#!/usr/bin/env python3
"""A guided tour of the whole road, for a newcomer to watch: the program
against the stand-in platform, in a private sandbox.

    demo.py --exe PATH --shots DIR [--display :0]
"""

import argparse
import ctypes
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import flows  # noqa: E402
import harness  # noqa: E402

COPY_URL = "https://www.halvo.test/app/tarnwick?standalone=1&copy=2"
# Each copy's window on one half of the screen, so that one screenshot shows both.
HALF = {"width": 780, "height": 900}
LEFT_X, RIGHT_X, TOP_Y = 10, 810, 40


def say(text):
    sys.stdout.write("\n== %s\n" % text)
    sys.stdout.flush()


def yes_no(answer):
    """An invoke's answer as a person reads it."""
    if answer.get("ok"):
        return "done" if answer.get("result") in (True, None) else "answered %s" % answer.get("result")
    return "refused: %s" % answer.get("result")


class Desktop:
    """The display's top-level windows, as the window manager lists them."""

    def __init__(self, env):
        self.env = env

    def xprop(self, *args):
        return subprocess.run(["xprop", *args], env=self.env, capture_output=True, text=True).stdout

    def window_of(self, pid):
        """The client window of the process pid, or None."""
        clients = self.xprop("-root", "_NET_CLIENT_LIST").split("#", 1)[-1]
        for wid in (c.strip() for c in clients.split(",")):
            if wid and self.xprop("-id", wid, "_NET_WM_PID").strip().endswith("= %d" % pid):
                return int(wid, 16)
        return None

    def windows(self):
        clients = self.xprop("-root", "_NET_CLIENT_LIST").split("#", 1)[-1]
        return [int(c.strip(), 16) for c in clients.split(",") if c.strip().startswith("0x")]

    def move(self, wid, x, y):
        """Asks the window manager to put the window at x, y."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XMoveWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display = x11.XOpenDisplay(self.env["DISPLAY"].encode())
        if not display:
            raise RuntimeError("cannot open the display " + self.env["DISPLAY"])
        x11.XMoveWindow(display, wid, x, y)
        x11.XSync(display, 0)
        x11.XCloseDisplay(display)


def side_by_side(w, desktop, first_pid):
    """The first copy on the left half of the screen, the second on the right."""
    for target in ("sv=1.0.0.13", "copy=2"):
        flows.invoke(w, "halvo_window_ctl", dict(HALF, op="size"), target=target)
    first = w.wait_for("the first copy's window", lambda: desktop.window_of(first_pid))
    second = w.wait_for("the second copy's window",
                        lambda: next((x for x in desktop.windows() if x != first), None))
    desktop.move(first, LEFT_X, TOP_Y)
    desktop.move(second, RIGHT_X, TOP_Y)


def pixel(w, x, y):
    """The colour at one point of the screen, as ImageMagick writes it."""
    shot = os.path.join(w.workdir, "pixel.png")
    subprocess.run(["import", "-window", "root", shot], env=w.env, capture_output=True)
    return subprocess.run(["convert", shot, "-format", "%%[pixel:p{%d,%d}]" % (x, y), "info:"],
                          capture_output=True, text=True).stdout.strip()


def tour(w, pause):
    """The road, step by step; the screenshots taken, with what each shows."""
    shots = []

    def shoot(name, what):
        time.sleep(pause)
        shots.append((w.screenshot(name), what))

    desktop = Desktop(w.env)

    say("Start without a shared sign-in: the panel opens in the maximised main window")
    first = w.program(name="first")
    flows.panel_report(w)
    shoot("1-panel", "the panel in the maximised main window, signed out")

    say("The page mints a shared sign-in from its own access token")
    print("mint: %s" % yes_no(flows.invoke(w, "halvo_signin_mint", {"access": "acc-demo-pagetoken"})))
    print("--halvo-signin-state: %s" % w.run_program("--halvo-signin-state").stdout.strip())

    say("A second copy on another panel address starts signed in through its own hand-off")
    print("open the second copy: %s" % yes_no(flows.invoke(w, "halvo_open_app_window", {"url": COPY_URL})))
    w.wait_report("the second copy", href=COPY_URL, cookie=lambda c: bool(c) and "hv_session=" in c)
    side_by_side(w, desktop, first.pid)
    shoot("2-second-copy", "both copies side by side, the second signed in through its hand-off")

    say("Sign-out everywhere from the command line: both copies show the panel signed out")
    mark = w.mark()
    print("--halvo-signout: %s" % w.run_program("--halvo-signout").stdout.strip())
    for what, href in (("the first copy signed out", flows.PANEL_URL), ("the second copy signed out", COPY_URL)):
        w.wait_report(what, since=mark, href=href, cookie=lambda c: "hv_session=" not in (c or ""))
    shoot("3-signed-out", "both copies side by side, both signed out")

    say("The platform goes down: the second copy's next navigation shows the offline page, which retries")
    # The page takes the reload while the platform is still there to hand it over.
    w.act("setTimeout(() => location.reload(), 1500); return null;", target="copy=2")
    w.control("POST", "/tls", {"up": False})
    # The offline page's dark background, in the right half where the second copy is.
    w.wait_for("the offline page", lambda: pixel(w, RIGHT_X + 390, TOP_Y + 120) in flows.OFFLINE_PIXELS)
    shoot("4-offline", "the second copy on the offline page, the first still on the panel")

    say("The platform is back: the offline page's next retry (every ten seconds) loads the panel")
    mark = w.mark()
    w.control("POST", "/tls", {"up": True})
    w.wait_report("the second copy back", since=mark, href=COPY_URL)
    shoot("5-back", "the second copy back on the panel (loaded anew, see its time), signed out")
    return shots


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--shots", required=True)
    ap.add_argument("--display", default=None)
    args = ap.parse_args()
    harness.enter_sandbox([os.path.abspath(__file__)] + sys.argv[1:])
    w = harness.World(os.path.abspath(args.exe), os.path.abspath(args.shots))
    try:
        w.start(display=args.display)
        shots = tour(w, pause=2.0 if args.display else 0.5)
        say("Done. The screenshots:")
        for path, what in shots:
            print("  %-18s %s" % (os.path.basename(path), what))
        print("in %s" % os.path.abspath(args.shots))
        if args.display:
            say("The program keeps running; press Ctrl-C to end the demo")
            while True:
                time.sleep(1)
    except KeyboardInterrupt:
        pass
    finally:
        w.stop()
        w.keep_logs()


if __name__ == "__main__":
    main()
