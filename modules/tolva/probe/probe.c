/* Functions that misbehave on request, to show that every fault inside a
   module ends in the failure of the routine that entered it. */
#include <stdint.h>

#define EXPORT(name) __attribute__((export_name(name)))

static volatile uint32_t trail[64];

/* Each level is a real call: the trail accesses around it keep the compiler
   from folding the recursion into a loop. */
__attribute__((noinline)) static uint32_t descend(uint32_t n) {
    trail[n & 63] = n;
    if (n <= 1) return 1;
    uint32_t below = descend(n - 1);
    (void)trail[n & 63];
    return below + 1;
}

/* A chain of exactly n nested module calls, the export itself included. */
EXPORT("recurse") uint32_t recurse(uint32_t n) { return n <= 1 ? 1 : descend(n - 1) + 1; }

EXPORT("read_at") uint32_t read_at(uint32_t offset) { return *(volatile uint32_t*)(uintptr_t)offset; }

EXPORT("write_at") void write_at(uint32_t offset, uint32_t value) { *(volatile uint32_t*)(uintptr_t)offset = value; }

EXPORT("crash") void crash(void) { __builtin_trap(); }

EXPORT("grow") uint32_t grow(uint32_t pages) { return (uint32_t)__builtin_wasm_memory_grow(0, pages); }

EXPORT("divide") int32_t divide(int32_t a, int32_t b) { return a / b; }

/* Traps when x is NaN or outside the 32-bit range. */
EXPORT("truncate") int32_t truncate(float x) { return __builtin_wasm_trunc_s_i32_f32(x); }

static uint32_t one(void) { return 1; }
static uint32_t two(void) { return 2; }
typedef uint32_t (*Getter)(void);
static Getter volatile getters[2] = {one, two};

/* Calls through the function table; slots past the table trap. */
EXPORT("table_call") uint32_t table_call(uint32_t slot) {
    Getter g = slot < 2 ? getters[slot] : (Getter)(uintptr_t)slot;
    return g();
}
