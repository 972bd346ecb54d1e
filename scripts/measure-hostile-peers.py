#!/usr/bin/env python3
"""Sends hostile link frames to a running kestrel-watch and to kestrel-phone serve, and reports
for each frame how long the program took to refuse it, how far its resident size peaked above
where it stood, where it settled, and whether it still answers a good frame afterwards.

Usage: measure-hostile-peers.py BUILD_DIR
Both programs run in a scratch folder (offscreen, their own runtime directory); Linux only.
"""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time


# ---- binary property lists, written by hand so that objects can be shared

class Plist:
    def __init__(self):
        self.objects = []  # (kind, payload) with payload bytes for scalars, a list of refs otherwise

    def add(self, kind, payload):
        self.objects.append((kind, payload))
        return len(self.objects) - 1

    @staticmethod
    def _count(marker, n):
        if n < 15:
            return bytes([marker | n])
        return bytes([marker | 0x0F, 0x12]) + struct.pack(">I", n)

    def string(self, text):
        data = text.encode("ascii")
        return self.add("s", self._count(0x50, len(data)) + data)

    def integer(self, value):
        return self.add("s", b"\x13" + struct.pack(">q", value))

    def boolean(self, value):
        return self.add("s", b"\x09" if value else b"\x08")

    def data(self, payload):
        return self.add("s", self._count(0x40, len(payload)) + payload)

    def array(self, refs):
        return self.add("a", list(refs))

    def dictionary(self, pairs):
        return self.add("d", [k for k, _ in pairs] + [v for _, v in pairs])

    def finish(self, top):
        ref_size = 4
        out = bytearray(b"bplist00")
        offsets = []
        for kind, payload in self.objects:
            offsets.append(len(out))
            if kind == "s":
                out += payload
                continue
            n = len(payload) // 2 if kind == "d" else len(payload)
            out += self._count(0xD0 if kind == "d" else 0xA0, n)
            for ref in payload:
                out += struct.pack(">I", ref)
        table = len(out)
        for offset in offsets:
            out += struct.pack(">Q", offset)
        out += bytes(6) + bytes([8, ref_size]) + struct.pack(">QQQ", len(self.objects), top, table)
        return bytes(out)


def frame_body(kind, **fields):
    p = Plist()
    pairs = [(p.string("kind"), p.string(kind))]
    for key, value in fields.items():
        if isinstance(value, bool):
            ref = p.boolean(value)
        elif isinstance(value, int):
            ref = p.integer(value)
        elif isinstance(value, bytes):
            ref = p.data(value)
        else:
            ref = p.dictionary([])
        pairs.append((p.string(key), ref))
    return p.finish(p.dictionary(pairs))


def framed(body):
    return struct.pack(">I", len(body)) + body


def reference_bomb():
    p = Plist()
    level = p.integer(1)
    for _ in range(8):
        level = p.array([level] * 10)
    return p.finish(p.dictionary([(p.string("kind"), p.string("message")), (p.string("body"), level)]))


def nested_binary(depth):
    # Chains are written with one-byte markers and 4-byte references: 17 bytes a level.
    p = Plist()
    level = p.integer(1)
    for _ in range(depth):
        level = p.array([level])
    return p.finish(level)


def nested_xml(depth):
    return (b'<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">' + b"<array>" * depth +
            b"<integer>1</integer>" + b"</array>" * depth + b"</plist>")


HOSTILE = [
    ("reference bomb (10^8 values)", lambda: framed(reference_bomb()), "drop"),
    ("binary frame nested 140 000 deep", lambda: framed(nested_binary(140_000)), "drop"),
    ("binary frame nested 350 000 deep", lambda: framed(nested_binary(350_000)), "drop"),
    ("binary frame nested 640 000 deep", lambda: framed(nested_binary(640_000)), "drop"),  # just under 8 MiB
]
# Only the watch reads ROM chunks, the one list of the link that may be XML.
XML_CHUNK = ("XML chunk nested 200 000 deep",
             lambda: framed(frame_body("data", id=9, body=nested_xml(200_000), replyWanted=True)), "reply")

GOOD = framed(frame_body("message", id=1, body={}))


# ---- process measures

def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def reset_peak(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def read_frame(conn, timeout):
    conn.settimeout(timeout)
    data = b""
    while len(data) < 4 or len(data) < 4 + struct.unpack(">I", data[:4])[0]:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    return data[4:4 + struct.unpack(">I", data[:4])[0]]


def until_refused(conn, expect, timeout=5.0):
    """Seconds from the last byte sent until the program closed the link or answered."""
    start = time.monotonic()
    conn.settimeout(timeout)
    try:
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                return time.monotonic() - start, "dropped"
            if expect == "reply" and b"kind" in chunk and b"reply" in chunk:
                return time.monotonic() - start, "replied"
    except socket.timeout:
        return None, "no answer"
    except ConnectionResetError:
        return time.monotonic() - start, "dropped"


def answers_good_frame(conn):
    conn.sendall(GOOD)
    deadline = time.monotonic() + 5.0
    try:
        while time.monotonic() < deadline:
            body = read_frame(conn, 5.0)
            if body is None:
                return False
            if b"delivered" in body:
                return True
    except (socket.timeout, ConnectionResetError):
        pass
    return False


def measure(pid, name, connect, inputs):
    first = connect()
    time.sleep(0.5)
    print(f"\n{name} (pid {pid}), resident when connected {status_kib(pid, 'VmRSS') / 1024:.1f} MiB")
    first.close()
    print(f"{'input':36} {'frame':>9} {'refused':>9} {'peak +':>9} {'after':>9} {'serving':>8}")
    for label, make, expect in inputs:
        frame = make()
        conn = connect()
        time.sleep(0.3)
        before = status_kib(pid, "VmRSS")
        reset_peak(pid)
        conn.sendall(frame)
        seconds, outcome = until_refused(conn, expect)
        conn.close()
        time.sleep(0.5)
        peak = status_kib(pid, "VmHWM")
        after = status_kib(pid, "VmRSS")
        good = connect()
        serving = answers_good_frame(good)
        good.close()
        took = f"{seconds * 1000:.1f} ms" if seconds is not None else outcome
        print(f"{label:36} {len(frame) / 1e6:7.2f}MB {took:>9} {(peak - before) / 1024:6.1f}MiB "
              f"{100.0 * after / before:7.1f}% {'yes' if serving else 'NO':>8}")


def main():
    build = sys.argv[1]
    scratch = tempfile.mkdtemp(prefix="kestrel-hostile-")
    runtime = os.path.join(scratch, "run")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, HOME=scratch, XDG_RUNTIME_DIR=runtime, XDG_DATA_HOME=os.path.join(scratch, "data"),
               XDG_CONFIG_HOME=os.path.join(scratch, "config"), QT_QPA_PLATFORM="offscreen")
    log = open(os.path.join(scratch, "log.txt"), "w")

    # The watch: a fake phone connects to its socket.
    watch = subprocess.Popen([os.path.join(build, "src/app/kestrel-watch")], env=env, stdout=log, stderr=log)
    watch_socket = os.path.join(runtime, "kestrel-watch.socket")
    for _ in range(100):
        if os.path.exists(watch_socket):
            break
        time.sleep(0.1)
    time.sleep(1.0)

    def to_watch():
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        for _ in range(50):
            try:
                s.connect(watch_socket)
                return s
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("the watch does not listen")

    try:
        measure(watch.pid, "kestrel-watch", to_watch, HOSTILE + [XML_CHUNK])
    finally:
        watch.terminate()
        watch.wait()

    # The phone: a fake watch listens where the phone connects.
    fake_watch = os.path.join(runtime, "fake-watch.socket")
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(fake_watch)
    server.listen(4)
    roms = os.path.join(scratch, "roms")
    states = os.path.join(scratch, "states")
    os.makedirs(roms)
    os.makedirs(states)
    phone = subprocess.Popen([os.path.join(build, "tools/phone/kestrel-phone"), "serve", "--roms", roms,
                              "--states", states, "--socket", fake_watch,
                              "--state-dir", os.path.join(scratch, "phone-link")],
                             env=env, stdout=log, stderr=log)

    def from_phone():
        server.settimeout(10.0)
        conn, _ = server.accept()
        return conn

    try:
        measure(phone.pid, "kestrel-phone serve", from_phone, HOSTILE)
    finally:
        phone.terminate()
        phone.wait()
    print(f"\nlogs in {scratch}/log.txt")


if __name__ == "__main__":
    main()
