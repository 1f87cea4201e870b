#!/usr/bin/env python3
"""Translates a WebAssembly module into C for the module runtime.

    wasm_to_c.py [--wasm-validate PROGRAM] MODULE.wasm NAME OUT_DIR

writes OUT_DIR/NAME_wasm.h and two sources: NAME_wasm.c, whose memory
accesses rely on the guard region of a reserved linear memory, and
NAME_checked_wasm.c, which checks every access against the memory's size.
Their functions are the same C but for those checks, on the same instance
record; the operations without a C operator of the same meaning come from
modules/tolva/runtime/wasm_ops.h. A call that does not trap leaves the same
results, memory and globals in both, bit for bit (NaN payloads aside, which
WebAssembly leaves open too), and any trap fails the call. The checked form
traps exactly where WebAssembly does. The guarded form's out-of-bounds fault
is one the C compiler does not know of: a load whose value it does not need
may be dropped, and then does not trap, and loads and stores may move past
one another, so memory and globals after a trap may differ. Nothing in the
project reads what a trapping call stored: its routine fails and the host
gives up the instance.

The module is validated in full first (wasm_binary.py) and, given
--wasm-validate, by that validator too. A module that is not valid, or that
uses what this translator does not translate, ends it with one line naming
the problem and its byte offset, exit status 1, and no file written.

Each function keeps the memory's base (and, checked, its size) in locals,
refreshed after every call and growth, so stores into linear memory never
force the compiler to reload them; 128-bit SIMD maps onto the C compiler's
vector types.
"""
import argparse
import collections
import os
import re
import struct
import subprocess
import sys
import tempfile

# The build runs this from the source tree, which it leaves as it was.
sys.dont_write_bytecode = True
from wasm_binary import (F32, F64, I32, I64, OPS, V128, VALUE_TYPES, Invalid, Module,  # noqa: E402
                         Unsupported, located, type_list)

CTYPE = {I32: "u32", I64: "u64", F32: "f32", F64: "f64", V128: "v128"}
SUFFIX = {I32: "i", I64: "j", F32: "f", F64: "d", V128: "v"}
RT_TYPE = {I32: "WASM_RT_I32", I64: "WASM_RT_I64", F32: "WASM_RT_F32", F64: "WASM_RT_F64", V128: "WASM_RT_V128",
           0x70: "WASM_RT_FUNCREF", 0x6F: "WASM_RT_EXTERNREF"}
ZERO = {I32: "0", I64: "0", F32: "0", F64: "0", V128: "(v128){0, 0, 0, 0}"}
# The most locals, parameters included, that one translated function declares.
MAX_TRANSLATED_LOCALS = 50000
RUNTIME = "modules/tolva/runtime/"


def mangle(name):
    """A C identifier for a name of any bytes, different for different names."""
    out = []
    for b in name.encode("utf-8"):
        ch = chr(b)
        if ch == "Z":
            out.append("ZZ")
        elif ch.isascii() and (ch.isalnum() or ch == "_"):
            out.append(ch)
        else:
            out.append("Z%02X" % b)
    return "".join(out)


def comment(text):
    """Text of a name, safe inside a C comment."""
    return "".join(ch if " " <= ch <= "~" else "\\x%02x" % ord(ch) if ord(ch) < 256 else "\\u%04x" % ord(ch)
                   for ch in text).replace("*/", "* /")


def f32_literal(bits):
    value = struct.unpack("<f", struct.pack("<I", bits))[0]
    if value != value or value in (float("inf"), float("-inf")):
        return "f32_bits(0x%08xu)" % bits
    return "%sf" % float.hex(value)


def f64_literal(bits):
    value = struct.unpack("<d", struct.pack("<Q", bits))[0]
    if value != value or value in (float("inf"), float("-inf")):
        return "f64_bits(0x%016xull)" % bits
    return float.hex(value)


def splat(view, lanes, cast=""):
    return "(v128)(%s){%s}" % (view, ", ".join([cast + "a"] * lanes))


# The C of the instructions that take their operands off the stack and give
# one result, over the operands a, b and c. An instruction of that kind that
# is not here calls the helper of wasm_ops.h named after it (i32.rotl:
# i32_rotl(a, b)).
EXPRESSIONS = {
    "i32.eqz": "(u32)(a == 0)",
    "i32.eq": "(u32)(a == b)",
    "i32.ne": "(u32)(a != b)",
    "i32.lt_s": "(u32)((s32)a < (s32)b)",
    "i32.lt_u": "(u32)(a < b)",
    "i32.gt_s": "(u32)((s32)a > (s32)b)",
    "i32.gt_u": "(u32)(a > b)",
    "i32.le_s": "(u32)((s32)a <= (s32)b)",
    "i32.le_u": "(u32)(a <= b)",
    "i32.ge_s": "(u32)((s32)a >= (s32)b)",
    "i32.ge_u": "(u32)(a >= b)",
    "i64.eqz": "(u32)(a == 0)",
    "i64.eq": "(u32)(a == b)",
    "i64.ne": "(u32)(a != b)",
    "i64.lt_s": "(u32)((s64)a < (s64)b)",
    "i64.lt_u": "(u32)(a < b)",
    "i64.gt_s": "(u32)((s64)a > (s64)b)",
    "i64.gt_u": "(u32)(a > b)",
    "i64.le_s": "(u32)((s64)a <= (s64)b)",
    "i64.le_u": "(u32)(a <= b)",
    "i64.ge_s": "(u32)((s64)a >= (s64)b)",
    "i64.ge_u": "(u32)(a >= b)",
    "f32.eq": "(u32)(a == b)",
    "f32.ne": "(u32)(a != b)",
    "f32.lt": "(u32)(a < b)",
    "f32.gt": "(u32)(a > b)",
    "f32.le": "(u32)(a <= b)",
    "f32.ge": "(u32)(a >= b)",
    "f64.eq": "(u32)(a == b)",
    "f64.ne": "(u32)(a != b)",
    "f64.lt": "(u32)(a < b)",
    "f64.gt": "(u32)(a > b)",
    "f64.le": "(u32)(a <= b)",
    "f64.ge": "(u32)(a >= b)",
    "i32.clz": "(a ? (u32)__builtin_clz(a) : 32u)",
    "i32.ctz": "(a ? (u32)__builtin_ctz(a) : 32u)",
    "i32.popcnt": "(u32)__builtin_popcount(a)",
    "i32.add": "a + b",
    "i32.sub": "a - b",
    "i32.mul": "a * b",
    "i32.and": "a & b",
    "i32.or": "a | b",
    "i32.xor": "a ^ b",
    "i32.shl": "a << (b & 31)",
    "i32.shr_s": "(u32)((s32)a >> (b & 31))",
    "i32.shr_u": "a >> (b & 31)",
    "i64.clz": "(a ? (u64)__builtin_clzll(a) : 64u)",
    "i64.ctz": "(a ? (u64)__builtin_ctzll(a) : 64u)",
    "i64.popcnt": "(u64)__builtin_popcountll(a)",
    "i64.add": "a + b",
    "i64.sub": "a - b",
    "i64.mul": "a * b",
    "i64.and": "a & b",
    "i64.or": "a | b",
    "i64.xor": "a ^ b",
    "i64.shl": "a << (b & 63)",
    "i64.shr_s": "(u64)((s64)a >> (b & 63))",
    "i64.shr_u": "a >> (b & 63)",
    "f32.abs": "fabsf(a)",
    "f32.neg": "-a",
    "f32.ceil": "ceilf(a)",
    "f32.floor": "floorf(a)",
    "f32.trunc": "truncf(a)",
    "f32.nearest": "nearbyintf(a)",
    "f32.sqrt": "sqrtf(a)",
    "f32.add": "a + b",
    "f32.sub": "a - b",
    "f32.mul": "a * b",
    "f32.div": "a / b",
    "f32.copysign": "copysignf(a, b)",
    "f64.abs": "fabs(a)",
    "f64.neg": "-a",
    "f64.ceil": "ceil(a)",
    "f64.floor": "floor(a)",
    "f64.trunc": "trunc(a)",
    "f64.nearest": "nearbyint(a)",
    "f64.sqrt": "sqrt(a)",
    "f64.add": "a + b",
    "f64.sub": "a - b",
    "f64.mul": "a * b",
    "f64.div": "a / b",
    "f64.copysign": "copysign(a, b)",
    "i32.wrap_i64": "(u32)a",
    "i32.trunc_f32_s": "i32_trunc_s_f32(a)",
    "i32.trunc_f32_u": "i32_trunc_u_f32(a)",
    "i32.trunc_f64_s": "i32_trunc_s_f64(a)",
    "i32.trunc_f64_u": "i32_trunc_u_f64(a)",
    "i64.extend_i32_s": "(u64)(s64)(s32)a",
    "i64.extend_i32_u": "(u64)a",
    "i64.trunc_f32_s": "i64_trunc_s_f32(a)",
    "i64.trunc_f32_u": "i64_trunc_u_f32(a)",
    "i64.trunc_f64_s": "i64_trunc_s_f64(a)",
    "i64.trunc_f64_u": "i64_trunc_u_f64(a)",
    "f32.convert_i32_s": "(f32)(s32)a",
    "f32.convert_i32_u": "(f32)a",
    "f32.convert_i64_s": "(f32)(s64)a",
    "f32.convert_i64_u": "(f32)a",
    "f32.demote_f64": "(f32)a",
    "f64.convert_i32_s": "(f64)(s32)a",
    "f64.convert_i32_u": "(f64)a",
    "f64.convert_i64_s": "(f64)(s64)a",
    "f64.convert_i64_u": "(f64)a",
    "f64.promote_f32": "(f64)a",
    "i32.reinterpret_f32": "f32_to_bits(a)",
    "i64.reinterpret_f64": "f64_to_bits(a)",
    "f32.reinterpret_i32": "f32_bits(a)",
    "f64.reinterpret_i64": "f64_bits(a)",
    "i32.extend8_s": "(u32)(s32)(s8)a",
    "i32.extend16_s": "(u32)(s32)(s16)a",
    "i64.extend8_s": "(u64)(s64)(s8)a",
    "i64.extend16_s": "(u64)(s64)(s16)a",
    "i64.extend32_s": "(u64)(s64)(s32)a",
    "i32.trunc_sat_f32_s": "i32_trunc_sat_s_f32(a)",
    "i32.trunc_sat_f32_u": "i32_trunc_sat_u_f32(a)",
    "i32.trunc_sat_f64_s": "i32_trunc_sat_s_f64(a)",
    "i32.trunc_sat_f64_u": "i32_trunc_sat_u_f64(a)",
    "i64.trunc_sat_f32_s": "i64_trunc_sat_s_f32(a)",
    "i64.trunc_sat_f32_u": "i64_trunc_sat_u_f32(a)",
    "i64.trunc_sat_f64_s": "i64_trunc_sat_s_f64(a)",
    "i64.trunc_sat_f64_u": "i64_trunc_sat_u_f64(a)",
    "i8x16.eq": "(v128)((v128_u8)a == (v128_u8)b)",
    "i8x16.ne": "(v128)((v128_u8)a != (v128_u8)b)",
    "i8x16.lt_s": "(v128)((v128_s8)a < (v128_s8)b)",
    "i8x16.lt_u": "(v128)((v128_u8)a < (v128_u8)b)",
    "i8x16.gt_s": "(v128)((v128_s8)a > (v128_s8)b)",
    "i8x16.gt_u": "(v128)((v128_u8)a > (v128_u8)b)",
    "i8x16.le_s": "(v128)((v128_s8)a <= (v128_s8)b)",
    "i8x16.le_u": "(v128)((v128_u8)a <= (v128_u8)b)",
    "i8x16.ge_s": "(v128)((v128_s8)a >= (v128_s8)b)",
    "i8x16.ge_u": "(v128)((v128_u8)a >= (v128_u8)b)",
    "i16x8.eq": "(v128)((v128_u16)a == (v128_u16)b)",
    "i16x8.ne": "(v128)((v128_u16)a != (v128_u16)b)",
    "i16x8.lt_s": "(v128)((v128_s16)a < (v128_s16)b)",
    "i16x8.lt_u": "(v128)((v128_u16)a < (v128_u16)b)",
    "i16x8.gt_s": "(v128)((v128_s16)a > (v128_s16)b)",
    "i16x8.gt_u": "(v128)((v128_u16)a > (v128_u16)b)",
    "i16x8.le_s": "(v128)((v128_s16)a <= (v128_s16)b)",
    "i16x8.le_u": "(v128)((v128_u16)a <= (v128_u16)b)",
    "i16x8.ge_s": "(v128)((v128_s16)a >= (v128_s16)b)",
    "i16x8.ge_u": "(v128)((v128_u16)a >= (v128_u16)b)",
    "i32x4.eq": "(v128)((v128)a == (v128)b)",
    "i32x4.ne": "(v128)((v128)a != (v128)b)",
    "i32x4.lt_s": "(v128)((v128_s32)a < (v128_s32)b)",
    "i32x4.lt_u": "(v128)((v128)a < (v128)b)",
    "i32x4.gt_s": "(v128)((v128_s32)a > (v128_s32)b)",
    "i32x4.gt_u": "(v128)((v128)a > (v128)b)",
    "i32x4.le_s": "(v128)((v128_s32)a <= (v128_s32)b)",
    "i32x4.le_u": "(v128)((v128)a <= (v128)b)",
    "i32x4.ge_s": "(v128)((v128_s32)a >= (v128_s32)b)",
    "i32x4.ge_u": "(v128)((v128)a >= (v128)b)",
    "f32x4.eq": "(v128)((v128_f32)a == (v128_f32)b)",
    "f32x4.ne": "(v128)((v128_f32)a != (v128_f32)b)",
    "f32x4.lt": "(v128)((v128_f32)a < (v128_f32)b)",
    "f32x4.gt": "(v128)((v128_f32)a > (v128_f32)b)",
    "f32x4.le": "(v128)((v128_f32)a <= (v128_f32)b)",
    "f32x4.ge": "(v128)((v128_f32)a >= (v128_f32)b)",
    "f64x2.eq": "(v128)((v128_f64)a == (v128_f64)b)",
    "f64x2.ne": "(v128)((v128_f64)a != (v128_f64)b)",
    "f64x2.lt": "(v128)((v128_f64)a < (v128_f64)b)",
    "f64x2.gt": "(v128)((v128_f64)a > (v128_f64)b)",
    "f64x2.le": "(v128)((v128_f64)a <= (v128_f64)b)",
    "f64x2.ge": "(v128)((v128_f64)a >= (v128_f64)b)",
    "v128.not": "~a",
    "v128.and": "a & b",
    "v128.andnot": "a & ~b",
    "v128.or": "a | b",
    "v128.xor": "a ^ b",
    "v128.any_true": "(u32)((a[0] | a[1] | a[2] | a[3]) != 0)",
    "i8x16.add": "(v128)((v128_u8)a + (v128_u8)b)",
    "i8x16.sub": "(v128)((v128_u8)a - (v128_u8)b)",
    "i16x8.add": "(v128)((v128_u16)a + (v128_u16)b)",
    "i16x8.sub": "(v128)((v128_u16)a - (v128_u16)b)",
    "i16x8.mul": "(v128)((v128_u16)a * (v128_u16)b)",
    "i32x4.abs": "v128_select((v128)((v128_s32)a < 0), -a, a)",
    "i32x4.neg": "-a",
    "i32x4.all_true": "(u32)(a[0] != 0 && a[1] != 0 && a[2] != 0 && a[3] != 0)",
    "i32x4.bitmask": "((a[0] >> 31) | ((a[1] >> 31) << 1) | ((a[2] >> 31) << 2) | ((a[3] >> 31) << 3))",
    "i32x4.shl": "a << (b & 31)",
    "i32x4.shr_s": "(v128)((v128_s32)a >> (b & 31))",
    "i32x4.shr_u": "a >> (b & 31)",
    "i32x4.add": "a + b",
    "i32x4.sub": "a - b",
    "i32x4.mul": "a * b",
    "i32x4.min_s": "v128_select((v128)((v128_s32)a < (v128_s32)b), a, b)",
    "i32x4.min_u": "v128_select((v128)(a < b), a, b)",
    "i32x4.max_s": "v128_select((v128)((v128_s32)a > (v128_s32)b), a, b)",
    "i32x4.max_u": "v128_select((v128)(a > b), a, b)",
    "i64x2.shl": "(v128)((v128_u64)a << (b & 63))",
    "i64x2.shr_s": "(v128)((v128_s64)a >> (b & 63))",
    "i64x2.shr_u": "(v128)((v128_u64)a >> (b & 63))",
    "i64x2.add": "(v128)((v128_u64)a + (v128_u64)b)",
    "i64x2.sub": "(v128)((v128_u64)a - (v128_u64)b)",
    "i64x2.mul": "(v128)((v128_u64)a * (v128_u64)b)",
    "f32x4.abs": "a & 0x7fffffffu",
    "f32x4.neg": "a ^ 0x80000000u",
    "f32x4.add": "(v128)((v128_f32)a + (v128_f32)b)",
    "f32x4.sub": "(v128)((v128_f32)a - (v128_f32)b)",
    "f32x4.mul": "(v128)((v128_f32)a * (v128_f32)b)",
    "f32x4.div": "(v128)((v128_f32)a / (v128_f32)b)",
    "f32x4.pmin": "v128_select((v128)((v128_f32)b < (v128_f32)a), b, a)",
    "f32x4.pmax": "v128_select((v128)((v128_f32)a < (v128_f32)b), b, a)",
    "f64x2.add": "(v128)((v128_f64)a + (v128_f64)b)",
    "f64x2.sub": "(v128)((v128_f64)a - (v128_f64)b)",
    "f64x2.mul": "(v128)((v128_f64)a * (v128_f64)b)",
    "f64x2.div": "(v128)((v128_f64)a / (v128_f64)b)",
    "f32x4.convert_i32x4_s": "(v128)__builtin_convertvector((v128_s32)a, v128_f32)",
    "f32x4.convert_i32x4_u": "(v128)__builtin_convertvector(a, v128_f32)",
    "i8x16.splat": splat("v128_u8", 16, "(u8)"),
    "i16x8.splat": splat("v128_u16", 8, "(u16)"),
    "i32x4.splat": splat("v128", 4),
    "i64x2.splat": splat("v128_u64", 2),
    "f32x4.splat": splat("v128_f32", 4),
    "f64x2.splat": splat("v128_f64", 2),
    "v128.bitselect": "v128_select(c, a, b)",
    "i64x2.eq": "(v128)((v128_u64)a == (v128_u64)b)",
    "i64x2.ne": "(v128)((v128_u64)a != (v128_u64)b)",
    "i64x2.lt_s": "(v128)((v128_s64)a < (v128_s64)b)",
    "i64x2.gt_s": "(v128)((v128_s64)a > (v128_s64)b)",
    "i64x2.le_s": "(v128)((v128_s64)a <= (v128_s64)b)",
    "i64x2.ge_s": "(v128)((v128_s64)a >= (v128_s64)b)",
    "f64x2.abs": "(v128)((v128_u64)a & 0x7fffffffffffffffull)",
    "f64x2.neg": "(v128)((v128_u64)a ^ 0x8000000000000000ull)",
    "f64x2.pmin": "v128_select((v128)((v128_f64)b < (v128_f64)a), b, a)",
    "f64x2.pmax": "v128_select((v128)((v128_f64)a < (v128_f64)b), b, a)",
}

# Memory accesses: the load helper (with the conversion of its value), or the
# store helper and the conversion of the value stored.
LOADS = {
    "i32.load": "ld_u32", "i64.load": "ld_u64", "f32.load": "ld_f32", "f64.load": "ld_f64",
    "i32.load8_s": "(u32)(s32)(s8)ld_u8", "i32.load8_u": "(u32)ld_u8",
    "i32.load16_s": "(u32)(s32)(s16)ld_u16", "i32.load16_u": "(u32)ld_u16",
    "i64.load8_s": "(u64)(s64)(s8)ld_u8", "i64.load8_u": "(u64)ld_u8",
    "i64.load16_s": "(u64)(s64)(s16)ld_u16", "i64.load16_u": "(u64)ld_u16",
    "i64.load32_s": "(u64)(s64)(s32)ld_u32", "i64.load32_u": "(u64)ld_u32",
    "v128.load": "ld_v128", "v128.load8x8_s": "ld_8x8_s", "v128.load8x8_u": "ld_8x8_u",
    "v128.load16x4_s": "ld_16x4_s", "v128.load16x4_u": "ld_16x4_u", "v128.load32x2_s": "ld_32x2_s",
    "v128.load32x2_u": "ld_32x2_u", "v128.load8_splat": "ld_splat8", "v128.load16_splat": "ld_splat16",
    "v128.load32_splat": "ld_splat32", "v128.load64_splat": "ld_splat64", "v128.load32_zero": "ld_zero32",
    "v128.load64_zero": "ld_zero64",
}
STORES = {
    "i32.store": ("st_u32", "a"), "i64.store": ("st_u64", "a"), "f32.store": ("st_f32", "a"),
    "f64.store": ("st_f64", "a"), "i32.store8": ("st_u8", "(u8)a"), "i32.store16": ("st_u16", "(u16)a"),
    "i64.store8": ("st_u8", "(u8)a"), "i64.store16": ("st_u16", "(u16)a"), "i64.store32": ("st_u32", "(u32)a"),
    "v128.store": ("st_v128", "a"),
}
LANE_ACCESSES = {
    "v128.load8_lane": "ld_lane8", "v128.load16_lane": "ld_lane16", "v128.load32_lane": "ld_lane32",
    "v128.load64_lane": "ld_lane64", "v128.store8_lane": "st_lane8", "v128.store16_lane": "st_lane16",
    "v128.store32_lane": "st_lane32", "v128.store64_lane": "st_lane64",
}
# Lanes: the view a lane is read through and the conversion of the lane to the result.
EXTRACT_LANE = {
    "i8x16.extract_lane_s": ("v128_s8", "(u32)(s32)"), "i8x16.extract_lane_u": ("v128_u8", "(u32)"),
    "i16x8.extract_lane_s": ("v128_s16", "(u32)(s32)"), "i16x8.extract_lane_u": ("v128_u16", "(u32)"),
    "i32x4.extract_lane": ("v128", ""), "i64x2.extract_lane": ("v128_u64", ""),
    "f32x4.extract_lane": ("v128_f32", ""), "f64x2.extract_lane": ("v128_f64", ""),
}
REPLACE_LANE = {
    "i8x16.replace_lane": "v128_u8", "i16x8.replace_lane": "v128_u16", "i32x4.replace_lane": "v128",
    "i64x2.replace_lane": "v128_u64", "f32x4.replace_lane": "v128_f32", "f64x2.replace_lane": "v128_f64",
}


def substitute(expr, operands):
    """expr with the operand words a, b and c replaced by the operands."""
    names = dict(zip("abc", operands))
    return re.sub(r"(?<![A-Za-z0-9_])[abc](?![A-Za-z0-9_])", lambda m: names.get(m.group(0), m.group(0)), expr)


def expression(name, operands):
    expr = EXPRESSIONS.get(name)
    if expr is None:
        expr = "%s(%s)" % (name.replace(".", "_"), ", ".join("abc"[:len(operands)]))
    return substitute(expr, operands)


class Frame:
    def __init__(self, kind, label, results, height):
        self.kind, self.label, self.results, self.height = kind, label, results, height
        self.unreachable = False
        self.targeted = False


class FunctionWriter:
    """The C of one function's body, from its validated instructions: each
    stack slot is a local named for its depth and type."""

    def __init__(self, mod, fields, index, checked, prefix):
        self.mod, self.fields, self.index, self.checked, self.prefix = mod, fields, index, checked, prefix
        self.params, self.results = mod.types[mod.funcs[index]]
        self.body = mod.bodies[index]
        self.lines, self.stack, self.frames, self.used = [], [], [], set()
        self.labels = 0
        self.pos = 0
        self.local_types = list(self.params)
        for n, t in self.body.local_groups:
            if t not in CTYPE:
                raise Unsupported(self.body.offset, "locals of type %s" % VALUE_TYPES[t])
            if len(self.local_types) + n > MAX_TRANSLATED_LOCALS:
                raise Unsupported(self.body.offset, "function %d with more than %d locals" % (
                    index, MAX_TRANSLATED_LOCALS))
            self.local_types += [t] * n

    def var(self, depth, t):
        name = "s%d%s" % (depth, SUFFIX[t])
        self.used.add((name, t))
        return name

    def push(self, t):
        self.stack.append(t)
        return self.var(len(self.stack) - 1, t)

    def pop(self, t=None):
        have = self.stack.pop()
        assert t is None or have == t, "validated code pops %s where %s is" % (VALUE_TYPES[t], VALUE_TYPES[have])
        return self.var(len(self.stack), have)

    def pop_all(self, types):
        return [self.pop(t) for t in reversed(types)][::-1]

    def top(self):
        return self.var(len(self.stack) - 1, self.stack[-1])

    def emit(self, text):
        self.lines.append("  " + text)

    def refresh_memory(self):
        if self.mod.memories:
            self.emit("mb = instance->w2c_memory.data;" + (" ms = instance->w2c_memory.size;" if self.checked else ""))

    def new_label(self):
        self.labels += 1
        return "L%d" % self.labels

    def block_results(self, ins):
        params, results = ins.imm
        if params or len(results) > 1:
            raise Unsupported(ins.offset, "a block of type %s -> %s" % (type_list(params), type_list(results)))
        return list(results)

    def branch(self, depth):
        """Moves the branch values into place and names the target label."""
        frame = self.frames[-1 - depth]
        frame.targeted = True
        if frame.kind == "function":
            return None
        moves = []
        if frame.kind != "loop":
            for i, t in enumerate(frame.results):
                src = self.var(len(self.stack) - len(frame.results) + i, t)
                dst = self.var(frame.height + i, t)
                if src != dst:
                    moves.append("%s = %s;" % (dst, src))
        return moves, frame.label

    def return_text(self):
        if self.results:
            return "FUNC_EPILOGUE; return %s;" % self.var(len(self.stack) - 1, self.results[0])
        return "FUNC_EPILOGUE; return;"

    def jump(self, depth):
        target = self.branch(depth)
        if target is None:
            return self.return_text()
        moves, label = target
        return " ".join(moves + ["goto %s;" % label])

    def skip_dead(self):
        """Skips the instructions after an unconditional transfer, up to the
        end or else of this frame; gives the code of that end or else."""
        nesting = 0
        instructions = self.body.instructions
        while True:
            code = instructions[self.pos].code
            self.pos += 1
            if code in (0x02, 0x03, 0x04):
                nesting += 1
            elif code == 0x0B:
                if nesting == 0:
                    return code
                nesting -= 1
            elif code == 0x05 and nesting == 0:
                return code

    def address(self, addr, offset, nbytes):
        a = "(u64)%s + %du" % (addr, offset) if offset else "(u64)%s" % addr
        check = "MEMCHECK(%s, %d); " % (a, nbytes) if self.checked else ""
        return a, check

    def translate(self):
        self.frames.append(Frame("function", None, list(self.results), 0))
        if self.mod.memories:
            self.emit("u8* mb = instance->w2c_memory.data;" + (" u64 ms = instance->w2c_memory.size;" if self.checked else ""))
        instructions = self.body.instructions
        while self.frames:
            ins = instructions[self.pos]
            self.pos += 1
            try:
                self.instruction(ins, self.frames[-1])
            except Exception as e:
                raise located(e, ins.offset)
        return self.lines

    def end_frame(self):
        frame = self.frames.pop()
        self.stack = self.stack[:frame.height] + list(frame.results)
        if frame.kind == "if":
            self.emit("}")
        if frame.kind == "function":
            if not frame.unreachable:
                self.emit(self.return_text())
            return
        if frame.kind != "loop" and frame.targeted:
            self.emit("%s:;" % frame.label)

    def dead(self, frame):
        frame.unreachable = True
        if self.skip_dead() == 0x05:
            self.stack = self.stack[:frame.height]
            frame.unreachable = False
            self.emit("} else {")
        else:
            self.end_frame()

    def instruction(self, ins, frame):
        code, imm = ins.code, ins.imm
        op = OPS[code]
        name = op.name
        emit = self.emit
        if code == 0x00:
            emit("TRAP(UNREACHABLE);")
            self.dead(frame)
        elif code == 0x01:
            pass
        elif code in (0x02, 0x03):
            f = Frame("block" if code == 0x02 else "loop", self.new_label(), self.block_results(ins), len(self.stack))
            self.frames.append(f)
            if code == 0x03:
                emit("%s:;" % f.label)
        elif code == 0x04:
            results = self.block_results(ins)
            cond = self.pop(I32)
            self.frames.append(Frame("if", self.new_label(), results, len(self.stack)))
            emit("if (%s) {" % cond)
        elif code == 0x05:
            self.stack = self.stack[:frame.height]
            frame.unreachable = False
            emit("} else {")
        elif code == 0x0B:
            self.end_frame()
        elif code == 0x0C:
            emit(self.jump(imm))
            self.dead(frame)
        elif code == 0x0D:
            cond = self.pop(I32)
            emit("if (%s) { %s }" % (cond, self.jump(imm)))
        elif code == 0x0E:
            targets, default = imm
            index = self.pop(I32)
            emit("switch (%s) {" % index)
            for i, depth in enumerate(targets):
                emit("  case %d: %s" % (i, self.jump(depth)))
            emit("  default: %s" % self.jump(default))
            emit("}")
            self.dead(frame)
        elif code == 0x0F:
            emit(self.return_text())
            self.dead(frame)
        elif code == 0x10:
            self.call(imm)
        elif code == 0x11:
            self.call_indirect(ins, *imm)
        elif code == 0x1A:
            self.pop()
        elif code in (0x1B, 0x1C):
            cond = self.pop(I32)
            b = self.pop()
            t = self.stack[-1]
            a = self.pop()
            self.push(t)
            emit("%s = %s ? %s : %s;" % (a, cond, a, b))
        elif code == 0x20:
            emit("%s = l%d;" % (self.push(self.local_types[imm]), imm))
        elif code == 0x21:
            emit("l%d = %s;" % (imm, self.pop(self.local_types[imm])))
        elif code == 0x22:
            emit("l%d = %s;" % (imm, self.top()))
        elif code == 0x23:
            emit("%s = instance->%s;" % (self.push(self.mod.globals[imm][0]), self.fields[imm]))
        elif code == 0x24:
            emit("instance->%s = %s;" % (self.fields[imm], self.pop(self.mod.globals[imm][0])))
        elif name in LOADS:
            addr = self.pop(I32)
            a, check = self.address(addr, imm, op.width)
            emit("%s%s = %s(mb, %s);" % (check, self.push(op.results[0]), LOADS[name], a))
        elif name in STORES:
            helper, conv = STORES[name]
            value = self.pop(op.params[1])
            addr = self.pop(I32)
            a, check = self.address(addr, imm, op.width)
            emit("%s%s(mb, %s, %s);" % (check, helper, a, conv.replace("a", value)))
        elif name in LANE_ACCESSES:
            offset, lane = imm
            value = self.pop(V128)
            addr = self.pop(I32)
            a, check = self.address(addr, offset, op.width)
            call = "%s(mb, %s, %s, %d)" % (LANE_ACCESSES[name], a, value, lane)
            emit("%s%s;" % (check, call) if not op.results else "%s%s = %s;" % (check, self.push(V128), call))
        elif code == 0x3F:
            emit("%s = (u32)instance->w2c_memory.pages;" % self.push(I32))
        elif code == 0x40:
            delta = self.pop(I32)
            emit("%s = wasm_rt_grow_memory(&instance->w2c_memory, %s);" % (self.push(I32), delta))
            self.refresh_memory()
        elif code == 0x41:
            emit("%s = 0x%08xu;" % (self.push(I32), imm))
        elif code == 0x42:
            emit("%s = 0x%016xull;" % (self.push(I64), imm))
        elif code == 0x43:
            emit("%s = %s;" % (self.push(F32), f32_literal(imm)))
        elif code == 0x44:
            emit("%s = %s;" % (self.push(F64), f64_literal(imm)))
        elif code == 0xFC0A:
            n, src, dst = self.pop(I32), self.pop(I32), self.pop(I32)
            emit("if (UNLIKELY((u64)%s + %s > instance->w2c_memory.size || (u64)%s + %s > instance->w2c_memory.size)) "
                 "TRAP(OOB);" % (dst, n, src, n))
            emit("memmove(mb + %s, mb + %s, %s);" % (dst, src, n))
        elif code == 0xFC0B:
            n, value, dst = self.pop(I32), self.pop(I32), self.pop(I32)
            emit("if (UNLIKELY((u64)%s + %s > instance->w2c_memory.size)) TRAP(OOB);" % (dst, n))
            emit("memset(mb + %s, (int)(u8)%s, %s);" % (dst, value, n))
        elif code == 0xFD0C:
            words = struct.unpack("<4I", imm)
            emit("%s = (v128){0x%08xu, 0x%08xu, 0x%08xu, 0x%08xu};" % ((self.push(V128),) + words))
        elif code == 0xFD0D:
            b = self.pop(V128)
            a = self.pop(V128)
            self.push(V128)
            emit("%s = v128_shuffle(%s, %s, %s);" % (a, a, b, ", ".join(str(x) for x in imm)))
        elif name in EXTRACT_LANE:
            view, conv = EXTRACT_LANE[name]
            a = self.pop(V128)
            emit("%s = %s((%s)%s)[%d];" % (self.push(op.results[0]), conv, view, a, imm))
        elif name in REPLACE_LANE:
            view = REPLACE_LANE[name]
            x = self.pop(op.params[1])
            a = self.pop(V128)
            self.push(V128)
            emit("{ %s lanes = (%s)%s; lanes[%d] = %s; %s = (v128)lanes; }" % (view, view, a, imm, x, a))
        elif op.immediates == "-" and op.params is not None and len(op.results) == 1:
            operands = self.pop_all(op.params)
            emit("%s = %s;" % (self.push(op.results[0]), expression(name, operands)))
        else:
            raise Unsupported(ins.offset, name)

    def call(self, f):
        params, results = self.mod.types[self.mod.funcs[f]]
        args = self.pop_all(params)
        call = "w2c_f%d(%s)" % (f, ", ".join(["instance"] + args))
        if results:
            self.emit("%s = %s;" % (self.push(results[0]), call))
        else:
            self.emit(call + ";")
        self.refresh_memory()

    def call_indirect(self, ins, type_index, table):
        params, results = self.mod.types[type_index]
        if len(results) > 1:
            raise Unsupported(ins.offset, "call_indirect of a type with %d results" % len(results))
        slot = self.pop(I32)
        args = self.pop_all(params)
        ret, _, unnamed = c_signature(self.prefix, params, results)
        signature = "%s (*)(%s)" % (ret, unnamed)
        entry = "instance->w2c_T0.data[%s]" % slot
        self.emit("if (UNLIKELY(%s >= instance->w2c_T0.size || !%s.func || %s.func_type != func_types[%d])) "
                  "TRAP(CALL_INDIRECT);" % (slot, entry, entry, type_index))
        call = "((%s)%s.func)(%s)" % (signature, entry, ", ".join(
            ["(%s_instance_t*)%s.module_instance" % (self.prefix, entry)] + args))
        if results:
            self.emit("%s = %s;" % (self.push(results[0]), call))
        else:
            self.emit(call + ";")
        self.refresh_memory()


def c_signature(prefix, params, results):
    """The C of a function type: its return type and its parameter list, the
    instance first, with the parameters named l0, l1... and unnamed."""
    ret = CTYPE[results[0]] if results else "void"
    named = ", ".join(["%s_instance_t* instance" % prefix] + ["%s l%d" % (CTYPE[t], k) for k, t in enumerate(params)])
    unnamed = ", ".join(["%s_instance_t*" % prefix] + [CTYPE[t] for t in params])
    return ret, named, unnamed


def c_ident(name):
    return "".join(ch if ch.isascii() and (ch.isalnum() or ch == "_") else "_" for ch in name)


def global_fields(mod):
    """The instance field of each global: w2c_ and its name where that makes a
    C name no other field has, else w2c_g and its index."""
    named = {g: "w2c_" + c_ident(n) for g, n in mod.global_names.items() if g < len(mod.globals)}
    taken = collections.Counter(named.values())
    fields = []
    for g in range(len(mod.globals)):
        field = named.get(g)
        if field is None or taken[field] > 1 or field in ("w2c_memory", "w2c_T0") or re.fullmatch(r"w2c_g\d+", field):
            field = "w2c_g%d" % g
        fields.append(field)
    return fields


def check_translatable(mod):
    """What of a valid module this translator does not translate, or what can
    never be instantiated: refused here, before any C is written."""
    at = mod.section_offsets
    if mod.start is not None:
        raise Unsupported(at[8], "a start function")
    if len(mod.tables) > 1:
        raise Unsupported(at[4], "more than one table")
    if mod.tables and mod.tables[0][0] != 0x70:
        raise Unsupported(at[4], "a table of external references")
    for i, type_index in enumerate(mod.funcs):
        params, results = mod.types[type_index]
        if len(results) > 1 or any(t not in CTYPE for t in params + results):
            raise Unsupported(mod.bodies[i].offset, "function %d of type %s -> %s" % (
                i, type_list(params), type_list(results)))
    for g, (t, _, _) in enumerate(mod.globals):
        if t not in CTYPE:
            raise Unsupported(at[6], "global %d of type %s" % (g, VALUE_TYPES[t]))
    if mod.memories:
        initial = mod.memories[0][0] * 65536
        for i, seg in enumerate(mod.datas):
            if seg.mode == "active" and seg.start + len(seg.items) > initial:
                raise Unsupported(seg.offset, "data segment %d (%d bytes at %d) lies past the %d bytes the memory "
                                  "starts with, so the module cannot be instantiated" % (
                                      i, len(seg.items), seg.start, initial))
    for i, seg in enumerate(mod.elems):
        if seg.mode == "active" and seg.start + len(seg.items) > mod.tables[seg.index][1]:
            raise Unsupported(seg.offset, "element segment %d (%d entries at %d) lies past the %d entries the "
                              "table starts with, so the module cannot be instantiated" % (
                                  i, len(seg.items), seg.start, mod.tables[seg.index][1]))


def exported_functions(mod):
    return [(name, index) for name, kind, index in mod.exports if kind == 0]


def header(mod, fields, name):
    prefix = "Z_" + name
    out = ["/* Translated from %s.wasm by wasm_to_c.py; do not edit. */" % name,
           "#ifndef %s_WASM_H_GENERATED" % name.upper(), "#define %s_WASM_H_GENERATED" % name.upper(), "",
           '#include "%swasm-rt.h"' % RUNTIME, '#include "%swasm_types.h"' % RUNTIME, "",
           "#ifdef __cplusplus", 'extern "C" {', "#endif", ""]
    initial, maximum = mod.memories[0] if mod.memories else (0, 0)
    out.append("#define %s_MEMORY_INITIAL_PAGES %du" % (prefix, initial))
    out.append("#define %s_MEMORY_MAX_PAGES %du" % (prefix, maximum if maximum is not None else 65536))
    out.append("")
    out.append("typedef struct %s_instance_t {" % prefix)
    for g, (t, _, _) in enumerate(mod.globals):
        out.append("  %s %s;" % (CTYPE[t], fields[g]))
    if mod.memories:
        out.append("  wasm_rt_memory_t w2c_memory;")
    if mod.tables:
        out.append("  wasm_rt_funcref_table_t w2c_T0;")
    out.append("} %s_instance_t;" % prefix)
    out.append("")
    for form in (prefix, prefix + "_checked"):
        out.append("/* %s */" % ("guard-region form: the memory must be reserved with linear_memory_reserve"
                                 if form == prefix else "bounds-checked form: any memory"))
        out.append("void %s_init_module(void);" % form)
        out.append("void %s_instantiate(%s_instance_t*);" % (form, prefix))
        out.append("void %s_free(%s_instance_t*);" % (form, prefix))
        for export_name, index in exported_functions(mod):
            ret, _, unnamed = c_signature(prefix, *mod.types[mod.funcs[index]])
            out.append("%s %sZ_%s(%s);" % (ret, form, mangle(export_name), unnamed))
        out.append("")
    out += ["#ifdef __cplusplus", "}", "#endif", "", "#endif"]
    return "\n".join(out) + "\n"


def global_value(t, value):
    if t == I32:
        return "0x%08xu" % value
    if t == I64:
        return "0x%016xull" % value
    if t == F32:
        return "f32_bits(0x%08xu)" % value
    if t == F64:
        return "f64_bits(0x%016xull)" % value
    return "(v128){0x%08xu, 0x%08xu, 0x%08xu, 0x%08xu}" % struct.unpack("<4I", value)


def source(mod, fields, name, checked):
    prefix = "Z_" + name
    form = prefix + ("_checked" if checked else "")
    out = ["/* Translated from %s.wasm by wasm_to_c.py (%s); do not edit. */" % (
        name, "bounds-checked" if checked else "guard region"), '#include "%s_wasm.h"' % name,
        '#include "%swasm_ops.h"' % RUNTIME, ""]
    out.append("static u32 func_types[%d];" % max(1, len(mod.types)))
    out.append("")
    signatures = []
    for i, type_index in enumerate(mod.funcs):
        ret, named, _ = c_signature(prefix, *mod.types[type_index])
        signatures.append("static %s w2c_f%d(%s)" % (ret, i, named))
        out.append(signatures[-1] + ";")
    out.append("")
    for i in range(len(mod.funcs)):
        writer = FunctionWriter(mod, fields, i, checked, prefix)
        body = writer.translate()
        if i in mod.func_names:
            out.append("/* %s */" % comment(mod.func_names[i]))
        out.append(signatures[i] + " {")
        out.append("  FUNC_PROLOGUE;")
        params = len(writer.params)
        for k, t in enumerate(writer.local_types[params:], start=params):
            out.append("  %s l%d = %s;" % (CTYPE[t], k, ZERO[t]))
        for var, t in sorted(writer.used):
            out.append("  %s %s;" % (CTYPE[t], var))
        out += body
        out.append("}")
        out.append("")
    active_data = [(i, seg) for i, seg in enumerate(mod.datas) if seg.mode == "active"]
    for i, seg in active_data:
        data = seg.items
        out.append("static const u8 data_segment_%d[%d] = {" % (i, max(1, len(data))))
        for k in range(0, len(data), 24):
            out.append("  " + ", ".join("0x%02x" % b for b in data[k:k + 24]) + ",")
        out.append("};")
    out.append("")
    out.append("void %s_init_module(void) {" % form)
    for i, (params, results) in enumerate(mod.types):
        types = [RT_TYPE[t] for t in params + results]
        out.append("  func_types[%d] = wasm_rt_register_func_type(%s);" % (
            i, ", ".join(["%d" % len(params), "%d" % len(results)] + types)))
    out.append("}")
    out.append("")
    out.append("void %s_instantiate(%s_instance_t* instance) {" % (form, prefix))
    for g, (t, _, (_, value)) in enumerate(mod.globals):
        out.append("  instance->%s = %s;" % (fields[g], global_value(t, value)))
    if mod.memories:
        initial, maximum = mod.memories[0]
        maximum = 65536 if maximum is None else maximum
        if checked:
            out.append("  if (!instance->w2c_memory.data) wasm_rt_allocate_memory(&instance->w2c_memory, %d, %d);" % (
                initial, maximum))
        else:
            out.append("  /* Without a guard region behind it this form must not run. */")
            out.append("  if (!linear_memory_is_reserved(&instance->w2c_memory)) TRAP(OOB);")
    if mod.tables:
        _, initial, maximum = mod.tables[0]
        out.append("  wasm_rt_allocate_funcref_table(&instance->w2c_T0, %d, %d);" % (
            initial, initial if maximum is None else maximum))
        for seg in mod.elems:
            if seg.mode != "active":
                continue
            out.append("  if (UNLIKELY(%du + %du > instance->w2c_T0.size)) TRAP(OOB);" % (seg.start, len(seg.items)))
            for k, f in enumerate(seg.items):
                if f is None:
                    out.append("  instance->w2c_T0.data[%d] = wasm_rt_funcref_null_value;" % (seg.start + k))
                else:
                    out.append("  instance->w2c_T0.data[%d] = (wasm_rt_funcref_t){func_types[%d], "
                               "(wasm_rt_function_ptr_t)&w2c_f%d, instance, NULL};" % (seg.start + k, mod.funcs[f], f))
    for i, seg in active_data:
        out.append("  if (UNLIKELY((u64)%du + %du > instance->w2c_memory.size)) TRAP(OOB);" % (seg.start, len(seg.items)))
        out.append("  memcpy(instance->w2c_memory.data + %du, data_segment_%d, %d);" % (seg.start, i, len(seg.items)))
    out.append("}")
    out.append("")
    out.append("void %s_free(%s_instance_t* instance) {" % (form, prefix))
    if mod.memories:
        out.append("  wasm_rt_free_memory(&instance->w2c_memory);")
    if mod.tables:
        out.append("  wasm_rt_free_funcref_table(&instance->w2c_T0);")
    out.append("}")
    out.append("")
    for export_name, index in exported_functions(mod):
        params, results = mod.types[mod.funcs[index]]
        ret, named, _ = c_signature(prefix, params, results)
        call = "w2c_f%d(%s)" % (index, ", ".join(["instance"] + ["l%d" % k for k in range(len(params))]))
        out.append("%s %sZ_%s(%s) {" % (ret, form, mangle(export_name), named))
        if not checked and mod.memories:
            out.append("  module_fault_window(&instance->w2c_memory);")
        out.append("  %s%s;" % ("return " if results else "", call))
        out.append("}")
        out.append("")
    return "\n".join(out)


def translate(data, name):
    """The files of the translation of the module in `data`, by file name."""
    mod = Module(data)
    check_translatable(mod)
    fields = global_fields(mod)
    return {"%s_wasm.h" % name: header(mod, fields, name),
            "%s_wasm.c" % name: source(mod, fields, name, False),
            "%s_checked_wasm.c" % name: source(mod, fields, name, True)}


WASM_VALIDATE_ERROR = re.compile(r"^(?:.*:)?([0-9a-f]{7,8}): error: (.*)$")


def wasm_validate(program, path):
    """None when `program` accepts the module; else its first error, with the
    offset it gives."""
    try:
        run = subprocess.run([program, path], capture_output=True, text=True, errors="replace")
    except OSError as e:
        raise OSError("cannot run %s: %s" % (program, e.strerror)) from None
    if run.returncode == 0:
        return None
    lines = [line for line in run.stderr.splitlines() if line.strip()] or ["exit status %d" % run.returncode]
    match = WASM_VALIDATE_ERROR.match(lines[0])
    if match:
        return "at byte %d: %s: %s" % (int(match.group(1), 16), os.path.basename(program), match.group(2))
    return "%s: %s" % (os.path.basename(program), lines[0].split("error: ", 1)[-1])


def write_files(out_dir, files):
    """Writes every file or none: each goes to a temporary file first, and all
    take their names only once all are written."""
    written = []
    try:
        for file_name, text in files.items():
            fd, temporary = tempfile.mkstemp(dir=out_dir, prefix="." + file_name + ".")
            written.append((temporary, os.path.join(out_dir, file_name)))
            with os.fdopen(fd, "w") as f:
                f.write(text)
    except BaseException:
        for temporary, _ in written:
            os.unlink(temporary)
        raise
    for temporary, final in written:
        os.replace(temporary, final)


def main(argv):
    parser = argparse.ArgumentParser(prog="wasm_to_c.py", usage=__doc__.split("\n\n")[1].strip())
    parser.add_argument("--wasm-validate", metavar="PROGRAM")
    parser.add_argument("module")
    parser.add_argument("name")
    parser.add_argument("out_dir")
    args = parser.parse_args(argv[1:])
    if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", args.name):
        parser.error("NAME must be a C identifier, not %r" % args.name)

    def refuse(message):
        sys.stderr.write("wasm_to_c.py: %s: %s\n" % (args.module, message))
        return 1

    try:
        with open(args.module, "rb") as f:
            data = f.read()
    except OSError as e:
        return refuse("cannot read it: %s" % e.strerror)
    if not os.path.isdir(args.out_dir):
        return refuse("no folder %s to write into" % args.out_dir)
    try:
        files = translate(data, args.name)
        if args.wasm_validate:
            rejection = wasm_validate(args.wasm_validate, args.module)
            if rejection:
                return refuse(rejection)
        write_files(args.out_dir, files)
    except Invalid as e:
        return refuse("at byte %d: %s" % (e.offset, e.message))
    except Unsupported as e:
        return refuse("at byte %d: not translated: %s" % (e.offset, e.message))
    except OSError as e:
        return refuse(str(e) if e.strerror is None else "cannot write into %s: %s" % (args.out_dir, e.strerror))
    except Exception as e:
        # A fault of the translator itself: still one line, with where it was reading.
        at = getattr(e, "wasm_offset", None)
        return refuse("%sinternal error: %s: %s" % ("" if at is None else "at byte %d: " % at, type(e).__name__, e))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
