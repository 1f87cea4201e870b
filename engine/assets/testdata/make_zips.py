#!/usr/bin/env python3
"""Writes the zip fixtures of the asset tests into the folder given as argument."""
import io
import os
import random
import struct
import sys
import zipfile

out = sys.argv[1]


def build(entries, comment=b"", compression=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as z:
        for name, data, method in entries:
            info = zipfile.ZipInfo(name)
            info.compress_type = method
            z.writestr(info, data)
        z.comment = comment
    return bytearray(buf.getvalue())


def save(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes(data))


def eocd(data):
    at = data.rfind(b"PK\x05\x06")
    return at


def central_headers(data):
    at = eocd(data)
    count = struct.unpack_from("<H", data, at + 10)[0]
    pos = struct.unpack_from("<I", data, at + 16)[0]
    heads = []
    for _ in range(count):
        heads.append(pos)
        n, e, c = struct.unpack_from("<HHH", data, pos + 28)
        pos += 46 + n + e + c
    return heads


D = zipfile.ZIP_DEFLATED
S = zipfile.ZIP_STORED
wave = bytes((i * 7) % 251 for i in range(5000))

plain = build([
    ("samples/", b"", S),
    ("kits/a.wav", wave, D),
    ("notes.txt", b"hello pack", S),
    ("a\\b.wav", b"back", S),
    ("empty.bin", b"", D),
])
save("plain.zip", plain)
save("comment.zip", build([("x.txt", b"PK\x05\x06 inside data", S)], comment=b"c" * 65535))
save("escape.zip", build([("../evil.wav", b"x", S), ("/abs.wav", b"y", S), ("C:drive.wav", b"z", S)]))

# A bomb: 32 MiB of zeros, a few dozen kilobytes packed.
save("bomb.zip", build([("bomb.bin", bytes(32 << 20), D)]))

# Declares far fewer bytes than the entry inflates to.
lying = build([("big.bin", bytes(1 << 20), D)])
h = central_headers(lying)[0]
struct.pack_into("<I", lying, h + 24, 1000)
save("lying_small.zip", lying)

# Declares a huge size over a tiny entry.
huge = build([("huge.bin", b"tiny", D)])
h = central_headers(huge)[0]
struct.pack_into("<I", huge, h + 24, 0xFFFFFF00)
save("lying_huge.zip", huge)

stored = build([("s.bin", b"0123456789", S)])
h = central_headers(stored)[0]
struct.pack_into("<I", stored, h + 24, 11)
save("stored_mismatch.zip", stored)

# Three entries claimed, two present: the end record follows the second header.
count = build([("one", b"1", S), ("two", b"2", S)])
struct.pack_into("<HH", count, eocd(count) + 8, 3, 3)
save("count_short.zip", count)
count = build([("one", b"1", S), ("two", b"2", S)], comment=b"k" * 64)
struct.pack_into("<HH", count, eocd(count) + 8, 3, 3)
save("count_short_comment.zip", count)

# Central directory said to start 30 bytes before the end.
cut = build([("one", b"1", S)])
struct.pack_into("<I", cut, eocd(cut) + 16, len(cut) - 30)
save("dir_cut.zip", cut)

# Compressed size cut short: the deflate stream ends early.
noise = random.Random(7).randbytes(100000)
short = build([("w.bin", noise, D)])
h = central_headers(short)[0]
packed = struct.unpack_from("<I", short, h + 20)[0]
struct.pack_into("<I", short, h + 20, packed // 2)
save("deflate_short.zip", short)

# Entry data said to reach past the end of the archive.
far = build([("f.bin", b"abc", S)])
h = central_headers(far)[0]
struct.pack_into("<I", far, h + 20, 1 << 20)
save("data_past_end.zip", far)

z64 = build([("a", b"a", S)])
struct.pack_into("<I", z64, eocd(z64) + 16, 0xFFFFFFFF)
save("zip64.zip", z64)

method = build([("m.bin", b"abc", S)])
h = central_headers(method)[0]
struct.pack_into("<H", method, h + 10, 12)
save("method.zip", method)

garbage = build([("g.bin", wave, D)])
h = central_headers(garbage)[0]
local = struct.unpack_from("<I", garbage, h + 42)[0]
n, e = struct.unpack_from("<HH", garbage, local + 26)
start = local + 30 + n + e
garbage[start:start + 8] = b"\xff" * 8
save("bad_deflate.zip", garbage)

badlocal = build([("l.bin", b"abc", S)])
badlocal[0:4] = b"XXXX"
save("bad_local.zip", badlocal)

save("two_megs.zip", build([("a.bin", bytes(1 << 20), D), ("b.bin", bytes(1 << 20), D)]))

# 1 MiB of silence packs about a thousand times smaller; 64 KiB may.
save("ratio.zip", build([("silence.raw", bytes(1 << 20), D)]))
save("small_silence.zip", build([("short.raw", bytes(64 << 10), D)]))
# Small silences each pass, but 32 of them are past what a 5 KB archive may hold; 16 are not.
save("silences.zip", build([("s%02d.raw" % i, bytes(64 << 10), D) for i in range(32)]))
save("few_silences.zip", build([("s%02d.raw" % i, bytes(64 << 10), D) for i in range(16)]))

# A second central header naming the first entry's bytes.
shared = build([("a", b"abc", S)])
at = eocd(shared)
h = central_headers(shared)[0]
n, e, c = struct.unpack_from("<HHH", shared, h + 28)
second = bytearray(shared[h:h + 46 + n + e + c])
second[46:47] = b"b"
end = bytearray(shared[at:])
shared = shared[:at] + second + end
struct.pack_into("<HHI", shared, at + len(second) + 8, 2, 2, len(second) * 2)
save("overlap.zip", shared)

# Declares 1 GiB inflated from a handful of packed bytes.
claim = build([("claim.bin", b"tiny", D)])
h = central_headers(claim)[0]
struct.pack_into("<I", claim, h + 24, 1 << 30)
save("claim_gib.zip", claim)
