#ifndef TOLVA_WASM_RT_H
#define TOLVA_WASM_RT_H
/* The sandbox runtime that translated modules run on: linear memory with
   explicit bounds checks, the function table, traps and a per-thread call
   depth. Translated code includes this header by its conventional name. */
#include <setjmp.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Options the translated code reads: checks instead of guard pages, and a
   counted call depth. */
#define WASM_RT_MEMCHECK_SIGNAL_HANDLER 0
#define WASM_RT_SKIP_SIGNAL_RECOVERY 1
#define WASM_RT_USE_STACK_DEPTH_COUNT 1
#define WASM_RT_MAX_CALL_STACK_DEPTH 500
#define WASM_RT_MERGED_OOB_AND_EXHAUSTION_TRAPS 0
#define WABT_BIG_ENDIAN 0

#define LIKELY(x) __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)
#define wasm_rt_memcpy memcpy
#define wasm_rt_unreachable __builtin_unreachable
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
    WASM_RT_EXTERNREF
} wasm_rt_type_t;

typedef void (*wasm_rt_function_ptr_t)(void);

/* One table entry; positional initialisers in translated code fill the
   first three fields. */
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
    jmp_buf jump_target;
    jmp_buf* armed_target;
} TrapState;

extern _Thread_local TrapState module_trap_state;
#define wasm_rt_call_stack_depth (module_trap_state.depth)

#define MODULE_PAGE_SIZE 65536u

/* Allocates zero-filled memory of `initial` pages; aborts the process when
   the size overflows or the allocation fails. */
void linear_memory_alloc(LinearMemory* memory, uint64_t initial, uint64_t max, bool is_64, uint32_t page_size);
/* Previous page count, or all ones when the growth is refused. */
uint64_t linear_memory_grow(LinearMemory* memory, uint64_t delta);
void linear_memory_free(LinearMemory* memory);
/* Memory present and offset + length within it. */
bool check_range(const LinearMemory* memory, uint32_t offset, uint64_t length);

void module_set_trap_target(jmp_buf* target);
WASM_RT_NO_RETURN void module_trap(wasm_rt_trap_t code);
/* The call-depth check that translated functions run on entry; reports 1. */
uint32_t module_enter(void);

/* Entry points named as translated code expects them. */
bool wasm_rt_is_initialized(void);
WASM_RT_NO_RETURN void wasm_rt_trap(wasm_rt_trap_t code);
uint32_t wasm_rt_register_func_type(uint32_t params, uint32_t results, ...);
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
