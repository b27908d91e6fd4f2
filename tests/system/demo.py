#!/usr/bin/env python3
"""A guided tour of the whole road, for a newcomer to watch: the program
against the stand-in platform, in a private sandbox.

    demo.py --exe PATH --shots DIR [--display :0]
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import flows  # noqa: E402
import harness  # noqa: E402


def say(text):
    sys.stdout.write("\n== %s\n" % text)
    sys.stdout.flush()


def tour(w, pause):
    say("Start without a shared sign-in: the panel opens in the maximised main window")
    first = w.program(name="first")
    flows.panel_report(w)
    time.sleep(pause)
    w.screenshot("1-panel")

    say("The page mints a shared sign-in from its own access token")
    print(flows.invoke(w, "halvo_signin_mint", {"access": "acc-demo-pagetoken"}))
    print(w.run_program("--halvo-signin-state").stdout.strip())

    say("A second copy on another panel address starts signed in through its own hand-off")
    copy_url = "https://www.halvo.test/app/tarnwick?standalone=1&copy=2"
    flows.invoke(w, "halvo_open_app_window", {"url": copy_url})
    w.wait_report("the second copy", href=copy_url, cookie=lambda c: bool(c) and "hv_session=" in c)
    time.sleep(pause)
    w.screenshot("2-second-copy")

    say("Sign-out everywhere from the command line: both copies show the panel signed out")
    print(w.run_program("--halvo-signout").stdout.strip())
    time.sleep(max(pause, 2.5))
    w.screenshot("3-signed-out")

    say("The platform goes down: the next navigation shows the offline page, which retries")
    w.act("setTimeout(() => location.reload(), 1500); return null;", target="copy=2")
    w.control("POST", "/tls", {"up": False})
    time.sleep(max(pause, 3))
    w.screenshot("4-offline")
    w.control("POST", "/tls", {"up": True})
    w.wait_report("the second copy back", since=w.mark(), href=copy_url, timeout=15)
    time.sleep(pause)
    w.screenshot("5-back")
    return first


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
        tour(w, pause=2.0 if args.display else 0.5)
        say("Done. Screenshots are in %s" % os.path.abspath(args.shots))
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
