#!/usr/bin/env python3
"""Damages copies of a module and sees what the translator makes of each.

    damaged_copies.py [--seed N] [--translator PATH] [--as-built] [--compile] [--jobs N] MODULE.wasm

The copies (the same for the same seed and module): truncations at many
lengths, single-bit flips and single-byte overwrites over the whole file.
Each is judged by wasm-validate and given to the translator; the summary
counts what the translator did with the copies wasm-validate accepts and
with those it rejects. The translator runs on its own validation, or with
--as-built as the build runs it, with wasm-validate as its second validator.
With --compile, the C of every translated copy is compiled too. Exits 1 when
a copy ends in anything but a clean verdict that agrees with wasm-validate's
(or is one of the refusals by design below).
"""
import argparse
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))

TRUNCATIONS, FLIPS, OVERWRITES = 255, 500, 500

# Refusals of what wasm-validate (wabt 1.0.32) accepts that are the
# translator's by design, by the words of their one line: a body that leaves
# the function's own block open (wabt checks only that the body's last byte
# is an end, where WebAssembly requires every block closed), and a module
# whose segments cannot fit what it starts with, which validation does not
# look at but instantiation would refuse.
STRICTER_THAN_WASM_VALIDATE = ("ends before its last end", "cannot be instantiated")


def damaged_copies(data, seed):
    """(description, bytes) for each copy."""
    rng = random.Random(seed)
    copies = []
    for length in sorted(rng.sample(range(len(data)), TRUNCATIONS)):
        copies.append(("truncated to %d bytes" % length, data[:length]))
    for _ in range(FLIPS):
        at, bit = rng.randrange(len(data)), rng.randrange(8)
        copy = bytearray(data)
        copy[at] ^= 1 << bit
        copies.append(("bit %d of byte %d flipped" % (bit, at), bytes(copy)))
    for _ in range(OVERWRITES):
        at = rng.randrange(len(data))
        value = rng.choice([v for v in range(256) if v != data[at]])
        copy = bytearray(data)
        copy[at] = value
        copies.append(("byte %d set to 0x%02x" % (at, value), bytes(copy)))
    return copies


def judge(args, index, description, data, work):
    """One copy through wasm-validate and the translator: a result record."""
    folder = os.path.join(work, "%04d" % index)
    out = os.path.join(folder, "out")
    os.makedirs(out)
    path = os.path.join(folder, "damaged.wasm")
    with open(path, "wb") as f:
        f.write(data)
    valid = subprocess.run(["wasm-validate", path], capture_output=True).returncode == 0
    gate = ["--wasm-validate", shutil.which("wasm-validate")] if args.as_built else []
    run = subprocess.run([sys.executable, args.translator] + gate + [path, "damaged", out], capture_output=True,
                         text=True)
    lines = run.stderr.splitlines()
    written = sorted(os.listdir(out))
    if "Traceback (most recent call last):" in run.stderr:
        outcome = "traceback"
    elif run.returncode == 0:
        outcome = "translated"
    elif run.returncode == 1 and len(lines) == 1 and not written:
        outcome = "refused"
        if valid and any(words in lines[0] for words in STRICTER_THAN_WASM_VALIDATE):
            outcome = "refused by design"
    else:
        outcome = "unclean refusal"
    compiled = None
    if outcome == "translated" and args.compile:
        compiled = all(subprocess.run(["clang-14", "-c", "-O0", "-w", "-I", ROOT, "-I", out, os.path.join(out, c),
                                       "-o", os.path.join(folder, c + ".o")], capture_output=True).returncode == 0
                       for c in ("damaged_wasm.c", "damaged_checked_wasm.c"))
    shutil.rmtree(folder)
    return {"description": description, "valid": valid, "outcome": outcome, "message": lines[-1] if lines else "",
            "compiled": compiled}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("module")
    parser.add_argument("--seed", type=int, default=55)
    parser.add_argument("--translator", default=os.path.join(HERE, "wasm_to_c.py"))
    parser.add_argument("--as-built", action="store_true")
    parser.add_argument("--compile", action="store_true")
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("KORVANE_JOBS", "3")))
    parser.add_argument("--show", type=int, default=5, help="copies shown per kind of disagreement")
    args = parser.parse_args()
    with open(args.module, "rb") as f:
        copies = damaged_copies(f.read(), args.seed)
    with tempfile.TemporaryDirectory() as work, concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda c: judge(args, c[0], c[1][0], c[1][1], work), enumerate(copies)))

    print("%d damaged copies of %s (seed %d): %d valid, %d invalid by wasm-validate" % (
        len(results), args.module, args.seed, sum(r["valid"] for r in results), sum(not r["valid"] for r in results)))
    kinds = {}
    for r in results:
        kinds.setdefault((r["outcome"], r["valid"]), []).append(r)
    for (outcome, valid), rows in sorted(kinds.items()):
        print("  %-18s %-8s %5d" % (outcome, "valid" if valid else "invalid", len(rows)))
    if args.compile:
        translated = [r for r in results if r["outcome"] == "translated"]
        print("  translated copies that compile: %d of %d" % (sum(bool(r["compiled"]) for r in translated),
                                                            len(translated)))
    wrong = [r for r in results if r["outcome"] not in ("translated", "refused", "refused by design")
             or (r["outcome"] == "refused" and r["valid"]) or (r["outcome"] == "translated" and not r["valid"])
             or r["compiled"] is False]
    shown = {}
    for r in wrong:
        key = (r["outcome"], r["valid"])
        shown[key] = shown.get(key, 0) + 1
        if shown[key] <= args.show:
            print("  %s (%s, %s): %s" % (r["description"], r["outcome"], "valid" if r["valid"] else "invalid",
                                         r["message"]))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
