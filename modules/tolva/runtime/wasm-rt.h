#ifndef TOLVA_WASM_RT_H
#define TOLVA_WASM_RT_H
/* The sandbox runtime that translated modules run on: linear memory (a
   reserved region with a guard, or a plain allocation with every access
   checked), the function table, traps and a per-thread call depth.
   Translated code includes this header by its conventional name. */
#include <setjmp.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Where the system can reserve the address space, a module's memory is a
   reserved region of which only the pages in use are accessible: an access
   out of bounds faults in the guard behind them and the fault becomes a trap,
   so translated code checks nothing. Elsewhere every access is checked. */
#if (defined(__x86_64__) || defined(__aarch64__) || defined(_WIN64)) && !defined(TOLVA_NO_GUARD_PAGES)
#define WASM_RT_MEMCHECK_GUARD_PAGES 1
#else
#define WASM_RT_MEMCHECK_GUARD_PAGES 0
#endif
#define WASM_RT_MAX_CALL_STACK_DEPTH 500

#define LIKELY(x) __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)
#define WASM_RT_NO_RETURN __attribute__((noreturn))

typedef enum {
    WASM_RT_TRAP_NONE = 0,
    WASM_RT_TRAP_OOB = 1,
    WASM_RT_TRAP_INT_OVERFLOW = 2,
    WASM_RT_TRAP_DIV_BY_ZERO = 3,
    WASM_RT_TRAP_INVALID_CONVERSION = 4,
    WASM_RT_TRAP_UNREACHABLE = 5,
    WASM_RT_TRAP_CALL_INDIRECT = 6,
    WASM_RT_TRAP_UNCAUGHT_EXCEPTION = 7,
    WASM_RT_TRAP_EXHAUSTION = 10
} wasm_rt_trap_t;

typedef enum {
    WASM_RT_I32,
    WASM_RT_I64,
    WASM_RT_F32,
    WASM_RT_F64,
    WASM_RT_FUNCREF,
    WASM_RT_EXTERNREF,
    WASM_RT_V128
} wasm_rt_type_t;

typedef void (*wasm_rt_function_ptr_t)(void);

/* One table entry. */
typedef struct {
    uint32_t func_type;
    wasm_rt_function_ptr_t func;
    void* module_instance;
    void* spare;
} wasm_rt_funcref_t;

typedef void* wasm_rt_externref_t;
static const wasm_rt_funcref_t wasm_rt_funcref_null_value = {0, NULL, NULL, NULL};
static const wasm_rt_externref_t wasm_rt_externref_null_value = NULL;

typedef struct LinearMemory {
    uint8_t* data;
    uint8_t* end;
    uint32_t page_size;
    uint64_t pages;
    uint64_t max_pages;
    uint64_t size;
    uint8_t is_64;
    /* Bytes of address space behind data when it is a reserved region with a
       guard; 0 for a plain allocation. */
    uint64_t reserved;
} LinearMemory;
typedef LinearMemory wasm_rt_memory_t;

typedef struct FunctionTable {
    wasm_rt_funcref_t* data;
    uint32_t size;
    uint32_t max_size;
} FunctionTable;
typedef FunctionTable wasm_rt_funcref_table_t;

typedef struct {
    wasm_rt_externref_t* data;
    uint32_t size;
    uint32_t max_size;
} wasm_rt_externref_table_t;

/* Per thread; all zero when a thread first enters a module. */
typedef struct TrapState {
    uint32_t saved_depth;
    uint32_t depth;
    uint8_t armed;
    /* Whether a fault of this thread reaches the handler that turns it into a
       trap: 0 until the thread's first call asks, then 1 or 2 (it blocks the
       signal, and the kernel ends the process on such a fault). */
    uint8_t fault_catching;
    /* In the frame of the routine that armed: kept small, this state fits the
       static block a loaded library's threads are given. */
    jmp_buf* armed_target;
    /* The reserved region of the memory that the module running on this
       thread uses: a fault inside it is that module's out-of-bounds access. */
    const uint8_t* fault_low;
    const uint8_t* fault_high;
} TrapState;

/* Initial-exec where the system has it: the state is in every thread's
   static block, so a thread's first call allocates nothing (a loaded
   library's dynamic thread-locals are allocated at first touch, and the
   system ends the process when that fails) and the fault handler may read it. */
#if defined(__ELF__)
#define MODULE_THREAD_LOCAL _Thread_local __attribute__((tls_model("initial-exec")))
#else
#define MODULE_THREAD_LOCAL _Thread_local
#endif
extern MODULE_THREAD_LOCAL TrapState module_trap_state;
#define wasm_rt_call_stack_depth (module_trap_state.depth)

/* Entered by every export of the guard-region form. */
static inline void module_fault_window(const LinearMemory* memory) {
    module_trap_state.fault_low = memory->data;
    module_trap_state.fault_high = memory->data + memory->reserved;
}

#define MODULE_PAGE_SIZE 65536u

/* Allocates zero-filled memory of `initial` pages. False, with nothing held,
   when the size overflows or the allocation fails. */
bool linear_memory_alloc(LinearMemory* memory, uint64_t initial, uint64_t max, bool is_64, uint32_t page_size);
/* Reserves the whole region that 32-bit addresses with 32-bit offsets can
   reach, plus a guard, and makes the first `initial` pages accessible and
   zero. False, with nothing held, where the system refuses. */
bool linear_memory_reserve(LinearMemory* memory, uint64_t initial, uint64_t max, uint32_t page_size);
static inline bool linear_memory_is_reserved(const LinearMemory* memory) {
    return memory->data != NULL && memory->reserved != 0;
}
/* Previous page count, or all ones when the growth is refused. */
uint64_t linear_memory_grow(LinearMemory* memory, uint64_t delta);
void linear_memory_free(LinearMemory* memory);
/* Memory present and offset + length within it. */
bool check_range(const LinearMemory* memory, uint32_t offset, uint64_t length);

void module_set_trap_target(jmp_buf* target);
WASM_RT_NO_RETURN void module_trap(wasm_rt_trap_t code);
/* The bookkeeping of a trap without the jump: the target to resume at. For
   platforms that resume from a fault handler by rewriting the context. */
jmp_buf* module_trap_begin(void);
/* Whether a fault at `address` is an out-of-bounds access of the module
   running on this thread. Safe in a signal handler, on any thread: it reads
   nothing of the thread unless the address lies in a live reservation. */
bool module_fault_is_ours(const void* address);
/* Sets the calling thread's fault_catching. */
void module_check_fault_catching(void);
/* How many function signatures could not be registered so far; a module
   type whose registration raised it must not be instantiated. */
uint32_t module_refused_signatures(void);
/* The call-depth check that translated functions run on entry as FUNC_PROLOGUE
   (wasm_ops.h), for code outside them; reports 1. */
uint32_t module_enter(void);

/* Entry points named as translated code expects them. */
bool wasm_rt_is_initialized(void);
WASM_RT_NO_RETURN void wasm_rt_trap(wasm_rt_trap_t code);
uint32_t wasm_rt_register_func_type(uint32_t params, uint32_t results, ...);
/* The allocations trap (the instantiation fails) when the system refuses. */
void wasm_rt_allocate_memory(wasm_rt_memory_t* memory, uint32_t initial_pages, uint32_t max_pages);
uint32_t wasm_rt_grow_memory(wasm_rt_memory_t* memory, uint32_t pages);
void wasm_rt_free_memory(wasm_rt_memory_t* memory);
void wasm_rt_allocate_funcref_table(wasm_rt_funcref_table_t* table, uint32_t elements, uint32_t max_elements);
void wasm_rt_free_funcref_table(wasm_rt_funcref_table_t* table);
void wasm_rt_allocate_externref_table(wasm_rt_externref_table_t* table, uint32_t elements, uint32_t max_elements);
void wasm_rt_free_externref_table(wasm_rt_externref_table_t* table);

#ifdef __cplusplus
}
#endif
#endif
