"""The cost of drawing in a bare web view on this machine: a window with
nothing but a web view (drawn without compositing, as the program's) whose
page moves a 4-pixel bar `rate` times a second. Prints, as JSON, the CPU
time of the window's process and of its web process over `seconds`, as a
share of one core. Needs the system Python with GObject introspection for
WebKitGTK (python3-gi, gir1.2-webkit2-4.1); run as
`/usr/bin/python3 bare_web_view.py <rate> <seconds>` under a display."""

import json
import os
import sys
import threading
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
# The versions must be chosen before the modules are imported.
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

# The window tests' support package, also when this runs on its own.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from support.processes import child_processes  # noqa: E402

PAGE = """<html><body style="margin:0;font:14px sans-serif"><p>Nothing else moves here.</p>
<div style="position:absolute;bottom:20px;left:60px;right:60px;height:4px;background:#ddd">
<div id="fill" style="height:4px;width:0;background:#36c"></div></div>
<script>let width = 0; const rate = %s;
if (rate > 0) setInterval(() => { width = (width + 1) %% 1000;
  document.getElementById('fill').style.width = width + 'px'; }, 1000 / rate);</script></body></html>"""
SETTLE_SECONDS = 5


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def web_process():
    for pid, name in child_processes(os.getpid()):
        if name.startswith("WebKitWebProces"):
            return pid
    raise RuntimeError("no web process")


def main():
    rate, seconds = float(sys.argv[1]), float(sys.argv[2])
    window = Gtk.Window()
    window.set_default_size(1280, 720)
    view = WebKit2.WebView()
    view.get_settings().set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
    window.add(view)
    window.show_all()
    view.load_html(PAGE % rate, "http://localhost/")
    shares = {}

    def measure():
        time.sleep(SETTLE_SECONDS)
        pids = {"window": os.getpid(), "web": web_process()}
        before = {name: cpu_seconds(pid) for name, pid in pids.items()}
        start = time.monotonic()
        time.sleep(seconds)
        elapsed = time.monotonic() - start
        shares.update({name: 100 * (cpu_seconds(pid) - before[name]) / elapsed for name, pid in pids.items()})
        GLib.idle_add(Gtk.main_quit)

    threading.Thread(target=measure, daemon=True).start()
    Gtk.main()
    print(json.dumps(shares))


if __name__ == "__main__":
    main()
