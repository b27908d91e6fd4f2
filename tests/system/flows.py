#!/usr/bin/env python3
"""Whole-program flows: the real executable against the stand-in platform.

    flows.py --exe PATH --artifacts DIR FLOW
"""

import argparse
import json
import os
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

PANEL_URL = "https://www.halvo.test/app/tarnwick?standalone=1&sv=1.0.0.13"
SIGNIN = ["service", "qz.halvo.desktop.signin", "account", "shared"]
SIGNIN_AGENT = "HalvoDesktop-Signin/0.1.0"  # the program's own sign-in requests
# The offline page's dark background where the panel page is white.
OFFLINE_PIXELS = ("srgb(11,18,32)", "rgb(11,18,32)")


def check(cond, message):
    if not cond:
        raise AssertionError(message)


def store_record(w, user, token):
    record = json.dumps({"v": 1, "user_id": user, "refresh_token": token, "updated_at": 1}, separators=(",", ":"))
    r = w.secret("store", "--label=Halvo shared sign-in", *SIGNIN, input_text=record)
    check(r.returncode == 0, "secret-tool store failed: " + r.stderr)


def stored_record(w):
    r = w.secret("lookup", *SIGNIN)
    return json.loads(r.stdout) if r.returncode == 0 and r.stdout.strip() else None


def panel_report(w, since=0, target=PANEL_URL, **match):
    return w.wait_report("the panel page at " + target, since=since, href=target, **match)


def invoke(w, command, args=None, target=""):
    js = "return await window.__DESK__.invoke(%s, %s);" % (json.dumps(command), json.dumps(args or {}))
    return w.act(js, target=target)


def screen_pixel(w, shot_name):
    """The colour at one point of a fresh screenshot, as ImageMagick writes it."""
    shot = w.screenshot(shot_name)
    return subprocess.run(["convert", shot, "-format", "%[pixel:p{800,80}]", "info:"],
                          capture_output=True, text=True).stdout.strip()


def offline_page_on_screen(w, shot_name="offline"):
    return screen_pixel(w, shot_name) in OFFLINE_PIXELS


def flow_start_without_record(w):
    p = w.program()
    rep = panel_report(w)
    check(rep["panel_url"] == PANEL_URL, "__HV_PANEL_URL is %r" % rep["panel_url"])
    check(rep["boot_lang"] == "", "__HV_BOOT_LANG is %r" % rep["boot_lang"])
    check(rep["desktop"] and rep["bridge_installed"] and rep["scope_guard"], "page scripts missing: %r" % rep)
    check(rep["has_invoke"], "the framework's global object is missing")
    lines = w.signin_lines(p)
    check(lines == ["[halvo-signin] start: own sign-in (no-record)"], "sign-in log: %r" % lines)
    ids = w.wait_for("the main window", lambda: w.window_ids("Tarnwick Studio"))
    state = w.wait_for("the maximised state",
                       lambda: [wid for wid in ids if "MAXIMIZED_VERT" in w.window_property(wid, "_NET_WM_STATE")])
    check(state, "the main window is not maximised")
    w.screenshot("flow1-panel")


def flow_start_with_record(w):
    w.control("POST", "/refresh-token", {"token": "stored-refresh-token-0001", "user": "u1"})
    store_record(w, "u1", "stored-refresh-token-0001")
    p = w.program()
    rep = panel_report(w, cookie=lambda c: c is not None and "hv_session=u1-" in c)
    posts = [e for e in w.events("post") if e["path"].startswith("/api/")]
    paths = [e["path"] for e in posts]
    check(paths == ["/api/auth/refresh", "/api/sso/ticket"], "sign-in requests: %r" % paths)
    check(posts[0]["body"] == {"refreshToken": "stored-refresh-token-0001"}, "refresh body %r" % posts[0]["body"])
    check(posts[0]["user_agent"] == SIGNIN_AGENT, "user agent %r" % posts[0]["user_agent"])
    check(posts[1]["authorization"].startswith("Bearer acc-u1-"), "ticket request without the new access token")
    handoffs = [e for e in w.events("get", path="/api/sso/session")]
    check(len(handoffs) == 1 and "next=%2Fapp%2Ftarnwick%3Fstandalone%3D1%26sv%3D1.0.0.13" in handoffs[0]["query"],
          "hand-off %r" % handoffs)
    record = stored_record(w)
    tokens = w.control("GET", "/state")["refresh_tokens"]
    check(record is not None and record["user_id"] == "u1" and record["refresh_token"] in tokens
          and record["refresh_token"] != "stored-refresh-token-0001", "stored record %r" % record)
    check(not os.path.exists(os.path.join(w.signin_dir, "device.lock")), "device.lock left behind")
    check(w.signin_lines(p) == ["[halvo-signin] start: shared session → ticket hand-off"], "log %r" % w.signin_lines(p))
    check(rep["panel_url"] == PANEL_URL, "__HV_PANEL_URL is %r" % rep["panel_url"])


def flow_mint_copy_forget(w):
    first = w.program(name="first")
    panel_report(w)
    r = invoke(w, "halvo_signin_mint", {"access": "acc-u2-pagetoken"})
    check(r["ok"] and r["result"] is True, "mint %r" % r)
    record = stored_record(w)
    check(record is not None and record["user_id"] == "u2", "mint stored %r" % record)
    state = w.run_program("--halvo-signin-state")
    check(state.stdout == "shared sign-in: signed in\n", "state switch: %r" % state.stdout)
    copy_url = "https://www.halvo.test/app/tarnwick?standalone=1&copy=2"
    r = invoke(w, "halvo_open_app_window", {"url": copy_url})
    check(r["ok"] and r["result"] is None, "open_app_window %r" % r)
    second = w.wait_report("the second copy, signed in", href=copy_url,
                           cookie=lambda c: c is not None and "hv_session=u2-" in c)
    check(second["panel_url"] == copy_url, "second copy's __HV_PANEL_URL %r" % second["panel_url"])
    w.act("document.cookie = 'probe=1; Path=/; Secure'; return document.cookie;", target="sv=1.0.0.13")
    mark = w.mark()
    t0 = time.time()
    # The page goes away as the command ends, so its answer is seen in the
    # page's next report and the log rather than in the action's result.
    w.act_nowait("window.__DESK__.invoke('halvo_signin_forget_here', {}); return null;", target="sv=1.0.0.13")
    again = panel_report(w, since=mark)
    check("probe=1" not in (again["cookie"] or ""), "the first copy kept its cookie: %r" % again["cookie"])
    # The second copy's watcher looks every 1.5 s; the bound leaves room for
    # a loaded machine and still tells a look on a timer from none at all.
    reacted = w.wait_report("the second copy's reaction", since=mark, href=copy_url, timeout=20.0)
    check("hv_session" not in (reacted["cookie"] or ""), "the second copy kept its session: %r" % reacted["cookie"])
    check(time.time() - t0 < 20.0, "the second copy reacted late")
    check(stored_record(w) is None, "the record survived the sign-out")
    check(any("forget: this app clears its cookies now" in l for l in w.signin_lines(first)), "no forget log line")


def flow_offline_then_back(w):
    p = w.program()
    w.wait_for("the offline page", lambda: offline_page_on_screen(w, "flow4-offline"))
    check(p.poll() is None, "the program ended")
    check(not w.events("report"), "a page loaded although the server is down")
    w.control("POST", "/tls", {"up": True})
    # The page retries every ten seconds.
    rep = panel_report(w, timeout=60.0)
    check(rep["href"] == PANEL_URL, "retry loaded %r" % rep["href"])


def flow_scope_guard(w):
    w.program()
    panel_report(w)
    mark = w.mark()
    w.act("setTimeout(() => { location.href = '/'; }, 50); return null;", target="sv=1.0.0.13")
    back = panel_report(w, since=mark)
    gets = [e["path"] for e in w.events("get")[0:] if e["host"] == "www.halvo.test"]
    check("/" in gets, "the launcher was never loaded")
    check(back["href"] == PANEL_URL, "guard brought the window to %r" % back["href"])
    # Now the panel itself keeps ending on the launcher: three bounces, then the window stays.
    time.sleep(15.5)  # a new bounce chain
    w.script({"GET /app/tarnwick": [{"status": 302, "headers": [["Location", "/"]], "body": "", "ctype": "text/plain"}]})
    mark = w.mark()
    w.act("setTimeout(() => { location.href = '/'; }, 50); return null;", target="sv=1.0.0.13")
    stay = w.wait_report("the launcher left alone", since=mark, href="https://www.halvo.test/", timeout=60.0)
    time.sleep(2)
    panel_gets = [e for e in w.control("GET", "/events")[mark:] if e["kind"] == "get" and e["path"] == "/app/tarnwick"]
    check(len(panel_gets) == 3, "bounces: %d" % len(panel_gets))
    check(stay["href"] == "https://www.halvo.test/", "window at %r" % stay["href"])


def flow_access(w):
    w.program()
    panel_report(w)
    refused = "Command halvo_app_ready not allowed by ACL"
    # another host
    mark = w.mark()
    w.act("setTimeout(() => { location.href = 'https://evil.test/app/x'; }, 50); return null;", target="sv=1.0.0.13")
    w.wait_report("the foreign page", since=mark, href="https://evil.test/app/x")
    r = invoke(w, "halvo_app_ready", target="evil.test")
    check(not r["ok"] and r["result"] == refused, "another host: %r" % r)
    # plain http on the platform's own host
    mark = w.mark()
    w.act("setTimeout(() => { location.href = 'http://www.halvo.test/app/plain'; }, 50); return null;", target="evil.test")
    w.wait_report("the http page", since=mark, href="http://www.halvo.test/app/plain")
    r = invoke(w, "halvo_app_ready", target="http://www.halvo.test")
    check(not r["ok"] and r["result"] == refused, "http page: %r" % r)
    # back to the panel, then further windows and a frame
    mark = w.mark()
    w.act("setTimeout(() => { location.href = %s; }, 50); return null;" % json.dumps(PANEL_URL), target="app/plain")
    panel_report(w, since=mark)
    r = invoke(w, "halvo_open_window", {"url": "https://www.halvo.test/app/game"}, target="sv=1.0.0.13")
    check(r["ok"], "open_window %r" % r)
    w.wait_report("the game window", href="https://www.halvo.test/app/game")
    r = invoke(w, "halvo_app_ready", target="app/game")
    check(not r["ok"] and r["result"] == refused, "halvo-game window: %r" % r)
    r = invoke(w, "halvo_open_window", {"url": "https://www.halvo.test/app/priv", "label": "private-1"},
               target="sv=1.0.0.13")
    check(r["ok"], "open private window %r" % r)
    w.wait_report("the private window", href="https://www.halvo.test/app/priv")
    r = invoke(w, "halvo_signin_state", target="app/priv")
    check(not r["ok"] and r["result"] == "no", "private window state: %r" % r)
    mark = w.mark()
    w.act("setTimeout(() => { location.href = '/frame-host?src=/app/frame'; }, 50); return null;",
          target="sv=1.0.0.13")
    frame = w.wait_report("the frame", since=mark, href="https://www.halvo.test/app/frame")
    check(not frame["has_invoke"] and not frame["top"], "the frame has the bridge: %r" % frame)


def make_signed_deb(w, keyring):
    """A tiny Debian package signed with debsigs by a publisher key made now;
    the publisher's public key goes into the keyring the program was built
    with."""
    gnupg = os.path.join(w.workdir, "gnupg")
    os.makedirs(gnupg, mode=0o700, exist_ok=True)
    env = dict(os.environ, GNUPGHOME=gnupg)
    harness.run(["gpg", "--batch", "--passphrase", "", "--quick-gen-key", "Halvo Test Publisher <publisher@halvo.test>",
                 "rsa2048", "sign", "1d"], env=env)
    os.makedirs(os.path.dirname(keyring), exist_ok=True)
    with open(keyring, "wb") as f:
        f.write(harness.run(["gpg", "--batch", "--export"], env=env).stdout)
    pkg = os.path.join(w.workdir, "pkg")
    os.makedirs(os.path.join(pkg, "DEBIAN"), exist_ok=True)
    with open(os.path.join(pkg, "DEBIAN", "control"), "w") as f:
        f.write("Package: halvo-tarnwick\nVersion: 1.0.1\nArchitecture: all\n"
                "Maintainer: Halvo <publisher@halvo.test>\nDescription: update fixture\n")
    deb = os.path.join(w.workdir, "halvo-tarnwick_1.0.1_all.deb")
    harness.run(["dpkg-deb", "--build", "--root-owner-group", pkg, deb])
    harness.run(["debsigs", "--sign=origin", deb], env=env)
    with open(deb, "rb") as f:
        good = f.read()
    tampered = bytearray(good)
    tampered[len(tampered) // 2] ^= 0x01
    return good, bytes(tampered)


STREAM_JS = """
const progress = [];
const unlisten = await window.__DESK__.listen("halvo://update-progress", (e) => progress.push(e && e.payload !== undefined ? e.payload : e));
const bytes = new Uint8Array(await (await fetch(%(url)s)).arrayBuffer());
const path = await window.__DESK__.invoke("halvo_update_begin", {filename: %(name)s, total: bytes.length});
for (let i = 0; i < bytes.length; i += 4096) {
  let bin = "";
  for (const b of bytes.subarray(i, i + 4096)) bin += String.fromCharCode(b);
  await window.__DESK__.invoke("halvo_update_chunk", {data: btoa(bin)});
}
await new Promise((r) => setTimeout(r, 200));
let install;
try { install = {ok: true, value: await window.__DESK__.invoke("halvo_update_install", {})}; }
catch (e) { install = {ok: false, value: String(e)}; }
return {path: path, size: bytes.length, progress: progress, install: install};
"""


def flow_update(w):
    import base64
    good, tampered = make_signed_deb(w, w.keyring)
    w.control("POST", "/file", {"name": "good.deb", "base64": base64.b64encode(good).decode()})
    w.control("POST", "/file", {"name": "tampered.deb", "base64": base64.b64encode(tampered).decode()})
    record = os.path.join(w.workdir, "xdg-open.args")
    with open(os.path.join(w.fakebin, "xdg-open"), "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$@\" >> '%s'\n" % record)
    os.chmod(os.path.join(w.fakebin, "xdg-open"), 0o755)
    p = w.program()
    panel_report(w)
    name = "halvo-tarnwick_1.0.1_all.deb"
    r = w.act(STREAM_JS % {"url": json.dumps("/files/tampered.deb"), "name": json.dumps(name)}, target="sv=1.0.0.13",
              timeout=60)
    check(r["ok"], "streaming failed: %r" % r)
    check(not r["result"]["install"]["ok"], "the tampered package was accepted")
    check(not os.path.exists(record), "xdg-open ran for the tampered package")
    time.sleep(1.5)
    check(p.poll() is None, "the program ended after a refused installer")
    r = w.act(STREAM_JS % {"url": json.dumps("/files/good.deb"), "name": json.dumps(name)}, target="sv=1.0.0.13",
              timeout=60)
    t_install = time.time()
    check(r["ok"], "streaming failed: %r" % r)
    res = r["result"]
    check(res["install"]["ok"], "install: %r" % res["install"])
    # The installer started is a sealed copy of the download, beside it.
    started = res["install"]["value"]
    check(os.path.basename(started) == os.path.basename(res["path"])
          and os.path.dirname(os.path.dirname(started)) == os.path.dirname(res["path"])
          and os.path.basename(os.path.dirname(started)).startswith(".installer-"),
          "install answered %r for the download %r" % (started, res["path"]))
    last = res["progress"][-1] if res["progress"] else None
    check(last == {"received": len(good), "total": len(good), "percent": 100}, "last progress event %r" % last)
    code = p.wait(timeout=60)
    elapsed = time.time() - t_install
    check(code == 0, "exit code %r" % code)
    check(elapsed < 30.0, "the program took %.1f s to end" % elapsed)
    w.wait_for("xdg-open's record", lambda: os.path.exists(record))
    with open(record) as f:
        check(f.read().strip() == started, "xdg-open got another path")
    with open(started, "rb") as f:
        check(f.read() == good, "the started copy is not the package")


FLOWS = {
    "start-without-record": (flow_start_without_record, {}),
    "start-with-record": (flow_start_with_record, {}),
    "mint-copy-forget": (flow_mint_copy_forget, {}),
    "offline-then-back": (flow_offline_then_back, {"tls_down": True}),
    "scope-guard": (flow_scope_guard, {}),
    "access": (flow_access, {}),
    "update": (flow_update, {}),
}


def main(table=FLOWS):
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--keyring", help="the publisher keyring the program was built with")
    ap.add_argument("flow", choices=sorted(table))
    args = ap.parse_args()
    harness.enter_sandbox([os.path.abspath(sys.argv[0])] + sys.argv[1:])
    fn, opts = table[args.flow]
    artifacts = os.path.join(args.artifacts, args.flow)
    w = harness.World(os.path.abspath(args.exe), artifacts)
    w.keyring = args.keyring
    ok = False
    try:
        w.start(**opts)
        fn(w)
        ok = True
    except Exception:
        traceback.print_exc()
        w.screenshot("failure")
    finally:
        w.stop()
        if not ok:
            w.keep_logs()
            sys.stderr.write("system test %s failed; screenshots and logs in %s\n" % (args.flow, artifacts))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
