#!/usr/bin/env python3
"""A stand-in for the Halvo platform, for the whole-program tests.

It speaks HTTPS on 127.0.0.1:443 for the platform's hosts (and plain HTTP on
port 80), serves the panel page, the launcher pages and another panel,
answers the sign-in service's requests as each test scripts them, and hands
off tickets at /api/sso/session. A plain-HTTP control port on 127.0.0.1
lets the test script replies, queue actions for the pages, read what the
pages reported and take the HTTPS listener down and up again.

The panel page is an agent: it reports what it saw when it loads, then polls
the server for actions (a script body to run) and posts their results back.
"""

import argparse
import base64
import json
import os
import secrets
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class State:
    def __init__(self):
        self.lock = threading.Condition()
        self.events = []          # everything that happened, in order
        self.scripts = {}         # path -> list of scripted replies (used in order; the last one stays)
        self.actions = []         # queued actions for pages
        self.results = {}         # action id -> result
        self.tickets = {}         # ticket -> user id (issued, not yet used)
        self.refresh_tokens = {}  # refresh token -> user id
        self.files = {}           # name -> bytes served under /files/<name>
        self.connection_fault = None  # "reset": every HTTPS connection is reset before its handshake
        self.next_action_id = 1

    def record(self, kind, **fields):
        with self.lock:
            entry = {"kind": kind, "time": time.time(), **fields}
            self.events.append(entry)
            self.lock.notify_all()
            return entry


STATE = State()

AGENT_JS = r"""
(function () {
  const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;
  const seen = {
    href: location.href,
    title: document.title,
    panel_url: window.__HV_PANEL_URL === undefined ? null : window.__HV_PANEL_URL,
    boot_lang: window.__HV_BOOT_LANG === undefined ? null : window.__HV_BOOT_LANG,
    desktop: window.__HALVO_DESKTOP__ === true,
    bridge_installed: window.__HALVO_DESKTOP_BRIDGE_INSTALLED__ === true,
    scope_guard: window.__HV_SCOPE_GUARD__ === true,
    has_invoke: !!(window.__DESK__ && typeof window.__DESK__.invoke === "function"),
    cookie: document.cookie,
    top: window.top === window,
    referrer: document.referrer,
  };
  window.__AGENT_EVENTS__ = [];
  window.addEventListener("message", (e) => {
    if (e.data && typeof e.data.type === "string") window.__AGENT_EVENTS__.push(e.data.type);
  });
  const post = (path, body) => fetch(path, {method: "POST", headers: {"Content-Type": "application/json"}, body: JSON.stringify(body)});
  post("/agent/report", seen).catch(() => {});
  // What a person watching sees: where the page is and whether it is signed in.
  const line = document.createElement("p");
  line.textContent = (/hv_session=/.test(document.cookie) ? "signed in" : "signed out") + " \u00b7 " + location.href;
  document.body.appendChild(line);
  const when = document.createElement("p");
  when.textContent = "loaded at " + new Date().toLocaleTimeString("en-GB");
  document.body.appendChild(when);
  if (window.top !== window) return;  // frames only report
  async function loop() {
    for (;;) {
      try {
        const r = await fetch("/agent/next?href=" + encodeURIComponent(location.href), {cache: "no-store"});
        if (r.status !== 200) await new Promise((res) => setTimeout(res, 100));
        if (r.status === 200) {
          const a = await r.json();
          let ok = true, result;
          try { result = await (new AsyncFunction(a.js))(); } catch (e) { ok = false; result = String(e && e.message !== undefined ? e.message : e); }
          await post("/agent/result", {id: a.id, ok: ok, result: result === undefined ? null : result});
        }
      } catch (e) {
        await new Promise((res) => setTimeout(res, 300));
      }
    }
  }
  loop();
})();
"""


# With --load-beacon, every page tells /beacon/loaded when its load event
# fires, so that a start can be timed from outside whatever shows the page.
LOAD_BEACON = ("<script>addEventListener(\"load\", () => navigator.sendBeacon(\"/beacon/loaded\", location.href));"
               "</script>")
PAGE_HEAD_EXTRA = ""


def page(title, body=""):
    return ("<!doctype html><html><head><meta charset=utf-8><title>%s</title>%s</head>"
            "<body><h1>%s</h1>%s<script src=\"/agent.js\"></script></body></html>"
            % (title, PAGE_HEAD_EXTRA, title, body)).encode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "HalvoStandIn/1"

    def log_message(self, fmt, *args):
        sys.stderr.write("[server] %s %s\n" % (self.address_string(), fmt % args))

    def setup(self):
        super().setup()
        if isinstance(self.connection, ssl.SSLSocket):
            SERVERS.track(self.connection, True)

    def finish(self):
        try:
            super().finish()
        finally:
            if isinstance(self.connection, ssl.SSLSocket):
                SERVERS.track(self.connection, False)

    # -- helpers --
    def host(self):
        return (self.headers.get("Host") or "").split(":")[0].lower()

    def body_json(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        try:
            return json.loads(raw.decode() or "null"), raw
        except ValueError:
            return None, raw

    def reply(self, status, body=b"", ctype="text/html; charset=utf-8", headers=(), delay_body=0.0):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        if delay_body:
            self.wfile.flush()
            time.sleep(delay_body)
        self.wfile.write(body)

    def reply_json(self, status, obj, **kw):
        self.reply(status, json.dumps(obj).encode(), "application/json", **kw)

    def scripted(self, path):
        with STATE.lock:
            queue = STATE.scripts.get(path)
            if not queue:
                return None
            return queue.pop(0) if len(queue) > 1 else queue[0]

    def send_scripted(self, s):
        time.sleep(s.get("delay_head", 0))
        if s.get("fault"):
            return self.send_fault(s)
        body = s.get("body", "")
        raw = body.encode() if isinstance(body, str) else json.dumps(body).encode()
        self.reply(s.get("status", 200), raw, s.get("ctype", "application/json"),
                   headers=[tuple(h) for h in s.get("headers", [])], delay_body=s.get("delay_body", 0))

    # -- faults a scripted reply can carry --
    def reset(self):
        """Ends the connection with a TCP reset: no TLS close, no FIN."""
        self.close_connection = True
        try:
            self.wfile.flush()
        except OSError:
            pass
        sock = self.connection
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        os.close(sock.detach())

    def send_fault(self, s):
        """"reset": a reset in place of the reply; "reset-mid-body": the
        head and part of the body, then a reset once the client has had
        `stall` seconds to read them (a reset drops what it has not read);
        "stall-mid-body": the head and part of the body, then nothing for
        `stall` seconds."""
        fault = s["fault"]
        if fault == "reset":
            return self.reset()
        body = s.get("body", "")
        raw = body.encode() if isinstance(body, str) else json.dumps(body).encode()
        self.send_response(s.get("status", 200))
        self.send_header("Content-Type", s.get("ctype", "application/json"))
        self.send_header("Content-Length", str(len(raw)))
        self.end_headers()
        self.wfile.write(raw[:len(raw) // 2])
        self.wfile.flush()
        if fault == "reset-mid-body":
            time.sleep(s.get("stall", 1.0))
            return self.reset()
        if fault == "stall-mid-body":
            time.sleep(s.get("stall", 12))
            self.close_connection = True
            return None
        raise ValueError("unknown fault " + fault)

    # -- methods --
    def handle(self):
        if STATE.connection_fault == "reset" and isinstance(self.connection, ssl.SSLSocket):
            STATE.record("reset", scheme="https")
            return self.reset()
        return super().handle()

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        path, query = parsed.path, urllib.parse.parse_qs(parsed.query, keep_blank_values=True)
        scheme = "https" if isinstance(self.connection, ssl.SSLSocket) else "http"
        STATE.record("get", scheme=scheme, host=self.host(), path=path, query=parsed.query,
                     cookie=self.headers.get("Cookie", ""))
        s = self.scripted("GET " + path)
        if s is not None:
            return self.send_scripted(s)
        if path == "/agent.js":
            return self.reply(200, AGENT_JS.encode(), "text/javascript")
        if path == "/agent/next":
            return self.agent_next(query.get("href", [""])[0])
        if path.startswith("/files/"):
            data = STATE.files.get(path[len("/files/"):])
            if data is None:
                return self.reply(404, b"no such file", "text/plain")
            return self.reply(200, data, "application/octet-stream")
        if path == "/api/sso/session":
            return self.handoff(query)
        if path in ("/app/tarnwick", "/app/tarnwick/"):
            return self.reply(200, page("tarnwick panel"))
        if path.startswith("/app/"):
            return self.reply(200, page("panel " + path[5:]))
        if path in ("/", "/home", "/index.html"):
            return self.reply(200, page("launcher"))
        if path == "/frame-host":
            frame = query.get("src", ["/app/frame"])[0]
            return self.reply(200, page("frame host", '<iframe src="%s"></iframe>' % frame.replace('"', "")))
        return self.reply(404, page("not found"))

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        data, raw = self.body_json()
        auth = self.headers.get("Authorization")
        STATE.record("post", host=self.host(), path=path, body=data if path.startswith("/api/") else None,
                     authorization=auth, user_agent=self.headers.get("User-Agent"),
                     content_type=self.headers.get("Content-Type"), raw=raw.decode(errors="replace") if path.startswith("/api/") else None)
        if path == "/agent/report":
            STATE.record("report", **(data or {}))
            return self.reply_json(200, {})
        if path == "/beacon/loaded":
            STATE.record("loaded", href=raw.decode(errors="replace"))
            return self.reply_json(200, {})
        if path == "/agent/result":
            with STATE.lock:
                STATE.results[data["id"]] = data
                STATE.lock.notify_all()
            return self.reply_json(200, {})
        s = self.scripted("POST " + path)
        if s is not None:
            return self.send_scripted(s)
        if path == "/api/auth/refresh":
            token = (data or {}).get("refreshToken")
            user = STATE.refresh_tokens.pop(token, None)
            if user is None:
                return self.reply_json(401, {"error": "unknown refresh token"})
            new = "rot-" + secrets.token_urlsafe(24)
            STATE.refresh_tokens[new] = user
            return self.reply_json(200, {"token": "acc-" + user + "-" + secrets.token_hex(8), "refreshToken": new})
        if path == "/api/sso/ticket":
            if not auth or not auth.startswith("Bearer acc-"):
                return self.reply_json(401, {"error": "no access token"})
            user = auth[len("Bearer acc-"):].rsplit("-", 1)[0]
            ticket = "tkt-" + secrets.token_urlsafe(24)
            STATE.tickets[ticket] = user
            return self.reply_json(200, {"ticket": ticket})
        if path == "/api/sso/client-session":
            ticket = (data or {}).get("ticket")
            user = STATE.tickets.pop(ticket, None)
            if user is None:
                return self.reply_json(403, {"error": "bad ticket"})
            refresh = "rot-" + secrets.token_urlsafe(24)
            STATE.refresh_tokens[refresh] = user
            return self.reply_json(200, {"user": {"id": user}, "token": "acc-" + user + "-1", "refreshToken": refresh})
        if path == "/api/auth/logout":
            token = (data or {}).get("refreshToken")
            STATE.refresh_tokens.pop(token, None)
            return self.reply_json(200, {})
        return self.reply_json(404, {"error": "not found"})

    def handoff(self, query):
        ticket = query.get("ticket", [""])[0]
        nxt = query.get("next", ["/"])[0]
        with STATE.lock:
            user = STATE.tickets.pop(ticket, None)
        if user is None or not nxt.startswith("/") or nxt.startswith("//"):
            return self.reply(403, page("hand-off refused"))
        cookie = "hv_session=%s-%s; Path=/; Secure; SameSite=Lax" % (user, secrets.token_hex(6))
        return self.reply(302, b"", headers=[("Location", nxt), ("Set-Cookie", cookie)])

    def agent_next(self, href):
        # Answered at once: a poll that waited could be cut off by the page
        # navigating away and take an action with it. An action whose reply
        # cannot be written goes back to the front of the queue.
        with STATE.lock:
            for i, a in enumerate(STATE.actions):
                if a.get("target", "") in href:
                    action = STATE.actions.pop(i)
                    break
            else:
                action = None
        if action is None:
            self.send_response(204)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        try:
            self.reply_json(200, action)
            self.wfile.flush()
        except OSError:
            with STATE.lock:
                STATE.actions.insert(0, action)
            raise


class ControlHandler(BaseHTTPRequestHandler):
    """Plain HTTP on the control port, for the test driver only."""
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def reply_json(self, status, obj):
        raw = json.dumps(obj).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(raw)))
        self.end_headers()
        self.wfile.write(raw)

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(parsed.query)
        if parsed.path == "/events":
            since = int(q.get("since", ["0"])[0])
            with STATE.lock:
                return self.reply_json(200, STATE.events[since:])
        if parsed.path == "/result":
            aid = int(q["id"][0])
            deadline = time.time() + float(q.get("timeout", ["20"])[0])
            with STATE.lock:
                while aid not in STATE.results and time.time() < deadline:
                    STATE.lock.wait(max(0.0, deadline - time.time()))
                return self.reply_json(200, STATE.results.get(aid))
        if parsed.path == "/state":
            with STATE.lock:
                return self.reply_json(200, {"refresh_tokens": dict(STATE.refresh_tokens),
                                             "tickets": dict(STATE.tickets)})
        self.reply_json(404, {})

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        data = json.loads(self.rfile.read(length) or b"null")
        path = urllib.parse.urlsplit(self.path).path
        if path == "/script":     # {"POST /api/auth/refresh": [{status, body, delay_head, delay_body, fault, stall}, …]}
            with STATE.lock:
                STATE.scripts.update(data)
            return self.reply_json(200, {})
        if path == "/action":     # {"js": "...", "target": "substring of the page address"}
            with STATE.lock:
                data["id"] = STATE.next_action_id
                STATE.next_action_id += 1
                STATE.actions.append(data)
                STATE.lock.notify_all()
            return self.reply_json(200, {"id": data["id"]})
        if path == "/refresh-token":  # {"token": ..., "user": ...}: a session the platform knows
            with STATE.lock:
                STATE.refresh_tokens[data["token"]] = data["user"]
            return self.reply_json(200, {})
        if path == "/file":       # {"name": ..., "base64": ...}
            STATE.files[data["name"]] = base64.b64decode(data["base64"])
            return self.reply_json(200, {})
        if path == "/connection-fault":  # {"fault": "reset" | null}
            with STATE.lock:
                STATE.connection_fault = data.get("fault")
            return self.reply_json(200, {})
        if path == "/tls":        # {"up": true|false}
            SERVERS.set_tls(bool(data["up"]))
            return self.reply_json(200, {})
        self.reply_json(404, {})


class Servers:
    def __init__(self, args):
        self.args = args
        self.tls = None
        self.tls_thread = None
        self.connections = set()
        self.connections_lock = threading.Lock()

    def track(self, sock, open_):
        with self.connections_lock:
            (self.connections.add if open_ else self.connections.discard)(sock)

    def start_tls(self):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.args.cert, self.args.key)
        srv = ThreadingHTTPServer((self.args.bind, self.args.https_port), Handler)
        srv.daemon_threads = True
        # The handshake happens on the first read, in the request's own thread.
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True, do_handshake_on_connect=False)
        self.tls = srv
        self.tls_thread = threading.Thread(target=srv.serve_forever, daemon=True)
        self.tls_thread.start()

    def set_tls(self, up):
        if up and self.tls is None:
            self.start_tls()
        elif not up and self.tls is not None:
            self.tls.shutdown()
            self.tls.server_close()
            self.tls = None
            # Kept-alive connections would go on serving: the platform is down.
            with self.connections_lock:
                for sock in list(self.connections):
                    try:
                        sock.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass


SERVERS = None


def main():
    global SERVERS, PAGE_HEAD_EXTRA
    p = argparse.ArgumentParser()
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--https-port", type=int, default=443)
    p.add_argument("--http-port", type=int, default=80)
    p.add_argument("--control-port", type=int, default=8089)
    p.add_argument("--tls-down", action="store_true", help="start with the HTTPS listener down")
    p.add_argument("--load-beacon", action="store_true", help="pages tell /beacon/loaded when they have loaded")
    args = p.parse_args()
    if args.load_beacon:
        PAGE_HEAD_EXTRA = LOAD_BEACON
    SERVERS = Servers(args)
    if not args.tls_down:
        SERVERS.start_tls()
    http = ThreadingHTTPServer((args.bind, args.http_port), Handler)
    http.daemon_threads = True
    threading.Thread(target=http.serve_forever, daemon=True).start()
    control = ThreadingHTTPServer((args.bind, args.control_port), ControlHandler)
    control.daemon_threads = True
    sys.stderr.write("[server] ready\n")
    sys.stderr.flush()
    control.serve_forever()


if __name__ == "__main__":
    main()
