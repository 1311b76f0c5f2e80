# An SFTP version 3 server that lies: folders whose listings hold names that would step out
# of a transfer's destination, a file whose reads are never answered, a folder that holds
# itself at every depth (/loop, /loop/loop, ...), a folder whose listing never ends
# (/endless), one whose listing is never answered (/stalldir), and a slow tree (/slow: a
# folder "sub" of 40 files) whose files are read only once the path given as the first
# argument exists, so a test can change the destination while the copy waits. Run as the
# sftp subsystem of a test sshd; speaks on standard streams.
import os
import struct
import sys
import time

from sftp_wire import inp, out, read_exact, s, send, status


def attrs(perm, size=0):
    return struct.pack(">IQI", 5, size, perm)


FILE = attrs(0o100644, 5)
# Each folder lists one harmless file and then one name that must be refused.
FOLDERS = {
    b"/slash": b"../../outside",
    b"/empty": b"",
    b"/nul": b"a\x00b",
    b"/deep": b"sub/../../../outside",
}
listed = set()
GATE = sys.argv[1].encode() if len(sys.argv) > 1 else None
SLOW = {b"/slow": [(b"sub", attrs(0o40755, 4096))],
        b"/slow/sub": [(b"f%02d" % i, FILE) for i in range(40)]}

# One page of the endless folder, sent again and again under each request's id.
ENDLESS = b"".join(s(b"e%04d" % i) + s(b"") + FILE for i in range(1000))

while True:
    length, kind = struct.unpack(">IB", read_exact(5))
    body = read_exact(length - 1)
    if kind == 1:  # INIT
        send(2, struct.pack(">I", 3))
        continue
    rid = struct.unpack(">I", body[:4])[0]
    rest = body[4:]
    arg = rest[4:4 + struct.unpack(">I", rest[:4])[0]] if len(rest) >= 4 else b""
    if kind in (7, 17):  # LSTAT, STAT
        if arg in FOLDERS or arg in SLOW or arg.startswith(b"/loop") or arg in (b"/endless", b"/stalldir"):
            send(105, struct.pack(">I", rid) + attrs(0o40755, 4096))
        elif arg == b"/stall":
            send(105, struct.pack(">I", rid) + attrs(0o100644, 1 << 20))
        else:
            status(rid, 2)
    elif kind == 16:  # REALPATH: only the start folder
        if arg == b".":
            send(104, struct.pack(">II", rid, 1) + s(b"/") + s(b"") + struct.pack(">I", 0))
        else:
            status(rid, 2)
    elif kind == 11:  # OPENDIR
        send(102, struct.pack(">I", rid) + s(b"d" + arg))
    elif kind == 12:  # READDIR
        folder = arg[1:]
        if folder == b"/stalldir":
            continue  # never answered
        if folder == b"/endless":
            send(104, struct.pack(">II", rid, 1000) + ENDLESS)
            continue
        if folder in SLOW:
            # One page, then the end, each time the folder is read.
            if arg in listed:
                listed.discard(arg)
                status(rid, 1)
            else:
                listed.add(arg)
                body = struct.pack(">II", rid, len(SLOW[folder]))
                for n, a in SLOW[folder]:
                    body += s(n) + s(b"") + a
                send(104, body)
            continue
        if folder.startswith(b"/loop"):
            # One page, then the end, each time the folder is read.
            if arg in listed:
                listed.discard(arg)
                status(rid, 1)
            else:
                listed.add(arg)
                send(104, struct.pack(">II", rid, 1) + s(b"loop") + s(b"") + attrs(0o40755, 4096))
            continue
        if arg in listed or folder not in FOLDERS:
            status(rid, 1)
        else:
            listed.add(arg)
            entries = [(b".", attrs(0o40755)), (b"..", attrs(0o40755)), (b"fine", FILE), (FOLDERS[folder], FILE)]
            body = struct.pack(">II", rid, len(entries))
            for n, a in entries:
                body += s(n) + s(b"") + a
            send(104, body)
    elif kind == 3:  # OPEN
        send(102, struct.pack(">I", rid) + s(b"f" + arg))
    elif kind == 5:  # READ
        if arg == b"f/stall":
            continue  # never answered
        if arg.startswith(b"f/slow/"):
            waited = 0
            while GATE is not None and not os.path.exists(GATE) and waited < 1000:
                time.sleep(0.01)
                waited += 1
            offset = struct.unpack(">Q", rest[4 + len(arg):12 + len(arg)])[0]
            if offset == 0:
                send(103, struct.pack(">I", rid) + s(b"hello"))
                continue
        status(rid, 1)
    elif kind == 4:  # CLOSE
        status(rid, 0)
    else:
        status(rid, 8)
