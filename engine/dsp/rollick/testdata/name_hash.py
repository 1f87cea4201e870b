#!/usr/bin/env python3
"""For each name given as hex UTF-8, prints SipHash-1-3 (keys 0) of its
Unicode lower case followed by one byte 0xFF."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "hash", "testdata"))
import siphash  # noqa: E402

siphash.check_reference()
for text in sys.argv[1:]:
    name = bytes.fromhex(text).decode("utf-8")
    print("%016x" % siphash.siphash13(name.lower().encode("utf-8") + b"\xff"))
