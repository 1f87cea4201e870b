#!/usr/bin/env python3
"""For each name given as hex UTF-8, prints SipHash-1-3 (keys 0) of its
Unicode lower case followed by one byte 0xFF: CPython's own hash(bytes) under
PYTHONHASHSEED=0 (SipHash-1-3 with zero keys since 3.11), checked against the
algorithm written out in siphash.py."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "hash", "testdata"))
import siphash  # noqa: E402

MASK = (1 << 64) - 1

siphash.check_reference()
messages = [bytes.fromhex(text).decode("utf-8").lower().encode("utf-8") + b"\xff" for text in sys.argv[1:]]
written_out = [siphash.siphash13(m) for m in messages]
if sys.version_info < (3, 11):
    sys.stderr.write("python %d.%d hashes bytes otherwise: only the written-out SipHash is used\n" % sys.version_info[:2])
    values = written_out
else:
    child = subprocess.run([sys.executable, "-c",
                            "import sys\nfor line in sys.stdin.read().split():\n    print(hash(bytes.fromhex(line)))"],
                           input=" ".join(m.hex() for m in messages), capture_output=True, text=True, check=True,
                           env=dict(os.environ, PYTHONHASHSEED="0"))
    values = [int(v) & MASK for v in child.stdout.split()]
    for m, got, want in zip(messages, values, written_out):
        # CPython turns a hash of -1 into -2.
        if got != want and not (got == MASK - 1 and want == MASK):
            sys.exit("hash(%r) is %016x, the written-out SipHash-1-3 %016x" % (m, got, want))
    values = written_out  # equal to CPython's but for its -1 -> -2 remap
for v in values:
    print("%016x" % v)
