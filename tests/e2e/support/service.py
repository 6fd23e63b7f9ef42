"""The local music service for window tests and window benchmarks, with its
test controls and a data folder of its own: on a free port, or on the port
the page is built for (the page's own REST client talks to that one)."""

import ctypes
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

from support.waits import DEADLINE
from support.webdriver import free_port

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
# The page is built against this service address (the build's default).
SERVICE_PORT = int(os.environ.get("VELMORA_SERVICE_PORT", "8787"))
DEMO = ("demo@velmora.test", "velmora-demo")
# Set by the window tests' CTest fixture (support/port_lock.py): the file
# naming the process that already holds the port's lock for this test run.
HELD_LOCK = "VELMORA_SERVICE_PORT_HELD"


def lock_path(port):
    """The lock file through which test runs of all checkouts on this machine
    take turns on a fixed port."""
    return os.path.join(tempfile.gettempdir(), f"velmora-service-{port}.lock")


def lock_held_for_us(port):
    """Whether this test run's lock holder (the CTest fixture) is alive and
    holds the port's lock: then the test must not wait for it itself."""
    holder = os.environ.get(HELD_LOCK)
    if not holder:
        return False
    try:
        with open(holder) as f:
            pid, held_port = (int(word) for word in f.read().split())
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            alive = b"support.port_lock" in f.read()
    except (OSError, ValueError):
        return False
    return alive and held_port == port


# prctl's option that sends the process a signal when its parent ends.
PR_SET_PDEATHSIG = 1


def ends_with_its_starter(starter):
    """Runs in the service's process before it starts: it is sent SIGTERM
    when the process that started it ends, however that ends. A test or
    benchmark killed at its time limit otherwise left the service holding
    the page's port, and every later window test run on the machine found it
    taken."""

    def arrange():
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
        if os.getppid() != starter:  # it ended before the arrangement
            os._exit(1)

    return arrange


class LocalService:
    """The local service with test controls and a data folder of its own.
    With `port=None` it runs on a free port. On a fixed port (the page's, by
    default) test runs of other checkouts on this machine use the same port:
    a lock file makes them take turns, unless the test run's fixture already
    holds it."""

    def __init__(self, port=SERVICE_PORT, timeout=240):
        self.lock = None
        if port is None:
            port = free_port()
        elif not lock_held_for_us(port):
            self.lock = take_lock(port)
        self.port = port
        self.base = f"http://127.0.0.1:{port}"
        self.token = None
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
            [
                os.path.join(ROOT, "scripts", "local-service.sh"),
                "--test-controls",
                "--port",
                str(self.port),
                "--data-dir",
                self.data_dir,
                "--media-dir",
                media,
            ],
            stdout=subprocess.PIPE,
            stderr=self.log,
            text=True,
            start_new_session=True,
            preexec_fn=ends_with_its_starter(os.getpid()),
        )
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
        if token or self.token:
            headers["Authorization"] = f"Bearer {token or self.token}"
        req = urllib.request.Request(self.base + path, data=data, method=method, headers=headers)
        with urllib.request.urlopen(req, timeout=30) as response:
            text = response.read()
        return json.loads(text) if text else None

    def sign_in(self, email=DEMO[0], password=DEMO[1]):
        return self.request("POST", "/api/v1/auth/sign-in", {"usernameOrEmail": email, "password": password})

    def playlists(self):
        return self.request("GET", "/api/v1/playlist?page=1&pageSize=50")

    def playlist(self, playlist_id):
        return self.request("GET", f"/api/v1/playlist/{playlist_id}?withAudio=true")

    def with_image_addresses(self, playlist):
        """The playlist with its image paths made into this service's addresses
        (the page's own image host is fixed when the program is built)."""

        def absolute(image):
            if image and not image["filePath"].startswith(("http://", "https://")):
                image["filePath"] = f"{self.base}/{image['filePath'].lstrip('/')}"

        absolute(playlist.get("image"))
        for entry in playlist["song_playlists"]:
            absolute(entry["song"].get("image"))
        return playlist

    def zones(self, auth):
        return self.request("GET", f"/api/v1/account/{auth['accountId']}/zones", token=auth["accessToken"])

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
        with urllib.request.urlopen(f"{self.base}/api/v1/auth/oauth2/{provider}?{query}", timeout=30) as response:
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
        if self.log.closed:
            return
        self.stop()
        self.log.close()
        if os.environ.get("VELMORA_KEEP_SERVICE_DATA") is None:
            shutil.rmtree(self.data_dir, ignore_errors=True)
        if self.lock:
            fcntl.flock(self.lock, fcntl.LOCK_UN)
            self.lock.close()


def take_lock(port):
    """Opens and locks the port's lock file, waiting for another checkout's
    test run to let go of it; answers the open file."""
    lock = open(lock_path(port), "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        print(f"waiting for port {port}: another test run on this machine holds it", file=sys.stderr, flush=True)
        fcntl.flock(lock, fcntl.LOCK_EX)
    return lock


def port_in_use(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.settimeout(1.0)
        return probe.connect_ex(("127.0.0.1", port)) == 0


def wait_until_port_is_free(port, timeout=DEADLINE):
    deadline = time.time() + timeout
    while port_in_use(port):
        if time.time() > deadline:
            raise RuntimeError(f"port {port} is still taken after {timeout} s")
        time.sleep(0.1)


def auth_record(answer):
    return {
        "accessToken": answer["accessToken"],
        "refreshToken": answer["refreshToken"],
        "userId": answer["id"],
        "accountId": answer["accountId"],
        "userType": answer["userType"],
    }
