"""Reads a WebAssembly binary module and validates it.

Every read is bounded by the end of the section or function body it belongs
to, and everything read is checked as a validator checks it: encodings,
section order, index spaces, constant expressions and the types of every
function body, reachable or not. What is not valid raises Invalid with the
byte offset of the item at fault; what is valid but beyond the translator
raises Unsupported. The instructions of each body come out decoded, so the
translator never reads the bytes again.
"""
import bisect
import collections

I32, I64, F32, F64, V128, FUNCREF, EXTERNREF = 0x7F, 0x7E, 0x7D, 0x7C, 0x7B, 0x70, 0x6F
VALUE_TYPES = {I32: "i32", I64: "i64", F32: "f32", F64: "f64", V128: "v128", FUNCREF: "funcref",
               EXTERNREF: "externref"}
REFERENCE_TYPES = (FUNCREF, EXTERNREF)
TYPE_CODES = {name: code for code, name in VALUE_TYPES.items()}
MAX_PAGES = 65536
# The most locals, parameters included, that wasm-validate allows in one function.
MAX_LOCALS = 0xFFFFFFFE


class Refusal(Exception):
    """A module refused, at a byte offset of the file."""

    def __init__(self, offset, message):
        super().__init__(message)
        self.offset, self.message = offset, message


class Invalid(Refusal):
    """Not valid WebAssembly."""


class Unsupported(Refusal):
    """Valid WebAssembly that the translator does not translate."""


def located(e, offset):
    """Notes on an unforeseen exception the offset being read when it rose,
    unless a reader nearer to it has noted one; gives the exception."""
    if not isinstance(e, Refusal) and not hasattr(e, "wasm_offset"):
        e.wasm_offset = offset
    return e


def type_name(t):
    return "any value" if t is None else VALUE_TYPES[t]


def type_list(types):
    return "[%s]" % " ".join(type_name(t) for t in types)


class Reader:
    """Reads one region of the file (a section, a body), never past its end."""

    def __init__(self, data, pos, end, region):
        self.data, self.pos, self.end, self.region = data, pos, end, region

    def done(self):
        return self.pos >= self.end

    def past_end(self, what, at):
        raise Invalid(at, "%s runs past the end of %s" % (what, self.region))

    def byte(self, what):
        if self.pos >= self.end:
            self.past_end(what, self.pos)
        b = self.data[self.pos]
        self.pos += 1
        return b

    def bytes(self, n, what):
        if n > self.end - self.pos:
            self.past_end(what, self.pos)
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def leb(self, what, bits, signed):
        """An LEB128 number of `bits` bits, in at most as many bytes as they need."""
        start, result, shift = self.pos, 0, 0
        longest = (bits + 6) // 7
        for count in range(1, longest + 1):
            if self.pos >= self.end:
                self.past_end(what, start)
            b = self.data[self.pos]
            self.pos += 1
            result |= (b & 0x7F) << shift
            shift += 7
            if not b & 0x80:
                break
        else:
            raise Invalid(start, "%s is an LEB128 number longer than %d bytes" % (what, longest))
        if count == longest:
            # The bits of the last byte past the number: zero, or copies of its sign.
            used = bits - 7 * (longest - 1)
            rest = b >> (used - 1 if signed else used)
            if rest not in ((0, 0x7F >> (used - 1)) if signed else (0,)):
                raise Invalid(start, "%s does not fit in %d bits" % (what, bits))
        if signed and b & 0x40:
            result -= 1 << shift
        return result

    def u32(self, what):
        return self.leb(what, 32, False)

    def s32(self, what):
        return self.leb(what, 32, True)

    def s33(self, what):
        return self.leb(what, 33, True)

    def s64(self, what):
        return self.leb(what, 64, True)

    def count(self, what):
        """The length of a vector whose every item takes at least one byte."""
        at = self.pos
        n = self.u32(what)
        if n > self.end - self.pos:
            raise Invalid(at, "%s %d is more than what is left of %s can hold" % (what, n, self.region))
        return n

    def name(self, what):
        raw = self.bytes(self.u32("length of the " + what), "the " + what)
        try:
            return raw.decode("utf-8")
        except UnicodeDecodeError as e:
            raise Invalid(self.pos - len(raw) + e.start, "the %s is not valid UTF-8" % what) from None

    def value_type(self, what):
        at = self.pos
        t = self.byte(what)
        if t not in VALUE_TYPES:
            raise Invalid(at, "%s 0x%02x is not a value type" % (what, t))
        return t

    def reference_type(self, what):
        at = self.pos
        t = self.byte(what)
        if t not in REFERENCE_TYPES:
            raise Invalid(at, "%s 0x%02x is not a reference type" % (what, t))
        return t

    def index(self, what, space):
        """An index into `space`, a list of what the module has of its kind."""
        at = self.pos
        i = self.u32(what)
        if i >= len(space):
            raise Invalid(at, "%s %d out of range: there %s %d" % (what, i, "is" if len(space) == 1 else "are",
                                                                  len(space)))
        return i

    def finish(self):
        if self.pos != self.end:
            raise Invalid(self.pos, "%d bytes left over at the end of %s" % (self.end - self.pos, self.region))


# The instruction set, one per line: code, name, immediates, then the operand
# and result types, or "*" where the validator works the types out itself.
# The code of a prefixed instruction is its prefix byte followed by its
# sub-opcode (fd0c is v128.const). Immediates: "-" none; memN a memory
# argument of an access of N bytes; laneN a lane below N; memN.laneM both;
# the others are named for what they read.
INSTRUCTIONS = """
00 unreachable - *
01 nop - : ->
02 block block *
03 loop block *
04 if block *
05 else - *
0b end - *
0c br label *
0d br_if label *
0e br_table labels *
0f return - *
10 call func *
11 call_indirect indirect *
1a drop - *
1b select - *
1c select select_types *
20 local.get local *
21 local.set local *
22 local.tee local *
23 global.get global *
24 global.set global *
25 table.get table *
26 table.set table *
28 i32.load mem4 : i32 -> i32
29 i64.load mem8 : i32 -> i64
2a f32.load mem4 : i32 -> f32
2b f64.load mem8 : i32 -> f64
2c i32.load8_s mem1 : i32 -> i32
2d i32.load8_u mem1 : i32 -> i32
2e i32.load16_s mem2 : i32 -> i32
2f i32.load16_u mem2 : i32 -> i32
30 i64.load8_s mem1 : i32 -> i64
31 i64.load8_u mem1 : i32 -> i64
32 i64.load16_s mem2 : i32 -> i64
33 i64.load16_u mem2 : i32 -> i64
34 i64.load32_s mem4 : i32 -> i64
35 i64.load32_u mem4 : i32 -> i64
36 i32.store mem4 : i32 i32 ->
37 i64.store mem8 : i32 i64 ->
38 f32.store mem4 : i32 f32 ->
39 f64.store mem8 : i32 f64 ->
3a i32.store8 mem1 : i32 i32 ->
3b i32.store16 mem2 : i32 i32 ->
3c i64.store8 mem1 : i32 i64 ->
3d i64.store16 mem2 : i32 i64 ->
3e i64.store32 mem4 : i32 i64 ->
3f memory.size memory : -> i32
40 memory.grow memory : i32 -> i32
41 i32.const i32 : -> i32
42 i64.const i64 : -> i64
43 f32.const f32 : -> f32
44 f64.const f64 : -> f64
45 i32.eqz - : i32 -> i32
46 i32.eq - : i32 i32 -> i32
47 i32.ne - : i32 i32 -> i32
48 i32.lt_s - : i32 i32 -> i32
49 i32.lt_u - : i32 i32 -> i32
4a i32.gt_s - : i32 i32 -> i32
4b i32.gt_u - : i32 i32 -> i32
4c i32.le_s - : i32 i32 -> i32
4d i32.le_u - : i32 i32 -> i32
4e i32.ge_s - : i32 i32 -> i32
4f i32.ge_u - : i32 i32 -> i32
50 i64.eqz - : i64 -> i32
51 i64.eq - : i64 i64 -> i32
52 i64.ne - : i64 i64 -> i32
53 i64.lt_s - : i64 i64 -> i32
54 i64.lt_u - : i64 i64 -> i32
55 i64.gt_s - : i64 i64 -> i32
56 i64.gt_u - : i64 i64 -> i32
57 i64.le_s - : i64 i64 -> i32
58 i64.le_u - : i64 i64 -> i32
59 i64.ge_s - : i64 i64 -> i32
5a i64.ge_u - : i64 i64 -> i32
5b f32.eq - : f32 f32 -> i32
5c f32.ne - : f32 f32 -> i32
5d f32.lt - : f32 f32 -> i32
5e f32.gt - : f32 f32 -> i32
5f f32.le - : f32 f32 -> i32
60 f32.ge - : f32 f32 -> i32
61 f64.eq - : f64 f64 -> i32
62 f64.ne - : f64 f64 -> i32
63 f64.lt - : f64 f64 -> i32
64 f64.gt - : f64 f64 -> i32
65 f64.le - : f64 f64 -> i32
66 f64.ge - : f64 f64 -> i32
67 i32.clz - : i32 -> i32
68 i32.ctz - : i32 -> i32
69 i32.popcnt - : i32 -> i32
6a i32.add - : i32 i32 -> i32
6b i32.sub - : i32 i32 -> i32
6c i32.mul - : i32 i32 -> i32
6d i32.div_s - : i32 i32 -> i32
6e i32.div_u - : i32 i32 -> i32
6f i32.rem_s - : i32 i32 -> i32
70 i32.rem_u - : i32 i32 -> i32
71 i32.and - : i32 i32 -> i32
72 i32.or - : i32 i32 -> i32
73 i32.xor - : i32 i32 -> i32
74 i32.shl - : i32 i32 -> i32
75 i32.shr_s - : i32 i32 -> i32
76 i32.shr_u - : i32 i32 -> i32
77 i32.rotl - : i32 i32 -> i32
78 i32.rotr - : i32 i32 -> i32
79 i64.clz - : i64 -> i64
7a i64.ctz - : i64 -> i64
7b i64.popcnt - : i64 -> i64
7c i64.add - : i64 i64 -> i64
7d i64.sub - : i64 i64 -> i64
7e i64.mul - : i64 i64 -> i64
7f i64.div_s - : i64 i64 -> i64
80 i64.div_u - : i64 i64 -> i64
81 i64.rem_s - : i64 i64 -> i64
82 i64.rem_u - : i64 i64 -> i64
83 i64.and - : i64 i64 -> i64
84 i64.or - : i64 i64 -> i64
85 i64.xor - : i64 i64 -> i64
86 i64.shl - : i64 i64 -> i64
87 i64.shr_s - : i64 i64 -> i64
88 i64.shr_u - : i64 i64 -> i64
89 i64.rotl - : i64 i64 -> i64
8a i64.rotr - : i64 i64 -> i64
8b f32.abs - : f32 -> f32
8c f32.neg - : f32 -> f32
8d f32.ceil - : f32 -> f32
8e f32.floor - : f32 -> f32
8f f32.trunc - : f32 -> f32
90 f32.nearest - : f32 -> f32
91 f32.sqrt - : f32 -> f32
92 f32.add - : f32 f32 -> f32
93 f32.sub - : f32 f32 -> f32
94 f32.mul - : f32 f32 -> f32
95 f32.div - : f32 f32 -> f32
96 f32.min - : f32 f32 -> f32
97 f32.max - : f32 f32 -> f32
98 f32.copysign - : f32 f32 -> f32
99 f64.abs - : f64 -> f64
9a f64.neg - : f64 -> f64
9b f64.ceil - : f64 -> f64
9c f64.floor - : f64 -> f64
9d f64.trunc - : f64 -> f64
9e f64.nearest - : f64 -> f64
9f f64.sqrt - : f64 -> f64
a0 f64.add - : f64 f64 -> f64
a1 f64.sub - : f64 f64 -> f64
a2 f64.mul - : f64 f64 -> f64
a3 f64.div - : f64 f64 -> f64
a4 f64.min - : f64 f64 -> f64
a5 f64.max - : f64 f64 -> f64
a6 f64.copysign - : f64 f64 -> f64
a7 i32.wrap_i64 - : i64 -> i32
a8 i32.trunc_f32_s - : f32 -> i32
a9 i32.trunc_f32_u - : f32 -> i32
aa i32.trunc_f64_s - : f64 -> i32
ab i32.trunc_f64_u - : f64 -> i32
ac i64.extend_i32_s - : i32 -> i64
ad i64.extend_i32_u - : i32 -> i64
ae i64.trunc_f32_s - : f32 -> i64
af i64.trunc_f32_u - : f32 -> i64
b0 i64.trunc_f64_s - : f64 -> i64
b1 i64.trunc_f64_u - : f64 -> i64
b2 f32.convert_i32_s - : i32 -> f32
b3 f32.convert_i32_u - : i32 -> f32
b4 f32.convert_i64_s - : i64 -> f32
b5 f32.convert_i64_u - : i64 -> f32
b6 f32.demote_f64 - : f64 -> f32
b7 f64.convert_i32_s - : i32 -> f64
b8 f64.convert_i32_u - : i32 -> f64
b9 f64.convert_i64_s - : i64 -> f64
ba f64.convert_i64_u - : i64 -> f64
bb f64.promote_f32 - : f32 -> f64
bc i32.reinterpret_f32 - : f32 -> i32
bd i64.reinterpret_f64 - : f64 -> i64
be f32.reinterpret_i32 - : i32 -> f32
bf f64.reinterpret_i64 - : i64 -> f64
c0 i32.extend8_s - : i32 -> i32
c1 i32.extend16_s - : i32 -> i32
c2 i64.extend8_s - : i64 -> i64
c3 i64.extend16_s - : i64 -> i64
c4 i64.extend32_s - : i64 -> i64
d0 ref.null reftype *
d1 ref.is_null - *
d2 ref.func func *
fc00 i32.trunc_sat_f32_s - : f32 -> i32
fc01 i32.trunc_sat_f32_u - : f32 -> i32
fc02 i32.trunc_sat_f64_s - : f64 -> i32
fc03 i32.trunc_sat_f64_u - : f64 -> i32
fc04 i64.trunc_sat_f32_s - : f32 -> i64
fc05 i64.trunc_sat_f32_u - : f32 -> i64
fc06 i64.trunc_sat_f64_s - : f64 -> i64
fc07 i64.trunc_sat_f64_u - : f64 -> i64
fc08 memory.init data_memory : i32 i32 i32 ->
fc09 data.drop data : ->
fc0a memory.copy memory2 : i32 i32 i32 ->
fc0b memory.fill memory : i32 i32 i32 ->
fc0c table.init elem_table *
fc0d elem.drop elem : ->
fc0e table.copy table2 *
fc0f table.grow table *
fc10 table.size table *
fc11 table.fill table *
fd00 v128.load mem16 : i32 -> v128
fd01 v128.load8x8_s mem8 : i32 -> v128
fd02 v128.load8x8_u mem8 : i32 -> v128
fd03 v128.load16x4_s mem8 : i32 -> v128
fd04 v128.load16x4_u mem8 : i32 -> v128
fd05 v128.load32x2_s mem8 : i32 -> v128
fd06 v128.load32x2_u mem8 : i32 -> v128
fd07 v128.load8_splat mem1 : i32 -> v128
fd08 v128.load16_splat mem2 : i32 -> v128
fd09 v128.load32_splat mem4 : i32 -> v128
fd0a v128.load64_splat mem8 : i32 -> v128
fd0b v128.store mem16 : i32 v128 ->
fd0c v128.const v128 : -> v128
fd0d i8x16.shuffle shuffle : v128 v128 -> v128
fd0e i8x16.swizzle - : v128 v128 -> v128
fd0f i8x16.splat - : i32 -> v128
fd10 i16x8.splat - : i32 -> v128
fd11 i32x4.splat - : i32 -> v128
fd12 i64x2.splat - : i64 -> v128
fd13 f32x4.splat - : f32 -> v128
fd14 f64x2.splat - : f64 -> v128
fd15 i8x16.extract_lane_s lane16 : v128 -> i32
fd16 i8x16.extract_lane_u lane16 : v128 -> i32
fd17 i8x16.replace_lane lane16 : v128 i32 -> v128
fd18 i16x8.extract_lane_s lane8 : v128 -> i32
fd19 i16x8.extract_lane_u lane8 : v128 -> i32
fd1a i16x8.replace_lane lane8 : v128 i32 -> v128
fd1b i32x4.extract_lane lane4 : v128 -> i32
fd1c i32x4.replace_lane lane4 : v128 i32 -> v128
fd1d i64x2.extract_lane lane2 : v128 -> i64
fd1e i64x2.replace_lane lane2 : v128 i64 -> v128
fd1f f32x4.extract_lane lane4 : v128 -> f32
fd20 f32x4.replace_lane lane4 : v128 f32 -> v128
fd21 f64x2.extract_lane lane2 : v128 -> f64
fd22 f64x2.replace_lane lane2 : v128 f64 -> v128
fd23 i8x16.eq - : v128 v128 -> v128
fd24 i8x16.ne - : v128 v128 -> v128
fd25 i8x16.lt_s - : v128 v128 -> v128
fd26 i8x16.lt_u - : v128 v128 -> v128
fd27 i8x16.gt_s - : v128 v128 -> v128
fd28 i8x16.gt_u - : v128 v128 -> v128
fd29 i8x16.le_s - : v128 v128 -> v128
fd2a i8x16.le_u - : v128 v128 -> v128
fd2b i8x16.ge_s - : v128 v128 -> v128
fd2c i8x16.ge_u - : v128 v128 -> v128
fd2d i16x8.eq - : v128 v128 -> v128
fd2e i16x8.ne - : v128 v128 -> v128
fd2f i16x8.lt_s - : v128 v128 -> v128
fd30 i16x8.lt_u - : v128 v128 -> v128
fd31 i16x8.gt_s - : v128 v128 -> v128
fd32 i16x8.gt_u - : v128 v128 -> v128
fd33 i16x8.le_s - : v128 v128 -> v128
fd34 i16x8.le_u - : v128 v128 -> v128
fd35 i16x8.ge_s - : v128 v128 -> v128
fd36 i16x8.ge_u - : v128 v128 -> v128
fd37 i32x4.eq - : v128 v128 -> v128
fd38 i32x4.ne - : v128 v128 -> v128
fd39 i32x4.lt_s - : v128 v128 -> v128
fd3a i32x4.lt_u - : v128 v128 -> v128
fd3b i32x4.gt_s - : v128 v128 -> v128
fd3c i32x4.gt_u - : v128 v128 -> v128
fd3d i32x4.le_s - : v128 v128 -> v128
fd3e i32x4.le_u - : v128 v128 -> v128
fd3f i32x4.ge_s - : v128 v128 -> v128
fd40 i32x4.ge_u - : v128 v128 -> v128
fd41 f32x4.eq - : v128 v128 -> v128
fd42 f32x4.ne - : v128 v128 -> v128
fd43 f32x4.lt - : v128 v128 -> v128
fd44 f32x4.gt - : v128 v128 -> v128
fd45 f32x4.le - : v128 v128 -> v128
fd46 f32x4.ge - : v128 v128 -> v128
fd47 f64x2.eq - : v128 v128 -> v128
fd48 f64x2.ne - : v128 v128 -> v128
fd49 f64x2.lt - : v128 v128 -> v128
fd4a f64x2.gt - : v128 v128 -> v128
fd4b f64x2.le - : v128 v128 -> v128
fd4c f64x2.ge - : v128 v128 -> v128
fd4d v128.not - : v128 -> v128
fd4e v128.and - : v128 v128 -> v128
fd4f v128.andnot - : v128 v128 -> v128
fd50 v128.or - : v128 v128 -> v128
fd51 v128.xor - : v128 v128 -> v128
fd52 v128.bitselect - : v128 v128 v128 -> v128
fd53 v128.any_true - : v128 -> i32
fd54 v128.load8_lane mem1.lane16 : i32 v128 -> v128
fd55 v128.load16_lane mem2.lane8 : i32 v128 -> v128
fd56 v128.load32_lane mem4.lane4 : i32 v128 -> v128
fd57 v128.load64_lane mem8.lane2 : i32 v128 -> v128
fd58 v128.store8_lane mem1.lane16 : i32 v128 ->
fd59 v128.store16_lane mem2.lane8 : i32 v128 ->
fd5a v128.store32_lane mem4.lane4 : i32 v128 ->
fd5b v128.store64_lane mem8.lane2 : i32 v128 ->
fd5c v128.load32_zero mem4 : i32 -> v128
fd5d v128.load64_zero mem8 : i32 -> v128
fd5e f32x4.demote_f64x2_zero - : v128 -> v128
fd5f f64x2.promote_low_f32x4 - : v128 -> v128
fd60 i8x16.abs - : v128 -> v128
fd61 i8x16.neg - : v128 -> v128
fd62 i8x16.popcnt - : v128 -> v128
fd63 i8x16.all_true - : v128 -> i32
fd64 i8x16.bitmask - : v128 -> i32
fd65 i8x16.narrow_i16x8_s - : v128 v128 -> v128
fd66 i8x16.narrow_i16x8_u - : v128 v128 -> v128
fd67 f32x4.ceil - : v128 -> v128
fd68 f32x4.floor - : v128 -> v128
fd69 f32x4.trunc - : v128 -> v128
fd6a f32x4.nearest - : v128 -> v128
fd6b i8x16.shl - : v128 i32 -> v128
fd6c i8x16.shr_s - : v128 i32 -> v128
fd6d i8x16.shr_u - : v128 i32 -> v128
fd6e i8x16.add - : v128 v128 -> v128
fd6f i8x16.add_sat_s - : v128 v128 -> v128
fd70 i8x16.add_sat_u - : v128 v128 -> v128
fd71 i8x16.sub - : v128 v128 -> v128
fd72 i8x16.sub_sat_s - : v128 v128 -> v128
fd73 i8x16.sub_sat_u - : v128 v128 -> v128
fd74 f64x2.ceil - : v128 -> v128
fd75 f64x2.floor - : v128 -> v128
fd76 i8x16.min_s - : v128 v128 -> v128
fd77 i8x16.min_u - : v128 v128 -> v128
fd78 i8x16.max_s - : v128 v128 -> v128
fd79 i8x16.max_u - : v128 v128 -> v128
fd7a f64x2.trunc - : v128 -> v128
fd7b i8x16.avgr_u - : v128 v128 -> v128
fd7c i16x8.extadd_pairwise_i8x16_s - : v128 -> v128
fd7d i16x8.extadd_pairwise_i8x16_u - : v128 -> v128
fd7e i32x4.extadd_pairwise_i16x8_s - : v128 -> v128
fd7f i32x4.extadd_pairwise_i16x8_u - : v128 -> v128
fd80 i16x8.abs - : v128 -> v128
fd81 i16x8.neg - : v128 -> v128
fd82 i16x8.q15mulr_sat_s - : v128 v128 -> v128
fd83 i16x8.all_true - : v128 -> i32
fd84 i16x8.bitmask - : v128 -> i32
fd85 i16x8.narrow_i32x4_s - : v128 v128 -> v128
fd86 i16x8.narrow_i32x4_u - : v128 v128 -> v128
fd87 i16x8.extend_low_i8x16_s - : v128 -> v128
fd88 i16x8.extend_high_i8x16_s - : v128 -> v128
fd89 i16x8.extend_low_i8x16_u - : v128 -> v128
fd8a i16x8.extend_high_i8x16_u - : v128 -> v128
fd8b i16x8.shl - : v128 i32 -> v128
fd8c i16x8.shr_s - : v128 i32 -> v128
fd8d i16x8.shr_u - : v128 i32 -> v128
fd8e i16x8.add - : v128 v128 -> v128
fd8f i16x8.add_sat_s - : v128 v128 -> v128
fd90 i16x8.add_sat_u - : v128 v128 -> v128
fd91 i16x8.sub - : v128 v128 -> v128
fd92 i16x8.sub_sat_s - : v128 v128 -> v128
fd93 i16x8.sub_sat_u - : v128 v128 -> v128
fd94 f64x2.nearest - : v128 -> v128
fd95 i16x8.mul - : v128 v128 -> v128
fd96 i16x8.min_s - : v128 v128 -> v128
fd97 i16x8.min_u - : v128 v128 -> v128
fd98 i16x8.max_s - : v128 v128 -> v128
fd99 i16x8.max_u - : v128 v128 -> v128
fd9b i16x8.avgr_u - : v128 v128 -> v128
fd9c i16x8.extmul_low_i8x16_s - : v128 v128 -> v128
fd9d i16x8.extmul_high_i8x16_s - : v128 v128 -> v128
fd9e i16x8.extmul_low_i8x16_u - : v128 v128 -> v128
fd9f i16x8.extmul_high_i8x16_u - : v128 v128 -> v128
fda0 i32x4.abs - : v128 -> v128
fda1 i32x4.neg - : v128 -> v128
fda3 i32x4.all_true - : v128 -> i32
fda4 i32x4.bitmask - : v128 -> i32
fda7 i32x4.extend_low_i16x8_s - : v128 -> v128
fda8 i32x4.extend_high_i16x8_s - : v128 -> v128
fda9 i32x4.extend_low_i16x8_u - : v128 -> v128
fdaa i32x4.extend_high_i16x8_u - : v128 -> v128
fdab i32x4.shl - : v128 i32 -> v128
fdac i32x4.shr_s - : v128 i32 -> v128
fdad i32x4.shr_u - : v128 i32 -> v128
fdae i32x4.add - : v128 v128 -> v128
fdb1 i32x4.sub - : v128 v128 -> v128
fdb5 i32x4.mul - : v128 v128 -> v128
fdb6 i32x4.min_s - : v128 v128 -> v128
fdb7 i32x4.min_u - : v128 v128 -> v128
fdb8 i32x4.max_s - : v128 v128 -> v128
fdb9 i32x4.max_u - : v128 v128 -> v128
fdba i32x4.dot_i16x8_s - : v128 v128 -> v128
fdbc i32x4.extmul_low_i16x8_s - : v128 v128 -> v128
fdbd i32x4.extmul_high_i16x8_s - : v128 v128 -> v128
fdbe i32x4.extmul_low_i16x8_u - : v128 v128 -> v128
fdbf i32x4.extmul_high_i16x8_u - : v128 v128 -> v128
fdc0 i64x2.abs - : v128 -> v128
fdc1 i64x2.neg - : v128 -> v128
fdc3 i64x2.all_true - : v128 -> i32
fdc4 i64x2.bitmask - : v128 -> i32
fdc7 i64x2.extend_low_i32x4_s - : v128 -> v128
fdc8 i64x2.extend_high_i32x4_s - : v128 -> v128
fdc9 i64x2.extend_low_i32x4_u - : v128 -> v128
fdca i64x2.extend_high_i32x4_u - : v128 -> v128
fdcb i64x2.shl - : v128 i32 -> v128
fdcc i64x2.shr_s - : v128 i32 -> v128
fdcd i64x2.shr_u - : v128 i32 -> v128
fdce i64x2.add - : v128 v128 -> v128
fdd1 i64x2.sub - : v128 v128 -> v128
fdd5 i64x2.mul - : v128 v128 -> v128
fdd6 i64x2.eq - : v128 v128 -> v128
fdd7 i64x2.ne - : v128 v128 -> v128
fdd8 i64x2.lt_s - : v128 v128 -> v128
fdd9 i64x2.gt_s - : v128 v128 -> v128
fdda i64x2.le_s - : v128 v128 -> v128
fddb i64x2.ge_s - : v128 v128 -> v128
fddc i64x2.extmul_low_i32x4_s - : v128 v128 -> v128
fddd i64x2.extmul_high_i32x4_s - : v128 v128 -> v128
fdde i64x2.extmul_low_i32x4_u - : v128 v128 -> v128
fddf i64x2.extmul_high_i32x4_u - : v128 v128 -> v128
fde0 f32x4.abs - : v128 -> v128
fde1 f32x4.neg - : v128 -> v128
fde3 f32x4.sqrt - : v128 -> v128
fde4 f32x4.add - : v128 v128 -> v128
fde5 f32x4.sub - : v128 v128 -> v128
fde6 f32x4.mul - : v128 v128 -> v128
fde7 f32x4.div - : v128 v128 -> v128
fde8 f32x4.min - : v128 v128 -> v128
fde9 f32x4.max - : v128 v128 -> v128
fdea f32x4.pmin - : v128 v128 -> v128
fdeb f32x4.pmax - : v128 v128 -> v128
fdec f64x2.abs - : v128 -> v128
fded f64x2.neg - : v128 -> v128
fdef f64x2.sqrt - : v128 -> v128
fdf0 f64x2.add - : v128 v128 -> v128
fdf1 f64x2.sub - : v128 v128 -> v128
fdf2 f64x2.mul - : v128 v128 -> v128
fdf3 f64x2.div - : v128 v128 -> v128
fdf4 f64x2.min - : v128 v128 -> v128
fdf5 f64x2.max - : v128 v128 -> v128
fdf6 f64x2.pmin - : v128 v128 -> v128
fdf7 f64x2.pmax - : v128 v128 -> v128
fdf8 i32x4.trunc_sat_f32x4_s - : v128 -> v128
fdf9 i32x4.trunc_sat_f32x4_u - : v128 -> v128
fdfa f32x4.convert_i32x4_s - : v128 -> v128
fdfb f32x4.convert_i32x4_u - : v128 -> v128
fdfc i32x4.trunc_sat_f64x2_s_zero - : v128 -> v128
fdfd i32x4.trunc_sat_f64x2_u_zero - : v128 -> v128
fdfe f64x2.convert_low_i32x4_s - : v128 -> v128
fdff f64x2.convert_low_i32x4_u - : v128 -> v128
"""

Op = collections.namedtuple("Op", "name immediates width lanes params results")


def parse_instructions(text):
    ops = {}
    for line in text.strip().splitlines():
        code, name, immediates, *types = line.split()
        width = lanes = None
        for part in immediates.split("."):
            if part.startswith("mem") and part[3:].isdigit():
                width = int(part[3:])
            elif part.startswith("lane"):
                lanes = int(part[4:])
        if types == ["*"]:
            params = results = None
        else:
            arrow = types.index("->")
            params = tuple(TYPE_CODES[t] for t in types[1:arrow])
            results = tuple(TYPE_CODES[t] for t in types[arrow + 1:])
        ops[int(code, 16)] = Op(name, immediates, width, lanes, params, results)
    return ops


OPS = parse_instructions(INSTRUCTIONS)
PREFIXES = (0xFC, 0xFD)

# The immediates that are one value, by the kind named in INSTRUCTIONS: each
# read from r for the module mod. Constant expressions read theirs here too.
VALUE_IMMEDIATES = {
    "label": lambda r, mod: r.u32("branch depth"),
    "local": lambda r, mod: r.u32("local index"),
    "func": lambda r, mod: r.index("function index", mod.funcs),
    "global": lambda r, mod: r.index("global index", mod.globals),
    "table": lambda r, mod: r.index("table index", mod.tables),
    "elem": lambda r, mod: r.index("element segment index", mod.elems),
    "i32": lambda r, mod: r.s32("i32 constant") & 0xFFFFFFFF,
    "i64": lambda r, mod: r.s64("i64 constant") & 0xFFFFFFFFFFFFFFFF,
    "f32": lambda r, mod: int.from_bytes(r.bytes(4, "f32 constant"), "little"),
    "f64": lambda r, mod: int.from_bytes(r.bytes(8, "f64 constant"), "little"),
    "v128": lambda r, mod: r.bytes(16, "v128 constant"),
    "reftype": lambda r, mod: r.reference_type("null reference type"),
}
# The instructions that give a number in a constant expression.
NUMBER_CONSTANTS = (0x41, 0x42, 0x43, 0x44, 0xFD0C)


def value_immediate(r, mod, code):
    """The immediate of instruction `code`, one of VALUE_IMMEDIATES."""
    return VALUE_IMMEDIATES[OPS[code].immediates](r, mod)


# One decoded instruction: where it starts in the file, its code (as in OPS) and its immediates.
Instruction = collections.namedtuple("Instruction", "offset code imm")


class Body:
    """One function's code: its local declarations past the parameters, as
    (count, type) runs, and its instructions."""

    def __init__(self, offset, local_groups, instructions):
        self.offset, self.local_groups, self.instructions = offset, local_groups, instructions


# An element or data segment: where it starts in the file; "active", "passive"
# or "declarative"; its table or memory; its constant start (active ones); its
# items (function indices, None for a null reference; the bytes of data); the
# reference type of an element segment.
Segment = collections.namedtuple("Segment", "offset mode index start items type")

SECTIONS = {0: "custom", 1: "type", 2: "import", 3: "function", 4: "table", 5: "memory", 6: "global",
            7: "export", 8: "start", 9: "element", 10: "code", 11: "data", 12: "data count"}
# The order the known sections come in: the data count between the elements and the code.
SECTION_RANK = {1: 1, 2: 2, 3: 3, 4: 4, 5: 5, 6: 6, 7: 7, 8: 8, 9: 9, 12: 10, 10: 11, 11: 12}
EXPORT_KINDS = {0: "function", 1: "table", 2: "memory", 3: "global"}


class Module:
    """A whole module, read and validated; fields named as the sections."""

    def __init__(self, data):
        self.data = data
        self.types, self.funcs, self.tables, self.memories, self.globals = [], [], [], [], []
        self.exports, self.elems, self.datas, self.bodies = [], [], [], []
        self.start = self.data_count = None
        self.declared_refs = set()
        self.func_names, self.global_names = {}, {}
        self.name_section_seen = False
        self.section_offsets = {}
        if data[:4] != b"\0asm"[:len(data)] or not data:
            raise Invalid(0, "not a WebAssembly module: it does not start with \\0asm")
        if len(data) < 8:
            raise Invalid(len(data), "the file ends within the module's 8-byte header")
        if data[4:8] != b"\1\0\0\0":
            raise Invalid(4, "WebAssembly version %s, not 1" % data[4:8].hex())
        r = Reader(data, 8, len(data), "the file")
        seen, last_rank = set(), 0
        while not r.done():
            at = r.pos
            sid = r.byte("section id")
            if sid not in SECTIONS:
                raise Invalid(at, "unknown section id %d" % sid)
            size_at = r.pos
            size = r.u32("size of the %s section" % SECTIONS[sid])
            if size > r.end - r.pos:
                raise Invalid(size_at, "the %s section (%d bytes) runs past the end of the file" % (
                    SECTIONS[sid], size))
            section = Reader(data, r.pos, r.pos + size, "the %s section" % SECTIONS[sid])
            r.pos += size
            if sid == 0:
                try:
                    self.custom(section)
                except Exception as e:
                    raise located(e, section.pos)
                continue
            if sid in seen:
                raise Invalid(at, "a second %s section" % SECTIONS[sid])
            if SECTION_RANK[sid] < last_rank:
                raise Invalid(at, "the %s section is out of order" % SECTIONS[sid])
            if self.name_section_seen:
                raise Invalid(at, "the %s section comes after the name section" % SECTIONS[sid])
            seen.add(sid)
            last_rank = SECTION_RANK[sid]
            self.section_offsets[sid] = at
            try:
                getattr(self, "read_" + SECTIONS[sid].replace(" ", "_"))(section)
            except Exception as e:
                raise located(e, section.pos)
            section.finish()
        if self.funcs and 10 not in seen:
            raise Invalid(len(data), "%d functions declared and no code section" % len(self.funcs))
        if self.data_count is not None and self.data_count != len(self.datas):
            raise Invalid(len(data), "the data count section gives %d segments, the data section has %d" % (
                self.data_count, len(self.datas)))

    # The sections, in their order.

    def read_type(self, r):
        for i in range(r.count("type count")):
            at = r.pos
            form = r.byte("type form")
            if form != 0x60:
                raise Invalid(at, "type %d has form 0x%02x, not that of a function type" % (i, form))
            params = tuple(r.value_type("parameter type") for _ in range(r.count("parameter count")))
            results = tuple(r.value_type("result type") for _ in range(r.count("result count")))
            self.types.append((params, results))

    def read_import(self, r):
        at = r.pos
        n = r.count("import count")
        for _ in range(n):
            r.name("import module name")
            r.name("import name")
            kind_at = r.pos
            kind = r.byte("import kind")
            if kind == 0:
                r.index("type index", self.types)
            elif kind == 1:
                r.reference_type("table element type")
                self.limits(r, "table", 0xFFFFFFFF)
            elif kind == 2:
                self.limits(r, "memory", MAX_PAGES)
            elif kind == 3:
                r.value_type("global type")
                self.mutability(r)
            else:
                raise Invalid(kind_at, "import kind %d" % kind)
        if n:
            raise Unsupported(at, "imports")

    def read_function(self, r):
        self.funcs = [r.index("type index", self.types) for _ in range(r.count("function count"))]

    def read_table(self, r):
        for _ in range(r.count("table count")):
            t = r.reference_type("table element type")
            initial, maximum = self.limits(r, "table", 0xFFFFFFFF)
            self.tables.append((t, initial, maximum))

    def read_memory(self, r):
        for i in range(r.count("memory count")):
            if i:
                raise Invalid(r.pos, "a second memory")
            self.memories.append(self.limits(r, "memory", MAX_PAGES))

    def read_global(self, r):
        for g in range(r.count("global count")):
            t = r.value_type("global type")
            mutable = self.mutability(r)
            self.globals.append((t, mutable, self.const_expr(r, t, "initial value of global %d" % g)))

    def read_export(self, r):
        for _ in range(r.count("export count")):
            at = r.pos
            name = r.name("export name")
            if any(name == e[0] for e in self.exports):
                raise Invalid(at, "a second export named %r" % name)
            kind_at = r.pos
            kind = r.byte("export kind")
            if kind not in EXPORT_KINDS:
                raise Invalid(kind_at, "export kind %d" % kind)
            space = (self.funcs, self.tables, self.memories, self.globals)[kind]
            index = r.index("exported %s" % EXPORT_KINDS[kind], space)
            if kind == 0:
                self.declared_refs.add(index)
            self.exports.append((name, kind, index))

    def read_start(self, r):
        at = r.pos
        self.start = r.index("start function", self.funcs)
        if self.types[self.funcs[self.start]] != ((), ()):
            raise Invalid(at, "start function %d takes or gives values" % self.start)

    def read_element(self, r):
        for i in range(r.count("element segment count")):
            at = r.pos
            what = "element segment %d" % i
            flags = r.u32("flags of " + what)
            if flags > 7:
                raise Invalid(at, "%s has flags %d" % (what, flags))
            # Bit 0: not active; bit 1: a table index (active) or declarative; bit 2: items as expressions.
            mode = ("active", "passive", "active", "declarative")[flags & 3]
            table = r.index("table index", self.tables) if flags & 3 == 2 else 0
            start = None
            if mode == "active":
                if not self.tables:
                    raise Invalid(at, "%s is active without a table" % what)
                start = self.const_expr(r, I32, "offset of " + what)[1]
            type_at = r.pos
            if flags & 4:
                t = FUNCREF if flags & 3 == 0 else r.reference_type("element type of " + what)
                items = [self.const_expr(r, t, "item of " + what, references=True)[1]
                         for _ in range(r.count("item count of " + what))]
            else:
                if flags & 3 and r.byte("element kind of " + what) != 0:
                    raise Invalid(type_at, "%s holds something other than functions" % what)
                t = FUNCREF
                items = [r.index("function index", self.funcs) for _ in range(r.count("item count of " + what))]
            if mode == "active" and self.tables[table][0] != t:
                raise Invalid(type_at, "%s holds %s for a table of %s" % (
                    what, VALUE_TYPES[t], VALUE_TYPES[self.tables[table][0]]))
            self.declared_refs.update(f for f in items if f is not None)
            self.elems.append(Segment(at, mode, table, start, items, t))

    def read_data_count(self, r):
        self.data_count = r.u32("data count")

    def read_code(self, r):
        at = r.pos
        n = r.count("function body count")
        if n != len(self.funcs):
            raise Invalid(at, "%d function bodies for %d functions" % (n, len(self.funcs)))
        for i in range(n):
            size = r.u32("size of function body %d" % i)
            start = r.pos
            if size > r.end - start:
                raise Invalid(start, "function body %d (%d bytes) runs past the end of the code section" % (i, size))
            r.pos += size
            self.bodies.append(read_body(self, i, Reader(self.data, start, start + size, "function body %d" % i)))

    def read_data(self, r):
        for i in range(r.count("data segment count")):
            at = r.pos
            what = "data segment %d" % i
            flags = r.u32("flags of " + what)
            if flags > 2:
                raise Invalid(at, "%s has flags %d" % (what, flags))
            memory = r.index("memory index", self.memories) if flags == 2 else 0
            start = None
            if flags != 1:
                if not self.memories:
                    raise Invalid(at, "%s is active without a memory" % what)
                start = self.const_expr(r, I32, "offset of " + what)[1]
            size = r.u32("size of " + what)
            if size > r.end - r.pos:
                raise Invalid(r.pos, "%s runs past the end of its section" % what)
            data = r.bytes(size, what)
            self.datas.append(Segment(at, "passive" if flags == 1 else "active", memory, start, data, None))

    # The custom sections that a validator reads: the names and the target features.

    def custom(self, r):
        name = r.name("custom section name")
        if name == "name":
            self.name_section(r)
        elif name == "target_features":
            for _ in range(r.u32("target feature count")):
                r.byte("target feature prefix")
                r.name("target feature name")
            r.finish()
        elif name in ("linking", "dylink", "dylink.0") or name.startswith("reloc."):
            raise Unsupported(r.pos, "an object file for a linker (it has a %s section)" % name)

    def name_section(self, r):
        self.name_section_seen = True
        previous = None
        while not r.done():
            at = r.pos
            kind = r.u32("name subsection id")
            if previous is not None and kind <= previous:
                raise Invalid(at, "name subsection %d after subsection %d" % (kind, previous))
            previous = kind
            size_at = r.pos
            size = r.u32("size of name subsection %d" % kind)
            if size > r.end - r.pos:
                raise Invalid(size_at, "name subsection %d runs past the end of the name section" % kind)
            sub = Reader(self.data, r.pos, r.pos + size, "name subsection %d" % kind)
            r.pos += size
            # Label names (3) and those of kinds past tags (10) are skipped unread.
            if not size or kind == 3 or kind > 10:
                continue
            if kind == 0:
                sub.name("module name")
            elif kind == 1:
                self.function_names(sub)
            elif kind == 2:
                self.local_names(sub)
            else:
                names = self.global_names if kind == 7 else {}
                for _ in range(sub.count("name count")):
                    index = sub.u32("index")
                    names[index] = sub.name("name")
            sub.finish()

    def function_names(self, r):
        at = r.pos
        n = r.count("function name count")
        if n > len(self.funcs):
            raise Invalid(at, "%d function names for %d functions" % (n, len(self.funcs)))
        last = None
        for _ in range(n):
            at = r.pos
            index = r.index("named function", self.funcs)
            if last is not None and index <= last:
                raise Invalid(at, "the name of function %d after that of function %d" % (index, last))
            last = index
            self.func_names[index] = r.name("name of function %d" % index)

    def local_names(self, r):
        last = None
        for _ in range(r.count("function count")):
            at = r.pos
            index = r.index("function with local names", self.funcs)
            if last is not None and index <= last:
                raise Invalid(at, "the local names of function %d after those of function %d" % (index, last))
            last = index
            n_at = r.pos
            n = r.count("local name count")
            if index < len(self.bodies):
                locals_ = len(self.types[self.funcs[index]][0]) + sum(c for c, _ in self.bodies[index].local_groups)
                if n > locals_:
                    raise Invalid(n_at, "%d local names for the %d locals of function %d" % (n, locals_, index))
            last_local = None
            for _ in range(n):
                local_at = r.pos
                local = r.u32("named local")
                if last_local is not None and local <= last_local:
                    raise Invalid(local_at, "the name of local %d after that of local %d" % (local, last_local))
                last_local = local
                r.name("local name")

    # What the sections share.

    @staticmethod
    def mutability(r):
        at = r.pos
        m = r.byte("global mutability")
        if m > 1:
            raise Invalid(at, "global mutability %d" % m)
        return m == 1

    @staticmethod
    def limits(r, what, most):
        at = r.pos
        flags = r.byte("%s limits flags" % what)
        if flags > 1:
            raise Invalid(at, "%s limits flags 0x%02x" % (what, flags))
        initial_at = r.pos
        initial = r.u32("initial %s size" % what)
        if initial > most:
            raise Invalid(initial_at, "initial %s size %d above %d" % (what, initial, most))
        maximum = None
        if flags:
            maximum_at = r.pos
            maximum = r.u32("maximum %s size" % what)
            if maximum > most:
                raise Invalid(maximum_at, "maximum %s size %d above %d" % (what, maximum, most))
            if maximum < initial:
                raise Invalid(maximum_at, "maximum %s size %d below the initial %d" % (what, maximum, initial))
        return initial, maximum

    def const_expr(self, r, expected, what, references=False):
        """A constant expression, one instruction and end: (type, value), the
        value the bit pattern of a number, the bytes of a v128, a function
        index or None for a null reference."""
        at = r.pos
        code = r.byte("first instruction of the " + what)
        numbers = not references
        if code == 0xFD and numbers and r.u32("SIMD opcode") == 0x0C:
            code = 0xFD0C
        if code in NUMBER_CONSTANTS and numbers:
            t, value = OPS[code].results[0], value_immediate(r, self, code)
        elif code == 0xD0:
            t, value = value_immediate(r, self, code), None
        elif code == 0xD2:
            t, value = FUNCREF, value_immediate(r, self, code)
            self.declared_refs.add(value)
        elif code == 0x23 and numbers:
            index = value_immediate(r, self, code)
            raise Invalid(at, "the %s reads global %d, which is not imported" % (what, index))
        else:
            raise Invalid(at, "the %s is not a constant" % what)
        if t != expected:
            raise Invalid(at, "the %s is %s where %s is expected" % (what, VALUE_TYPES[t], VALUE_TYPES[expected]))
        end_at = r.pos
        if r.byte("end of the " + what) != 0x0B:
            raise Invalid(end_at, "the %s goes on past one instruction" % what)
        return t, value


def read_body(module, index, r):
    """Decodes and validates the body of function `index`."""
    offset = r.pos
    params, results = module.types[module.funcs[index]]
    groups, total = [], len(params)
    for _ in range(r.count("local declaration count")):
        at = r.pos
        n = r.u32("local count")
        t = r.value_type("local type")
        total += n
        if total > MAX_LOCALS:
            raise Invalid(at, "function %d has more than %d locals" % (index, MAX_LOCALS))
        groups.append((n, t))
    return Body(offset, groups, BodyValidator(module, index, params, results, groups).run(r))


class Frame:
    """A block being validated: its kind, its types, the stack height at its
    start and whether the rest of it is unreachable."""

    def __init__(self, kind, params, results, height):
        self.kind, self.params, self.results, self.height = kind, params, results, height
        self.unreachable = False

    def label_types(self):
        return self.params if self.kind == "loop" else self.results


class BodyValidator:
    """Checks one function body as the validation algorithm of the
    WebAssembly standard lays it out: an operand stack of types (None, in
    unreachable code, for a value of any type) and a stack of blocks."""

    def __init__(self, module, index, params, results, groups):
        self.module, self.index = module, index
        self.stack, self.out = [], []
        self.frames = [Frame("function", (), results, 0)]
        self.at = 0
        # Local types by index, kept as runs so that a long run costs nothing.
        self.local_ends, self.local_kinds = [], []
        end = 0
        for n, t in [(1, t) for t in params] + list(groups):
            if n:
                end += n
                self.local_ends.append(end)
                self.local_kinds.append(t)
        self.local_total = end

    def fail(self, message):
        raise Invalid(self.at, message)

    def push(self, types):
        self.stack.extend(types)

    def pop(self, expected, what):
        """The type popped; None where unreachable code pops a value it never
        pushed, which meets any type and so stays unknown if pushed back."""
        frame = self.frames[-1]
        if len(self.stack) == frame.height:
            if frame.unreachable:
                return None
            self.fail("%s expects %s but the stack of its block is empty" % (what, type_name(expected)))
        actual = self.stack.pop()
        if expected is not None and actual is not None and actual != expected:
            self.fail("type mismatch in %s: %s where %s is expected" % (what, VALUE_TYPES[actual],
                                                                        VALUE_TYPES[expected]))
        return actual

    def pop_all(self, types, what):
        return [self.pop(t, what) for t in reversed(types)][::-1]

    def set_unreachable(self):
        frame = self.frames[-1]
        del self.stack[frame.height:]
        frame.unreachable = True

    def label(self, depth):
        if depth >= len(self.frames):
            self.fail("branch depth %d out of range: %d blocks enclose the branch" % (depth, len(self.frames)))
        return self.frames[-1 - depth]

    def local_type(self, i):
        if i >= self.local_total:
            self.fail("local %d out of range: the function has %d" % (i, self.local_total))
        return self.local_kinds[bisect.bisect_right(self.local_ends, i)]

    def end_frame(self, what):
        frame = self.frames[-1]
        block = "the function" if frame.kind == "function" else "the %s" % frame.kind
        self.pop_all(frame.results, "%s of %s" % (what, block))
        extra = len(self.stack) - frame.height
        if extra:
            self.fail("stack height wrong at the %s of %s: %d value%s more than its type %s" % (
                what, block, extra, "s" if extra > 1 else "", type_list(frame.results)))
        self.frames.pop()
        return frame

    # Immediates, read by the kind named in INSTRUCTIONS.

    def block_type(self, r, op):
        at = r.pos
        t = r.s33("block type")
        if t == -64:
            return (), ()
        if t < 0:
            if t < -128 or t & 0x7F not in VALUE_TYPES:
                raise Invalid(at, "block type %d is neither a value type nor a type index" % t)
            return (), (t & 0x7F,)
        if t >= len(self.module.types):
            raise Invalid(at, "block type %d out of range: there are %d types" % (t, len(self.module.types)))
        return self.module.types[t]

    def memarg(self, r, op):
        at = r.pos
        align = r.u32("alignment of " + op.name)
        offset = r.u32("offset of " + op.name)
        if 1 << min(align, 32) > op.width:
            raise Invalid(at, "%s aligned to 2^%d bytes, more than its natural %d" % (op.name, align, op.width))
        self.need_memory(op, at)
        return (offset, self.lane(r, op)) if op.lanes else offset

    def lane(self, r, op):
        at = r.pos
        lane = r.byte("lane index of " + op.name)
        if lane >= op.lanes:
            raise Invalid(at, "%s of lane %d, of %d lanes" % (op.name, lane, op.lanes))
        return lane

    def need_memory(self, op, at):
        if not self.module.memories:
            raise Invalid(at, "%s without a memory" % op.name)

    def memory_zero(self, r, op):
        at = r.pos
        if r.byte("memory index of " + op.name) != 0:
            raise Invalid(at, "%s of a memory other than memory 0" % op.name)
        self.need_memory(op, at)

    def memory_operands(self, r, op):
        self.memory_zero(r, op)
        self.memory_zero(r, op)

    def data_segment(self, r, op):
        at = r.pos
        i = r.u32("data segment index")
        if self.module.data_count is None:
            raise Invalid(at, "%s without a data count section" % op.name)
        if i >= self.module.data_count:
            raise Invalid(at, "data segment %d out of range: there are %d" % (i, self.module.data_count))
        return i

    def data_memory(self, r, op):
        i = self.data_segment(r, op)
        self.memory_zero(r, op)
        return i

    def shuffle(self, r, op):
        at = r.pos
        lanes = r.bytes(16, "lanes of i8x16.shuffle")
        if max(lanes) >= 32:
            raise Invalid(at, "i8x16.shuffle of lane %d, of 32 lanes" % max(lanes))
        return lanes

    def select_types(self, r, op):
        at = r.pos
        n = r.u32("type count of select")
        if n != 1:
            raise Invalid(at, "select of %d types" % n)
        return r.value_type("type of select")

    def branch_targets(self, r, op):
        targets = [r.u32("branch target") for _ in range(r.count("branch target count"))]
        return targets, r.u32("default branch target")

    def call_indirect_operands(self, r, op):
        return r.index("type index", self.module.types), r.index("table index", self.module.tables)

    def elem_table(self, r, op):
        return r.index("element segment index", self.module.elems), r.index("table index", self.module.tables)

    def tables_2(self, r, op):
        return r.index("table index", self.module.tables), r.index("table index", self.module.tables)

    # The other immediates, by kind, each read by one of the methods above.
    IMMEDIATE_READERS = {
        "block": block_type, "labels": branch_targets, "indirect": call_indirect_operands, "memory": memory_zero,
        "memory2": memory_operands, "data": data_segment, "data_memory": data_memory, "shuffle": shuffle,
        "select_types": select_types, "elem_table": elem_table, "table2": tables_2,
    }

    def read_immediates(self, r, op):
        kind = op.immediates
        if kind == "-":
            return None
        if kind.startswith("mem") and op.width:
            return self.memarg(r, op)
        if kind.startswith("lane"):
            return self.lane(r, op)
        if kind in VALUE_IMMEDIATES:
            return VALUE_IMMEDIATES[kind](r, self.module)
        return self.IMMEDIATE_READERS[kind](self, r, op)

    def run(self, r):
        while self.frames:
            at = r.pos
            if r.done():
                raise Invalid(at, "function body %d ends before its last end" % self.index)
            code = r.byte("opcode")
            if code in PREFIXES:
                sub = r.u32("opcode after the 0x%02x prefix" % code)
                op = OPS.get(code << 8 | sub) if sub < 256 else None
                if op is None:
                    raise Invalid(at, "unknown opcode 0x%02x %d" % (code, sub))
                code = code << 8 | sub
            else:
                op = OPS.get(code)
                if op is None:
                    raise Invalid(at, "unknown opcode 0x%02x" % code)
            try:
                imm = self.read_immediates(r, op)
                self.at = at
                if op.params is not None:
                    self.pop_all(op.params, op.name)
                    self.push(op.results)
                else:
                    self.check(code, op, imm)
            except Exception as e:
                raise located(e, at)
            self.out.append(Instruction(at, code, imm))
        if not r.done():
            raise Invalid(r.pos, "function body %d goes on past its last end" % self.index)
        return self.out

    def check(self, code, op, imm):
        """The instructions whose types depend on their immediates or operands."""
        mod, name = self.module, op.name
        if code == 0x00:
            self.set_unreachable()
        elif code in (0x02, 0x03, 0x04):
            params, results = imm
            if code == 0x04:
                self.pop(I32, name)
            self.pop_all(params, name)
            self.frames.append(Frame(name, params, results, len(self.stack)))
            self.push(params)
        elif code == 0x05:
            if self.frames[-1].kind != "if":
                self.fail("else without if")
            frame = self.end_frame("else")
            self.frames.append(Frame("else", frame.params, frame.results, len(self.stack)))
            self.push(frame.params)
        elif code == 0x0B:
            frame = self.end_frame("end")
            if frame.kind == "if" and frame.params != frame.results:
                self.fail("if of type %s -> %s without else" % (type_list(frame.params), type_list(frame.results)))
            self.push(frame.results)
        elif code == 0x0C:
            self.pop_all(self.label(imm).label_types(), "br %d" % imm)
            self.set_unreachable()
        elif code == 0x0D:
            self.pop(I32, name)
            types = self.label(imm).label_types()
            self.pop_all(types, "br_if %d" % imm)
            self.push(types)
        elif code == 0x0E:
            targets, default = imm
            self.pop(I32, name)
            arity = len(self.label(default).label_types())
            for depth in targets:
                types = self.label(depth).label_types()
                if len(types) != arity:
                    self.fail("br_table to blocks of %d and of %d values" % (len(types), arity))
                self.push(self.pop_all(types, "br_table"))
            self.pop_all(self.label(default).label_types(), "br_table")
            self.set_unreachable()
        elif code == 0x0F:
            self.pop_all(self.frames[0].results, "return")
            self.set_unreachable()
        elif code == 0x10:
            params, results = mod.types[mod.funcs[imm]]
            self.pop_all(params, "call %d" % imm)
            self.push(results)
        elif code == 0x11:
            type_index, table = imm
            if mod.tables[table][0] != FUNCREF:
                self.fail("call_indirect through table %d, which holds no functions" % table)
            self.pop(I32, name)
            params, results = mod.types[type_index]
            self.pop_all(params, name)
            self.push(results)
        elif code == 0x1A:
            self.pop(None, name)
        elif code == 0x1B:
            self.pop(I32, name)
            b = self.pop(None, name)
            a = self.pop(b, name)
            t = a if a is not None else b
            if t in REFERENCE_TYPES:
                self.fail("select without a type over references")
            self.push((t,))
        elif code == 0x1C:
            self.pop(I32, name)
            self.pop(imm, name)
            self.pop(imm, name)
            self.push((imm,))
        elif code == 0x20:
            self.push((self.local_type(imm),))
        elif code == 0x21:
            self.pop(self.local_type(imm), name)
        elif code == 0x22:
            t = self.local_type(imm)
            self.pop(t, name)
            self.push((t,))
        elif code == 0x23:
            self.push((mod.globals[imm][0],))
        elif code == 0x24:
            t, mutable = mod.globals[imm][:2]
            if not mutable:
                self.fail("global.set of immutable global %d" % imm)
            self.pop(t, name)
        elif code == 0x25:
            self.pop(I32, name)
            self.push((mod.tables[imm][0],))
        elif code == 0x26:
            self.pop(mod.tables[imm][0], name)
            self.pop(I32, name)
        elif code == 0xD0:
            self.push((imm,))
        elif code == 0xD1:
            t = self.pop(None, name)
            if t is not None and t not in REFERENCE_TYPES:
                self.fail("ref.is_null of %s" % VALUE_TYPES[t])
            self.push((I32,))
        elif code == 0xD2:
            if imm not in mod.declared_refs:
                self.fail("ref.func of function %d, which no segment, export or global declares" % imm)
            self.push((FUNCREF,))
        elif code == 0xFC0C:
            elem, table = imm
            if mod.elems[elem].type != mod.tables[table][0]:
                self.fail("table.init of table %d from a segment of another type" % table)
            self.pop_all((I32, I32, I32), name)
        elif code == 0xFC0E:
            dst, src = imm
            if mod.tables[dst][0] != mod.tables[src][0]:
                self.fail("table.copy between tables of different types")
            self.pop_all((I32, I32, I32), name)
        elif code == 0xFC0F:
            self.pop(I32, name)
            self.pop(mod.tables[imm][0], name)
            self.push((I32,))
        elif code == 0xFC10:
            self.push((I32,))
        elif code == 0xFC11:
            self.pop(I32, name)
            self.pop(mod.tables[imm][0], name)
            self.pop(I32, name)
        else:
            raise AssertionError(name)
