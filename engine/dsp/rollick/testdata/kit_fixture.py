#!/usr/bin/env python3
"""Sample files for the kit loader tests, and the reference envelope.

kit_fixture.py write DIR NAME:RATE:CHANNELS:FRAMES ...
    writes DIR/NAME as 16-bit PCM WAV: a decaying 1 kHz hit, 0.5 at its
    start on the first channel and 0.25 on the second.
kit_fixture.py corrupt DIR NAME
    writes bytes that begin like a WAV file and are none.
kit_fixture.py envelope TOP_RATE LENGTH_S PATH[@RATE] ...
    prints the envelope of the files played together as one "min max" line
    per point: one point per millisecond of LENGTH_S, 16 to 1024, frames of
    TOP_RATE summed over the files, each read at its own RATE (the file's
    rate unless given); two channels count as their mean.
"""
import math
import struct
import sys


def hit(n, rate, amplitude):
    t = n / rate
    return amplitude * math.exp(-t / 0.1) * math.sin(2 * math.pi * 1000 * t)


def write(path, rate, channels, frames):
    data = bytearray()
    for n in range(frames):
        for c in range(channels):
            x = hit(n, rate, 0.5 if c == 0 else 0.25)
            data += struct.pack("<h", int(round(x * 32767)))
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * 2, channels * 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def read(path):
    with open(path, "rb") as f:
        raw = f.read()
    channels, rate = struct.unpack("<HI", raw[22:28])
    at = 12
    while raw[at:at + 4] != b"data":
        at += 8 + struct.unpack("<I", raw[at + 4:at + 8])[0]
    size = struct.unpack("<I", raw[at + 4:at + 8])[0]
    values = struct.unpack("<%dh" % (size // 2), raw[at + 8:at + 8 + size])
    frames = [values[i:i + channels] for i in range(0, len(values), channels)]
    return rate, [sum(v / 32768 for v in f) / len(f) for f in frames]


def envelope(top_rate, length_s, specs):
    sources = []
    for spec in specs:
        path, _, rate = spec.partition("@")
        file_rate, samples = read(path)
        sources.append((float(rate) if rate else file_rate, samples))
    points = min(max(int(length_s * 1000), 16), 1024)
    for k in range(points):
        start = math.floor(k / points * length_s * top_rate)
        end = max(math.floor((k + 1) / points * length_s * top_rate), start + 1)
        lo = hi = 0.0
        for i in range(start, end):
            total = 0.0
            for rate, samples in sources:
                frame = math.floor(rate * i / top_rate)
                if frame < len(samples):
                    total += samples[frame]
            lo, hi = min(lo, total), max(hi, total)
        print("%.9f %.9f" % (lo, hi))


command = sys.argv[1]
if command == "write":
    for spec in sys.argv[3:]:
        name, rate, channels, frames = spec.split(":")
        write(sys.argv[2] + "/" + name, int(rate), int(channels), int(frames))
elif command == "corrupt":
    with open(sys.argv[2] + "/" + sys.argv[3], "wb") as f:
        f.write(b"RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00" + bytes(range(200)))
elif command == "envelope":
    envelope(float(sys.argv[2]), float(sys.argv[3]), sys.argv[4:])
