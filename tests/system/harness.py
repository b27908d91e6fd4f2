"""The sandboxed world of a whole-program test: a display with a window
manager, a D-Bus session with a throw-away Secret Service, a throw-away HOME
and sign-in directory, the stand-in platform, and the real program."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
HOSTS = ["www.halvo.test", "play.halvo.test", "halvo.test", "other.halvo.test", "a.b.halvo.test", "evil.test"]
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
CONTROL = "http://127.0.0.1:8089"


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw)


def make_certificates(workdir):
    """A test CA and a server certificate for every test host."""
    ca_key, ca_crt = os.path.join(workdir, "ca.key"), os.path.join(workdir, "ca.crt")
    key, csr, crt = (os.path.join(workdir, n) for n in ("server.key", "server.csr", "server.crt"))
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_crt,
         "-days", "2", "-subj", "/CN=Halvo stand-in test CA"])
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
         "-subj", "/CN=www.halvo.test"])
    ext = os.path.join(workdir, "san.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=" + ",".join("DNS:" + h for h in HOSTS + ["*.halvo.test"]) + "\n")
        f.write("extendedKeyUsage=serverAuth\n")
    run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial",
         "-out", crt, "-days", "2", "-extfile", ext])
    bundle = os.path.join(workdir, "ca-bundle.crt")
    with open(bundle, "wb") as out:
        if os.path.exists(SYSTEM_BUNDLE):
            with open(SYSTEM_BUNDLE, "rb") as f:
                out.write(f.read())
        with open(ca_crt, "rb") as f:
            out.write(b"\n" + f.read())
    hosts = os.path.join(workdir, "hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1 localhost\n::1 localhost\n")
        for h in HOSTS:
            f.write("127.0.0.1 %s\n" % h)
    return hosts, bundle


def enter_sandbox(argv):
    """Re-runs this test inside the private namespaces; returns only inside."""
    if os.environ.get("HALVO_IN_SANDBOX") == "1":
        return
    workdir = tempfile.mkdtemp(prefix="halvo-system-")
    hosts, bundle = make_certificates(workdir)
    env = dict(os.environ, HALVO_SYSTEM_WORKDIR=workdir)
    code = subprocess.call([os.path.join(HERE, "in-sandbox"), hosts, bundle, sys.executable] + argv, env=env)
    keep = os.environ.get("HALVO_KEEP_WORKDIR") == "1" or code != 0
    if not keep:
        shutil.rmtree(workdir, ignore_errors=True)
    else:
        sys.stderr.write("system test: work folder kept at %s\n" % workdir)
    sys.exit(code)


class World:
    def __init__(self, exe, artifacts):
        self.exe = exe
        self.workdir = os.environ["HALVO_SYSTEM_WORKDIR"]
        self.artifacts = artifacts
        os.makedirs(artifacts, exist_ok=True)
        self.procs = []
        self.home = os.path.join(self.workdir, "home")
        self.signin_dir = os.path.join(self.workdir, "signin")
        self.runtime_dir = os.path.join(self.workdir, "runtime")
        self.fakebin = os.path.join(self.workdir, "bin")
        for d in (self.home, self.runtime_dir, self.fakebin):
            os.makedirs(d, mode=0o700, exist_ok=True)
        self.env = {
            "PATH": self.fakebin + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "HALVO_SIGNIN_DIR": self.signin_dir,
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
        }
        self.program_logs = []

    # -- processes --
    def spawn(self, cmd, log_name, env=None, **kw):
        log = open(os.path.join(self.workdir, log_name), "ab")
        p = subprocess.Popen(cmd, env=env or self.env, stdout=log, stderr=subprocess.STDOUT,
                             start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def start(self, tls_down=False, display=None, server_args=()):
        if display:
            self.env["DISPLAY"] = display
            if os.environ.get("XAUTHORITY"):
                self.env["XAUTHORITY"] = os.environ["XAUTHORITY"]
        else:
            self.start_display()
        self.start_dbus()
        self.start_server(tls_down, server_args)
        return self

    def start_telling(self, argv, what):
        """Starts a server that writes one line (its address) to the file
        descriptor named by "{fd}" in argv, and gives that line."""
        r, w = os.pipe()
        proc = subprocess.Popen([a.replace("{fd}", str(w)) for a in argv], pass_fds=(w,), env=self.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(w)
        self.procs.append(proc)
        line = b""
        while not line.endswith(b"\n"):
            chunk = os.read(r, 256)
            if not chunk:
                raise RuntimeError(what + " did not start")
            line += chunk
        os.close(r)
        return line.decode().strip()

    def start_display(self):
        number = self.start_telling(["Xvfb", "-displayfd", "{fd}", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                                    "Xvfb")
        self.env["DISPLAY"] = ":" + number
        self.spawn(["openbox", "--sm-disable"], "openbox.log")
        # Windows mapped before openbox has taken the screen would miss their
        # maximised state; it has once it names its check window on the root.
        self.wait_for("the window manager", lambda: "window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env, capture_output=True, text=True).stdout)

    def start_dbus(self):
        # A session bus of our own without service activation: nothing may
        # start a second, locked keyring behind the test's back.
        config = os.path.join(self.workdir, "session.conf")
        with open(config, "w") as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
                    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    "<busconfig><type>session</type><listen>unix:dir=%s</listen><auth>EXTERNAL</auth>"
                    '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                    '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n' % self.workdir)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.start_telling(
            ["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address={fd}"], "dbus-daemon")
        self.start_keyring()

    def secret_service_owned(self):
        out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                              "string:org.freedesktop.secrets"], env=self.env, capture_output=True, text=True)
        return "boolean true" in out.stdout

    def start_keyring(self):
        """The Secret Service on the session bus; its keyring lives in HOME,
        so a daemon started again finds what the last one stored."""
        self.keyring_daemon = self.spawn(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                         "keyring.log", stdin=subprocess.PIPE)
        self.keyring_daemon.stdin.write(b"\n")
        self.keyring_daemon.stdin.close()
        self.wait_for("the Secret Service", self.secret_service_owned, timeout=60)

    def kill_keyring(self):
        """The Secret Service goes away at once, as a crashed daemon does."""
        os.killpg(self.keyring_daemon.pid, signal.SIGKILL)
        self.keyring_daemon.wait()
        self.wait_for("the Secret Service to go", lambda: not self.secret_service_owned(), timeout=60)

    def start_server(self, tls_down, server_args=()):
        cmd = [sys.executable, os.path.join(HERE, "platform_server.py"),
               "--cert", os.path.join(self.workdir, "server.crt"), "--key", os.path.join(self.workdir, "server.key")]
        if tls_down:
            cmd.append("--tls-down")
        cmd.extend(server_args)
        self.server = self.spawn(cmd, "server.log", env=dict(os.environ))
        deadline = time.time() + 60
        while time.time() < deadline:
            try:
                self.control("GET", "/events")
                return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("the stand-in platform did not start")

    def program(self, *args, extra_env=None, name="program"):
        env = dict(self.env, **(extra_env or {}))
        log_name = "%s-%d.log" % (name, len(self.program_logs))
        self.program_logs.append(log_name)
        p = self.spawn([self.exe, *args], log_name, env=env)
        p.log_path = os.path.join(self.workdir, log_name)
        return p

    def run_program(self, *args, extra_env=None, timeout=30):
        env = dict(self.env, **(extra_env or {}))
        return subprocess.run([self.exe, *args], env=env, capture_output=True, text=True, timeout=timeout)

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for p in self.procs:
            try:
                p.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()

    # -- file systems of the sandbox's own --
    def mount_read_only(self, path):
        """The folder as it stands, from now on read-only (for root too)."""
        run(["mount", "--bind", path, path])
        run(["mount", "-o", "remount,bind,ro", path])

    def mount_tmpfs(self, path, size, mode=0o700):
        """A small file system of its own at path, owned by this user."""
        os.makedirs(path, exist_ok=True)
        run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=%o,uid=%d,gid=%d" % (size, mode, os.geteuid(), os.getegid()),
             "tmpfs", path])

    # -- the stand-in platform --
    def control(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(CONTROL + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return json.loads(r.read() or b"null")

    def events(self, kind=None, **match):
        out = []
        for e in self.control("GET", "/events"):
            if kind and e["kind"] != kind:
                continue
            if all(e.get(k) == v for k, v in match.items()):
                out.append(e)
        return out

    # The bounds of the waits prove progress, not speed: several times what an
    # idle machine needs, since test machines are often loaded.
    def wait_for(self, what, predicate, timeout=60.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = predicate()
            if found:
                return found
            time.sleep(0.1)
        self.screenshot("timeout-" + what.replace(" ", "-"))
        raise AssertionError("timed out waiting for " + what)

    def wait_report(self, what, timeout=60.0, since=0, **match):
        def find():
            reports = [e for e in self.control("GET", "/events")[since:] if e["kind"] == "report"]
            for e in reports:
                if all(m(e.get(k)) if callable(m) else e.get(k) == m for k, m in match.items()):
                    return e
            return None
        return self.wait_for(what, find, timeout)

    def mark(self):
        return len(self.control("GET", "/events"))

    def act(self, js, target="", timeout=60.0):
        """Runs an async function body in the page whose address holds target."""
        aid = self.control("POST", "/action", {"js": js, "target": target})["id"]
        result = self.control("GET", "/result?id=%d&timeout=%f" % (aid, timeout), timeout=timeout + 5)
        if result is None:
            self.screenshot("no-answer")
            raise AssertionError("the page did not run the action: " + js[:80])
        return result

    def act_nowait(self, js, target=""):
        """Queues an action without waiting for its result."""
        self.control("POST", "/action", {"js": js, "target": target})

    def script(self, replies):
        self.control("POST", "/script", replies)

    # -- the desktop --
    def screenshot(self, name):
        path = os.path.join(self.artifacts, name + ".png")
        subprocess.run(["import", "-window", "root", path], env=self.env, capture_output=True)
        sys.stderr.write("screenshot: %s\n" % path)
        return path

    def window_ids(self, title):
        out = subprocess.run(["xwininfo", "-root", "-tree"], env=self.env, capture_output=True, text=True).stdout
        ids = []
        for line in out.splitlines():
            line = line.strip()
            if ('"%s"' % title) in line:
                ids.append(line.split()[0])
        return ids

    def window_property(self, wid, prop):
        return subprocess.run(["xprop", "-id", wid, prop], env=self.env, capture_output=True, text=True).stdout

    def secret(self, *args, input_text=None):
        return subprocess.run(["secret-tool", *args], env=self.env, input=input_text,
                              capture_output=True, text=True, timeout=30)

    def log_text(self, proc):
        with open(proc.log_path, errors="replace") as f:
            return f.read()

    def signin_lines(self, proc):
        return [l for l in self.log_text(proc).splitlines() if l.startswith("[halvo-signin] ")]

    def keep_logs(self):
        for name in os.listdir(self.workdir):
            if name.endswith(".log"):
                shutil.copy(os.path.join(self.workdir, name), os.path.join(self.artifacts, name))
