#!/usr/bin/env python3
"""Stands in for the system browser in window tests. It notes every address
it is asked to open, and for the service's provider sign-in page it does what
a person would: it follows the page's "continue" (or "cancel") link, which is
a velmora:// deep link, by launching the program with it."""

import html
import os
import re
import subprocess
import sys
import urllib.request


def main():
    url = sys.argv[1] if len(sys.argv) > 1 else ""
    log = os.environ.get("VELMORA_STUB_BROWSER_LOG")
    if log:
        with open(log, "a") as f:
            f.write(url + "\n")
    if "/v1/auth/oauth2/" not in url:
        return 0
    with urllib.request.urlopen(url, timeout=30) as response:
        page = response.read().decode()
    choice = os.environ.get("VELMORA_STUB_BROWSER_CHOICE", "continue")
    found = re.search(r'id="%s" href="([^"]+)"' % re.escape(choice), page)
    if not found:
        return 1
    link = html.unescape(found.group(1))
    program = os.environ["VELMORA_PROGRAM"]
    # The second launch hands its link to the running program and ends.
    return subprocess.run([program, link], timeout=60).returncode


if __name__ == "__main__":
    sys.exit(main())
