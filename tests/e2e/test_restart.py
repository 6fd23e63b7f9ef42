"""Restart of the real program under Xvfb: the page's "plugin:process|restart"
re-executes the program file, so a program replaced on disk (as an update
does) is what runs next."""

import os
import shutil
import subprocess
import unittest

from support.cases import PROGRAM
from support.processes import program_pid
from support.waits import wait
from support.webdriver import Harness


RESTART = "window.__VELMORA_IPC__.invoke('plugin:process|restart'); return null;"


@unittest.skipUnless(
    os.environ.get("DISPLAY") and PROGRAM, "DISPLAY is not set: the window tests need an X server (scripts/test-env.sh)"
)
class RestartTest(unittest.TestCase):
    def setUp(self):
        self.harness = Harness(PROGRAM)

    def tearDown(self):
        self.harness.close()

    def restart(self, page):
        try:
            page.run(RESTART)
        except Exception:
            pass  # the page goes away with the process it ran in

    def test_restart_starts_the_program_again_as_the_one_instance(self):
        page = self.harness.start()
        pid = program_pid(self.harness)
        log = os.path.join(self.harness.home, "state", "com.velmoraapp", "logs", "Velmora.log")
        self.restart(page)

        def started_twice():
            with open(log) as f:
                return f.read().count("Logging to ") == 2

        wait(started_twice, "the second start's first log line")

        # The same process, running a fresh program that owns the single
        # instance name on the session bus (it did not hand over to its old self).
        def owner():
            return subprocess.run(
                [
                    "gdbus",
                    "call",
                    "--session",
                    "--dest",
                    "org.freedesktop.DBus",
                    "--object-path",
                    "/org/freedesktop/DBus",
                    "--method",
                    "org.freedesktop.DBus.GetConnectionUnixProcessID",
                    "com.velmoraapp",
                ],
                env=self.harness.env,
                capture_output=True,
                text=True,
            )

        wait(lambda: owner().stdout.strip() == f"(uint32 {pid},)", "the restarted program owning the name")
        self.assertTrue(os.path.exists(f"/proc/{pid}"))

    def start_a_copy(self):
        """Starts a copy of the program in a folder of its own, as an
        installed program an update can replace: its path, page and pid."""
        folder = os.path.join(self.harness.home, "bin")
        os.makedirs(folder)
        program = os.path.join(folder, "velmora")
        shutil.copy2(PROGRAM, program)
        self.harness.program = program
        page = self.harness.start()
        return program, page, program_pid(self.harness)

    def test_restart_runs_the_program_file_that_replaced_the_running_one(self):
        program, page, pid = self.start_a_copy()

        # What an install does: a new file renamed over the program.
        marker = os.path.join(self.harness.home, "restarted-with")
        replacement = program + ".new"
        with open(replacement, "w") as f:
            f.write(f'#!/bin/sh\necho "$@" > "{marker}"\nexec sleep 10\n')
        os.chmod(replacement, 0o755)
        os.rename(replacement, program)

        self.restart(page)
        wait(lambda: os.path.exists(marker), "the replacement program's start")
        with open(marker) as f:
            self.assertEqual(f.read().split(), ["--automation"])
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            self.assertIn(b"sleep", f.read())

    def test_a_restart_the_program_file_cannot_make_is_refused_and_the_program_goes_on(self):
        program, page, pid = self.start_a_copy()

        # An install left a file that cannot run (its mode lost the x bits).
        replacement = program + ".new"
        with open(replacement, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(replacement, 0o644)
        os.rename(replacement, program)

        answer = page.invoke("plugin:process|restart")
        self.assertEqual(answer, {"error": f'cannot restart "{program}": Permission denied'})
        # The same process still serves the same page.
        self.assertEqual(program_pid(self.harness), pid)
        self.assertEqual(page.invoke("plugin:os|platform"), {"ok": "linux"})


if __name__ == "__main__":
    unittest.main(verbosity=2)
