#!/usr/bin/env python3
"""make_packs.py FOLDER: writes test pack archives and an index.json for them.

Sizes and SHA-256 digests in the index come from hashlib, never from the code
under test. Also writes digests.txt ("name size digest" per archive) and ids.txt
(the index's ids in its order, one a line).
"""
import hashlib
import json
import os
import struct
import sys
import zipfile

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def kit(kit_id, name, sample="samples/kick.wav", category="acoustic"):
    return json.dumps({"id": kit_id, "name": name, "category": category, "mics": ["main"],
                       "pads": [{"note": 36, "name": "Kick",
                                 "layers": [{"vel": [1, 127], "rr": [{"files": {"main": sample}}]}]}]})


KICK = bytes((i * 37) % 256 for i in range(3000))


def archive(name, entries, zip64=False):
    path = os.path.join(out, name + ".zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for entry_name, data in entries:
            info = zipfile.ZipInfo(entry_name)
            info.compress_type = zipfile.ZIP_DEFLATED
            with z.open(info, "w", force_zip64=zip64) as f:
                f.write(data if isinstance(data, bytes) else data.encode())
    return path


archive("thud-hall", [
    ("kit/kit.json", kit("thud-hall", "Thud Hall")),
    ("kit/samples/kick.wav", KICK),
    ("kit/samples/deep/snare.wav", b"snare"),
    ("kit/samples/._kick.wav", b"apple double"),
    ("kit/__MACOSX/junk", b"junk"),
    ("__MACOSX/kit/._kit.json", b"junk"),
    ("readme.txt", b"outside the kit folder"),
])
archive("rootkit", [
    ("kit.json", kit("rootkit", "Root Kit")),
    ("samples/kick.wav", KICK),
    ("x/kit.json", kit("x", "Inner")),
])
archive("nested", [("a/b/kit.json", kit("nested", "Nested"))])
for name, bad in [("dotdot", "../evil.txt"), ("abs", "/abs.txt"), ("drive", "C:/evil.txt"),
                  ("backslash", "a\\..\\..\\b.txt"), ("inner-dotdot", "samples/../../evil.txt")]:
    archive(name, [("kit.json", kit(name, name)), ("samples/kick.wav", KICK), (bad, b"evil")])
archive("abs-sample", [("kit.json", kit("abs-sample", "Abs", sample="/etc/hostname"))])
archive("dotdot-sample", [("kit.json", kit("dotdot-sample", "Up", sample="..\\outside.wav"))])
archive("badkit", [("kit.json", "{\"pads\": [")])


def as_zip64(path):
    """Rewrites the end of the archive the way zip64 writers do: a zip64 end
    record and its locator, and the classic end record's fields all ones."""
    data = open(path, "rb").read()
    end = data.rfind(b"PK\x05\x06")
    entries, cd_size, cd_offset = struct.unpack("<HII", data[end + 10:end + 20])
    zip64_end = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, entries, entries, cd_size, cd_offset)
    locator = struct.pack("<IIQI", 0x07064B50, 0, end, 1)
    classic = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    open(path, "wb").write(data[:end] + zip64_end + locator + classic)


as_zip64(archive("zip64", [("kit.json", kit("zip64", "Zip64")), ("samples/kick.wav", KICK)], zip64=True))
archive("bomb", [("kit.json", kit("bomb", "Bomb")), ("samples/kick.wav", bytes(8 << 20))])
# Short silences, each small enough to pass, together far more than the archive may hold.
archive("silences", [("kit.json", kit("silences", "Silences"))] +
        [("samples/s%02d.wav" % i, bytes(64 << 10)) for i in range(32)])
whole = open(archive("truncated", [("kit.json", kit("truncated", "Cut")), ("samples/kick.wav", KICK)]), "rb").read()
open(os.path.join(out, "truncated.zip"), "wb").write(whole[: len(whole) // 2])
# Served under names the index does not expect.
for copy in ["wrong-sha", "wrong-size-up", "wrong-size-down", "no-checks", "upper-sha", "cut-body"]:
    archive(copy, [("kit/kit.json", kit(copy, copy)), ("kit/samples/kick.wav", KICK)])


def digest(name):
    data = open(os.path.join(out, name + ".zip"), "rb").read()
    return len(data), hashlib.sha256(data).hexdigest()


index = []
names = ["thud-hall", "rootkit", "nested", "dotdot", "abs", "drive", "backslash", "inner-dotdot",
         "abs-sample", "dotdot-sample", "badkit", "zip64", "bomb", "silences", "truncated", "cut-body"]
for name in names:
    size, sha = digest(name)
    index.append({"id": name, "name": "Thud Hall" if name == "thud-hall" else name.title(),
                  "category": "acoustic", "bytes": size, "sha256": sha, "extra": {"ignored": True}})
size, sha = digest("wrong-sha")
index.append({"id": "wrong-sha", "bytes": size, "sha256": hashlib.sha256(b"another pack").hexdigest()})
size, sha = digest("wrong-size-up")
index.append({"id": "wrong-size-up", "bytes": size + 10, "sha256": sha})
size, sha = digest("wrong-size-down")
index.append({"id": "wrong-size-down", "bytes": size - 10, "sha256": sha})
index.append({"id": "no-checks"})
size, sha = digest("upper-sha")
index.append({"id": "upper-sha", "bytes": size, "sha256": "  " + sha.upper() + "\n"})
index.append({"id": "a/b", "name": "Slashed"})
index.append({"id": "..", "name": "Dots"})
index.append({"id": "", "name": "Nameless"})
with open(os.path.join(out, "index.json"), "w") as f:
    json.dump(index, f)
with open(os.path.join(out, "digests.txt"), "w") as f:
    for name in names + ["wrong-sha", "upper-sha"]:
        f.write("%s %d %s\n" % ((name,) + digest(name)))
with open(os.path.join(out, "ids.txt"), "w") as f:
    for pack in index:
        f.write(pack["id"] + "\n")
