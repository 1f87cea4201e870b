#!/usr/bin/env python3
"""Reference base64 texts for the weight decoding tests.

  weights.py bytes SEED        one line per random byte string of 0 to 64 bytes:
                               hex, standard padded base64 (hex "-" when empty)
  weights.py floats SPEC ...   one padded base64 line per SPEC, COUNT or
                               COUNT:NAN_INDEX, of COUNT little-endian float32
                               values value(i), a NaN at NAN_INDEX
value(i) = ((i * 7919) % 2001 - 1000) / 1024, exact in float32.
"""
import base64
import random
import struct
import sys


def value(i):
    return ((i * 7919) % 2001 - 1000) / 1024


def floats(spec):
    count, _, nan_at = spec.partition(":")
    values = [value(i) for i in range(int(count))]
    if nan_at:
        values[int(nan_at)] = float("nan")
    return base64.b64encode(struct.pack("<%df" % len(values), *values)).decode()


def main():
    if sys.argv[1] == "bytes":
        rng = random.Random(int(sys.argv[2]))
        for n in range(65):
            for _ in range(3):
                data = rng.randbytes(n)
                print(data.hex() or "-", base64.b64encode(data).decode() or "-")
    elif sys.argv[1] == "floats":
        for spec in sys.argv[2:]:
            print(floats(spec))


main()
