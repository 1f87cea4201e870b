#!/usr/bin/env python3
"""Writes the seed corpus of one fuzz target: fuzz_seeds.py TARGET FOLDER."""
import json
import math
import os
import struct
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
target, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)


def save(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def tolva_state(**changes):
    params = {"bite_db": 24.0, "gate_db": -50.0, "mud_hz": 1600.0, "out_db": 0.0,
              "sub": 50.0, "sub_hz": 110.0, "sputter": 30.0}
    params.update(changes)
    return {"format": "korvane-plugin", "version": 1, "plugin": "com.korvane.community.tolva",
            "engine": "0.9.2", "params": params, "state": None}


def compact(value):
    return json.dumps(value, separators=(",", ":"))


def state_seeds():
    save("default.json", compact(tolva_state()))
    save("edges.json", compact(tolva_state(bite_db=40.0, gate_db=-80.0, mud_hz=6000.0, out_db=-24.0)))
    save("text.json", compact(dict(tolva_state(), state="device text \u00b7 \\ \" \n")))
    record = tolva_state()
    save("array.json", compact([record[k] for k in ("format", "version", "plugin", "engine", "params", "state")]))
    save("unknown.json", compact(dict(tolva_state(), extra=[0, {"a": [1, 2]}, "x"])))
    save("pretty.json", json.dumps(tolva_state(), indent=1) + "\n")


def json_seeds():
    params = [{"name": "bite_db", "min": 0, "max": 40, "default": 24, "unit": "dB", "help": "fuzz drive"},
              {"name": "out_db", "min": -24, "max": 12, "default": 0}]
    save("desc.json", compact({"abi": 1, "name": "Tolva", "kind": "effect", "latency": 12, "params": params}))
    save("desc_array.json", compact([1, "Tolva", "effect", 12, [[p["name"], p["min"], p["max"], p["default"]]
                                                              for p in params]]))
    save("saved.json", compact(tolva_state()))
    save("tuning.json", compact({"offset": -3, "gain": 0.5, "on": True, "pair": [1.5, -2e-3],
                                 "names": ["a", "\u00e9"], "label": None, "extra": {"k": [None, 1e300]},
                                 "curve": [0.0, -0.0, 1e-310]}))
    save("map.json", compact({"a": 1, "b": 2.5, "a": 3}))


def panel_seeds():
    with open(os.path.join(ROOT, "modules", "tolva", "assets", "panel.json"), "rb") as f:
        save("tolva_panel.json", f.read())
    save("every_widget.json", compact({"size": [400, 300], "widgets": [
        {"type": "knob", "param": "a", "x": 1, "y": 2, "size": 30, "frames": 36, "label": "A"},
        {"type": "slider", "param": "b", "x": 1, "y": 2, "w": 3, "h": 4, "thumb": "t.png"},
        {"type": "toggle", "param": "c", "x": 1, "y": 2, "w": 3, "h": 4, "on": "on.png", "off": "off.png"},
        {"type": "choice", "param": "d", "x": 1, "y": 2, "w": 3, "h": 4, "options": ["x", "y"]},
        {"type": "label", "text": "L", "x": 1, "y": 2, "size": 9, "align": "left"},
        {"type": "value", "param": "a", "x": 1, "y": 2},
        {"type": "image", "src": "i.png", "x": 1, "y": 2, "w": 3, "h": 4},
        {"type": "stages", "param": "a", "images": ["s0.png", "s1.png"], "x": 1, "y": 2, "w": 3, "h": 4}]}))
    save("array_form.json", compact([[10, 20], "bg.png", None, None, [["label", "T", 1, 2, 3]]]))


def wav(fmt, channels, bits, rate, frames, extensible=False):
    data = bytearray()
    for n in range(frames):
        for c in range(channels):
            x = 0.5 * math.sin(2 * math.pi * 440 * n / rate + c)
            if fmt == 3:
                data += struct.pack("<f", x)
            elif bits == 16:
                data += struct.pack("<h", int(x * 32767))
            else:
                data += struct.pack("<i", int(x * 8388607))[:3]
    align = channels * bits // 8
    if extensible:
        fmt_body = struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, rate * align, align, bits, 22, bits, 3)
        fmt_body += struct.pack("<H", fmt) + b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
    else:
        fmt_body = struct.pack("<HHIIHH", fmt, channels, rate, rate * align, align, bits)
    chunks = b"fmt " + struct.pack("<I", len(fmt_body)) + fmt_body
    chunks += b"data" + struct.pack("<I", len(data)) + bytes(data)
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks


def wav_seeds():
    save("pcm16_stereo.wav", wav(1, 2, 16, 48000, 64))
    save("pcm24_mono.wav", wav(1, 1, 24, 44100, 48))
    save("float_stereo.wav", wav(3, 2, 32, 96000, 32))
    save("extensible.wav", wav(1, 2, 16, 48000, 16, extensible=True))


def zip_seeds():
    subprocess.run([sys.executable, os.path.join(ROOT, "engine", "assets", "testdata", "make_zips.py"), out],
                   check=True)
    for name in os.listdir(out):
        if os.path.getsize(os.path.join(out, name)) > (64 << 10):
            os.remove(os.path.join(out, name))  # large fixtures only slow the fuzzer down


def decode_seeds():
    # The decoder's fixtures, one of each container and codec it takes (its source too).
    folder = os.path.join(ROOT, "engine", "assets", "testdata", "decode")
    for name in sorted(os.listdir(folder)):
        if not name.endswith((".py", ".txt")):
            with open(os.path.join(folder, name), "rb") as f:
                save(name, f.read())


def kit_seeds():
    rr = {"files": {"close": "samples/kick.wav", "room": "samples/kick-room.wav"}, "gain_db": -1.5}
    pads = [{"note": 36, "name": "Kick", "group": "kick", "choke": None,
             "layers": [{"vel": [1, 90], "rr": [rr, {"files": {"close": "k2.wav"}}]}, {"vel": [91, 127], "rr": [rr]}],
             "settings": {"decay_ms": 400, "Gain": -3}},
            {"note": 38, "name": "", "layers": [{"vel": [0, 200], "rr": [{}]}]},
            [42, "Hat", "hat", 1, [[[1, 127], [{"files": {"close": "/abs/hat.wav"}}]]], {}],
            {"note": 200}, {"note": 36, "name": "second kick"}]
    mixes = [{"name": "Tight", "about": "close and dry", "pads": {"36": {"decay_ms": 300}},
              "mics": {"room": {"mute": 1}}, "bus": {"glue": 0.4}}]
    save("kit.json", json.dumps({"format": 1, "id": "studio", "name": "Studio", "category": "acoustic",
                                 "tags": ["rock", "dry"], "mics": ["close", "room"], "level_db": -3,
                                 "pads": pads, "mix": {"room": {"level_db": -6, "pan": 0}}, "mixes": mixes},
                                indent=1))
    save("kit_empty.json", "{}")
    save("kit_array.json", compact([1, "a", "A", "", [], "", "", "", "", ["m"], 0, [[36]]]))
    save("state.json", compact({"kit": "/kits/studio", "kit_id": None, "pads": {"36": {"level_db": -3.5}},
                                "mics": {"room": {"mute": 1.0}},
                                "samples": [{"note": 36, "file": "k.wav", "mode": "add_layer", "layer": None,
                                             "vel": [100, 127], "mic": "room", "name": "Big"},
                                            [40, "x/y.wav", "rr", 0]],
                                "mix": "Tight", "raw": True}))
    save("state_array.json", compact([None, "studio", {"255": {}}, {}, [[38, "s.wav", "replace"]]]))
    index = [{"id": "studio", "name": "Studio", "category": "acoustic", "tags": ["a"], "about": "",
              "license": "CC0", "credit": "", "bytes": 123456, "sha256": "ab" * 32}, ["lofi", "Lo-Fi"]]
    save("index.json", compact(index))
    save("cache.json", compact(["https://example.org/packs/", index]))
    save("setting.txt", " Round_Robin\u00a0")


def instrument_seeds():
    sample = {"files": {"close": "samples/c4.wav", "room": "samples\\c4-room.flac"}, "gain_db": -1.5,
              "tune_cents": 250, "loop_frames": [1000, 40000], "peak_db": -0.2, "heard_vel": 90, "root": 59,
              "offset": 44100, "end": 88200}
    zones = [{"root": 60, "keys": [58, 62], "layers": [{"vel": [64, 127], "rr": [sample, {"files": {"close": "a.wav"}}]},
                                                       {"vel": [1, 63], "rr": [sample]}, {"vel": [20, 30], "rr": []}]},
             [48, None, [0, 8], None, 50, [[[1, 127], [{"files": {"close": "/abs/b.wav"}}]]]],
             {"root": 300}]
    arts = [{"id": "sus", "name": "Sustain", "kind": "sustain", "keyswitch": 24, "zones": zones},
            {"id": "leg", "kind": "legato", "via": "hammer", "for": "sus", "zones": zones[:1]},
            {"id": "rel", "kind": "release", "for": "nobody", "on": "release", "zones": zones[:1]},
            ["noise", "", "noise", "stack", 200, None, "pedal_up", None, []]]
    save("instrument.json", json.dumps({
        "format": 1, "id": "grand", "name": "Grand", "profile": "fretted", "family": "keys", "tags": ["warm"],
        "outputs": ["close", "room", "far"], "range": [21, 108], "level_db": 60,
        "fretted": {"strings": [{"name": "E", "open": 40}, ["A", 45]], "frets": 19}, "articulations": arts,
        "play": {"a": 1.5, "a": 2}, "made": {"by": "x"}, "art": {"thumb": "t.png", "palette": ["#fff"]},
        "unknown": [{"deep": [1, 2, None]}]}, indent=1))
    save("instrument_empty.json", "{}")
    save("instrument_array.json", compact([1, "a", "A", "keys", "", [], "", "", "", "", ["m"], [0, 127], -3, None,
                                           [["s", "", "sustain", "switch", None, None, None, None,
                                             [[60, None, None, None, None, [[[1, 127], [[{"m": "x.wav"}, 1e39]]]]]]]]]))
    save("state.json", compact({"instrument": "/music/Korvane/Instruments/grand", "id": "grand",
                                "articulation": "sus"}))
    save("state_array.json", compact([None, "grand"]))
    save("state_escapes.json", compact({"instrument": "C:\\Keys\\\"A\"", "extra": [1, {"x": None}]}))


def verdant_seeds():
    save("default.json", compact({"set": "deep-house", "tonic": "A"}))
    save("custom.json", compact({"set": "Classic House", "tonic": "Bb",
                                 "custom": [None, "ii7", "", "F#m7b5/E", "bVIImaj9", "V/V", "C6/9", "x", None,
                                            "i/b3", "Ebmaj7#11", "G13", "C"]}))
    save("unknown.json", compact({"set": "no such set", "extra": [1, {"a": None}], "custom": ["\u266dIII"]}))
    save("tonic.json", compact({"set": "r&b", "tonic": " \u00a0E\u266d\t"}))
    save("array.json", compact(["lofi", "C", ["Am7"]]))
    save("twice.json", '{"set":"trap","set":"gospel"}')
    save("types.json", compact({"set": 5, "tonic": True, "custom": "Am7"}))
    save("high.json", "\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f" + compact({"set": "jazz"}))
    save("empty.json", "")


def pack_seeds():
    subprocess.run([sys.executable, os.path.join(ROOT, "engine", "dsp", "rollick", "testdata", "make_packs.py"), out],
                   check=True)
    for name in os.listdir(out):
        if not name.endswith(".zip") or os.path.getsize(os.path.join(out, name)) > (64 << 10):
            os.remove(os.path.join(out, name))


def row_state(key, text):
    return compact({"format": "korvane-plugin", "version": 1, "plugin": "com.korvane." + key, "engine": "0.9.2",
                    "params": {}, "state": None if text is None else compact(text)})


def rows_seeds():
    # The folder the rows fuzzer keeps every row's files in (its KORVANE_FUZZ_HOME); the rows' own
    # default states come from the build (row_default_states).
    home = os.path.join(os.path.dirname(os.path.abspath(out)), "home")
    for sub in ("kits/tiny", "instruments/tiny", "packs"):
        os.makedirs(os.path.join(home, sub), exist_ok=True)

    def fixture(name, data):
        with open(os.path.join(home, name), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        return os.path.join(home, name)

    kick = fixture("kits/tiny/kick.wav", wav(1, 1, 16, 48000, 64))
    fixture("kits/tiny/kit.json", compact({"name": "Tiny", "mics": ["main"], "pads": [
        {"note": 36, "name": "Kick", "layers": [{"vel": [1, 127], "rr": [{"files": {"main": "kick.wav"}}]}]}]}))
    chop = fixture("chop.wav", wav(1, 2, 16, 48000, 96))
    fixture("instruments/tiny/a.wav", wav(1, 1, 16, 48000, 64))
    fixture("instruments/tiny/instrument.json", compact({"id": "tiny", "name": "Tiny", "outputs": ["main"],
        "articulations": [{"id": "sus", "kind": "sustain", "zones": [
            {"root": 60, "layers": [{"vel": [1, 127], "rr": [{"files": {"main": "a.wav"}}]}]}]}]}))
    table = {"name": "one", "about": "x", "frames": 2, "harm": 3, "data": "AAAAAAAAAAAA"}
    save("lumo.json", row_state("lumo", {"preset": "x", "user": [None, table, ["two", "", 1, 3, "AAAA"], table]}))
    save("verdant.json", row_state("verdant", {"set": "deep-house", "tonic": "Bb",
                                               "custom": [None, "ii7", "F#m7b5/E"] + ["C"] * 11}))
    save("chop.json", row_state("chop", {"source": chop, "from": "fuzz", "how": "even", "slices": [
        {"s": 0, "e": 0.0005, "pitch": 60.5, "gain_db": -3, "tune": 1, "rev": True, "name": "a"}, [0.0005, 0.002]]}))
    save("rollick.json", row_state("rollick", {"kit": os.path.join(home, "kits", "tiny"), "kit_id": "tiny",
                                               "pads": {"36": {"level_db": -3.5}}, "mics": {"main": {"mute": 0}},
                                               "samples": [{"note": 38, "file": kick, "mode": "add_layer"}],
                                               "mix": None, "raw": False}))
    save("sampled.json", row_state("sampled", {"instrument": os.path.join(home, "instruments", "tiny"),
                                               "id": "tiny", "articulation": "sus"}))
    save("mosaic.json", row_state("mosaic", {"format": 1, "name": "Amp", "instrument": "bass", "voicing": "grit",
                                             "gain_db": 12, "tight_hz": 80, "push_db": 4, "sag": 0.25,
                                             "cab_db": [-3, 0.1, 12], "level_db": -2.5, "report": None,
                                             "learned": None, "nam": None}))
    save("unknown.json", row_state("lumo", {"unknown": [1, {"a": None}]})[:-1] + ',"extra":[0,{"x":[]}]}')


{"state": state_seeds, "rows": rows_seeds, "json": json_seeds, "panel": panel_seeds, "wav": wav_seeds, "zip": zip_seeds,
 "decode": decode_seeds, "kit": kit_seeds, "instrument": instrument_seeds, "verdant": verdant_seeds,
 "pack": pack_seeds}[target]()
