"""A small WebDriver client (standard library only) and the harness that runs
the program under WebKitWebDriver with its own session bus and folders."""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

from support.waits import DEADLINE


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


class Session:
    def __init__(self, base, session_id):
        self.base = base
        self.id = session_id

    def _call(self, method, path, body=None):
        return call(method, f"{self.base}/session/{self.id}{path}", body)

    def title(self):
        return self._call("GET", "/title")

    def url(self):
        return self._call("GET", "/url")

    def window_rect(self):
        return self._call("GET", "/window/rect")

    def set_window_rect(self, **rect):
        return self._call("POST", "/window/rect", rect)

    def screenshot(self, path):
        """What a person sees: the window as the X server shows it, captured
        after the page has painted. (WebKit's own snapshot under Xvfb comes
        back blank white.)"""
        self.wait_for_paint()
        rect = self.window_rect()
        geometry = f"{rect['width']}x{rect['height']}+{max(rect['x'], 0)}+{max(rect['y'], 0)}"
        # The X window can lag the page's first paint: a capture of one plain
        # colour while the page shows content is taken again, up to a deadline.
        has_content = self.run("return document.body.innerText.trim().length > 0")
        deadline = time.time() + 10
        while True:
            subprocess.run(
                ["import", "-silent", "-window", "root", "-crop", geometry, "+repage", path],
                check=True,
                capture_output=True,
                timeout=30,
            )
            colours = subprocess.run(
                ["identify", "-format", "%k", path], check=True, capture_output=True, text=True, timeout=30
            ).stdout
            if not has_content or int(colours or "1") > 1 or time.time() > deadline:
                return path
            time.sleep(0.1)

    def wait_for_paint(self):
        """Resolves after two animation frames: the current state is on screen."""
        self._call(
            "POST",
            "/execute/async",
            {
                "script": (
                    "const done = arguments[arguments.length - 1];"
                    "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"
                ),
                "args": [],
            },
        )

    def run(self, script, *args):
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def invoke(self, cmd, args=None):
        """Calls the page's bridge; answers {"ok": value} or {"error": text}."""
        script = (
            "const done = arguments[arguments.length - 1];"
            "window.__VELMORA_IPC__.invoke(arguments[0], arguments[1])"
            ".then(v => done({ok: v === undefined ? null : v}), e => done({error: e}));"
        )
        return self._call("POST", "/execute/async", {"script": script, "args": [cmd, args or {}]})

    def wait_for(self, script, timeout=DEADLINE):
        deadline = time.time() + timeout
        while time.time() < deadline:
            value = self.run(script)
            if value:
                return value
            time.sleep(0.1)
        raise AssertionError(f"timed out waiting for: {script}")

    def close(self):
        try:
            call("DELETE", f"{self.base}/session/{self.id}")
        except Exception:
            pass


def call(method, url, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=60) as response:
            answer = json.loads(response.read() or b"{}")
    except urllib.error.HTTPError as e:
        raise WebDriverError(e.read().decode(errors="replace")) from None
    return answer.get("value")


class Harness:
    """A private session bus and HOME/XDG folders, the driver, and sessions of
    the program. Everything started here is stopped by close()."""

    def __init__(self, program, keep_home=None):
        self.program = program
        self.home = keep_home or tempfile.mkdtemp(prefix="velmora-e2e-")
        self.env = dict(os.environ)
        self.env.update(
            {
                "HOME": self.home,
                "XDG_DATA_HOME": os.path.join(self.home, "data"),
                "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
                "XDG_STATE_HOME": os.path.join(self.home, "state"),
                "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
                "NO_AT_BRIDGE": "1",
            }
        )
        out = subprocess.run(
            ["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1", "--nopidfile"],
            capture_output=True,
            text=True,
            check=True,
        ).stdout.split("\n")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = out[0].strip()
        self.bus_pid = int(out[1].strip())
        self.port = free_port()
        self.driver_log = open(os.path.join(self.home, "driver.log"), "w")
        self.driver = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"], env=self.env, stdout=self.driver_log, stderr=subprocess.STDOUT
        )
        self.base = f"http://127.0.0.1:{self.port}"
        self.sessions = []
        self.wait_for_driver()
        # Every window test runs the page under its content policy: a refusal
        # in the web view's console fails the test at close(), unless the
        # test provokes refusals on purpose.
        self.allow_policy_violations = False

    def wait_for_driver(self, timeout=60.0):
        """Waits until the driver answers: on a busy machine it may take a
        while to listen, and a session asked for earlier would fail."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                call("GET", f"{self.base}/status")
                return
            except (OSError, WebDriverError):
                if self.driver.poll() is not None or time.monotonic() > deadline:
                    self.driver_log.flush()
                    with open(self.driver_log.name, errors="replace") as f:
                        log = f.read()[-2000:]
                    self.close()
                    raise RuntimeError(f"WebKitWebDriver did not answer in {timeout} s:\n{log}") from None
                time.sleep(0.1)

    def policy_violations(self):
        """Content-policy refusals the web view wrote to its console (the
        program's standard output, which the driver's log holds)."""
        try:
            with open(os.path.join(self.home, "driver.log"), errors="replace") as f:
                return [line.strip() for line in f if "Content Security Policy" in line]
        except FileNotFoundError:
            return []

    @property
    def data_dir(self):
        return os.path.join(self.home, "data", "com.velmoraapp")

    def start(self, *extra_args):
        caps = {
            "capabilities": {
                "alwaysMatch": {
                    "webkitgtk:browserOptions": {"binary": self.program, "args": ["--automation", *extra_args]}
                }
            }
        }
        answer = call("POST", f"{self.base}/session", caps)
        session = Session(self.base, answer["sessionId"])
        self.sessions.append(session)
        session.wait_for("return !!window.__VELMORA_IPC__ && document.readyState === 'complete'")
        return session

    def launch(self, *args, timeout=30):
        """A plain launch of the program (not driven), waited for."""
        return subprocess.run([self.program, *args], env=self.env, capture_output=True, text=True, timeout=timeout)

    def close(self, remove_home=True):
        for session in self.sessions:
            session.close()
        self.sessions = []
        self.driver.send_signal(signal.SIGTERM)
        try:
            self.driver.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.driver.kill()
            self.driver.wait()
        self.driver_log.close()
        try:
            os.kill(self.bus_pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        violations = [] if self.allow_policy_violations else self.policy_violations()
        if remove_home:
            shutil.rmtree(self.home, ignore_errors=True)
        if violations:
            raise AssertionError("the page broke its content policy:\n" + "\n".join(violations))
