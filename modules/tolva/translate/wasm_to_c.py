#!/usr/bin/env python3
"""Translates a WebAssembly module into C for the module runtime (wasm-rt.h).

    wasm_to_c.py MODULE.wasm NAME OUT_DIR

writes OUT_DIR/NAME_wasm.h and two sources: NAME_wasm.c, whose memory
accesses rely on the guard region of a reserved linear memory, and
NAME_checked_wasm.c, which checks every access against the memory's size.
Both run the same instructions in the same order on the same instance record.

Each function keeps the memory's base (and, checked, its size) in locals,
refreshed after every call and growth, so stores into linear memory never
force the compiler to reload them; 128-bit SIMD maps onto the C compiler's
vector types. Anything this translator does not know ends it with an error
rather than with different code.
"""
import struct
import sys

I32, I64, F32, F64, V128, FUNCREF, EXTERNREF = 0x7F, 0x7E, 0x7D, 0x7C, 0x7B, 0x70, 0x6F
CTYPE = {I32: "u32", I64: "u64", F32: "f32", F64: "f64", V128: "v128"}
SUFFIX = {I32: "i", I64: "j", F32: "f", F64: "d", V128: "v"}
RT_TYPE = {I32: "WASM_RT_I32", I64: "WASM_RT_I64", F32: "WASM_RT_F32", F64: "WASM_RT_F64", V128: "WASM_RT_V128"}
ZERO = {I32: "0", I64: "0", F32: "0", F64: "0", V128: "(v128){0, 0, 0, 0}"}


class Unsupported(Exception):
    pass


class Reader:
    def __init__(self, data, pos=0, end=None):
        self.data, self.pos, self.end = data, pos, len(data) if end is None else end

    def byte(self):
        if self.pos >= self.end:
            raise Unsupported("truncated module")
        b = self.data[self.pos]
        self.pos += 1
        return b

    def bytes(self, n):
        if self.pos + n > self.end:
            raise Unsupported("truncated module")
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def leb(self):
        """An LEB128 number: its value read as unsigned, and its sign bit and width."""
        result, shift = 0, 0
        while True:
            b = self.byte()
            result |= (b & 0x7F) << shift
            shift += 7
            if not b & 0x80:
                return result, b & 0x40, shift

    def u(self):
        return self.leb()[0]

    def signed(self):
        result, negative, shift = self.leb()
        return result - (1 << shift) if negative else result

    def s(self, bits):
        """A signed integer of `bits` bits, as its unsigned bit pattern."""
        return self.signed() & ((1 << bits) - 1)

    def s33(self):
        return self.signed()

    def name(self):
        return self.bytes(self.u()).decode("utf-8")

    def done(self):
        return self.pos >= self.end


class Module:
    def __init__(self, data):
        if data[:8] != b"\0asm\x01\0\0\0":
            raise Unsupported("not a WebAssembly module of version 1")
        self.types, self.funcs, self.exports, self.globals = [], [], [], []
        self.table = None  # (initial, maximum)
        self.memory = None  # (initial, maximum)
        self.elems, self.datas, self.bodies = [], [], []
        self.func_names, self.global_names = {}, {}
        r = Reader(data, 8)
        while not r.done():
            sid, size = r.byte(), r.u()
            sec = Reader(data, r.pos, r.pos + size)
            r.pos += size
            if sid == 0:
                self.custom(sec)
            elif sid == 1:
                for _ in range(sec.u()):
                    if sec.byte() != 0x60:
                        raise Unsupported("function type expected")
                    params = [sec.byte() for _ in range(sec.u())]
                    results = [sec.byte() for _ in range(sec.u())]
                    if len(results) > 1:
                        raise Unsupported("multiple results")
                    self.types.append((params, results))
            elif sid == 2:
                if sec.u():
                    raise Unsupported("imports")
            elif sid == 3:
                self.funcs = [sec.u() for _ in range(sec.u())]
            elif sid == 4:
                for _ in range(sec.u()):
                    if sec.byte() != FUNCREF:
                        raise Unsupported("a table of other than functions")
                    self.table = self.limits(sec)
            elif sid == 5:
                for _ in range(sec.u()):
                    self.memory = self.limits(sec)
            elif sid == 6:
                for _ in range(sec.u()):
                    t, mut = sec.byte(), sec.byte()
                    self.globals.append((t, mut, self.const_expr(sec)))
            elif sid == 7:
                for _ in range(sec.u()):
                    name, kind, index = sec.name(), sec.byte(), sec.u()
                    self.exports.append((name, kind, index))
            elif sid == 8:
                raise Unsupported("a start function")
            elif sid == 9:
                for _ in range(sec.u()):
                    flags = sec.u()
                    if flags != 0:
                        raise Unsupported("element segment flags %d" % flags)
                    offset = self.const_expr(sec)
                    self.elems.append((offset, [sec.u() for _ in range(sec.u())]))
            elif sid == 10:
                for _ in range(sec.u()):
                    n = sec.u()
                    self.bodies.append((sec.pos, sec.pos + n))
                    sec.pos += n
            elif sid == 11:
                for _ in range(sec.u()):
                    flags = sec.u()
                    if flags != 0:
                        raise Unsupported("data segment flags %d" % flags)
                    offset = self.const_expr(sec)
                    self.datas.append((offset, sec.bytes(sec.u())))
            elif sid == 12:
                sec.u()
            else:
                raise Unsupported("section %d" % sid)
        self.data = data

    @staticmethod
    def limits(r):
        flags = r.u()
        initial = r.u()
        maximum = r.u() if flags & 1 else None
        if flags & ~1:
            raise Unsupported("limits flags %d" % flags)
        return initial, maximum

    @staticmethod
    def const_expr(r):
        op = r.byte()
        if op == 0x41:
            value = r.s(32)
        elif op == 0x42:
            value = r.s(64)
        else:
            raise Unsupported("constant expression 0x%02x" % op)
        if r.byte() != 0x0B:
            raise Unsupported("constant expression of more than one instruction")
        return value

    def custom(self, r):
        if r.name() != "name":
            return
        while not r.done():
            kind, size = r.byte(), r.u()
            end = r.pos + size
            if kind in (1, 7):
                names = self.func_names if kind == 1 else self.global_names
                for _ in range(r.u()):
                    index = r.u()
                    names[index] = r.name()
            r.pos = end


def mangle(name):
    out = []
    for ch in name:
        if ch == "Z":
            out.append("ZZ")
        elif ch.isascii() and (ch.isalnum() or ch == "_"):
            out.append(ch)
        else:
            out.append("Z%02X" % ord(ch))
    return "".join(out)


def c_ident(name):
    return "".join(ch if ch.isascii() and (ch.isalnum() or ch == "_") else "_" for ch in name)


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


# Plain operators: opcode -> (operand types, result type, C expression over a, b).
BINARY = {
    0x46: (I32, I32, "(u32)(a == b)"), 0x47: (I32, I32, "(u32)(a != b)"),
    0x48: (I32, I32, "(u32)((s32)a < (s32)b)"), 0x49: (I32, I32, "(u32)(a < b)"),
    0x4A: (I32, I32, "(u32)((s32)a > (s32)b)"), 0x4B: (I32, I32, "(u32)(a > b)"),
    0x4C: (I32, I32, "(u32)((s32)a <= (s32)b)"), 0x4D: (I32, I32, "(u32)(a <= b)"),
    0x4E: (I32, I32, "(u32)((s32)a >= (s32)b)"), 0x4F: (I32, I32, "(u32)(a >= b)"),
    0x51: (I64, I32, "(u32)(a == b)"), 0x52: (I64, I32, "(u32)(a != b)"),
    0x53: (I64, I32, "(u32)((s64)a < (s64)b)"), 0x54: (I64, I32, "(u32)(a < b)"),
    0x55: (I64, I32, "(u32)((s64)a > (s64)b)"), 0x56: (I64, I32, "(u32)(a > b)"),
    0x57: (I64, I32, "(u32)((s64)a <= (s64)b)"), 0x58: (I64, I32, "(u32)(a <= b)"),
    0x59: (I64, I32, "(u32)((s64)a >= (s64)b)"), 0x5A: (I64, I32, "(u32)(a >= b)"),
    0x5B: (F32, I32, "(u32)(a == b)"), 0x5C: (F32, I32, "(u32)(a != b)"),
    0x5D: (F32, I32, "(u32)(a < b)"), 0x5E: (F32, I32, "(u32)(a > b)"),
    0x5F: (F32, I32, "(u32)(a <= b)"), 0x60: (F32, I32, "(u32)(a >= b)"),
    0x61: (F64, I32, "(u32)(a == b)"), 0x62: (F64, I32, "(u32)(a != b)"),
    0x63: (F64, I32, "(u32)(a < b)"), 0x64: (F64, I32, "(u32)(a > b)"),
    0x65: (F64, I32, "(u32)(a <= b)"), 0x66: (F64, I32, "(u32)(a >= b)"),
    0x6A: (I32, I32, "a + b"), 0x6B: (I32, I32, "a - b"), 0x6C: (I32, I32, "a * b"),
    0x6D: (I32, I32, "i32_div_s(a, b)"), 0x6E: (I32, I32, "i32_div_u(a, b)"),
    0x6F: (I32, I32, "i32_rem_s(a, b)"), 0x70: (I32, I32, "i32_rem_u(a, b)"),
    0x71: (I32, I32, "a & b"), 0x72: (I32, I32, "a | b"), 0x73: (I32, I32, "a ^ b"),
    0x74: (I32, I32, "a << (b & 31)"), 0x75: (I32, I32, "(u32)((s32)a >> (b & 31))"),
    0x76: (I32, I32, "a >> (b & 31)"), 0x77: (I32, I32, "i32_rotl(a, b)"), 0x78: (I32, I32, "i32_rotr(a, b)"),
    0x7C: (I64, I64, "a + b"), 0x7D: (I64, I64, "a - b"), 0x7E: (I64, I64, "a * b"),
    0x7F: (I64, I64, "i64_div_s(a, b)"), 0x80: (I64, I64, "i64_div_u(a, b)"),
    0x81: (I64, I64, "i64_rem_s(a, b)"), 0x82: (I64, I64, "i64_rem_u(a, b)"),
    0x83: (I64, I64, "a & b"), 0x84: (I64, I64, "a | b"), 0x85: (I64, I64, "a ^ b"),
    0x86: (I64, I64, "a << (b & 63)"), 0x87: (I64, I64, "(u64)((s64)a >> (b & 63))"),
    0x88: (I64, I64, "a >> (b & 63)"), 0x89: (I64, I64, "i64_rotl(a, b)"), 0x8A: (I64, I64, "i64_rotr(a, b)"),
    0x92: (F32, F32, "a + b"), 0x93: (F32, F32, "a - b"), 0x94: (F32, F32, "a * b"), 0x95: (F32, F32, "a / b"),
    0x96: (F32, F32, "f32_min(a, b)"), 0x97: (F32, F32, "f32_max(a, b)"), 0x98: (F32, F32, "copysignf(a, b)"),
    0xA0: (F64, F64, "a + b"), 0xA1: (F64, F64, "a - b"), 0xA2: (F64, F64, "a * b"), 0xA3: (F64, F64, "a / b"),
    0xA4: (F64, F64, "f64_min(a, b)"), 0xA5: (F64, F64, "f64_max(a, b)"), 0xA6: (F64, F64, "copysign(a, b)"),
}

UNARY = {
    0x45: (I32, I32, "(u32)(a == 0)"), 0x50: (I64, I32, "(u32)(a == 0)"),
    0x67: (I32, I32, "(a ? (u32)__builtin_clz(a) : 32u)"), 0x68: (I32, I32, "(a ? (u32)__builtin_ctz(a) : 32u)"),
    0x69: (I32, I32, "(u32)__builtin_popcount(a)"),
    0x79: (I64, I64, "(a ? (u64)__builtin_clzll(a) : 64u)"), 0x7A: (I64, I64, "(a ? (u64)__builtin_ctzll(a) : 64u)"),
    0x7B: (I64, I64, "(u64)__builtin_popcountll(a)"),
    0x8B: (F32, F32, "fabsf(a)"), 0x8C: (F32, F32, "-a"), 0x8D: (F32, F32, "ceilf(a)"), 0x8E: (F32, F32, "floorf(a)"),
    0x8F: (F32, F32, "truncf(a)"), 0x90: (F32, F32, "nearbyintf(a)"), 0x91: (F32, F32, "sqrtf(a)"),
    0x99: (F64, F64, "fabs(a)"), 0x9A: (F64, F64, "-a"), 0x9B: (F64, F64, "ceil(a)"), 0x9C: (F64, F64, "floor(a)"),
    0x9D: (F64, F64, "trunc(a)"), 0x9E: (F64, F64, "nearbyint(a)"), 0x9F: (F64, F64, "sqrt(a)"),
    0xA7: (I64, I32, "(u32)a"),
    0xA8: (F32, I32, "i32_trunc_s_f32(a)"), 0xA9: (F32, I32, "i32_trunc_u_f32(a)"),
    0xAA: (F64, I32, "i32_trunc_s_f64(a)"), 0xAB: (F64, I32, "i32_trunc_u_f64(a)"),
    0xAC: (I32, I64, "(u64)(s64)(s32)a"), 0xAD: (I32, I64, "(u64)a"),
    0xAE: (F32, I64, "i64_trunc_s_f32(a)"), 0xAF: (F32, I64, "i64_trunc_u_f32(a)"),
    0xB0: (F64, I64, "i64_trunc_s_f64(a)"), 0xB1: (F64, I64, "i64_trunc_u_f64(a)"),
    0xB2: (I32, F32, "(f32)(s32)a"), 0xB3: (I32, F32, "(f32)a"), 0xB4: (I64, F32, "(f32)(s64)a"),
    0xB5: (I64, F32, "(f32)a"), 0xB6: (F64, F32, "(f32)a"),
    0xB7: (I32, F64, "(f64)(s32)a"), 0xB8: (I32, F64, "(f64)a"), 0xB9: (I64, F64, "(f64)(s64)a"),
    0xBA: (I64, F64, "(f64)a"), 0xBB: (F32, F64, "(f64)a"),
    0xBC: (F32, I32, "f32_to_bits(a)"), 0xBD: (F64, I64, "f64_to_bits(a)"),
    0xBE: (I32, F32, "f32_bits(a)"), 0xBF: (I64, F64, "f64_bits(a)"),
    0xC0: (I32, I32, "(u32)(s32)(s8)a"), 0xC1: (I32, I32, "(u32)(s32)(s16)a"),
    0xC2: (I64, I64, "(u64)(s64)(s8)a"), 0xC3: (I64, I64, "(u64)(s64)(s16)a"), 0xC4: (I64, I64, "(u64)(s64)(s32)a"),
}

SATURATING = {
    0: (F32, I32, "i32_trunc_sat_s_f32(a)"), 1: (F32, I32, "i32_trunc_sat_u_f32(a)"),
    2: (F64, I32, "i32_trunc_sat_s_f64(a)"), 3: (F64, I32, "i32_trunc_sat_u_f64(a)"),
    4: (F32, I64, "i64_trunc_sat_s_f32(a)"), 5: (F32, I64, "i64_trunc_sat_u_f32(a)"),
    6: (F64, I64, "i64_trunc_sat_s_f64(a)"), 7: (F64, I64, "i64_trunc_sat_u_f64(a)"),
}

# opcode -> (result type, bytes, C load helper)
LOADS = {
    0x28: (I32, 4, "ld_u32"), 0x29: (I64, 8, "ld_u64"), 0x2A: (F32, 4, "ld_f32"), 0x2B: (F64, 8, "ld_f64"),
    0x2C: (I32, 1, "(u32)(s32)(s8)ld_u8"), 0x2D: (I32, 1, "(u32)ld_u8"),
    0x2E: (I32, 2, "(u32)(s32)(s16)ld_u16"), 0x2F: (I32, 2, "(u32)ld_u16"),
    0x30: (I64, 1, "(u64)(s64)(s8)ld_u8"), 0x31: (I64, 1, "(u64)ld_u8"),
    0x32: (I64, 2, "(u64)(s64)(s16)ld_u16"), 0x33: (I64, 2, "(u64)ld_u16"),
    0x34: (I64, 4, "(u64)(s64)(s32)ld_u32"), 0x35: (I64, 4, "(u64)ld_u32"),
}
# opcode -> (value type, bytes, C store helper, C conversion of the value)
STORES = {
    0x36: (I32, 4, "st_u32", "a"), 0x37: (I64, 8, "st_u64", "a"), 0x38: (F32, 4, "st_f32", "a"),
    0x39: (F64, 8, "st_f64", "a"), 0x3A: (I32, 1, "st_u8", "(u8)a"), 0x3B: (I32, 2, "st_u16", "(u16)a"),
    0x3C: (I64, 1, "st_u8", "(u8)a"), 0x3D: (I64, 2, "st_u16", "(u16)a"), 0x3E: (I64, 4, "st_u32", "(u32)a"),
}

# SIMD lane views: lane type name, lane count.
VIEW = {"i8": ("v128_s8", 16), "u8": ("v128_u8", 16), "i16": ("v128_s16", 8), "u16": ("v128_u16", 8),
        "i32": ("v128_s32", 4), "u32": ("v128", 4), "i64": ("v128_s64", 2), "u64": ("v128_u64", 2),
        "f32": ("v128_f32", 4), "f64": ("v128_f64", 2)}


def simd_binary(view, op):
    t = VIEW[view][0]
    return "(v128)((%s)a %s (%s)b)" % (t, op, t)


SIMD_BINARY = {
    0x23: simd_binary("u8", "=="), 0x24: simd_binary("u8", "!="), 0x25: simd_binary("i8", "<"),
    0x26: simd_binary("u8", "<"), 0x27: simd_binary("i8", ">"), 0x28: simd_binary("u8", ">"),
    0x29: simd_binary("i8", "<="), 0x2A: simd_binary("u8", "<="), 0x2B: simd_binary("i8", ">="),
    0x2C: simd_binary("u8", ">="),
    0x2D: simd_binary("u16", "=="), 0x2E: simd_binary("u16", "!="), 0x2F: simd_binary("i16", "<"),
    0x30: simd_binary("u16", "<"), 0x31: simd_binary("i16", ">"), 0x32: simd_binary("u16", ">"),
    0x33: simd_binary("i16", "<="), 0x34: simd_binary("u16", "<="), 0x35: simd_binary("i16", ">="),
    0x36: simd_binary("u16", ">="),
    0x37: simd_binary("u32", "=="), 0x38: simd_binary("u32", "!="), 0x39: simd_binary("i32", "<"),
    0x3A: simd_binary("u32", "<"), 0x3B: simd_binary("i32", ">"), 0x3C: simd_binary("u32", ">"),
    0x3D: simd_binary("i32", "<="), 0x3E: simd_binary("u32", "<="), 0x3F: simd_binary("i32", ">="),
    0x40: simd_binary("u32", ">="),
    0x41: simd_binary("f32", "=="), 0x42: simd_binary("f32", "!="), 0x43: simd_binary("f32", "<"),
    0x44: simd_binary("f32", ">"), 0x45: simd_binary("f32", "<="), 0x46: simd_binary("f32", ">="),
    0x47: simd_binary("f64", "=="), 0x48: simd_binary("f64", "!="), 0x49: simd_binary("f64", "<"),
    0x4A: simd_binary("f64", ">"), 0x4B: simd_binary("f64", "<="), 0x4C: simd_binary("f64", ">="),
    0x4E: "a & b", 0x4F: "a & ~b", 0x50: "a | b", 0x51: "a ^ b",
    0x6E: simd_binary("u8", "+"), 0x71: simd_binary("u8", "-"),
    0x8E: simd_binary("u16", "+"), 0x91: simd_binary("u16", "-"), 0x95: simd_binary("u16", "*"),
    0xAE: "a + b", 0xB1: "a - b", 0xB5: "a * b",
    0xB6: "v128_select((v128)((v128_s32)a < (v128_s32)b), a, b)", 0xB7: "v128_select((v128)(a < b), a, b)",
    0xB8: "v128_select((v128)((v128_s32)a > (v128_s32)b), a, b)", 0xB9: "v128_select((v128)(a > b), a, b)",
    0xCE: simd_binary("u64", "+"), 0xD1: simd_binary("u64", "-"), 0xD5: simd_binary("u64", "*"),
    0xE4: simd_binary("f32", "+"), 0xE5: simd_binary("f32", "-"), 0xE6: simd_binary("f32", "*"),
    0xE7: simd_binary("f32", "/"), 0xE8: "f32x4_min(a, b)", 0xE9: "f32x4_max(a, b)",
    0xEA: "v128_select((v128)((v128_f32)b < (v128_f32)a), b, a)",
    0xEB: "v128_select((v128)((v128_f32)a < (v128_f32)b), b, a)",
    0xF0: simd_binary("f64", "+"), 0xF1: simd_binary("f64", "-"), 0xF2: simd_binary("f64", "*"),
    0xF3: simd_binary("f64", "/"),
}
SIMD_UNARY = {
    0x4D: (V128, "~a"), 0x53: (I32, "(u32)((a[0] | a[1] | a[2] | a[3]) != 0)"),
    0xA0: (V128, "v128_select((v128)((v128_s32)a < 0), -a, a)"), 0xA1: (V128, "-a"),
    0xA3: (I32, "(u32)(a[0] != 0 && a[1] != 0 && a[2] != 0 && a[3] != 0)"),
    0xA4: (I32, "((a[0] >> 31) | ((a[1] >> 31) << 1) | ((a[2] >> 31) << 2) | ((a[3] >> 31) << 3))"),
    0xE0: (V128, "a & 0x7fffffffu"), 0xE1: (V128, "a ^ 0x80000000u"), 0xE3: (V128, "f32x4_sqrt(a)"),
    0x67: (V128, "f32x4_ceil(a)"), 0x68: (V128, "f32x4_floor(a)"), 0x69: (V128, "f32x4_trunc(a)"),
    0x6A: (V128, "f32x4_nearest(a)"),
    0xF8: (V128, "i32x4_trunc_sat_s_f32x4(a)"), 0xF9: (V128, "i32x4_trunc_sat_u_f32x4(a)"),
    0xFA: (V128, "(v128)__builtin_convertvector((v128_s32)a, v128_f32)"),
    0xFB: (V128, "(v128)__builtin_convertvector(a, v128_f32)"),
}
SIMD_SHIFTS = {0xAB: "a << (b & 31)", 0xAC: "(v128)((v128_s32)a >> (b & 31))", 0xAD: "a >> (b & 31)",
               0xCB: "(v128)((v128_u64)a << (b & 63))", 0xCC: "(v128)((v128_s64)a >> (b & 63))",
               0xCD: "(v128)((v128_u64)a >> (b & 63))"}
SIMD_SPLAT = {0x0F: (I32, "u8"), 0x10: (I32, "u16"), 0x11: (I32, "u32"), 0x12: (I64, "u64"), 0x13: (F32, "f32"),
              0x14: (F64, "f64")}
# opcode -> (scalar type, view, C conversion of the lane to the scalar)
SIMD_EXTRACT = {0x15: (I32, "i8", "(u32)(s32)"), 0x16: (I32, "u8", "(u32)"), 0x18: (I32, "i16", "(u32)(s32)"),
                0x19: (I32, "u16", "(u32)"), 0x1B: (I32, "u32", ""), 0x1D: (I64, "u64", ""), 0x1F: (F32, "f32", ""),
                0x21: (F64, "f64", "")}
SIMD_REPLACE = {0x17: (I32, "u8"), 0x1A: (I32, "u16"), 0x1C: (I32, "u32"), 0x1E: (I64, "u64"), 0x20: (F32, "f32"),
                0x22: (F64, "f64")}


class Frame:
    def __init__(self, kind, label, results, height):
        self.kind, self.label, self.results, self.height = kind, label, results, height
        self.unreachable = False
        self.targeted = False


class FunctionWriter:
    def __init__(self, mod, index, checked, prefix):
        self.mod, self.index, self.checked, self.prefix = mod, index, checked, prefix
        self.params, self.results = mod.types[mod.funcs[index]]
        self.lines, self.stack, self.frames, self.used = [], [], [], set()
        self.labels = 0
        self.local_types = list(self.params)

    def var(self, depth, t):
        name = "s%d%s" % (depth, SUFFIX[t])
        self.used.add((name, t))
        return name

    def push(self, t):
        self.stack.append(t)
        return self.var(len(self.stack) - 1, t)

    def pop(self, t=None):
        if not self.stack:
            raise Unsupported("stack underflow in function %d" % self.index)
        have = self.stack.pop()
        if t is not None and have != t:
            raise Unsupported("type mismatch in function %d" % self.index)
        return self.var(len(self.stack), have)

    def top(self):
        return self.var(len(self.stack) - 1, self.stack[-1])

    def emit(self, text):
        self.lines.append("  " + text)

    def refresh_memory(self):
        if self.mod.memory is not None:
            self.emit("mb = instance->w2c_memory.data;" + (" ms = instance->w2c_memory.size;" if self.checked else ""))

    def new_label(self):
        self.labels += 1
        return "L%d" % self.labels

    def block_type(self, r):
        t = r.s33()
        if t == -64:
            return []
        if t < 0:
            return [t & 0x7F]
        raise Unsupported("block types by index")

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

    def skip_dead(self, r):
        """Skips instructions after an unconditional transfer up to the end or else of this frame."""
        nesting = 0
        while True:
            op = r.byte()
            if op in (0x02, 0x03, 0x04):
                r.s33()
                nesting += 1
            elif op == 0x0B:
                if nesting == 0:
                    return op
                nesting -= 1
            elif op == 0x05 and nesting == 0:
                return op
            else:
                self.skip_immediates(op, r)

    def skip_immediates(self, op, r):
        if op in (0x0C, 0x0D, 0x10, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0xD2):
            r.u()
        elif op == 0xD0:
            r.byte()
        elif op == 0x0E:
            for _ in range(r.u() + 1):
                r.u()
        elif op == 0x11:
            r.u()
            r.u()
        elif op == 0x1C:
            for _ in range(r.u()):
                r.byte()
        elif 0x28 <= op <= 0x3E:
            r.u()
            r.u()
        elif op in (0x3F, 0x40):
            r.byte()
        elif op == 0x41:
            r.s(32)
        elif op == 0x42:
            r.s(64)
        elif op == 0x43:
            r.bytes(4)
        elif op == 0x44:
            r.bytes(8)
        elif op == 0xFC:
            sub = r.u()
            if sub == 10:
                r.byte()
                r.byte()
            elif sub == 11:
                r.byte()
            elif sub > 7:
                raise Unsupported("0xfc %d" % sub)
        elif op == 0xFD:
            sub = r.u()
            if sub <= 0x0B or 0x54 <= sub <= 0x5D:
                r.u()
                r.u()
                if 0x54 <= sub <= 0x5B:
                    r.byte()
            elif sub in (0x0C, 0x0D):
                r.bytes(16)
            elif 0x15 <= sub <= 0x22:
                r.byte()

    def mem_access(self, r, nbytes):
        r.u()  # alignment hint
        offset = r.u()
        return offset

    def address(self, addr, offset, nbytes):
        a = "(u64)%s + %du" % (addr, offset) if offset else "(u64)%s" % addr
        check = "MEMCHECK(%s, %d); " % (a, nbytes) if self.checked else ""
        return a, check

    def translate(self):
        mod = self.mod
        start, end = mod.bodies[self.index]
        r = Reader(mod.data, start, end)
        for _ in range(r.u()):
            count, t = r.u(), r.byte()
            if t not in CTYPE:
                raise Unsupported("local of type 0x%02x" % t)
            self.local_types += [t] * count
        self.frames.append(Frame("function", None, self.results, 0))
        if mod.memory is not None:
            self.emit("u8* mb = instance->w2c_memory.data;" + (" u64 ms = instance->w2c_memory.size;" if self.checked else ""))
        while self.frames:
            op = r.byte()
            frame = self.frames[-1]
            self.instruction(op, r, frame)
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

    def instruction(self, op, r, frame):
        emit = self.emit
        if op == 0x00:
            emit("TRAP(UNREACHABLE);")
            self.dead(r, frame)
        elif op == 0x01:
            pass
        elif op in (0x02, 0x03):
            results = self.block_type(r)
            f = Frame("block" if op == 0x02 else "loop", self.new_label(), results, len(self.stack))
            self.frames.append(f)
            if op == 0x03:
                emit("%s:;" % f.label)
        elif op == 0x04:
            results = self.block_type(r)
            cond = self.pop(I32)
            f = Frame("if", self.new_label(), results, len(self.stack))
            self.frames.append(f)
            emit("if (%s) {" % cond)
        elif op == 0x05:
            self.stack = self.stack[:frame.height]
            frame.unreachable = False
            emit("} else {")
        elif op == 0x0B:
            self.end_frame()
        elif op == 0x0C:
            emit(self.jump(r.u()))
            self.dead(r, frame)
        elif op == 0x0D:
            depth = r.u()
            cond = self.pop(I32)
            emit("if (%s) { %s }" % (cond, self.jump(depth)))
        elif op == 0x0E:
            targets = [r.u() for _ in range(r.u())]
            default = r.u()
            index = self.pop(I32)
            emit("switch (%s) {" % index)
            for i, depth in enumerate(targets):
                emit("  case %d: %s" % (i, self.jump(depth)))
            emit("  default: %s" % self.jump(default))
            emit("}")
            self.dead(r, frame)
        elif op == 0x0F:
            emit(self.return_text())
            self.dead(r, frame)
        elif op == 0x10:
            self.call(r.u())
        elif op == 0x11:
            self.call_indirect(r.u(), r.u())
        elif op == 0x1A:
            self.pop()
        elif op in (0x1B, 0x1C):
            if op == 0x1C:
                for _ in range(r.u()):
                    r.byte()
            cond = self.pop(I32)
            b = self.pop()
            a = self.pop()
            t = self.stack_type_of(a)
            self.push(t)
            emit("%s = %s ? %s : %s;" % (a, cond, a, b))
        elif op == 0x20:
            i = r.u()
            emit("%s = l%d;" % (self.push(self.local_types[i]), i))
        elif op == 0x21:
            i = r.u()
            emit("l%d = %s;" % (i, self.pop(self.local_types[i])))
        elif op == 0x22:
            i = r.u()
            emit("l%d = %s;" % (i, self.top()))
        elif op == 0x23:
            g = r.u()
            emit("%s = instance->%s;" % (self.push(mod_global_type(self.mod, g)), global_field(self.mod, g)))
        elif op == 0x24:
            g = r.u()
            emit("instance->%s = %s;" % (global_field(self.mod, g), self.pop(mod_global_type(self.mod, g))))
        elif op in LOADS:
            t, n, helper = LOADS[op]
            offset = self.mem_access(r, n)
            addr = self.pop(I32)
            a, check = self.address(addr, offset, n)
            emit("%s%s = %s(mb, %s);" % (check, self.push(t), helper, a))
        elif op in STORES:
            t, n, helper, conv = STORES[op]
            offset = self.mem_access(r, n)
            value = self.pop(t)
            addr = self.pop(I32)
            a, check = self.address(addr, offset, n)
            emit("%s%s(mb, %s, %s);" % (check, helper, a, conv.replace("a", value)))
        elif op == 0x3F:
            r.byte()
            emit("%s = (u32)instance->w2c_memory.pages;" % self.push(I32))
        elif op == 0x40:
            r.byte()
            delta = self.pop(I32)
            emit("%s = wasm_rt_grow_memory(&instance->w2c_memory, %s);" % (self.push(I32), delta))
            self.refresh_memory()
        elif op == 0x41:
            emit("%s = 0x%08xu;" % (self.push(I32), r.s(32)))
        elif op == 0x42:
            emit("%s = 0x%016xull;" % (self.push(I64), r.s(64)))
        elif op == 0x43:
            bits = struct.unpack("<I", r.bytes(4))[0]
            emit("%s = %s;" % (self.push(F32), f32_literal(bits)))
        elif op == 0x44:
            bits = struct.unpack("<Q", r.bytes(8))[0]
            emit("%s = %s;" % (self.push(F64), f64_literal(bits)))
        elif op in BINARY:
            t, result, expr = BINARY[op]
            b = self.pop(t)
            a = self.pop(t)
            emit("%s = %s;" % (self.push(result), substitute(expr, a, b)))
        elif op in UNARY:
            t, result, expr = UNARY[op]
            a = self.pop(t)
            emit("%s = %s;" % (self.push(result), substitute(expr, a)))
        elif op == 0xFC:
            self.prefixed(r.u(), r)
        elif op == 0xFD:
            self.simd(r.u(), r)
        else:
            raise Unsupported("opcode 0x%02x in function %d" % (op, self.index))

    def stack_type_of(self, var):
        for t, s in SUFFIX.items():
            if var.endswith(s):
                return t
        raise Unsupported("stack variable %s" % var)

    def dead(self, r, frame):
        frame.unreachable = True
        op = self.skip_dead(r)
        if op == 0x05:
            self.stack = self.stack[:frame.height]
            frame.unreachable = False
            self.emit("} else {")
        else:
            self.end_frame()

    def call(self, f):
        params, results = self.mod.types[self.mod.funcs[f]]
        args = [self.pop(t) for t in reversed(params)][::-1]
        call = "w2c_f%d(%s)" % (f, ", ".join(["instance"] + args))
        if results:
            self.emit("%s = %s;" % (self.push(results[0]), call))
        else:
            self.emit(call + ";")
        self.refresh_memory()

    def call_indirect(self, type_index, table):
        if table != 0:
            raise Unsupported("a second table")
        params, results = self.mod.types[type_index]
        slot = self.pop(I32)
        args = [self.pop(t) for t in reversed(params)][::-1]
        ret = CTYPE[results[0]] if results else "void"
        signature = "%s (*)(%s)" % (ret, ", ".join(["%s_instance_t*" % self.prefix] + [CTYPE[t] for t in params]))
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

    def prefixed(self, sub, r):
        if sub in SATURATING:
            t, result, expr = SATURATING[sub]
            a = self.pop(t)
            self.emit("%s = %s;" % (self.push(result), substitute(expr, a)))
        elif sub == 10:
            r.byte()
            r.byte()
            n = self.pop(I32)
            src = self.pop(I32)
            dst = self.pop(I32)
            self.emit("if (UNLIKELY((u64)%s + %s > instance->w2c_memory.size || (u64)%s + %s > instance->w2c_memory.size)) "
                      "TRAP(OOB);" % (dst, n, src, n))
            self.emit("memmove(mb + %s, mb + %s, %s);" % (dst, src, n))
        elif sub == 11:
            r.byte()
            n = self.pop(I32)
            value = self.pop(I32)
            dst = self.pop(I32)
            self.emit("if (UNLIKELY((u64)%s + %s > instance->w2c_memory.size)) TRAP(OOB);" % (dst, n))
            self.emit("memset(mb + %s, (int)(u8)%s, %s);" % (dst, value, n))
        else:
            raise Unsupported("0xfc %d" % sub)

    def simd(self, sub, r):
        emit = self.emit
        if sub in (0x00, 0x07, 0x08, 0x09, 0x0A, 0x5C, 0x5D):
            n = {0x00: 16, 0x07: 1, 0x08: 2, 0x09: 4, 0x0A: 8, 0x5C: 4, 0x5D: 8}[sub]
            helper = {0x00: "ld_v128", 0x07: "ld_splat8", 0x08: "ld_splat16", 0x09: "ld_splat32",
                      0x0A: "ld_splat64", 0x5C: "ld_zero32", 0x5D: "ld_zero64"}[sub]
            offset = self.mem_access(r, n)
            addr = self.pop(I32)
            a, check = self.address(addr, offset, n)
            emit("%s%s = %s(mb, %s);" % (check, self.push(V128), helper, a))
        elif sub == 0x0B:
            offset = self.mem_access(r, 16)
            value = self.pop(V128)
            addr = self.pop(I32)
            a, check = self.address(addr, offset, 16)
            emit("%sst_v128(mb, %s, %s);" % (check, a, value))
        elif sub == 0x0C:
            words = struct.unpack("<4I", r.bytes(16))
            emit("%s = (v128){0x%08xu, 0x%08xu, 0x%08xu, 0x%08xu};" % ((self.push(V128),) + words))
        elif sub == 0x0D:
            lanes = list(r.bytes(16))
            b = self.pop(V128)
            a = self.pop(V128)
            self.push(V128)
            emit("%s = v128_shuffle(%s, %s, %s);" % (a, a, b, ", ".join(str(x) for x in lanes)))
        elif sub in SIMD_SPLAT:
            t, view = SIMD_SPLAT[sub]
            x = self.pop(t)
            vt, lanes = VIEW[view]
            cast = {"u8": "(u8)", "u16": "(u16)"}.get(view, "")
            emit("%s = (v128)(%s){%s};" % (self.push(V128), vt, ", ".join([cast + x] * lanes)))
        elif sub in SIMD_EXTRACT:
            t, view, conv = SIMD_EXTRACT[sub]
            lane = r.byte()
            a = self.pop(V128)
            emit("%s = %s((%s)%s)[%d];" % (self.push(t), conv, VIEW[view][0], a, lane))
        elif sub in SIMD_REPLACE:
            t, view = SIMD_REPLACE[sub]
            lane = r.byte()
            x = self.pop(t)
            a = self.pop(V128)
            self.push(V128)
            vt = VIEW[view][0]
            emit("{ %s lanes = (%s)%s; lanes[%d] = %s; %s = (v128)lanes; }" % (vt, vt, a, lane, x, a))
        elif sub in SIMD_BINARY:
            b = self.pop(V128)
            a = self.pop(V128)
            emit("%s = %s;" % (self.push(V128), substitute(SIMD_BINARY[sub], a, b)))
        elif sub in SIMD_UNARY:
            t, expr = SIMD_UNARY[sub]
            a = self.pop(V128)
            emit("%s = %s;" % (self.push(t), substitute(expr, a)))
        elif sub in SIMD_SHIFTS:
            b = self.pop(I32)
            a = self.pop(V128)
            emit("%s = %s;" % (self.push(V128), substitute(SIMD_SHIFTS[sub], a, b)))
        elif sub == 0x52:
            c = self.pop(V128)
            b = self.pop(V128)
            a = self.pop(V128)
            self.push(V128)
            emit("%s = v128_select(%s, %s, %s);" % (a, c, a, b))
        else:
            raise Unsupported("SIMD instruction 0xfd %d in function %d" % (sub, self.index))


def substitute(expr, a, b=None):
    out, i = [], 0
    while i < len(expr):
        ch = expr[i]
        prev = expr[i - 1] if i else " "
        nxt = expr[i + 1] if i + 1 < len(expr) else " "
        word_edge = not (prev.isalnum() or prev == "_") and not (nxt.isalnum() or nxt == "_")
        if ch == "a" and word_edge:
            out.append(a)
        elif ch == "b" and word_edge and b is not None:
            out.append(b)
        else:
            out.append(ch)
        i += 1
    return "".join(out)


def mod_global_type(mod, g):
    return mod.globals[g][0]


def global_field(mod, g):
    return "w2c_" + c_ident(mod.global_names.get(g, "g%d" % g))


PRELUDE = r"""
#include <math.h>
#include <string.h>

#define TRAP(x) wasm_rt_trap(WASM_RT_TRAP_##x)
#define FUNC_PROLOGUE \
  if (UNLIKELY(++wasm_rt_call_stack_depth > WASM_RT_MAX_CALL_STACK_DEPTH)) TRAP(EXHAUSTION)
#define FUNC_EPILOGUE --wasm_rt_call_stack_depth
#define MEMCHECK(a, n) if (UNLIKELY((a) + (u64)(n) > ms)) TRAP(OOB)

typedef u32 v128 __attribute__((vector_size(16)));
typedef s32 v128_s32 __attribute__((vector_size(16)));
typedef f32 v128_f32 __attribute__((vector_size(16)));
typedef u8 v128_u8 __attribute__((vector_size(16)));
typedef s8 v128_s8 __attribute__((vector_size(16)));
typedef u16 v128_u16 __attribute__((vector_size(16)));
typedef s16 v128_s16 __attribute__((vector_size(16)));
typedef u64 v128_u64 __attribute__((vector_size(16)));
typedef s64 v128_s64 __attribute__((vector_size(16)));
typedef f64 v128_f64 __attribute__((vector_size(16)));

#define LOADER(name, t) \
  static inline t name(const u8* mb, u64 a) { t v; memcpy(&v, mb + a, sizeof v); return v; }
#define STORER(name, t) \
  static inline void name(u8* mb, u64 a, t v) { memcpy(mb + a, &v, sizeof v); }
LOADER(ld_u8, u8) LOADER(ld_u16, u16) LOADER(ld_u32, u32) LOADER(ld_u64, u64)
LOADER(ld_f32, f32) LOADER(ld_f64, f64) LOADER(ld_v128, v128)
STORER(st_u8, u8) STORER(st_u16, u16) STORER(st_u32, u32) STORER(st_u64, u64)
STORER(st_f32, f32) STORER(st_f64, f64) STORER(st_v128, v128)

static inline v128 ld_splat8(const u8* mb, u64 a) { u8 x = ld_u8(mb, a); return (v128)(v128_u8){x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x}; }
static inline v128 ld_splat16(const u8* mb, u64 a) { u16 x = ld_u16(mb, a); return (v128)(v128_u16){x, x, x, x, x, x, x, x}; }
static inline v128 ld_splat32(const u8* mb, u64 a) { u32 x = ld_u32(mb, a); return (v128){x, x, x, x}; }
static inline v128 ld_splat64(const u8* mb, u64 a) { u64 x = ld_u64(mb, a); return (v128)(v128_u64){x, x}; }
static inline v128 ld_zero32(const u8* mb, u64 a) { return (v128){ld_u32(mb, a), 0, 0, 0}; }
static inline v128 ld_zero64(const u8* mb, u64 a) { return (v128)(v128_u64){ld_u64(mb, a), 0}; }

static inline f32 f32_bits(u32 x) { f32 f; memcpy(&f, &x, 4); return f; }
static inline f64 f64_bits(u64 x) { f64 f; memcpy(&f, &x, 8); return f; }
static inline u32 f32_to_bits(f32 f) { u32 x; memcpy(&x, &f, 4); return x; }
static inline u64 f64_to_bits(f64 f) { u64 x; memcpy(&x, &f, 8); return x; }

static inline v128 v128_select(v128 mask, v128 a, v128 b) { return (a & mask) | (b & ~mask); }
#if defined(__clang__)
#define v128_shuffle(a, b, ...) ((v128)__builtin_shufflevector((v128_u8)(a), (v128_u8)(b), __VA_ARGS__))
#else
#define v128_shuffle(a, b, ...) ((v128)__builtin_shuffle((v128_u8)(a), (v128_u8)(b), (v128_u8){__VA_ARGS__}))
#endif

static inline u32 i32_div_s(u32 a, u32 b) {
  if (UNLIKELY(b == 0)) TRAP(DIV_BY_ZERO);
  if (UNLIKELY(a == 0x80000000u && b == 0xffffffffu)) TRAP(INT_OVERFLOW);
  return (u32)((s32)a / (s32)b);
}
static inline u32 i32_div_u(u32 a, u32 b) { if (UNLIKELY(b == 0)) TRAP(DIV_BY_ZERO); return a / b; }
static inline u32 i32_rem_s(u32 a, u32 b) {
  if (UNLIKELY(b == 0)) TRAP(DIV_BY_ZERO);
  return b == 0xffffffffu ? 0 : (u32)((s32)a % (s32)b);
}
static inline u32 i32_rem_u(u32 a, u32 b) { if (UNLIKELY(b == 0)) TRAP(DIV_BY_ZERO); return a % b; }
static inline u64 i64_div_s(u64 a, u64 b) {
  if (UNLIKELY(b == 0)) TRAP(DIV_BY_ZERO);
  if (UNLIKELY(a == 0x8000000000000000ull && b == ~0ull)) TRAP(INT_OVERFLOW);
  return (u64)((s64)a / (s64)b);
}
static inline u64 i64_div_u(u64 a, u64 b) { if (UNLIKELY(b == 0)) TRAP(DIV_BY_ZERO); return a / b; }
static inline u64 i64_rem_s(u64 a, u64 b) {
  if (UNLIKELY(b == 0)) TRAP(DIV_BY_ZERO);
  return b == ~0ull ? 0 : (u64)((s64)a % (s64)b);
}
static inline u64 i64_rem_u(u64 a, u64 b) { if (UNLIKELY(b == 0)) TRAP(DIV_BY_ZERO); return a % b; }
static inline u32 i32_rotl(u32 a, u32 b) { b &= 31; return b ? (a << b) | (a >> (32 - b)) : a; }
static inline u32 i32_rotr(u32 a, u32 b) { b &= 31; return b ? (a >> b) | (a << (32 - b)) : a; }
static inline u64 i64_rotl(u64 a, u64 b) { b &= 63; return b ? (a << b) | (a >> (64 - b)) : a; }
static inline u64 i64_rotr(u64 a, u64 b) { b &= 63; return b ? (a >> b) | (a << (64 - b)) : a; }

/* NaN in, NaN out; -0 below +0. */
#define MIN_MAX(t)                                 \
  static inline t t##_min(t a, t b) {              \
    if (a != a || b != b) return a + b;            \
    if (a == b) return signbit(a) ? a : b;         \
    return a < b ? a : b;                          \
  }                                                \
  static inline t t##_max(t a, t b) {              \
    if (a != a || b != b) return a + b;            \
    if (a == b) return signbit(a) ? b : a;         \
    return a > b ? a : b;                          \
  }
MIN_MAX(f32) MIN_MAX(f64)

#define TRUNC(name, to, from, lo, hi)                      \
  static inline to name(from x) {                          \
    if (UNLIKELY(x != x)) TRAP(INVALID_CONVERSION);        \
    if (UNLIKELY(!(x > lo && x < hi))) TRAP(INT_OVERFLOW); \
    return (to)x;                                          \
  }
TRUNC(i32_trunc_s_f32_, s32, f32, -2147483904.0f, 2147483648.0f)
TRUNC(i32_trunc_u_f32, u32, f32, -1.0f, 4294967296.0f)
TRUNC(i32_trunc_s_f64_, s32, f64, -2147483649.0, 2147483648.0)
TRUNC(i32_trunc_u_f64, u32, f64, -1.0, 4294967296.0)
TRUNC(i64_trunc_s_f32_, s64, f32, -9223373136366403584.0f, 9223372036854775808.0f)
TRUNC(i64_trunc_u_f32, u64, f32, -1.0f, 18446744073709551616.0f)
TRUNC(i64_trunc_s_f64_, s64, f64, -9223372036854777856.0, 9223372036854775808.0)
TRUNC(i64_trunc_u_f64, u64, f64, -1.0, 18446744073709551616.0)
#define i32_trunc_s_f32(x) ((u32)i32_trunc_s_f32_(x))
#define i32_trunc_s_f64(x) ((u32)i32_trunc_s_f64_(x))
#define i64_trunc_s_f32(x) ((u64)i64_trunc_s_f32_(x))
#define i64_trunc_s_f64(x) ((u64)i64_trunc_s_f64_(x))

#define TRUNC_SAT(name, to, from, lo, hi, min, max) \
  static inline to name(from x) {                   \
    if (x != x) return 0;                           \
    if (!(x > lo)) return min;                      \
    if (!(x < hi)) return max;                      \
    return (to)x;                                   \
  }
TRUNC_SAT(i32_trunc_sat_s_f32_, s32, f32, -2147483904.0f, 2147483648.0f, INT32_MIN, INT32_MAX)
TRUNC_SAT(i32_trunc_sat_u_f32, u32, f32, -1.0f, 4294967296.0f, 0, UINT32_MAX)
TRUNC_SAT(i32_trunc_sat_s_f64_, s32, f64, -2147483649.0, 2147483648.0, INT32_MIN, INT32_MAX)
TRUNC_SAT(i32_trunc_sat_u_f64, u32, f64, -1.0, 4294967296.0, 0, UINT32_MAX)
TRUNC_SAT(i64_trunc_sat_s_f32_, s64, f32, -9223373136366403584.0f, 9223372036854775808.0f, INT64_MIN, INT64_MAX)
TRUNC_SAT(i64_trunc_sat_u_f32, u64, f32, -1.0f, 18446744073709551616.0f, 0, UINT64_MAX)
TRUNC_SAT(i64_trunc_sat_s_f64_, s64, f64, -9223372036854777856.0, 9223372036854775808.0, INT64_MIN, INT64_MAX)
TRUNC_SAT(i64_trunc_sat_u_f64, u64, f64, -1.0, 18446744073709551616.0, 0, UINT64_MAX)
#define i32_trunc_sat_s_f32(x) ((u32)i32_trunc_sat_s_f32_(x))
#define i32_trunc_sat_s_f64(x) ((u32)i32_trunc_sat_s_f64_(x))
#define i64_trunc_sat_s_f32(x) ((u64)i64_trunc_sat_s_f32_(x))
#define i64_trunc_sat_s_f64(x) ((u64)i64_trunc_sat_s_f64_(x))

#define LANEWISE(name, expr)                           \
  static inline v128 name(v128 v) {                    \
    v128_f32 x = (v128_f32)v;                          \
    for (int i = 0; i < 4; ++i) x[i] = expr(x[i]);     \
    return (v128)x;                                    \
  }
LANEWISE(f32x4_sqrt, sqrtf) LANEWISE(f32x4_ceil, ceilf) LANEWISE(f32x4_floor, floorf)
LANEWISE(f32x4_trunc, truncf) LANEWISE(f32x4_nearest, nearbyintf)
/* Lane-wise f32_min and f32_max: equal lanes take the bits of both, so -0
   wins the minimum and +0 the maximum. */
static inline v128 f32x4_min(v128 a, v128 b) {
  v128_f32 x = (v128_f32)a, y = (v128_f32)b;
  v128 picked = v128_select((v128)(x < y), a, v128_select((v128)(y < x), b, a | b));
  return v128_select((v128)(x != x) | (v128)(y != y), (v128)(x + y), picked);
}
static inline v128 f32x4_max(v128 a, v128 b) {
  v128_f32 x = (v128_f32)a, y = (v128_f32)b;
  v128 picked = v128_select((v128)(x > y), a, v128_select((v128)(y > x), b, a & b));
  return v128_select((v128)(x != x) | (v128)(y != y), (v128)(x + y), picked);
}
static inline v128 i32x4_trunc_sat_s_f32x4(v128 a) {
  v128_f32 x = (v128_f32)a;
  v128_s32 r;
  for (int i = 0; i < 4; ++i) r[i] = i32_trunc_sat_s_f32_(x[i]);
  return (v128)r;
}
static inline v128 i32x4_trunc_sat_u_f32x4(v128 a) {
  v128_f32 x = (v128_f32)a;
  v128 r;
  for (int i = 0; i < 4; ++i) r[i] = i32_trunc_sat_u_f32(x[i]);
  return r;
}
"""


def header(mod, name):
    prefix = "Z_" + name
    out = ["/* Translated from %s.wasm by wasm_to_c.py; do not edit. */" % name,
           "#ifndef %s_WASM_H_GENERATED" % name.upper(), "#define %s_WASM_H_GENERATED" % name.upper(), "",
           "#include <stdint.h>", "", '#include "wasm-rt.h"', "",
           "#ifndef WASM_RT_CORE_TYPES_DEFINED", "#define WASM_RT_CORE_TYPES_DEFINED",
           "typedef uint8_t u8;", "typedef int8_t s8;", "typedef uint16_t u16;", "typedef int16_t s16;",
           "typedef uint32_t u32;", "typedef int32_t s32;", "typedef uint64_t u64;", "typedef int64_t s64;",
           "typedef float f32;", "typedef double f64;", "#endif", "",
           "#ifdef __cplusplus", 'extern "C" {', "#endif", ""]
    initial, maximum = mod.memory if mod.memory else (0, 0)
    out.append("#define %s_MEMORY_INITIAL_PAGES %du" % (prefix, initial))
    out.append("#define %s_MEMORY_MAX_PAGES %du" % (prefix, maximum if maximum is not None else 65536))
    out.append("")
    out.append("typedef struct %s_instance_t {" % prefix)
    for g, (t, _, _) in enumerate(mod.globals):
        out.append("  %s %s;" % (CTYPE[t], global_field(mod, g)))
    if mod.memory is not None:
        out.append("  wasm_rt_memory_t w2c_memory;")
    if mod.table is not None:
        out.append("  wasm_rt_funcref_table_t w2c_T0;")
    out.append("} %s_instance_t;" % prefix)
    out.append("")
    for form in (prefix, prefix + "_checked"):
        out.append("/* %s */" % ("guard-region form: the memory must be reserved with linear_memory_reserve"
                                 if form == prefix else "bounds-checked form: any memory"))
        out.append("void %s_init_module(void);" % form)
        out.append("void %s_instantiate(%s_instance_t*);" % (form, prefix))
        out.append("void %s_free(%s_instance_t*);" % (form, prefix))
        for export_name, kind, index in mod.exports:
            if kind != 0:
                continue
            params, results = mod.types[mod.funcs[index]]
            ret = CTYPE[results[0]] if results else "void"
            out.append("%s %sZ_%s(%s);" % (ret, form, mangle(export_name),
                                           ", ".join(["%s_instance_t*" % prefix] + [CTYPE[t] for t in params])))
        out.append("")
    out += ["#ifdef __cplusplus", "}", "#endif", "", "#endif"]
    return "\n".join(out) + "\n"


def source(mod, name, checked):
    prefix = "Z_" + name
    form = prefix + ("_checked" if checked else "")
    out = ["/* Translated from %s.wasm by wasm_to_c.py (%s); do not edit. */" % (
        name, "bounds-checked" if checked else "guard region"), '#include "%s_wasm.h"' % name, PRELUDE]
    out.append("static u32 func_types[%d];" % max(1, len(mod.types)))
    out.append("")
    signatures = []
    for i, type_index in enumerate(mod.funcs):
        params, results = mod.types[type_index]
        ret = CTYPE[results[0]] if results else "void"
        args = ", ".join(["%s_instance_t* instance" % prefix] + ["%s l%d" % (CTYPE[t], k) for k, t in enumerate(params)])
        signatures.append("static %s w2c_f%d(%s)" % (ret, i, args))
        out.append(signatures[-1] + ";")
    out.append("")
    for i in range(len(mod.funcs)):
        writer = FunctionWriter(mod, i, checked, prefix)
        body = writer.translate()
        comment = mod.func_names.get(i)
        if comment:
            out.append("/* %s */" % comment.replace("*/", "* /"))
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
    for i, (offset, data) in enumerate(mod.datas):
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
    for g, (t, _, value) in enumerate(mod.globals):
        if t not in (I32, I64):
            raise Unsupported("a global of type 0x%02x" % t)
        out.append("  instance->%s = %s;" % (global_field(mod, g), ("0x%08xu" if t == I32 else "0x%016xull") % value))
    if mod.memory is not None:
        initial, maximum = mod.memory
        maximum = 65536 if maximum is None else maximum
        if checked:
            out.append("  if (!instance->w2c_memory.data) wasm_rt_allocate_memory(&instance->w2c_memory, %d, %d);" % (
                initial, maximum))
        else:
            out.append("  /* Without a guard region behind it this form must not run. */")
            out.append("  if (!linear_memory_is_reserved(&instance->w2c_memory)) TRAP(OOB);")
    if mod.table is not None:
        initial, maximum = mod.table
        out.append("  wasm_rt_allocate_funcref_table(&instance->w2c_T0, %d, %d);" % (
            initial, initial if maximum is None else maximum))
        for offset, funcs in mod.elems:
            out.append("  if (UNLIKELY(%du + %du > instance->w2c_T0.size)) TRAP(OOB);" % (offset, len(funcs)))
            for k, f in enumerate(funcs):
                out.append("  instance->w2c_T0.data[%d] = (wasm_rt_funcref_t){func_types[%d], "
                           "(wasm_rt_function_ptr_t)&w2c_f%d, instance, NULL};" % (offset + k, mod.funcs[f], f))
    for i, (offset, data) in enumerate(mod.datas):
        out.append("  if (UNLIKELY((u64)%du + %du > instance->w2c_memory.size)) TRAP(OOB);" % (offset, len(data)))
        out.append("  memcpy(instance->w2c_memory.data + %du, data_segment_%d, %d);" % (offset, i, len(data)))
    out.append("}")
    out.append("")
    out.append("void %s_free(%s_instance_t* instance) {" % (form, prefix))
    if mod.memory is not None:
        out.append("  wasm_rt_free_memory(&instance->w2c_memory);")
    if mod.table is not None:
        out.append("  wasm_rt_free_funcref_table(&instance->w2c_T0);")
    out.append("}")
    out.append("")
    for export_name, kind, index in mod.exports:
        if kind != 0:
            continue
        params, results = mod.types[mod.funcs[index]]
        ret = CTYPE[results[0]] if results else "void"
        args = ", ".join(["%s_instance_t* instance" % prefix] + ["%s l%d" % (CTYPE[t], k) for k, t in enumerate(params)])
        call = "w2c_f%d(%s)" % (index, ", ".join(["instance"] + ["l%d" % k for k in range(len(params))]))
        out.append("%s %sZ_%s(%s) {" % (ret, form, mangle(export_name), args))
        if not checked and mod.memory is not None:
            out.append("  module_fault_window(&instance->w2c_memory);")
        out.append("  %s%s;" % ("return " if results else "", call))
        out.append("}")
        out.append("")
    return "\n".join(out)


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    path, name, out_dir = argv[1:]
    try:
        mod = Module(open(path, "rb").read())
        files = {"%s_wasm.h" % name: header(mod, name),
                 "%s_wasm.c" % name: source(mod, name, False),
                 "%s_checked_wasm.c" % name: source(mod, name, True)}
    except Unsupported as e:
        sys.stderr.write("wasm_to_c.py: %s: %s\n" % (path, e))
        return 1
    for file_name, text in files.items():
        with open("%s/%s" % (out_dir, file_name), "w") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
