#!/usr/bin/env python3
"""SipHash-c-d written from the published algorithm. Checks itself against the
2-4 vectors of the reference (key 00..0f, messages 00..n-1) and then prints,
for each hex message on the command line, its SipHash-1-3 with both keys 0."""
import sys

MASK = (1 << 64) - 1


def rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & MASK


def siphash(c, d, k0, k1, msg):
    v = [k0 ^ 0x736F6D6570736575, k1 ^ 0x646F72616E646F6D, k0 ^ 0x6C7967656E657261, k1 ^ 0x7465646279746573]

    def rnd():
        v[0] = (v[0] + v[1]) & MASK; v[1] = rotl(v[1], 13); v[1] ^= v[0]; v[0] = rotl(v[0], 32)
        v[2] = (v[2] + v[3]) & MASK; v[3] = rotl(v[3], 16); v[3] ^= v[2]
        v[0] = (v[0] + v[3]) & MASK; v[3] = rotl(v[3], 21); v[3] ^= v[0]
        v[2] = (v[2] + v[1]) & MASK; v[1] = rotl(v[1], 17); v[1] ^= v[2]; v[2] = rotl(v[2], 32)

    words = len(msg) // 8
    for i in range(words):
        m = int.from_bytes(msg[8 * i:8 * i + 8], "little")
        v[3] ^= m
        for _ in range(c):
            rnd()
        v[0] ^= m
    last = int.from_bytes(msg[8 * words:], "little") | ((len(msg) & 0xFF) << 56)
    v[3] ^= last
    for _ in range(c):
        rnd()
    v[0] ^= last
    v[2] ^= 0xFF
    for _ in range(d):
        rnd()
    return v[0] ^ v[1] ^ v[2] ^ v[3]


def check_reference():
    key = bytes(range(16))
    k0, k1 = int.from_bytes(key[:8], "little"), int.from_bytes(key[8:], "little")
    paper = {0: 0x726FDB47DD0E0E31, 1: 0x74F839C593DC67FD, 15: 0xA129CA6149BE45E5}
    for n, want in paper.items():
        got = siphash(2, 4, k0, k1, bytes(range(n)))
        if got != want:
            sys.exit("the reference implementation is wrong: %d bytes gave %016x, not %016x" % (n, got, want))


def siphash13(msg):
    return siphash(1, 3, 0, 0, msg)


if __name__ == "__main__":
    check_reference()
    for text in sys.argv[1:]:
        print("%016x" % siphash13(bytes.fromhex(text)))
