#!/usr/bin/env python3
"""The cabinet's minimum-phase taps, computed here from the cepstrum method.

  cabinet.py RATE TAPS G0,G1,...   prints the TAPS taps (a JSON list) of the
                                   curve of gains in dB at 25 x 2^(i/6) Hz

The curve is read in 32-bit floats the way the design rule states it, then
log magnitude, real cepstrum, fold, exponential and inverse transform are
done with numpy's complex FFT in double precision.
"""
import json
import sys

import numpy as np


def taps(rate, count, curve):
    rate = np.float32(rate)
    curve = np.asarray(curve, dtype=np.float32)
    points = len(curve)
    n = max(8192, 1 << (8 * count - 1).bit_length())
    i = np.arange(n)
    k = np.where(i <= n // 2, i, n - i)
    f = (k.astype(np.float32) * rate) / np.float32(n)
    p = np.float32(6) * np.log2(np.maximum(f, np.float32(10)) / np.float32(25))
    p = np.clip(p, np.float32(0), np.float32(points - 1)).astype(np.float32)
    j = np.minimum(np.floor(p).astype(np.int64), points - 2)
    t = (p - j.astype(np.float32)).astype(np.float32)
    g = ((np.float32(1) - t) * curve[j] + t * curve[j + 1]).astype(np.float32)
    g = np.clip(g, np.float32(-80), np.float32(30))
    log_magnitude = g.astype(np.float64) * np.log(10.0) / 20.0
    cepstrum = np.fft.ifft(log_magnitude).real
    fold = np.zeros(n)
    fold[0] = 1
    fold[1 : n // 2] = 2
    fold[n // 2] = 1
    h = np.fft.ifft(np.exp(np.fft.fft(cepstrum * fold))).real[:count]
    fade = count // 4
    w = np.ones(count)
    if fade > 0:
        m = np.arange(count - fade, count)
        w[count - fade :] = (1 + np.cos(np.pi * (m - (count - fade)) / fade)) / 2
    return (w * h).astype(np.float32)


if __name__ == "__main__":
    rate, count = float(sys.argv[1]), int(sys.argv[2])
    curve = [float(v) for v in sys.argv[3].split(",")]
    print(json.dumps([float(v) for v in taps(rate, count, curve)]))
