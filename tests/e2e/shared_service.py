"""The local service for window tests that use the page's own REST client:
it runs on the port the page is built for, with test controls and a data
folder of its own."""

import fcntl
import html
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# The page is built against this service address (the build's default).
SERVICE_PORT = int(os.environ.get("VELMORA_SERVICE_PORT", "8787"))
DEMO = ("demo@velmora.test", "velmora-demo")


class LocalService:
    """The local service on the page's port, with test controls and a data
    folder of its own. Test runs of other checkouts on this machine use the
    same port: a lock file makes them take turns."""

    def __init__(self, port=SERVICE_PORT, timeout=240):
        self.lock = open(os.path.join(tempfile.gettempdir(), f"velmora-service-{port}.lock"), "w")
        try:
            fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            print(f"waiting for port {port}: another test run on this machine holds it",
                  file=sys.stderr, flush=True)
            fcntl.flock(self.lock, fcntl.LOCK_EX)
        self.port = port
        self.base = f"http://127.0.0.1:{port}"
        # A service that another suite just stopped may still hold the port.
        wait_until_port_is_free(port)
        self.data_dir = tempfile.mkdtemp(prefix="velmora-service-")
        self.log = open(os.path.join(self.data_dir, "service.log"), "w")
        self.process = None
        self.launch(timeout)

    def launch(self, timeout=240):
        """Starts the service on its data folder (again, after stop())."""
        # The demo audio is made once per build tree and shared by the suites.
        media = os.environ.get("VELMORA_SERVICE_MEDIA_DIR") or os.path.join(self.data_dir, "media")
        self.process = subprocess.Popen(
            [os.path.join(ROOT, "scripts", "local-service.sh"), "--test-controls",
             "--port", str(self.port), "--data-dir", self.data_dir, "--media-dir", media],
            stdout=subprocess.PIPE, stderr=self.log, text=True, start_new_session=True)
        expected = f"listening on {self.base}"
        deadline = time.time() + timeout
        while time.time() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], 1.0)
            if not ready:
                continue
            line = self.process.stdout.readline()
            if line.strip() == expected:
                return
            if line == "" and self.process.poll() is not None:
                self.log.flush()
                with open(self.log.name) as log:
                    tail = log.read()[-2000:]
                self.close()
                raise RuntimeError(f"the local service ended early:\n{tail}")
        self.close()
        raise RuntimeError(f"the local service did not start in {timeout} s")

    def request(self, method, path, body=None, token=None):
        data = None if body is None else json.dumps(body).encode()
        headers = {"Content-Type": "application/json"} if data is not None else {}
        if token:
            headers["Authorization"] = f"Bearer {token}"
        req = urllib.request.Request(self.base + path, data=data, method=method, headers=headers)
        with urllib.request.urlopen(req, timeout=30) as response:
            text = response.read()
        return json.loads(text) if text else None

    def sign_in(self, email=DEMO[0], password=DEMO[1]):
        return self.request("POST", "/api/v1/auth/sign-in",
                            {"usernameOrEmail": email, "password": password})

    def zones(self, auth):
        return self.request("GET", f"/api/v1/account/{auth['accountId']}/zones",
                            token=auth["accessToken"])

    def health(self, mode):
        self.request("POST", "/__test__/health", {"mode": mode})

    def requests(self):
        return self.request("GET", "/__test__/requests")

    def clear_requests(self):
        self.request("DELETE", "/__test__/requests")

    def provider_link(self, state, provider="google", choice="continue"):
        """The deep link the service's provider page ends in, as a browser
        would find it, for a sign-in with the program's `state`."""
        query = urllib.parse.urlencode({"type": "signin", "state": state})
        with urllib.request.urlopen(f"{self.base}/api/v1/auth/oauth2/{provider}?{query}",
                                    timeout=30) as response:
            page = response.read().decode()
        return html.unescape(re.search(r'id="%s" href="([^"]+)"' % choice, page).group(1))

    def stop(self):
        """Stops the service and waits for its port; its data folder stays."""
        if self.process is None:
            return
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.process.stdout.close()
        self.process = None
        # The script ends before the service has let go of its port: the next
        # suite starts only once the port is free.
        wait_until_port_is_free(self.port)

    def close(self):
        if self.lock.closed:
            return
        self.stop()
        self.log.close()
        if os.environ.get("VELMORA_KEEP_SERVICE_DATA") is None:
            shutil.rmtree(self.data_dir, ignore_errors=True)
        fcntl.flock(self.lock, fcntl.LOCK_UN)
        self.lock.close()


def port_in_use(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.settimeout(1.0)
        return probe.connect_ex(("127.0.0.1", port)) == 0


def wait_until_port_is_free(port, timeout=30):
    deadline = time.time() + timeout
    while port_in_use(port):
        if time.time() > deadline:
            raise RuntimeError(f"port {port} is still taken after {timeout} s")
        time.sleep(0.1)


def auth_record(answer):
    return {"accessToken": answer["accessToken"], "refreshToken": answer["refreshToken"],
            "userId": answer["id"], "accountId": answer["accountId"],
            "userType": answer["userType"]}
