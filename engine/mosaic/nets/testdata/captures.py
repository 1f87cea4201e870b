#!/usr/bin/env python3
"""Reference captures and outputs for the capture network tests.

  captures.py CASE    writes the case's capture in the NAM file format, turns
                      it into a Capture record and prints two lines: the
                      record, then {"input", "rational", "textbook"}: the
                      input samples and the expected outputs of a naive
                      double-precision pass (after the warm-up on silence)
                      with the bounded rational tanh and with the textbook one.

Everything is computed here from the published equations of each network,
layer by layer over the whole signal, without the code under test.
"""
import base64
import json
import struct
import sys

import numpy as np

SAMPLES = 400


def rational_tanh(v):
    c = np.clip(v, -4.97, 4.97)
    s = c * c
    return c * (((s + 378) * s + 17325) * s + 135135) / (((28 * s + 3150) * s + 62370) * s + 135135)


FUNCTIONS = {
    "rational": {
        "tanh": lambda v: np.clip(rational_tanh(v), -1, 1),
        "sigmoid": lambda v: 0.5 * np.clip(rational_tanh(0.5 * v), -1, 1) + 0.5,
    },
    "textbook": {
        "tanh": np.tanh,
        "sigmoid": lambda v: 1 / (1 + np.exp(-v)),
    },
}


def activation(name, f):
    if isinstance(name, dict):
        (name,) = name.values()
    if name in ("Tanh", "Fasttanh"):
        return f["tanh"]
    if name == "Hardtanh":
        return lambda v: np.clip(v, -1, 1)
    if name == "ReLU":
        return lambda v: np.maximum(v, 0)
    if name in ("LeakyReLU", "PReLU"):
        return lambda v: np.where(v > 0, v, 0.01 * v)
    if name == "Sigmoid":
        return f["sigmoid"]
    if name == "SiLU":
        return lambda v: v * f["sigmoid"](v)
    if name in ("LeakyHardtanh", "LeakyHardTanh"):
        return lambda v: np.where(v > 1, 1 + 0.01 * (v - 1), np.where(v < -1, -1 + 0.01 * (v + 1), v))
    raise ValueError(name)


class Taker:
    def __init__(self, weights):
        self.w = np.asarray(weights, dtype=np.float64)
        self.at = 0

    def take(self, n, shape=None):
        out = self.w[self.at:self.at + n]
        assert len(out) == n, "weights ran out"
        self.at += n
        return out.reshape(shape) if shape else out

    def done(self):
        assert self.at == len(self.w), "weights left over"


def delayed(x, shift):
    out = np.zeros_like(x)
    if shift < x.shape[-1]:
        out[..., shift:] = x[..., :x.shape[-1] - shift]
    return out


def wavenet(config, weights, x, f):
    t = Taker(weights)
    prev = x[None, :]
    head_prev = None
    for a in config["layers"]:
        n, k_size, ins, hs = a["channels"], a["kernel_size"], a["input_size"], a["head_size"]
        gated = a.get("gated") is True or a.get("gating_mode") == "gated"
        act = activation(a["activation"], f)
        w = 2 * n if gated else n
        rechannel = t.take(n * ins, (n, ins))
        used = min(ins, prev.shape[0])
        res = rechannel[:, :used] @ prev[:used]
        head = np.zeros((n, len(x))) if head_prev is None else head_prev[:n].copy()
        for d in a["dilations"]:
            taps = t.take(w * n * k_size, (w, n, k_size))
            bias = t.take(w)
            mixin = t.take(w)
            conv1x1 = t.take(n * n, (n, n))
            bias1x1 = t.take(n)
            z = bias[:, None] + mixin[:, None] * x[None, :]
            for k in range(k_size):
                z += taps[:, :, k] @ delayed(res, (k_size - 1 - k) * d)
            out = act(z[:n]) * f["sigmoid"](z[n:]) if gated else act(z)
            head += out
            res = res + conv1x1 @ out + bias1x1[:, None]
        head_weights = t.take(hs * n, (hs, n))
        head_bias = t.take(hs) if a.get("head_bias") is True else np.zeros(hs)
        head_prev = head_weights @ head + head_bias[:, None]
        prev = res
    scale = t.take(1)[0]
    t.done()
    return scale * head_prev[0]


def lstm(params, x, f):
    """A stacked LSTM in the PyTorch convention (gates i, f, g, o)."""
    hs = [p["h0"].copy() for p in params["layers"]]
    cs = [p["c0"].copy() for p in params["layers"]]
    out = np.zeros(len(x))
    for step, v in enumerate(x):
        inp = np.array([v])
        for layer, p in enumerate(params["layers"]):
            g = p["w_ih"] @ inp + p["b_ih"] + p["w_hh"] @ hs[layer] + p["b_hh"]
            i_g, f_g, c_g, o_g = np.split(g, 4)
            cs[layer] = f["sigmoid"](f_g) * cs[layer] + f["sigmoid"](i_g) * f["tanh"](c_g)
            hs[layer] = f["sigmoid"](o_g) * f["tanh"](cs[layer])
            inp = hs[layer]
        out[step] = params["head_w"] @ inp + params["head_b"]
    return out


def linear(config, weights, x):
    rf = config["receptive_field"]
    w = np.asarray(weights, dtype=np.float64)
    bias = w[rf] if config.get("bias") is True else 0.0
    return bias + sum(w[j] * delayed(x, rf - 1 - j) for j in range(rf))


def f32(a):
    return np.asarray(a, dtype=np.float32).astype(np.float64)


def wavenet_weights(config, rng, spread):
    weights = []
    for a in config["layers"]:
        n, k_size, ins, hs = a["channels"], a["kernel_size"], a["input_size"], a["head_size"]
        gated = a.get("gated") is True or a.get("gating_mode") == "gated"
        w = 2 * n if gated else n
        parts = [rng.normal(0, 1 / np.sqrt(ins), n * ins)]
        for _ in a["dilations"]:
            parts += [rng.normal(0, spread / np.sqrt(n * k_size), w * n * k_size), rng.normal(0, 0.1, w),
                      rng.normal(0, 0.5, w), rng.normal(0, 0.5 / np.sqrt(n), n * n), rng.normal(0, 0.1, n)]
        parts.append(rng.normal(0, 1 / np.sqrt(n), hs * n))
        if a.get("head_bias") is True:
            parts.append(rng.normal(0, 0.1, hs))
        weights += list(np.concatenate(parts))
    return weights + [0.7]


def array(channels, dilations, activation_name, input_size, head_size, kernel=3, head_bias=False, gated=None):
    a = {"input_size": input_size, "condition_size": 1, "head_size": head_size, "channels": channels,
         "kernel_size": kernel, "dilations": dilations, "activation": activation_name, "head_bias": head_bias}
    if gated is not None:
        a["gated"] = gated
    return a


OCTAVES = [1, 2, 4, 8, 16, 32, 64, 128, 256, 512]

WAVENETS = {
    "k2d3": ([array(2, [3], "Tanh", 1, 1, kernel=2, head_bias=True)], 1.5),
    "standard": ([array(16, OCTAVES, "Tanh", 1, 8), array(8, OCTAVES, "Tanh", 16, 1, head_bias=True)], 1.0),
    "gated_smaller": ([array(3, [1, 2, 4], "Tanh", 1, 2, gated=True),
                       array(2, [1, 3], {"name": "Sigmoid"}, 2, 1, head_bias=True, gated=True)], 1.5),
    "gated_larger": ([array(3, [1, 2, 4], "Fasttanh", 1, 2, kernel=2, gated=True),
                      array(2, [2, 5], "LeakyReLU", 5, 1, head_bias=True, gated=True)], 1.5),
    "channels10": ([array(10, [1, 2, 4, 8, 16], "SiLU", 1, 1, head_bias=True)], 1.5),
    "channels16": ([array(16, [1, 2, 4, 8, 16, 32], "Tanh", 1, 1, kernel=4)], 1.2),
}

LSTMS = {"lstm1x8": (1, 8, 16.0), "lstm2x4": (2, 4, 10.5)}


def lstm_capture(layers, hidden, rng):
    params = {"layers": []}
    weights = []
    for layer in range(layers):
        inputs = 1 if layer == 0 else hidden
        p = {"w_ih": f32(rng.normal(0, 0.6, (4 * hidden, inputs))), "w_hh": f32(rng.normal(0, 0.4, (4 * hidden, hidden))),
             "b_ih": f32(rng.normal(0, 0.2, 4 * hidden)), "b_hh": f32(rng.normal(0, 0.2, 4 * hidden)),
             "h0": f32(rng.uniform(-0.8, 0.8, hidden)), "c0": f32(rng.uniform(-1.5, 1.5, hidden))}
        params["layers"].append(p)
        weights += list(np.hstack([p["w_ih"], p["w_hh"]]).ravel())
        weights += list(p["b_ih"] + p["b_hh"]) + list(p["h0"]) + list(p["c0"])
    params["head_w"] = f32(rng.normal(0, 0.5, hidden))
    params["head_b"] = float(f32([0.05])[0])
    weights += list(params["head_w"]) + [params["head_b"]]
    return params, weights


def main():
    case = sys.argv[1]
    rng = np.random.default_rng(sum(map(ord, case)))
    x = f32(rng.uniform(-0.9, 0.9, SAMPLES))
    warm_up = 0
    if case in WAVENETS:
        layers, spread = WAVENETS[case]
        config = {"version": "0.5.4", "layers": layers, "head": None, "head_scale": 0.7}
        architecture, sample_rate = "WaveNet", 48000
        weights = list(f32(wavenet_weights(config, rng, spread)))
        warm_up = 1 + sum((a["kernel_size"] - 1) * d for a in layers for d in a["dilations"])
        run = lambda signal, f: wavenet(config, weights, signal, f)
    elif case in LSTMS:
        layers, hidden, sample_rate = LSTMS[case]
        config = {"num_layers": layers, "input_size": 1, "hidden_size": hidden}
        architecture = "LSTM"
        params, weights = lstm_capture(layers, hidden, rng)
        warm_up = int(sample_rate * 0.5)
        run = lambda signal, f: lstm(params, signal, f)
    elif case in ("linear", "linear_bias"):
        bias = case == "linear_bias"
        config = {"receptive_field": 3, "bias": bias}
        architecture, sample_rate = "Linear", 44100
        weights = [1.0, 2.0, 3.0] + ([-0.25] if bias else [])
        run = lambda signal, f: linear(config, weights, signal)
    else:
        raise SystemExit("unknown case " + case)

    nam_file = json.dumps({"version": "0.5.4", "architecture": architecture, "config": config,
                           "weights": [float(w) for w in weights], "sample_rate": sample_rate})
    nam = json.loads(nam_file)
    packed = struct.pack("<%df" % len(nam["weights"]), *nam["weights"])
    record = {"name": case, "file": case + ".nam", "architecture": nam["architecture"], "config": nam["config"],
              "weights": base64.b64encode(packed).decode().rstrip("="), "sample_rate": nam["sample_rate"],
              "version": nam["version"]}
    signal = np.concatenate([np.zeros(warm_up), x])
    expected = {name: list(run(signal, f)[warm_up:]) for name, f in FUNCTIONS.items()}
    print(json.dumps(record))
    print(json.dumps({"input": list(x), **expected}))


main()
