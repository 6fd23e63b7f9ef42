"""Another device of a zone for the window tests: a socket.io client in a node
process of its own (second_device.mjs)."""

import json
import os
import queue
import subprocess
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))


class SecondDevice:
    """Another device of the zone on the synchronisation channel (a
    socket.io client in a node process of its own)."""

    def __init__(self, origin, zone, token):
        self.process = subprocess.Popen(
            ["node", os.path.join(HERE, "second_device.mjs"), origin, zone, token],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )
        self.lines = []
        # A thread reads the lines as they come: a line already in the
        # pipe's buffer is never left waiting for the next one.
        self.incoming = queue.Queue()
        self.reader = threading.Thread(target=self.pump, daemon=True)
        self.reader.start()
        self.wait_for(lambda line: line["event"] == "connected", "the second device connected")

    def pump(self):
        for line in self.process.stdout:
            self.incoming.put(json.loads(line))

    def read(self, timeout):
        try:
            self.lines.append(self.incoming.get(timeout=timeout))
        except queue.Empty:
            return None
        return self.lines[-1]

    @staticmethod
    def records(name, active):
        """Empty zone records (the server's are newer) and this device's state."""
        return {
            "zoneState": {
                "version": 0,
                "volume": 0.5,
                "playStatus": 1,
                "playingQueueIndex": 0,
                "positionMs": 0,
                "positionMeasuredAt": 0,
                "repeat": 2,
                "shuffle": 1,
            },
            "queueState": {"version": 0, "queue": []},
            "deviceState": {
                "version": int(time.time() * 1000),
                "deviceId": "second-device",
                "name": name,
                "isActive": active,
                "type": 1,
            },
        }

    def hello(self, name):
        """Joins the zone's device list, inactive."""
        self.send("connection:hello", previousDeviceIds=[], **self.records(name, False))

    def notify(self, name, active):
        self.send("connection:notify", **self.records(name, active))

    def wait_for(self, check, what, timeout=20.0, since=0):
        """The first line from `since` on that passes `check`."""
        for line in self.lines[since:]:
            if check(line):
                return line
        deadline = time.time() + timeout
        while time.time() < deadline:
            line = self.read(0.2)
            if line and check(line):
                return line
        raise AssertionError(f"the second device saw no {what}: {self.lines[-3:]!r}")

    def send(self, message_type, **fields):
        """Sends a message of the type, with `fields` over its base fields."""
        extra = f" {json.dumps(fields)}" if fields else ""
        since = len(self.lines)
        self.process.stdin.write(f"send {message_type}{extra}\n")
        self.process.stdin.flush()
        ack = self.wait_for(
            lambda line: line["event"] == "ack" and line["type"] == message_type, f"ack of {message_type}", since=since
        )
        if ack["error"] is not None:
            raise AssertionError(f"{message_type} refused: {ack['error']!r}")
        return ack

    def close(self):
        try:
            self.process.stdin.write("quit\n")
            self.process.stdin.close()
            self.process.wait(timeout=10)
        except Exception:
            self.process.kill()
            self.process.wait()
        self.reader.join(timeout=10)
        self.process.stdout.close()
