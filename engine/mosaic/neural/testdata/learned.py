#!/usr/bin/env python3
"""Reference learned networks (TCN and GRU) for the network tests.

  learned.py CASE    prints two lines: a Learned record (its weights followed by
                     16 cabinet taps), then {"input", "expected", "silence"}: the
                     input values per sample, the network's raw outputs after
                     its warm-up on silence, and the output of the last warm-up
                     step. Computed in double precision from the networks'
                     definitions, layer by layer over the whole signal.
"""
import base64
import json
import struct
import sys

import numpy as np

SAMPLES = 300
CAB_TAPS = 16


def rational_tanh(v):
    c = np.clip(v, -4.97, 4.97)
    s = c * c
    return c * (((s + 378) * s + 17325) * s + 135135) / (((28 * s + 3150) * s + 62370) * s + 135135)


def gate(v):
    return 0.5 * rational_tanh(0.5 * v) + 0.5


def taker(w):
    """Takes values from the front of the list, in order."""
    at = 0

    def take(n, shape=None):
        nonlocal at
        out = w[at:at + n]
        at += n
        return out.reshape(shape) if shape else out

    return take


def gru(w, width, inputs, x):
    """x: samples x inputs, already scaled by in_gain."""
    h, i = width, inputs
    take = taker(w)
    w_in = take(3 * h * i, (3 * h, i))
    w_hidden = take(3 * h * h, (3 * h, h))
    biases = take(3 * h)
    candidate_hidden_bias = take(h)
    head = take(h)
    head_bias = take(1)[0]
    state = np.zeros(h)
    out = np.zeros(len(x))
    for t, v in enumerate(x):
        gi = w_in @ v
        gh = w_hidden @ state
        r = gate(biases[:h] + gi[:h] + gh[:h])
        z = gate(biases[h:2 * h] + gi[h:2 * h] + gh[h:2 * h])
        n = rational_tanh(biases[2 * h:] + gi[2 * h:] + r * (candidate_hidden_bias + gh[2 * h:]))
        state = z * state + (1 - z) * n
        state[np.abs(state) < 1e-18] = 0
        out[t] = head_bias + head @ state
    return out


def delayed(x, shift):
    out = np.zeros_like(x)
    if shift < x.shape[-1]:
        out[..., shift:] = x[..., :x.shape[-1] - shift]
    return out


def tcn(w, width, inputs, kernel, dilations, x):
    h, i, k_size = width, inputs, kernel
    take = taker(w)
    w_in = take(h * i, (h, i))
    b_in = take(h)
    layers = [(take(h * h * k_size, (h, h, k_size)), take(h)) for _ in dilations]
    skips = [take(h) for _ in dilations]
    y = np.full(len(x), take(1)[0])
    state = w_in @ x.T + b_in[:, None]
    for (weights, bias), skip, d in zip(layers, skips, dilations):
        s = bias[:, None] + sum(weights[:, :, k] @ delayed(state, (k_size - 1 - k) * d) for k in range(k_size))
        a = rational_tanh(s)
        y += skip @ a
        state = state + a
    return y


CASES = {
    "gru": {"kind": "gru", "inputs": 2, "width": 12},
    "gru_solo": {"kind": "gru", "inputs": 1, "width": 5},
    "tcn": {"kind": "tcn", "inputs": 2, "width": 6, "kernel": 3, "dilations": [1, 2, 4, 8]},
    "tcn_k1": {"kind": "tcn", "inputs": 1, "width": 3, "kernel": 1, "dilations": [1, 1]},
}


def main():
    case = sys.argv[1]
    arch = CASES[case]
    rng = np.random.default_rng(sum(map(ord, case)))
    h, i = arch["width"], arch["inputs"]
    if arch["kind"] == "gru":
        count = h * (3 * i + 3 * h + 5) + 1
    else:
        count = h * (i + (h * arch["kernel"] + 2) * len(arch["dilations"]) + 1) + 1
    weights = rng.normal(0, 0.4, count + CAB_TAPS).astype(np.float32)
    in_gain = rng.uniform(0.5, 1.5, i).astype(np.float32)
    x = rng.uniform(-0.9, 0.9, (SAMPLES, i)).astype(np.float32)
    if arch["kind"] == "gru":
        warm_up = 4096
    else:
        warm_up = (arch["kernel"] - 1) * sum(arch["dilations"]) + 2
    signal = np.concatenate([np.zeros((warm_up, i)), x.astype(np.float64) * in_gain.astype(np.float64)])
    net = weights[:count].astype(np.float64)
    if arch["kind"] == "gru":
        y = gru(net, h, i, signal)
    else:
        y = tcn(net, h, i, arch["kernel"], arch["dilations"], signal)
    record = {"arch": arch, "in_gain": [float(g) for g in in_gain], "cab_taps": CAB_TAPS,
              "weights": base64.b64encode(struct.pack("<%df" % len(weights), *weights)).decode(), "solo": i == 1}
    print(json.dumps(record))
    print(json.dumps({"input": x.astype(np.float64).tolist(), "expected": list(y[warm_up:]),
                      "silence": y[warm_up - 1]}))


main()
