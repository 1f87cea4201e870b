#!/usr/bin/env python3
"""request_key.py FOLDER RATE ...: the instrument request key of each pair.

Python's own hash of bytes (SipHash-1-3 with both keys 0 when run with
PYTHONHASHSEED=0) over: each component of FOLDER ("/" for the root, empty and
"." ones left out) as its length in 8 little-endian bytes and its bytes, then
8 bytes of all ones; the rate rounded half away from zero and saturated to
0..2^64-1 (NaN 0), 8 bytes; 1 and the modification time of
FOLDER/instrument.json in 100 ns steps since 1601, or 0 without the file.
A key of 0 becomes 1. Prints one hexadecimal key per line."""
import math
import os
import struct
import sys

if os.environ.get("PYTHONHASHSEED") != "0" or sys.hash_info.algorithm != "siphash13":
    sys.exit("needs PYTHONHASHSEED=0 and Python's SipHash-1-3 string hash")


def u64(x):
    return struct.pack("<Q", x)


def rounded(rate):
    if math.isnan(rate) or rate <= 0:
        return 0
    if rate >= 2.0 ** 64:
        return 2 ** 64 - 1
    return int(math.floor(rate + 0.5))


def key(folder, rate):
    data = b""
    parts = ["/"] if folder.startswith("/") else []
    parts += [p for p in folder.split("/") if p not in ("", ".")]
    for p in parts:
        b = os.fsencode(p)
        data += u64(len(b)) + b
    data += u64(2 ** 64 - 1)
    data += u64(rounded(rate))
    try:
        ns = os.stat(os.path.join(folder, "instrument.json")).st_mtime_ns
        data += u64(1) + u64(((ns // 10 ** 9 + 11644473600) * 10 ** 7 + (ns % 10 ** 9) // 100) % 2 ** 64)
    except OSError:
        data += u64(0)
    k = hash(data) & (2 ** 64 - 1)
    return k if k else 1


args = sys.argv[1:]
for i in range(0, len(args), 2):
    print("%016x" % key(args[i], float(args[i + 1])))
