# A tiny SFTP version 3 server that says what real servers rarely say: entries without
# attributes, odd file types, a file without a size that never ends, a path it cannot
# canonicalise. Run as the sftp subsystem of a test sshd; speaks on standard streams.
import struct
import sys

from sftp_wire import inp, out, read_exact, s, send, status


def attrs(perm=None, size=None, mtime=None):
    flags, body = 0, b""
    if size is not None:
        flags |= 1
        body += struct.pack(">Q", size)
    if perm is not None:
        flags |= 4
        body += struct.pack(">I", perm)
    if mtime is not None:
        flags |= 8
        body += struct.pack(">II", mtime, mtime)
    return struct.pack(">I", flags) + body


def name(rid, entries):
    body = struct.pack(">II", rid, len(entries))
    for n, a in entries:
        body += s(n) + s(b"") + a
    send(104, body)


LISTING = [(b".", attrs(0o40755)), (b"..", attrs(0o40755)), (b"bare", struct.pack(">I", 0)),
           (b"sock", attrs(0o140755, 0, 5)), (b"blk", attrs(0o60660, 0, 5)), (b"chr", attrs(0o20666, 0, 5)),
           (b"fifo", attrs(0o10644, 0, 5)), (b"Folder", attrs(0o40755, 4096, 5))]
listed = set()

while True:
    length, kind = struct.unpack(">IB", read_exact(5))
    body = read_exact(length - 1)
    if kind == 1:  # INIT
        send(2, struct.pack(">I", 3))
        continue
    rid = struct.unpack(">I", body[:4])[0]
    rest = body[4:]
    arg = rest[4:4 + struct.unpack(">I", rest[:4])[0]] if len(rest) >= 4 else b""
    if kind == 16:  # REALPATH
        if arg == b"/uncanonical":
            status(rid, 4)
        else:
            name(rid, [(arg, struct.pack(">I", 0))])
    elif kind == 11:  # OPENDIR
        send(102, struct.pack(">I", rid) + s(b"d" + arg))
    elif kind == 12:  # READDIR
        if arg in listed:
            status(rid, 1)
        else:
            listed.add(arg)
            name(rid, LISTING)
    elif kind in (7, 17):  # LSTAT, STAT: a regular file without a size
        send(105, struct.pack(">I", rid) + attrs(0o100644))
    elif kind == 3:  # OPEN
        send(102, struct.pack(">I", rid) + s(b"f" + arg))
    elif kind == 5:  # READ
        offset, want = struct.unpack(">QI", rest[4 + len(arg):4 + len(arg) + 12])
        if arg == b"f/endless":
            send(103, struct.pack(">I", rid) + s(b"x" * want))
        else:
            data = b"small but unsized"[offset:offset + want]
            if data:
                send(103, struct.pack(">I", rid) + s(data))
            else:
                status(rid, 1)
    elif kind == 4:  # CLOSE
        status(rid, 0)
    else:
        status(rid, 8)
