# The wire of the test SFTP servers: packets on standard streams, read whole or not at all.
import struct
import sys

inp = sys.stdin.buffer
out = sys.stdout.buffer


def read_exact(n):
    data = b""
    while len(data) < n:
        chunk = inp.read(n - len(data))
        if not chunk:
            sys.exit(0)
        data += chunk
    return data


def s(b):
    return struct.pack(">I", len(b)) + b


def send(kind, body):
    out.write(struct.pack(">IB", len(body) + 1, kind) + body)
    out.flush()


def status(rid, code):
    send(101, struct.pack(">II", rid, code) + s(b"") + s(b""))
