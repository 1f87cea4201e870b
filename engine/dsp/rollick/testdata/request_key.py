#!/usr/bin/env python3
"""request_key.py FOLDER RATE ASSIGNS_JSON EXCLUDED...: the kit request key.

SipHash-1-3 (keys 0) over: each component of FOLDER ("/" for the root, empty
and "." ones left out) as its length in 8 little-endian bytes and its bytes,
then 8 bytes of all ones; the assignments' JSON text and 0xFF; the rate
rounded half away from zero, 8 bytes; the count of excluded microphones and
each of their names in byte order followed by 0xFF; 1 and the modification
time of FOLDER/kit.json in 100 ns units since 1601, or 0 without the file.
A key of 0 becomes 1."""
import math
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "hash", "testdata"))
import siphash  # noqa: E402

siphash.check_reference()
folder, rate, assigns = sys.argv[1], float(sys.argv[2]), sys.argv[3]
excluded = sorted(name.encode("utf-8") for name in sys.argv[4:])


def u64(x):
    return struct.pack("<Q", x)


data = b""
parts = ["/"] if folder.startswith("/") else []
parts += [p for p in folder.split("/") if p not in ("", ".")]
for p in parts:
    b = p.encode("utf-8")
    data += u64(len(b)) + b
data += u64(2 ** 64 - 1)
data += assigns.encode("utf-8") + b"\xff"
data += u64(int(math.floor(rate + 0.5)))
data += u64(len(excluded))
for name in excluded:
    data += name + b"\xff"
try:
    ns = os.stat(os.path.join(folder, "kit.json")).st_mtime_ns
    data += u64(1) + u64((ns // 10 ** 9 + 11644473600) * 10 ** 7 + (ns % 10 ** 9) // 100)
except OSError:
    data += u64(0)
key = siphash.siphash13(data)
print("%016x" % (key if key else 1))
