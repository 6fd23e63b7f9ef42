"""The local music service for window tests: started on a free port with its
test controls and a data folder of its own, stopped by close()."""

import json
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

from webdriver import free_port

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DEMO_USER = ("demo@velmora.test", "velmora-demo")


class LocalService:
    def __init__(self, timeout=180):
        self.port = free_port()
        self.data_dir = tempfile.mkdtemp(prefix="velmora-service-")
        self.log = open(os.path.join(self.data_dir, "service.log"), "w")
        args = [os.path.join(ROOT, "scripts", "local-service.sh"), "--test-controls",
                "--port", str(self.port), "--data-dir", self.data_dir]
        # The demo audio is made with sox at first start; a kept folder saves
        # making it again for every run.
        if os.environ.get("VELMORA_SERVICE_MEDIA_DIR"):
            args += ["--media-dir", os.environ["VELMORA_SERVICE_MEDIA_DIR"]]
        self.process = subprocess.Popen(
            args,
            stdout=subprocess.PIPE, stderr=self.log, text=True, start_new_session=True)
        expected = f"listening on http://127.0.0.1:{self.port}"
        deadline = time.time() + timeout
        while time.time() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], 1.0)
            if ready:
                line = self.process.stdout.readline()
                if line.strip() == expected:
                    break
                if line == "" and self.process.poll() is not None:
                    raise RuntimeError(f"the local service ended early; see {self.log.name}")
        else:
            self.close()
            raise RuntimeError(f"the local service did not start in {timeout} s")
        self.base = f"http://127.0.0.1:{self.port}"
        self.token = None

    def request(self, method, path, body=None, token=None):
        data = None if body is None else json.dumps(body).encode()
        headers = {"Content-Type": "application/json"}
        if token or self.token:
            headers["Authorization"] = f"Bearer {token or self.token}"
        req = urllib.request.Request(self.base + path, data=data, method=method, headers=headers)
        try:
            with urllib.request.urlopen(req, timeout=30) as response:
                text = response.read()
        except urllib.error.HTTPError as e:
            raise AssertionError(f"{method} {path}: HTTP {e.code} {e.read()[:300]!r}") from None
        return json.loads(text) if text else None

    def sign_in(self, email=DEMO_USER[0], password=DEMO_USER[1]):
        answer = self.request("POST", "/api/v1/auth/sign-in", {"usernameOrEmail": email, "password": password})
        self.token = answer["accessToken"]
        return answer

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

    def song(self, song_id):
        return self.request("GET", f"/api/v1/song/{song_id}")

    def close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.process.stdout.close()
        self.log.close()
        shutil.rmtree(self.data_dir, ignore_errors=True)
