#!/usr/bin/env python3
"""Tests of wasm_to_c.py: damaged modules refused with one line naming the
problem and its offset and no file written; damaged copies of a real module
judged as wasm-validate judges them; every instruction it translates giving
C that compiles; code after an unconditional transfer typed as WebAssembly
types it; the same output for the same input.

    wasm_to_c_test.py --module TOLVA.wasm --cc C_COMPILER --runtime LIBRARY [--link-options OPTIONS]
                      [unittest arguments]

The modules of the table are assembled here byte by byte; the offset each
refusal must name is found in those bytes, not asked of the translator.
"""
import argparse
import contextlib
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

import damaged_copies  # noqa: E402
import wasm_binary  # noqa: E402
import wasm_to_c  # noqa: E402

ARGS = None
WASM_VALIDATE = shutil.which("wasm-validate")


# A small assembler.

def u(n):
    out = bytearray()
    while True:
        b, n = n & 0x7F, n >> 7
        out.append(b | 0x80 if n else b)
        if not n:
            return bytes(out)


def s(n):
    out = bytearray()
    while True:
        b, n = n & 0x7F, n >> 7
        done = (n == 0 and not b & 0x40) or (n == -1 and b & 0x40)
        out.append(b if done else b | 0x80)
        if done:
            return bytes(out)


def vec(items):
    return u(len(items)) + b"".join(items)


def string(text):
    raw = text if isinstance(text, bytes) else text.encode()
    return u(len(raw)) + raw


def section(sid, payload):
    return bytes([sid]) + u(len(payload)) + payload


I32, I64, F32, F64 = b"\x7f", b"\x7e", b"\x7d", b"\x7c"
END = b"\x0b"
F32_0, V128_0 = b"\x43" + bytes(4), b"\xfd\x0c" + bytes(16)


def func_type(params, results):
    return b"\x60" + vec(list(params)) + vec(list(results))


def body(code, local_decls=()):
    payload = vec([u(n) + t for n, t in local_decls]) + code
    return u(len(payload)) + payload


def module(types=None, funcs=None, table=None, memory=None, globals_=None, exports=None, elems=None,
           data_count=None, code=None, datas=None, names=None, extra=()):
    """A module of the sections given, in their order; each a list of entries."""
    parts = [b"\0asm\1\0\0\0"]
    for sid, entries in ((1, types), (3, funcs), (4, table), (5, memory), (6, globals_), (7, exports),
                         (9, elems), (10, code), (11, datas)):
        if sid == 10 and data_count is not None:
            parts.append(section(12, u(data_count)))
        if entries is not None:
            parts.append(section(sid, vec(entries)))
    if names is not None:
        parts.append(section(0, string("name") + names))
    return b"".join(parts + list(extra))


# One function of type (i32 i32) -> i32 around the given code, with a memory,
# a table, a mutable and an immutable global, exports and a data segment.
BASE_TYPES = [func_type([I32, I32], [I32]), func_type([], [])]


def base(code=b"\x20\x00\x20\x01\x6a" + END, local_decls=(), **changes):
    fields = dict(types=BASE_TYPES, funcs=[u(0), u(1)], table=[b"\x70\x00\x02"], memory=[b"\x01\x01\x02"],
                  globals_=[I32 + b"\x01\x41\x00" + END, I64 + b"\x00\x42\x07" + END],
                  exports=[string("add") + b"\x00\x00", string("nothing") + b"\x00\x01"],
                  elems=[b"\x00\x41\x01" + END + vec([u(0)])],
                  code=[body(code, local_decls), body(END)],
                  datas=[b"\x00\x41\x10" + END + string(b"tolva")],
                  names=section(1, vec([u(0) + string("add"), u(1) + string("nothing")])))
    fields.update(changes)
    return module(**fields)


def section_at(data, sid):
    """Where the section of id `sid` starts in a module (its id byte)."""
    at = 8
    while data[at] != sid:
        size, shift, at = 0, 0, at + 1
        while True:
            size |= (data[at] & 0x7F) << shift
            shift += 7
            at += 1
            if not data[at - 1] & 0x80:
                break
        at += size
    return at


def offset_of(data, pattern, delta=0, nth=0):
    """Where `pattern` starts in data (its nth appearance), plus delta."""
    at = -1
    for _ in range(nth + 1):
        at = data.index(pattern, at + 1)
    return at + delta


def only(data, pattern, delta=0):
    assert data.count(pattern) == 1, "pattern %r not unique" % pattern
    return data.index(pattern) + delta


def run_translator(argv):
    """main() of the translator in this process: exit status, stderr lines."""
    err = io.StringIO()
    with contextlib.redirect_stderr(err):
        try:
            status = wasm_to_c.main(["wasm_to_c.py"] + argv)
        except SystemExit as e:
            status = e.code
    return status, err.getvalue().splitlines()


def wasm_validate_accepts(path):
    return subprocess.run([WASM_VALIDATE, path], capture_output=True).returncode == 0


def assert_both_forms_compile(test, folder, name):
    for source in ("%s_wasm.c" % name, "%s_checked_wasm.c" % name):
        run = subprocess.run([ARGS.cc, "-std=gnu11", "-c", "-O0", "-Werror=implicit-function-declaration",
                              "-I", ROOT, "-I", folder.out, os.path.join(folder.out, source),
                              "-o", os.path.join(folder.tmp.name, source + ".o")], capture_output=True, text=True)
        test.assertEqual(run.returncode, 0, run.stderr[-3000:])


class Folder:
    """A fresh folder holding the module under test and an empty output folder."""

    def __init__(self, data):
        self.tmp = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.tmp.name, "m.wasm")
        self.out = os.path.join(self.tmp.name, "out")
        os.mkdir(self.out)
        with open(self.path, "wb") as f:
            f.write(data)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.tmp.cleanup()


def damaged_modules():
    """(what, module bytes, offset the refusal must name, words it must hold)."""
    cases = []

    def case(what, data, offset, words):
        cases.append((what, data, offset, words))

    good = base()
    code = section_at(good, 10)
    case("truncated in the code section", good[:code + 6], code + 1, "code section")
    case("bad magic", b"\0asn" + good[4:], 0, "not a WebAssembly module")
    case("version 2", good[:4] + b"\2\0\0\0" + good[8:], 4, "version")
    case("type section size past the end of the file", good[:12], 9, "runs past the end of the file")
    shrunk = bytearray(good)
    shrunk[9] -= 1
    case("type section size short of its types", bytes(shrunk), len(good[:8]) + 2 + good[9] - 1,
         "runs past the end of the type section")
    case("unknown section id", good + section(13, b""), len(good), "unknown section id 13")
    memory_first = module(types=BASE_TYPES, memory=[b"\x00\x01"], table=None) + section(4, vec([b"\x70\x00\x01"]))
    case("table section after the memory section", memory_first, offset_of(memory_first, b"\x04\x04\x01\x70"),
         "out of order")
    twice = good[:8] + section(1, vec(BASE_TYPES)) + good[8:]
    case("a second type section", twice, 8 + len(section(1, vec(BASE_TYPES))), "second type section")
    long_count = good[:10] + b"\x82\x80\x80\x80\x80\x00" + good[11:]
    long_count = long_count[:9] + bytes([long_count[9] + 5]) + long_count[10:]
    case("type count LEB128 of six bytes", long_count, 10, "longer than 5 bytes")
    wide_count = good[:10] + b"\x82\x80\x80\x80\x10" + good[11:]
    wide_count = wide_count[:9] + bytes([wide_count[9] + 4]) + wide_count[10:]
    case("type count beyond 32 bits", wide_count, 10, "does not fit in 32 bits")
    big = base(b"\x41\x80\x80\x80\x80\x08\x1a\x20\x00" + END)
    case("i32.const beyond 32 bits", big, only(big, b"\x41\x80\x80") + 1, "does not fit in 32 bits")
    long64 = base(b"\x42" + b"\x80" * 10 + b"\x00\x1a\x20\x00" + END)
    case("i64.const LEB128 of eleven bytes", long64, only(long64, b"\x42\x80") + 1, "longer than 10 bytes")
    height = base(b"\x02\x7f\x41\x01\x41\x02\x0b\x0b")
    case("stack height wrong at a block's end", height, only(height, b"\x41\x02\x0b", 2), "stack height wrong")
    mismatch = base(b"\x41\x01\x42\x02\x6a" + END)
    case("type mismatch", mismatch, only(mismatch, b"\x6a\x0b"), "type mismatch in i32.add")
    branch_type = base(b"\x02\x7f\x42\x00\x0c\x00\x0b" + END)
    case("branch carrying the wrong type", branch_type, only(branch_type, b"\x0c\x00"), "type mismatch in br 0")
    depth = base(b"\x02\x40\x0c\x03\x0b\x20\x00" + END)
    case("branch depth out of range", depth, only(depth, b"\x0c\x03"), "branch depth 3 out of range")
    else_alone = base(b"\x02\x40\x05\x0b\x20\x00" + END)
    case("else without if", else_alone, only(else_alone, b"\x05\x0b"), "else without if")
    no_else = base(b"\x20\x00\x04\x7f\x41\x01\x0b" + END)
    case("if with a result and no else", no_else, only(no_else, b"\x04\x7f\x41\x01\x0b", 4), "without else")
    opcode = base(b"\x20\x00\x06" + END)
    case("unknown opcode", opcode, only(opcode, b"\x20\x00\x06\x0b", 2), "unknown opcode 0x06")
    simd = base(b"\x20\x00\xfd\x9a\x01" + END)
    case("unknown SIMD opcode", simd, only(simd, b"\xfd\x9a"), "unknown opcode 0xfd 154")
    dead = base(b"\x00\x41\x00\x42\x00\x6a" + END)
    case("unreachable code of the wrong types", dead, only(dead, b"\x6a\x0b"), "type mismatch in i32.add")
    known = base(b"\x02\x7d\x02\x7c\x00" + F32_0 + b"\x41\x00\x0e\x01\x00\x01\x0b\x1a" + F32_0 + b"\x0b\x1a" + END)
    case("br_table after unreachable carrying a known f32 to an f64 label", known, only(known, b"\x0e\x01"),
         "type mismatch in br_table: f32 where f64 is expected")
    arity = base(b"\x02\x40\x02\x7f\x00\x0e\x01\x00\x01\x0b\x1a\x0b" + END)
    case("br_table after unreachable to labels of 1 and of 0 values", arity, only(arity, b"\x0e\x01"),
         "br_table to blocks of 1 and of 0 values")
    branch_if = base(b"\x02\x7d\x00\x0d\x00\x9a\x0b" + END)
    case("br_if after unreachable leaves its label's type", branch_if, only(branch_if, b"\x9a\x0b"),
         "type mismatch in f64.neg: f32 where f64 is expected")
    select_ref = base(b"\x00\xd0\x70\x41\x00\x1b" + END)
    case("select without a type of an unknown value and a reference", select_ref, only(select_ref, b"\x1b\x0b"),
         "select without a type over references")
    select_known = base(b"\x00" + F32_0 + b"\x41\x00\x1b\x9a" + END)
    case("select after unreachable gives its known operand's type", select_known, only(select_known, b"\x9a\x0b"),
         "type mismatch in f64.neg: f32 where f64 is expected")
    inner = base(b"\x00\x02\x7f\x0b" + END)
    case("a block inside unreachable code starts reachable", inner, only(inner, b"\x7f\x0b\x0b", 1),
         "end of the block expects i32 but the stack of its block is empty")
    outer = base(b"\x02\x40\x00\x0b\x1a" + END)
    case("unreachable code ends with its block", outer, only(outer, b"\x1a\x0b"),
         "drop expects any value but the stack of its block is empty")
    pushed = base(b"\x02\x40\x00\x41\x00\x0b" + END)
    case("a value pushed after unreachable counts at its block's end", pushed, only(pushed, b"\x41\x00\x0b\x0b", 2),
         "stack height wrong at the end of the block")
    unended = base(b"\x20\x00\x20\x01\x6a")
    case("body without its last end", unended, offset_of(unended, b"\x6a\x02\x00") + 1,
         "ends before its last end")
    past_end = base(b"\x20\x00" + END + b"\x01")
    case("body going on past its last end", past_end, only(past_end, b"\x0b\x01\x02", 1),
         "goes on past its last end")
    local = base(b"\x20\x07" + END)
    case("local index out of range", local, only(local, b"\x20\x07"), "local 7 out of range")
    call = base(b"\x10\x09" + END)
    case("call of a function out of range", call, only(call, b"\x10\x09") + 1, "function index 9 out of range")
    immutable = base(b"\x42\x01\x24\x01\x20\x00" + END)
    case("global.set of an immutable global", immutable, only(immutable, b"\x24\x01"), "immutable global 1")
    align = base(b"\x20\x00\x28\x03\x00" + END)
    case("load aligned past its width", align, only(align, b"\x28\x03") + 1, "aligned to 2^3 bytes")
    no_memory = base(b"\x20\x00\x28\x02\x00" + END, memory=None, datas=None)
    case("load without a memory", no_memory, only(no_memory, b"\x28\x02") + 1, "without a memory")
    init = base(globals_=[I32 + b"\x01\x42\x00" + END])
    case("global initialised with a value of another type", init, only(init, b"\x06\x06\x01\x7f\x01\x42", 5),
         "i64 where i32 is expected")
    two = base(globals_=[I32 + b"\x01\x41\x00\x41\x00" + END])
    case("constant expression of two instructions", two, only(two, b"\x41\x00\x41\x00\x0b", 2),
         "goes on past one instruction")
    counts = base(funcs=[u(0)], exports=[string("add") + b"\x00\x00"])
    case("function and code counts differ", counts, section_at(counts, 10) + 2, "2 function bodies for 1 functions")
    type_index = base(funcs=[u(0), u(5)])
    case("function of a type out of range", type_index, only(type_index, b"\x03\x03\x02\x00\x05", 4),
         "type index 5 out of range")
    export = base(exports=[string(b"\xc0\x80") + b"\x00\x00"])
    case("export name not UTF-8", export, only(export, b"\xc0\x80"), "not valid UTF-8")
    duplicate = base(exports=[string("add") + b"\x00\x00", string("add") + b"\x00\x01"])
    case("two exports of one name", duplicate, offset_of(duplicate, b"\x03add", nth=1), "second export named")
    name = base(names=section(1, vec([u(0) + string(b"a\xffb")])))
    case("function name not UTF-8", name, only(name, b"a\xffb", 1), "not valid UTF-8")
    elem = base(elems=[b"\x00\x41\x00" + END + vec([u(6)])])
    case("element of a function out of range", elem, only(elem, b"\x0b\x01\x06", 2), "function index 6 out of range")
    data_past = base(datas=[b"\x00\x41\x00" + END + u(40) + b"tolva"])
    case("data segment past the end of its section", data_past, only(data_past, b"tolva"),
         "data segment 0 runs past the end of its section")
    locals_ = base(local_decls=[(0xFFFFFFF0, I32), (0x20, I32)])
    case("more locals than a function may have", locals_, only(locals_, b"\x20\x7f"), "more than")
    return cases


class Refusals(unittest.TestCase):
    def test_each_damaged_module_is_refused_with_one_line_naming_its_offset(self):
        for what, data, offset, words in damaged_modules():
            with self.subTest(what), Folder(data) as folder:
                status, lines = run_translator([folder.path, "m", folder.out])
                self.assertEqual(status, 1, lines)
                self.assertEqual(len(lines), 1, lines)
                self.assertTrue(lines[0].startswith("wasm_to_c.py: %s: at byte %d: " % (folder.path, offset)),
                                "%s, not at byte %d" % (lines[0], offset))
                self.assertIn(words, lines[0])
                self.assertEqual(os.listdir(folder.out), [])
                if WASM_VALIDATE:
                    self.assertFalse(wasm_validate_accepts(folder.path), "wasm-validate accepts it")

    def test_a_module_that_can_never_be_instantiated_is_refused(self):
        # Valid to wasm-validate, which does not instantiate: the data lies past the one page.
        for what, data in (("data", base(datas=[b"\x00\x41\xfe\xff\x03" + END + string(b"tolva")])),
                           ("element", base(elems=[b"\x00\x41\x02" + END + vec([u(0)])]))):
            with self.subTest(what), Folder(data) as folder:
                status, lines = run_translator([folder.path, "m", folder.out])
                self.assertEqual((status, len(lines)), (1, 1), lines)
                self.assertIn("cannot be instantiated", lines[0])
                self.assertEqual(os.listdir(folder.out), [])

    def test_what_the_translator_does_not_translate_is_refused_as_such(self):
        multi = module(types=[func_type([], [I32, I32])], funcs=[u(0)], code=[body(b"\x41\x01\x41\x02" + END)])
        imports = b"\0asm\1\0\0\0" + section(1, vec([func_type([], [])])) + section(
            2, vec([string("env") + string("f") + b"\x00\x00"]))
        init = base(b"\x41\x00\x41\x00\x41\x00\xfc\x08\x00\x00\x20\x00" + END, data_count=1)
        for what, data in (("two results", multi), ("imports", imports), ("memory.init", init)):
            with self.subTest(what), Folder(data) as folder:
                if WASM_VALIDATE:
                    self.assertTrue(wasm_validate_accepts(folder.path))
                status, lines = run_translator([folder.path, "m", folder.out])
                self.assertEqual((status, len(lines)), (1, 1), lines)
                self.assertIn("not translated", lines[0])
                self.assertEqual(os.listdir(folder.out), [])

    def test_the_second_validator_refuses_what_it_rejects(self):
        # A stand-in for wasm-validate that rejects everything as wasm-validate reports it.
        with Folder(base()) as folder:
            fake = os.path.join(folder.tmp.name, "validator")
            with open(fake, "w") as f:
                f.write("#!/bin/sh\necho \"$1:000002a: error: something wrong\" >&2\nexit 1\n")
            os.chmod(fake, 0o755)
            status, lines = run_translator(["--wasm-validate", fake, folder.path, "m", folder.out])
            self.assertEqual((status, len(lines)), (1, 1), lines)
            self.assertIn("at byte 42: validator: something wrong", lines[0])
            status, lines = run_translator(["--wasm-validate", fake + "-missing", folder.path, "m", folder.out])
            self.assertEqual((status, len(lines)), (1, 1), lines)
            self.assertIn("cannot run", lines[0])
            self.assertEqual(os.listdir(folder.out), [])

    def test_a_fault_of_the_translator_itself_is_still_one_line_with_its_offset(self):
        data = base()
        real = wasm_to_c.FunctionWriter.instruction

        def faulty(writer, ins, frame):
            if wasm_binary.OPS[ins.code].name == "i32.add":
                raise KeyError("a fault")
            return real(writer, ins, frame)

        with Folder(data) as folder, unittest.mock.patch.object(wasm_to_c.FunctionWriter, "instruction", faulty):
            status, lines = run_translator([folder.path, "m", folder.out])
            self.assertEqual((status, len(lines)), (1, 1), lines)
            self.assertIn("at byte %d: internal error: KeyError" % only(data, b"\x20\x01\x6a", 2), lines[0])
            self.assertEqual(os.listdir(folder.out), [])

    def test_a_refusal_from_the_command_line_is_one_line_and_status_1(self):
        with Folder(base(b"\x41\x01\x42\x02\x6a" + END)) as folder:
            run = subprocess.run([sys.executable, os.path.join(HERE, "wasm_to_c.py"), folder.path, "m", folder.out],
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
            self.assertEqual(os.listdir(folder.out), [])


class DamagedCopies(unittest.TestCase):
    """A sample of the copies damaged_copies.py makes of the real module."""

    @unittest.skipUnless(WASM_VALIDATE, "needs wasm-validate")
    def test_copies_are_refused_exactly_when_wasm_validate_rejects_them(self):
        with open(ARGS.module, "rb") as f:
            copies = damaged_copies.damaged_copies(f.read(), 55)
        sample = random.Random(7).sample(copies, 80)
        accepted = refused = 0
        for what, data in sample:
            with self.subTest(what), Folder(data) as folder:
                valid = wasm_validate_accepts(folder.path)
                status, lines = run_translator([folder.path, "damaged", folder.out])
                if valid and not any(words in "".join(lines) for words in damaged_copies.STRICTER_THAN_WASM_VALIDATE):
                    self.assertEqual(status, 0, lines)
                    self.assertEqual(sorted(os.listdir(folder.out)),
                                     ["damaged_checked_wasm.c", "damaged_wasm.c", "damaged_wasm.h"])
                    accepted += 1
                else:
                    self.assertEqual((status, len(lines)), (1, 1), lines)
                    self.assertRegex(lines[0], r": at byte \d+: ")
                    self.assertEqual(os.listdir(folder.out), [])
                    refused += 1
        self.assertGreater(accepted, 8)
        self.assertGreater(refused, 40)


# The translator's instructions that need what it does not translate.
NOT_TRANSLATED = {"memory.init", "data.drop", "elem.drop"}


def immediates(op):
    kind = op.immediates
    if op.width:
        align = (op.width.bit_length() - 1)
        return u(align) + u(8) + (b"\x01" if op.lanes else b"")
    if kind.startswith("lane"):
        return bytes([op.lanes - 1])
    return {"-": b"", "i32": s(-5), "i64": s(-(1 << 40)), "f32": struct.pack("<f", 1.5),
            "f64": struct.pack("<d", -2.25), "v128": bytes(range(16)), "shuffle": bytes(range(0, 32, 2)),
            "memory": b"\x00", "memory2": b"\x00\x00"}[kind]


class EveryInstruction(unittest.TestCase):
    def every_instruction_module(self):
        """A function for each instruction of fixed types, its operands as
        parameters and its result returned; then one of the control instructions."""
        types, funcs, code, index_of = [], [], [], {}
        for c, op in sorted(wasm_binary.OPS.items()):
            if op.params is None or op.name in NOT_TRANSLATED or op.name == "nop":
                continue
            sig = func_type([bytes([t]) for t in op.params], [bytes([t]) for t in op.results])
            if sig not in types:
                types.append(sig)
            index_of[op.name] = len(funcs)
            funcs.append(u(types.index(sig)))
            opcode = bytes([c]) if c < 0x100 else bytes([c >> 8]) + u(c & 0xFF)
            code.append(body(b"".join(b"\x20" + u(i) for i in range(len(op.params))) + opcode + immediates(op) + END))
        eqz, eqz_type = u(index_of["i32.eqz"]), u(types.index(func_type([I32], [I32])))
        control = (
            b"\x02\x7f\x03\x7f\x20\x00\x41\x01\x6b\x22\x00\x0d\x00\x20\x00\x0b\x0b"  # a loop counting down
            b"\x20\x00\x04\x7f\x41\x01\x05\x41\x02\x0b\x6a"  # if and else with results
            b"\x02\x40\x02\x40\x20\x00\x0e\x02\x00\x01\x01\x0b\x0b"  # br_table
            b"\x41\x07\x41\x08\x20\x00\x1b\x6a"  # select
            b"\x23\x00\x6a\x22\x01\x20\x01\x24\x00"  # globals and local.tee
            b"\x3f\x00\x6a\x41\x01\x40\x00\x6a"  # memory.size and memory.grow
            b"\x41\x00\x41\x10\x41\x04\xfc\x0a\x00\x00\x41\x00\x41\x2a\x41\x04\xfc\x0b\x00"  # copy, fill
            b"\x20\x00\x10" + eqz + b"\x6a"  # call
            b"\x20\x00\x41\x00\x11" + eqz_type + b"\x00\x6a"  # call_indirect
            b"\x02\x7f\x41\x05\x20\x00\x0d\x00\x1a\x41\x06\x0b\x6a"  # br_if carrying a value
            b"\x20\x01\x0f")  # return
        types.append(func_type([I32, I32], [I32]))
        funcs.append(u(len(types) - 1))
        code.append(body(control + END))
        return module(types=types, funcs=funcs, table=[b"\x70\x00\x01"], memory=[b"\x00\x01"],
                      globals_=[I32 + b"\x01\x41\x00" + END], elems=[b"\x00\x41\x00" + END + vec([eqz])], code=code)

    def test_every_instruction_translates_to_c_that_compiles(self):
        with Folder(self.every_instruction_module()) as folder:
            if WASM_VALIDATE:
                self.assertTrue(wasm_validate_accepts(folder.path))
            status, lines = run_translator([folder.path, "every", folder.out])
            self.assertEqual(status, 0, lines)
            assert_both_forms_compile(self, folder, "every")

    def test_same_module_same_bytes(self):
        with open(ARGS.module, "rb") as f:
            data = f.read()
        self.assertEqual(wasm_to_c.translate(data, "tolva"), wasm_to_c.translate(data, "tolva"))


class ControlFlow(unittest.TestCase):
    """Hand-written functions whose values travel through blocks, branches
    and loops as no C compiler's output need make them, translated, compiled
    with the runtime and run; the results are worked out here by hand."""

    FUNCTIONS = [  # name, type (params, results), code, {argument: result}
        # A branch carrying its value to a block's result slot below it: taken 1000 + 100, else 1000 + 7 + 100.
        ("branch_moves", ([I32], [I32]), b"\x41\xe8\x07\x02\x7f\x41\x07\x41\xe4\x00\x20\x00\x0d\x00\x6a"
                                         b"\x0b\x6a", {1: 1100, 0: 1107}),
        # br_table carrying 10 to the inner block (then + 1) or past both.
        ("table_moves", ([I32], [I32]), b"\x02\x7f\x02\x7f\x41\x05\x41\x0a\x20\x00\x0e\x01\x00\x01\x0b"
                                        b"\x41\x01\x6a\x0b", {0: 11, 1: 10, 7: 10}),
        # A loop summing n down to 1 in a local, its result the sum.
        ("loop_sum", ([I32], [I32]), b"\x03\x7f\x20\x01\x20\x00\x6a\x21\x01\x20\x00\x41\x01\x6b\x22\x00"
                                     b"\x0d\x00\x20\x01\x0b", {1: 1, 4: 10, 100: 5050}),
        # A return from two blocks deep, else the value after them.
        ("deep_return", ([I32], [I32]), b"\x02\x40\x02\x40\x20\x00\x04\x40\x41\x2a\x0f\x0b\x0b\x0b\x41\x07",
         {3: 42, 0: 7}),
        # Code after a branch inside a then-arm is skipped up to its else.
        ("dead_then", ([I32], [I32]), b"\x20\x00\x04\x7f\x41\x01\x0c\x00\x00\x41\x05\x05\x41\x02\x0b",
         {1: 1, 0: 2}),
        # Nested ifs with values, a select between them.
        ("nested_select", ([I32], [I32]), b"\x20\x00\x41\x0a\x49\x04\x7f\x20\x00\x41\x05\x49\x04\x7f\x41\x01"
                                          b"\x05\x41\x02\x0b\x05\x41\x03\x0b\x41\xe4\x00\x41\xc8\x01\x20\x00"
                                          b"\x41\x01\x71\x1b\x6a", {0: 201, 7: 102, 20: 203, 21: 103}),
    ]

    def test_values_take_the_paths_their_branches_give(self):
        types, funcs, code, exports = [], [], [], []
        for i, (name, (params, results), instructions, _) in enumerate(self.FUNCTIONS):
            types.append(func_type(params, results))
            funcs.append(u(i))
            locals_ = [(1, I32)] if name == "loop_sum" else []
            code.append(body(instructions + END, locals_))
            exports.append(string(name) + b"\x00" + u(i))
        data = module(types=types, funcs=funcs, exports=exports, code=code)
        calls = "".join('  printf("%%u\\n", Z_flow_checkedZ_%s(&instance, %du));\n' % (name, argument)
                        for name, _, _, cases in self.FUNCTIONS for argument in cases)
        harness = ('#include <stdio.h>\n#include "flow_wasm.h"\nint main(void) {\n'
                   "  Z_flow_checked_init_module();\n  Z_flow_instance_t instance = {0};\n"
                   "  Z_flow_checked_instantiate(&instance);\n" + calls +
                   "  Z_flow_checked_free(&instance);\n  return 0;\n}\n")
        with Folder(data) as folder:
            if WASM_VALIDATE:
                self.assertTrue(wasm_validate_accepts(folder.path))
            status, lines = run_translator([folder.path, "flow", folder.out])
            self.assertEqual(status, 0, lines)
            main_c = os.path.join(folder.out, "main.c")
            with open(main_c, "w") as f:
                f.write(harness)
            program = os.path.join(folder.tmp.name, "flow")
            build = subprocess.run([ARGS.cc, "-std=gnu11", "-O1", "-I", ROOT, "-I", folder.out, main_c,
                                    os.path.join(folder.out, "flow_checked_wasm.c"), ARGS.runtime, "-o", program,
                                    "-lpthread", "-lm"] + ARGS.link_options.split(),
                                   capture_output=True, text=True)
            self.assertEqual(build.returncode, 0, build.stderr[-3000:])
            got = subprocess.run([program], capture_output=True, text=True, check=True).stdout.split()
        want = [str(result) for _, _, _, cases in self.FUNCTIONS for result in cases.values()]
        self.assertEqual(got, want)


class UnreachableCode(unittest.TestCase):
    """Bodies valid only because the operand stack is polymorphic after an
    unconditional transfer: a value it never held is of unknown type, meets
    any type, and stays unknown when an instruction pushes it back."""

    BODIES = [  # what, params, results, code
        ("br_table to an f32 and an f64 label after unreachable", [], [],
         b"\x02\x7d\x02\x7c\x00\x0e\x01\x00\x01\x0b\x1a" + F32_0 + b"\x0b\x1a"),
        ("br_table to an i32 and an i64 label after br", [], [],
         b"\x02\x7f\x02\x7e\x0c\x02\x0e\x01\x00\x01\x0b\x1a\x41\x00\x0b\x1a"),
        ("br_table to an f64 block and the f32 function after return", [], [F32],
         b"\x02\x7c" + F32_0 + b"\x0f\x0e\x01\x00\x01\x0b\x1a" + F32_0),
        ("br_table to an f32 and an f64 label after br_table", [], [],
         b"\x02\x7d\x02\x7c\x00\x0e\x00\x00\x0e\x01\x00\x01\x0b\x1a" + F32_0 + b"\x0b\x1a"),
        ("br_table of a known index to an f32 and an f64 label", [], [],
         b"\x02\x7d\x02\x7c\x00\x41\x00\x0e\x01\x00\x01\x0b\x1a" + F32_0 + b"\x0b\x1a"),
        ("br_table to a loop and a block, neither taking values", [], [],
         b"\x02\x40\x03\x40\x00\x0e\x01\x00\x01\x0b\x0b"),
        ("br_if of unknown operands leaves its label's i32", [], [], b"\x02\x7f\x00\x0d\x00\x0b\x1a"),
        ("select of unknown operands as an f64 block's result", [], [], b"\x02\x7c\x00\x1b\x0b\x1a"),
        ("select of unknown operands as an i64 operand", [], [], b"\x00\x1b\x50\x1a"),
        ("select of an unknown value and an f32 gives an f32", [], [], b"\x00" + F32_0 + b"\x41\x00\x1b\x8c\x1a"),
        ("select of an unknown value and a v128", [], [], b"\x00" + V128_0 + b"\x41\x00\x1b\x1a"),
        ("drop of values never pushed", [], [], b"\x00\x1a\x1a\x1a"),
        ("i32.add of a known and an unknown operand as the result", [], [I32], b"\x00\x41\x01\x6a"),
        ("ref.is_null of an unknown value", [], [], b"\x00\xd1\x1a"),
        ("local.set and i32.store of unknown values", [I32], [], b"\x00\x21\x00\x36\x02\x00"),
        ("return of an unknown f64", [], [F64], b"\x00\x0f"),
        ("the function's f64 result after unreachable", [], [F64], b"\x00"),
        ("a second unreachable drops what was pushed after the first", [], [], b"\x00\x41\x01\x00\x1a\x1a"),
        ("a block inside unreachable code, reachable within", [], [], b"\x00\x02\x7f\x41\x01\x0b\x1a"),
        ("a block's result after unreachable used past its end", [], [I32], b"\x02\x7f\x00\x0b\x41\x01\x6a"),
        ("a then-arm branching unknown values and an else of a known one", [I32], [I32],
         b"\x20\x00\x04\x7f\x00\x0c\x00\x05\x41\x02\x0b"),
    ]

    @staticmethod
    def module_of(bodies):
        types = [func_type(params, results) for _, params, results, _ in bodies]
        return module(types=types, funcs=[u(i) for i in range(len(bodies))], memory=[b"\x00\x01"],
                      code=[body(code + END) for _, _, _, code in bodies])

    def test_each_is_valid_to_wasm_validate_and_translated(self):
        for case in self.BODIES:
            with self.subTest(case[0]), Folder(self.module_of([case])) as folder:
                if WASM_VALIDATE:
                    self.assertTrue(wasm_validate_accepts(folder.path), "wasm-validate rejects it")
                status, lines = run_translator([folder.path, "m", folder.out])
                self.assertEqual(status, 0, lines)
                self.assertEqual(sorted(os.listdir(folder.out)), ["m_checked_wasm.c", "m_wasm.c", "m_wasm.h"])

    def test_select_with_a_type_gives_that_type_after_unreachable(self):
        # wasm-validate (wabt 1.0.32) accepts this: its select of a type gives an unknown type there.
        data = base(b"\x00\x1c\x01\x7d" + END)
        with Folder(data) as folder:
            status, lines = run_translator([folder.path, "m", folder.out])
            self.assertEqual((status, len(lines)), (1, 1), lines)
            self.assertIn("at byte %d: type mismatch in end of the function: f32 where i32 is expected" %
                          only(data, b"\x7d\x0b", 1), lines[0])
            self.assertEqual(os.listdir(folder.out), [])

    def test_their_translation_compiles(self):
        with Folder(self.module_of(self.BODIES)) as folder:
            status, lines = run_translator([folder.path, "dead", folder.out])
            self.assertEqual(status, 0, lines)
            assert_both_forms_compile(self, folder, "dead")


class Reader(unittest.TestCase):
    def test_leb128_limits(self):
        cases = [  # bytes, bits, signed, value or None when refused
            (b"\xff\xff\xff\xff\x0f", 32, False, 0xFFFFFFFF), (b"\xff\xff\xff\xff\x1f", 32, False, None),
            (b"\x80\x80\x80\x80\x80\x00", 32, False, None), (b"\x80\x80\x80\x80\x78", 32, True, -(1 << 31)),
            (b"\xff\xff\xff\xff\x07", 32, True, (1 << 31) - 1), (b"\x80\x80\x80\x80\x08", 32, True, None),
            (b"\x80\x80\x80\x80\x70", 33, True, -(1 << 32)), (b"\x80\x80\x80\x80\x60", 33, True, None),
            (b"\x80" * 9 + b"\x7f", 64, True, -(1 << 63)), (b"\x80" * 9 + b"\x01", 64, True, None),
            (b"\x80" * 10 + b"\x00", 64, True, None), (b"\x40", 32, True, -64), (b"\x80", 32, False, None),
        ]
        for raw, bits, signed, value in cases:
            with self.subTest(raw=raw.hex(), bits=bits):
                r = wasm_binary.Reader(raw, 0, len(raw), "the test")
                if value is None:
                    with self.assertRaises(wasm_binary.Invalid) as e:
                        r.leb("a number", bits, signed)
                    self.assertEqual(e.exception.offset, 0)
                else:
                    self.assertEqual(r.leb("a number", bits, signed), value)
                    self.assertTrue(r.done())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--module", required=True, help="a real module to damage copies of")
    parser.add_argument("--cc", default="cc", help="the C compiler of the build")
    parser.add_argument("--runtime", required=True, help="the built module runtime library to link translated code with")
    parser.add_argument("--link-options", default="", help="what programs of the build link with (sanitizers)")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
