#!/usr/bin/env python3
"""Whole-program flows under faults: the store, the sign-in directory, the
updater's folder and the sign-in service fail in the ways they fail in real
life, and the program answers with its words, keeps running and leaves
nothing half-stored.

    faults.py --exe PATH --artifacts DIR FLOW
"""

import json
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import flows  # noqa: E402
from flows import (SIGNIN_AGENT, check, invoke, offline_page_on_screen, panel_report,  # noqa: E402
                   store_record, stored_record)

MAIN = "sv=1.0.0.13"  # what the main window's address holds


# -- helpers --

def answers(w, steps, target=MAIN):
    """Runs (command, args, ok, result) steps in the page, each against its expected answer."""
    for command, args, ok, result in steps:
        r = invoke(w, command, args, target=target)
        check(r["ok"] == ok and r["result"] == result,
              "%s %s answered %r, expected %s %r" % (command, json.dumps(args), r, "ok" if ok else "error", result))


def still_running(w, proc, target=MAIN):
    """The program is there and its page's commands are still answered."""
    check(proc.poll() is None, "the program ended (exit code %r)" % proc.poll())
    r = invoke(w, "halvo_signin_state", target=target)
    check(r["ok"] and set(r["result"]) == {"signed_in"}, "state after the fault: %r" % r)
    check(w.window_ids("Tarnwick Studio"), "the main window is gone")


def switch(w, name, expected_code, expected_out, expected_err, extra_env=None):
    r = w.run_program(name, extra_env=extra_env)
    check((r.returncode, r.stdout, r.stderr) == (expected_code, expected_out, expected_err),
          "%s gave %r / %r / %r" % (name, r.returncode, r.stdout, r.stderr))


def page_ticket(w, user, target=MAIN):
    """A one-time ticket for `user`, asked for by the page as a signed-in page would."""
    js = ("const r = await fetch('/api/sso/ticket', {method: 'POST', headers: {'Authorization': "
          "'Bearer acc-%s-page', 'Content-Type': 'application/json'}, body: '{}'}); return (await r.json()).ticket;" % user)
    r = w.act(js, target=target)
    check(r["ok"] and isinstance(r["result"], str), "no ticket from the platform: %r" % r)
    return r["result"]


def program_posts(w, since=0):
    """The sign-in service requests the program made (not the page's own)."""
    return [e["path"] for e in w.control("GET", "/events")[since:]
            if e["kind"] == "post" and e.get("user_agent") == SIGNIN_AGENT]


def lock_path(w):
    return os.path.join(w.signin_dir, "device.lock")


def read_file(path):
    with open(path) as f:
        return f.read()


def end(proc):
    """Ends one program (its whole process group) and waits for it."""
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGTERM)
    proc.wait(timeout=30)


def known_session(w, user, token):
    w.control("POST", "/refresh-token", {"token": token, "user": user})
    store_record(w, user, token)


# -- the Secret Service goes away between two calls --

def flow_vault_gone(w):
    p = w.program()
    panel_report(w)
    check(w.signin_lines(p) == ["[halvo-signin] start: own sign-in (no-record)"], "start: %r" % w.signin_lines(p))
    answers(w, [("halvo_signin_mint", {"access": "acc-u7-page"}, True, True),
                ("halvo_signin_state", {}, True, {"signed_in": True})])
    before = stored_record(w)
    check(before is not None and before["user_id"] == "u7", "the working store kept %r" % before)
    ticket = page_ticket(w, "u8")
    w.act("document.cookie = 'probe=1; Path=/; Secure'; return null;", target=MAIN)
    posts_before_kill = len(program_posts(w))

    w.kill_keyring()
    answers(w, [
        ("halvo_signin_state", {}, True, {"signed_in": False}),
        ("halvo_signin_mint", {"access": "acc-u8-page"}, False, "no-vault"),
        ("halvo_signin_share", {"ticket": ticket}, False, "no-vault"),
        ("halvo_signin_forget", {}, False, "no-vault"),
        ("halvo_signin_forget_here", {}, False, "no-vault"),
        ("halvo_signin_state", {}, True, {"signed_in": False}),
    ])
    lines = w.signin_lines(p)[-4:]
    check(lines == ["[halvo-signin] mint: no-vault", "[halvo-signin] adopt: no-vault",
                    "[halvo-signin] forget: no-vault", "[halvo-signin] forget: no-vault"], "log: %r" % lines)
    # A sign-out that could not read the store sends no logout and raises no stamp.
    sent = program_posts(w)[posts_before_kill:]
    check(sent == ["/api/sso/ticket", "/api/sso/client-session", "/api/sso/client-session"],
          "requests while the store was gone: %r" % sent)
    check(os.listdir(w.signin_dir) == [], "the sign-in directory holds %r" % os.listdir(w.signin_dir))
    cookie = w.act("return document.cookie;", target=MAIN)["result"]
    check("probe=1" in cookie, "the failed forget-here cleared the cookies: %r" % cookie)
    switch(w, "--halvo-signin-state", 0, "shared sign-in: signed out\n", "")
    switch(w, "--halvo-signout", 2, "", "shared sign-in: sign-out failed (no-vault)\n")
    # A copy started now cannot read the store at all.
    copy_url = "https://www.halvo.test/app/tarnwick?standalone=1&copy=novault"
    copy = w.program(copy_url, name="copy")
    w.wait_report("the copy's panel", href=copy_url)
    check(w.signin_lines(copy) == ["[halvo-signin] start: own sign-in (no-vault)"], "copy: %r" % w.signin_lines(copy))
    end(copy)
    still_running(w, p)

    # Each call opens its own connection, so a daemon that is back serves the next one.
    w.start_keyring()
    check(stored_record(w) == before, "the store now holds %r, not %r" % (stored_record(w), before))
    answers(w, [("halvo_signin_state", {}, True, {"signed_in": True}),
                ("halvo_signin_mint", {"access": "acc-u9-page"}, True, True)])
    after = stored_record(w)
    check(after is not None and after["user_id"] == "u9", "the store after the daemon came back: %r" % after)
    switch(w, "--halvo-signin-state", 0, "shared sign-in: signed in\n", "")


# -- the sign-in directory is on a read-only file system --

def flow_readonly_dir(w):
    os.makedirs(w.signin_dir, mode=0o700)
    with open(os.path.join(w.signin_dir, "signed-out-at"), "w") as f:
        f.write("1234\n")
    w.mount_read_only(w.signin_dir)
    known_session(w, "u1", "stored-refresh-token-0001")
    stored = stored_record(w)
    p = w.program()
    rep = panel_report(w)
    check("hv_session" not in (rep["cookie"] or ""), "signed in without the lock: %r" % rep["cookie"])
    check(w.signin_lines(p) == ["[halvo-signin] start: own sign-in (busy)"], "start: %r" % w.signin_lines(p))
    ticket = page_ticket(w, "u2")
    w.act("document.cookie = 'probe=1; Path=/; Secure'; return null;", target=MAIN)
    answers(w, [
        ("halvo_signin_mint", {"access": "acc-u2-page"}, False, "busy"),
        ("halvo_signin_share", {"ticket": ticket}, False, "busy"),
        ("halvo_signin_forget", {}, False, "busy"),
        ("halvo_signin_forget_here", {}, False, "busy"),
        ("halvo_signin_state", {}, True, {"signed_in": True}),
    ])
    lines = w.signin_lines(p)[1:]
    check(lines == ["[halvo-signin] mint: busy", "[halvo-signin] adopt: busy",
                    "[halvo-signin] forget: busy", "[halvo-signin] forget: busy"], "log: %r" % lines)
    cookie = w.act("return document.cookie;", target=MAIN)["result"]
    check("probe=1" in cookie, "the failed forget-here cleared the cookies: %r" % cookie)
    # Neither a directory that is there nor one that cannot be made gives a lock.
    for directory in (w.signin_dir, os.path.join(w.signin_dir, "inner")):
        env = {"HALVO_SIGNIN_DIR": directory}
        switch(w, "--halvo-signout", 2, "", "shared sign-in: sign-out failed (busy)\n", extra_env=env)
        switch(w, "--halvo-signin-state", 0, "shared sign-in: signed in\n", "", extra_env=env)
    check(program_posts(w) == [], "requests without the lock: %r" % program_posts(w))
    check(stored_record(w) == stored, "the record changed: %r" % stored_record(w))
    check(sorted(os.listdir(w.signin_dir)) == ["signed-out-at"], "the directory holds %r" % os.listdir(w.signin_dir))
    check(read_file(os.path.join(w.signin_dir, "signed-out-at")) == "1234\n", "the stamp changed")
    still_running(w, p)


# -- the updater's folder runs out of space --

FILL_JS = """
const pieces = [];
const progress = [];
const unlisten = await window.__DESK__.listen("halvo://update-progress", (e) => progress.push(e.payload));
const call = async (name, args) => {
  try { return {ok: true, value: await window.__DESK__.invoke(name, args)}; }
  catch (e) { return {ok: false, value: String(e)}; }
};
const begin = await call("halvo_update_begin", {filename: %(name)s, total: %(total)d});
const piece = btoa(String.fromCharCode(...Array.from({length: %(piece)d}, (_, i) => (i * 7) & 255)));
for (let i = 0; i < %(pieces)d; i++) pieces.push(await call("halvo_update_chunk", {data: piece}));
const empty = await call("halvo_update_chunk", {data: ""});
await new Promise((r) => setTimeout(r, 300));
const install = %(install)s ? await call("halvo_update_install", {}) : null;
unlisten();
return {begin: begin, pieces: pieces, empty: empty, install: install, progress: progress};
"""


def flow_full_disk(w):
    tmp = os.path.join(w.workdir, "tmp")
    os.makedirs(tmp, mode=0o700)
    folder = os.path.join(tmp, "halvo-update")
    w.mount_tmpfs(folder, 64 * 1024)  # the user's own, 0700: the folder the updater accepts
    p = w.program(extra_env={"TMPDIR": tmp})
    panel_report(w)
    name, piece, pieces = "halvo-tarnwick_1.0.1_all.deb", 10000, 10
    r = w.act(FILL_JS % {"name": json.dumps(name), "total": piece * pieces, "piece": piece, "pieces": pieces,
                         "install": "true"},
              target=MAIN, timeout=60)
    check(r["ok"], "the page's script failed: %r" % r)
    res = r["result"]
    path = os.path.join(folder, name)
    check(res["begin"] == {"ok": True, "value": path}, "begin: %r" % res["begin"])
    accepted = [a for a in res["pieces"] if a["ok"]]
    refused = res["pieces"][len(accepted):]
    check(accepted and refused, "the folder never filled up: %r" % res["pieces"])
    check([a["value"] for a in accepted] == [piece * (i + 1) for i in range(len(accepted))],
          "pieces before the disk was full: %r" % accepted)
    full = os.strerror(28)  # ENOSPC, as the system words it
    check(all(a == {"ok": False, "value": full} for a in refused), "pieces on the full disk: %r" % refused)
    last = accepted[-1]["value"]
    # A refused piece raises nothing: the slot still counts what was accepted.
    check(res["empty"] == {"ok": True, "value": last}, "received after the failures: %r" % res["empty"])
    check(res["progress"] and res["progress"][-1]["received"] == last, "last progress event %r" % res["progress"][-1:])
    check(os.path.getsize(path) > last, "no part of the refused piece in the file (%d bytes)" % os.path.getsize(path))
    check(res["install"] == {"ok": False, "value": "incomplete download"}, "install: %r" % res["install"])
    still_running(w, p)
    # A new download in the same place starts from nothing and has room again.
    r = w.act(FILL_JS % {"name": json.dumps(name), "total": 0, "piece": 3000, "pieces": 1, "install": "false"}, target=MAIN)
    res = r["result"]
    check(res["begin"]["ok"] and res["pieces"] == [{"ok": True, "value": 3000}], "a download after the full disk: %r" % res)
    check(os.path.getsize(path) == 3000, "the new file holds %d bytes" % os.path.getsize(path))
    still_running(w, p)


# -- the device lock of a holder that was killed --

def killed_lock_holder(w):
    """A copy of the program that dies holding the device lock: its start
    decision holds the lock while the refresh waits for its reply, and the
    copy is killed then. Gives the holder's process id."""
    w.script({"POST /api/auth/refresh": [{"delay_head": 6, "status": 500, "body": ""}]})
    holder = w.program("https://www.halvo.test/app/tarnwick?standalone=1&copy=holder", name="holder")
    held = "%d\n" % holder.pid
    w.wait_for("the holder's lock", lambda: os.path.exists(lock_path(w)) and read_file(lock_path(w)) == held)
    os.killpg(holder.pid, signal.SIGKILL)
    holder.wait()
    w.script({"POST /api/auth/refresh": []})  # the platform's own answers again
    check(read_file(lock_path(w)) == held, "the killed holder's lock file is gone")
    return held


def age(path, seconds):
    then = time.time() - seconds
    os.utime(path, (then, then))


def flow_killed_lock_holder(w):
    p = w.program()
    panel_report(w)
    known_session(w, "u1", "stored-refresh-token-0001")
    stored = stored_record(w)
    held = killed_lock_holder(w)
    # While the file is young it is a live lock: wait 3 s, then "busy".
    answers(w, [("halvo_signin_mint", {"access": "acc-u5-page"}, False, "busy")])
    switch(w, "--halvo-signout", 2, "", "shared sign-in: sign-out failed (busy)\n")
    check(read_file(lock_path(w)) == held and stored_record(w) == stored, "a busy command changed something")
    # Older than 20 s it is abandoned and taken over.
    age(lock_path(w), 21)
    answers(w, [("halvo_signin_mint", {"access": "acc-u5-page"}, True, True)])
    check(not os.path.exists(lock_path(w)), "the lock was not released after the take-over")
    record = stored_record(w)
    check(record is not None and record["user_id"] == "u5", "the record after the take-over: %r" % record)
    check(w.signin_lines(p)[1:] == ["[halvo-signin] mint: busy", "[halvo-signin] mint: shared record written"],
          "log: %r" % w.signin_lines(p))
    killed_lock_holder(w)
    age(lock_path(w), 21)
    switch(w, "--halvo-signout", 0, "shared sign-in: signed out (record removed)\n", "")
    check(not os.path.exists(lock_path(w)) and stored_record(w) is None, "the sign-out after the take-over")
    check(os.path.exists(os.path.join(w.signin_dir, "signed-out-at")), "no sign-out stamp")
    still_running(w, p)


# -- the sign-in service resets connections or stalls in a body --

TICKET = {"ticket": "tkt-0123456789abcdef"}
SESSION = {"user": {"id": "u6"}, "token": "acc-u6-1", "refreshToken": "rot-0123456789abcdef"}


def flow_signin_service(w):
    known_session(w, "u1", "stored-refresh-token-0001")
    stored = stored_record(w)
    # The start decision: every fault is "offline", and the page signs in on its own.
    starts = [
        ("refresh reset", {"POST /api/auth/refresh": [{"fault": "reset"}]}, ["/api/auth/refresh"], False),
        ("refresh stalled in its body", {"POST /api/auth/refresh": [{"fault": "stall-mid-body", "body": SESSION}]},
         ["/api/auth/refresh"], False),
        ("ticket reset after the refresh", {"POST /api/sso/ticket": [{"fault": "reset"}]},
         ["/api/auth/refresh", "/api/sso/ticket"], True),
    ]
    for what, script, sent, rotated in starts:
        w.script(script)
        mark = w.mark()
        p = w.program()
        rep = panel_report(w, since=mark)
        check("hv_session" not in (rep["cookie"] or ""), "%s: signed in: %r" % (what, rep["cookie"]))
        check(w.signin_lines(p) == ["[halvo-signin] start: own sign-in (offline)"], "%s: %r" % (what, w.signin_lines(p)))
        check(program_posts(w, mark) == sent, "%s: requests %r" % (what, program_posts(w, mark)))
        record = stored_record(w)
        if rotated:
            tokens = w.control("GET", "/state")["refresh_tokens"]
            check(record["user_id"] == "u1" and record["refresh_token"] != stored["refresh_token"]
                  and record["refresh_token"] in tokens, "%s: the rotated record is not stored: %r" % (what, record))
        else:
            check(record == stored, "%s: the record changed: %r" % (what, record))
        check(not os.path.exists(lock_path(w)), "%s: device.lock left behind" % what)
        w.script({path: [] for path in script})
        stored = record
        if what != starts[-1][0]:
            end(p)

    # The commands: "unavailable" for a reset, "bad-reply" for a broken body.
    ticket_path, session_path = "POST /api/sso/ticket", "POST /api/sso/client-session"
    commands = [
        ("mint", ticket_path, {"fault": "reset"}, ["/api/sso/ticket"], "unavailable"),
        ("mint", ticket_path, {"fault": "reset-mid-body", "body": TICKET}, ["/api/sso/ticket"], "bad-reply"),
        ("mint", ticket_path, {"fault": "stall-mid-body", "body": TICKET}, ["/api/sso/ticket"], "bad-reply"),
        ("mint", session_path, {"fault": "reset"}, ["/api/sso/ticket", "/api/sso/client-session"], "unavailable"),
        ("mint", session_path, {"fault": "reset-mid-body", "body": SESSION},
         ["/api/sso/ticket", "/api/sso/client-session"], "bad-reply"),
        ("share", session_path, {"fault": "reset"}, ["/api/sso/client-session"], "unavailable"),
        ("share", session_path, {"fault": "stall-mid-body", "body": SESSION}, ["/api/sso/client-session"], "bad-reply"),
    ]
    for kind, path, fault, sent, word in commands:
        what = "%s with %s on %s" % (kind, fault["fault"], path)
        if kind == "mint":
            command, args, body = "halvo_signin_mint", {"access": "acc-u6-page"}, "mint"
        else:
            command, args, body = "halvo_signin_share", {"ticket": page_ticket(w, "u6")}, "adopt"
        w.script({path: [fault]})
        mark = w.mark()
        r = invoke(w, command, args, target=MAIN)
        w.script({path: []})
        check(not r["ok"] and r["result"] == word, "%s answered %r" % (what, r))
        check(w.signin_lines(p)[-1] == "[halvo-signin] %s: %s" % (body, word), "%s: log %r" % (what, w.signin_lines(p)[-1]))
        # Each request goes out once: a connection that dies is not a reason to send it again.
        check(program_posts(w, mark) == sent, "%s: requests %r" % (what, program_posts(w, mark)))
        check(stored_record(w) == stored, "%s: the record changed: %r" % (what, stored_record(w)))
        check(not os.path.exists(lock_path(w)), "%s: device.lock left behind" % what)
    still_running(w, p)
    end(p)

    # The whole platform resets every connection: the start is "offline" and
    # the window shows the offline page until the platform is back.
    w.control("POST", "/connection-fault", {"fault": "reset"})
    mark = w.mark()
    p = w.program()
    w.wait_for("the offline page", lambda: offline_page_on_screen(w))
    check(w.signin_lines(p) == ["[halvo-signin] start: own sign-in (offline)"], "log: %r" % w.signin_lines(p))
    check(stored_record(w) == stored, "the record changed: %r" % stored_record(w))
    check(p.poll() is None and w.window_ids("Tarnwick Studio"), "the program ended while offline")
    w.control("POST", "/connection-fault", {"fault": None})
    rep = panel_report(w, since=mark)
    check("hv_session" not in (rep["cookie"] or ""), "signed in after the platform came back: %r" % rep["cookie"])
    still_running(w, p)

    # A logout whose connection is reset is no failure of the sign-out. The
    # raised stamp then brings the window back to the panel, so the answer
    # is read from the log rather than from the page.
    w.script({"POST /api/auth/logout": [{"fault": "reset"}]})
    mark = w.mark()
    w.act_nowait("window.__DESK__.invoke('halvo_signin_forget', {}); return null;", target=MAIN)
    w.wait_for("the sign-out", lambda: "[halvo-signin] forget: record removed" in w.signin_lines(p))
    check(program_posts(w, mark) == ["/api/auth/logout"], "sign-out requests: %r" % program_posts(w, mark))
    check(stored_record(w) is None, "the record survived the sign-out")
    check(os.path.exists(os.path.join(w.signin_dir, "signed-out-at")), "no sign-out stamp")
    panel_report(w, since=mark)
    still_running(w, p)


# -- the Secret Service stops answering --

def flow_vault_stalled(w):
    """A daemon that keeps its name on the bus and answers nothing: the start
    gives the store up within its limit and opens the window on the page's
    own sign-in, the lock is free again, and a sign-out fails as no-vault."""
    known_session(w, "u1", "stored-refresh-token-0001")
    stored = stored_record(w)
    os.kill(w.keyring_daemon.pid, signal.SIGSTOP)
    try:
        started = time.monotonic()
        p = w.program()
        w.wait_for("the start's log line", lambda: w.signin_lines(p), timeout=40)
        waited = time.monotonic() - started
        check(w.signin_lines(p) == ["[halvo-signin] start: own sign-in (no-vault)"], "start: %r" % w.signin_lines(p))
        # The store's limit is 5 s; D-Bus alone would wait 25 s.
        check(waited < 20, "the start waited %.1f s for the stalled store" % waited)
        check(not os.path.exists(lock_path(w)), "device.lock left behind")
        check(program_posts(w) == [], "requests with the store stalled: %r" % program_posts(w))
        panel_report(w)
        switch(w, "--halvo-signout", 2, "", "shared sign-in: sign-out failed (no-vault)\n")
        check(not os.path.exists(os.path.join(w.signin_dir, "signed-out-at")), "a sign-out stamp without a sign-out")
    finally:
        os.kill(w.keyring_daemon.pid, signal.SIGCONT)
    check(stored_record(w) == stored, "the store now holds %r, not %r" % (stored_record(w), stored))
    switch(w, "--halvo-signin-state", 0, "shared sign-in: signed in\n", "")
    still_running(w, p)
    end(p)


FLOWS = {
    "vault-gone": (flow_vault_gone, {}),
    "readonly-signin-dir": (flow_readonly_dir, {}),
    "full-disk": (flow_full_disk, {}),
    "killed-lock-holder": (flow_killed_lock_holder, {}),
    "signin-service": (flow_signin_service, {}),
    "vault-stalled": (flow_vault_stalled, {}),
}


if __name__ == "__main__":
    flows.main(FLOWS)
