"""What outside input cannot do to the program, in the real window against the
local service: sign-in links that no sign-in of this window started, a `.env`
that names variables the program does not read, the page's content policy, and
the modes of the files the program keeps."""

import os
import re
import signal
import socket
import stat
import subprocess
import tempfile
import unittest
import urllib.parse

from support.cases import FrameCase, PROGRAM, needs_display
from support.processes import child_processes
from support.service import DEMO
from support.waits import wait
from support.webdriver import Harness


REFUSED = (
    "That sign-in link was not accepted: it does not belong to a sign-in started in "
    "this window, or it was already used or has expired. Please sign in again."
)


class SecurityCase(FrameCase):
    def sign_in_through_the_form(self, page):
        """Signs the demo user in on the sign-in page and picks the first zone."""
        page.type("input[autocomplete=email]", DEMO[0])
        page.type("input[autocomplete=current-password]", DEMO[1])
        page.click("button[type=submit]")
        page.wait_path("/zones/selection")
        page.click("main ul li button")
        page.wait_text("You're here!")

    @property
    def log_file(self):
        return os.path.join(self.harness.home, "state", "com.velmoraapp", "logs", "Velmora.log")

    def log(self):
        try:
            with open(self.log_file) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def send(self, link):
        launched = self.harness.launch(link)
        self.assertEqual(launched.returncode, 0, launched.stderr)

    def probe(self, page, text):
        """A link of a sign-in the page starts now, with a message: it shows,
        and whatever was sent before it has been handled."""
        state = page.s.invoke("plugin:deep-link|begin_sign_in")["ok"]
        self.send("velmora://auth?errorMessage=" + urllib.parse.quote(text) + "&state=" + state)
        page.wait_text(text)

    def finalised(self):
        return [
            r for r in self.service.requests() if r["method"] == "GET" and r["path"] == "/api/v1/auth/oauth2/finalise"
        ]

    def policy_violations(self):
        return self.harness.policy_violations()


@needs_display
class SignInLinkTest(SecurityCase):
    def test_crafted_links_sign_nothing_in_and_show_a_message(self):
        # A state made by an earlier run of the program.
        first = self.start()
        first.wait_text("Email address")
        earlier_run = first.s.invoke("plugin:deep-link|begin_sign_in")["ok"]
        self.harness.close(remove_home=False)
        self.harness = Harness(PROGRAM, keep_home=self.harness.home)
        page = self.start()
        page.wait_text("Email address")
        self.service.clear_requests()

        state = page.s.invoke("plugin:deep-link|begin_sign_in")["ok"]
        used = page.s.invoke("plugin:deep-link|begin_sign_in")["ok"]
        self.send(f"velmora://auth?errorMessage=Cancelled&state={used}")
        page.wait_text("Cancelled")
        codes = []

        def link(link_state):
            made = self.service.provider_link(link_state)
            codes.append(urllib.parse.parse_qs(urllib.parse.urlsplit(made).query)["app_code"][0])
            return made

        cases = [
            ("wrong host", link(state).replace("velmora://auth?", "velmora://evil.example?")),
            ("wrong path", link(state).replace("velmora://auth?", "velmora://auth/session?")),
            ("port", link(state).replace("velmora://auth?", "velmora://auth:8787?")),
            ("no state", re.sub(r"&state=[^&]*", "", link(state))),
            ("empty state", re.sub(r"&state=[^&]*", "&state=", link(state))),
            ("a used state", link(used)),
            ("a state of another run", link(earlier_run)),
            ("a made-up state", link("0" * 64)),
        ]
        for number, (name, crafted) in enumerate(cases):
            with self.subTest(name):
                self.probe(page, f"Ready for case {number}")
                self.send(crafted)
                page.wait_text(REFUSED)
                self.assertEqual(page.path(), "/sign-in")
        page.shot("sign-in-link-refused")
        # The state that stayed open still signs in after all that.
        self.send(link(state))
        self.wait_state(lambda s: "auth" in s, timeout=30)
        page.wait_text("You're here!")
        # Each refused code was never exchanged, and never written down.
        self.assertEqual(len(self.finalised()), 1)
        log = self.log()
        self.assertEqual(log.count("refused the link velmora://"), len(cases))
        for code in codes:
            self.assertNotIn(code, log)

    def test_a_link_during_a_signed_in_session_changes_nothing_now_or_after_sign_out(self):
        page, _ = self.start_signed_in()
        page.wait_heading("Home")
        signed_in = self.state()["auth"]
        # Even a link with a state this window made is dropped while someone
        # is signed in: no sign-in page waits for it.
        state = page.s.invoke("plugin:deep-link|begin_sign_in")["ok"]
        self.service.clear_requests()
        self.send(self.service.provider_link(state))
        wait(lambda: "the sign-in page is not waiting" in self.log(), "the dropped link")
        self.assertEqual(self.state()["auth"], signed_in)
        page.wait_heading("Home")

        page.click("header button")
        page.click("[role=menuitem]:last-child")
        page.wait_path("/sign-in")
        self.wait_state(lambda s: "auth" not in s)
        # Held links would have reached the sign-in page before this one.
        self.probe(page, "After sign-out")
        self.assertNotIn("auth", self.state())
        self.assertNotIn(REFUSED, page.text())
        self.assertEqual(self.finalised(), [])
        self.assertEqual(page.path(), "/sign-in")


@needs_display
class ContentPolicyTest(SecurityCase):
    def test_the_page_runs_under_its_policy_without_a_violation_through_sign_in_and_home(self):
        page = self.start()
        self.sign_in_through_the_form(page)
        zone = self.service.zones(self.service.sign_in())[0]["id"]
        page.s.wait_for("const c = window.__velmoraPage.connection(%r); return !!c && c.isConnected;" % zone, 30)
        page.wait_heading("Home")
        page.go("/search")
        page.wait_heading("Search")
        page.go("/playlist/playlist-01")
        page.wait_heading("Spa Morning")
        # Artwork from the image host is drawn.
        page.s.wait_for(
            "return [...document.images].some(i => i.complete && i.naturalWidth > 0 &&"
            " !i.src.startsWith('velmora-app:'))",
            30,
        )
        self.assertEqual(self.policy_violations(), [])

        # The policy is in force: no inline script runs, nothing connects
        # elsewhere, no frame of another site loads.
        self.harness.allow_policy_violations = True
        page.s.run(
            "window.violations = [];"
            "document.addEventListener('securitypolicyviolation',"
            " e => window.violations.push(e.violatedDirective + ' ' + e.blockedURI));"
        )
        page.s.run(
            "const s = document.createElement('script'); s.textContent = 'window.ran = 1';"
            "document.head.appendChild(s);"
            "fetch('http://127.0.0.2:9/').catch(() => {});"
            "const f = document.createElement('iframe'); f.src = 'https://example.com/';"
            "document.body.appendChild(f);"
        )
        page.s.wait_for("return window.violations.length >= 3", 20)
        self.assertIsNone(page.s.run("return window.ran === undefined ? null : window.ran"))
        directives = sorted(v.split("-")[0] for v in page.s.run("return window.violations"))
        self.assertEqual(directives, ["connect", "frame", "script"])
        wait(lambda: len(self.policy_violations()) >= 3, "the console's record")


@needs_display
class FileModeTest(SecurityCase):
    def test_the_programs_files_are_the_users_alone(self):
        # Folders an older run left open to others are closed at start.
        os.makedirs(self.harness.data_dir, mode=0o755, exist_ok=True)
        os.chmod(self.harness.data_dir, 0o755)
        page = self.start()
        self.sign_in_through_the_form(page)
        self.wait_state(lambda s: "auth" in s)
        storage = os.path.join(self.harness.data_dir, "webview", "localstorage")
        wait(lambda: os.path.isdir(storage) and os.listdir(storage), "local storage on disk")
        for folder in ("data", "cache", "state"):
            top = os.path.join(self.harness.home, folder, "com.velmoraapp")
            self.assertEqual(stat.S_IMODE(os.stat(top).st_mode) & 0o077, 0, top)
            for root, dirs, files in os.walk(top):
                for name in dirs + files:
                    path = os.path.join(root, name)
                    if os.path.islink(path) or path.endswith(".log") and "local-service" in path:
                        continue
                    mode = stat.S_IMODE(os.stat(path).st_mode)
                    with self.subTest(path=path):
                        self.assertEqual(mode & 0o077, 0, f"{path} is {oct(mode)}")
        for path in (self.state_file, self.log_file):
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600, path)


def environ(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        entries = f.read().split(b"\0")
    return dict(e.decode(errors="replace").split("=", 1) for e in entries if b"=" in e)


@needs_display
class DotenvTest(unittest.TestCase):
    def setUp(self):
        self.harness = Harness(PROGRAM)
        self.folder = tempfile.mkdtemp(prefix="velmora-dotenv-")
        self.program = None

    def tearDown(self):
        if self.program and self.program.poll() is None:
            self.program.send_signal(signal.SIGTERM)
            try:
                self.program.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.program.kill()
                self.program.wait()
        self.harness.close()
        subprocess.run(["rm", "-rf", self.folder], check=False)

    def test_a_dotenv_changes_nothing_in_the_web_processes_environment(self):
        with open(os.path.join(self.folder, ".env"), "w") as f:
            f.write(
                "LD_PRELOAD=/nonexistent/velmora-preload.so\n"
                "WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:9222\n"
                "VELMORA_UPDATER_CA_FILE=/tmp/their-ca.pem\n"
                "VITE_APP_ENV=from-dotenv\n"
            )
        work = os.path.join(self.folder, "a", "b")  # the file is in a parent folder
        os.makedirs(work)
        env = dict(self.harness.env)
        for name in ("LD_PRELOAD", "WEBKIT_INSPECTOR_HTTP_SERVER", "VELMORA_UPDATER_CA_FILE", "VITE_APP_ENV"):
            env.pop(name, None)
        self.program = subprocess.Popen(
            [PROGRAM], cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL
        )

        def names():
            return {name for _, name in child_processes(self.program.pid)}

        wait(lambda: {"WebKitWebProces", "WebKitNetworkPr"} <= names(), "the web view's processes", timeout=60)
        children = child_processes(self.program.pid)
        for pid, name in children:
            with self.subTest(process=name):
                seen = environ(pid)
                for variable in (
                    "LD_PRELOAD",
                    "WEBKIT_INSPECTOR_HTTP_SERVER",
                    "VELMORA_UPDATER_CA_FILE",
                    "VITE_APP_ENV",
                ):
                    self.assertNotIn(variable, seen)
                # The rest of the environment is the one the program got.
                self.assertEqual(seen.get("XDG_DATA_HOME"), env["XDG_DATA_HOME"])
        # No inspector listens on the address the file named.
        with socket.socket() as probe:
            self.assertNotEqual(probe.connect_ex(("127.0.0.1", 9222)), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
