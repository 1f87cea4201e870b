#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>

#include "modules/tolva/runtime/module_memory.h"
#include "modules/tolva/runtime/wasm-rt.h"

MODULE_THREAD_LOCAL TrapState module_trap_state;

static _Noreturn void runtime_abort(const char* why) {
    fprintf(stderr, "tolva module runtime: %s\n", why);
    abort();
}

static void set_memory(LinearMemory* memory, uint8_t* data, uint32_t page_size, uint64_t pages, uint64_t max,
                       bool is_64, uint64_t reserved) {
    memory->data = data;
    memory->end = data + pages * page_size;
    memory->page_size = page_size;
    memory->pages = pages;
    memory->max_pages = max;
    memory->size = pages * page_size;
    memory->is_64 = is_64;
    memory->reserved = reserved;
}

bool linear_memory_alloc(LinearMemory* memory, uint64_t initial, uint64_t max, bool is_64, uint32_t page_size) {
    if (page_size == 0 || initial > UINT64_MAX / page_size || initial * page_size > SIZE_MAX) return false;
    uint64_t bytes = initial * page_size;
    uint8_t* data = (uint8_t*)calloc(1, bytes ? (size_t)bytes : 1);
    if (!data) return false;
    set_memory(memory, data, page_size, initial, max, is_64, 0);
    return true;
}

/* Every address a 32-bit index plus a 32-bit offset can form, with room for
   the widest access at the last of them. */
#define GUARDED_RESERVATION ((UINT64_C(1) << 33) + 65536u)

/* The live reservations, for the fault handler to look an address up in
   before it reads anything of the faulting thread: where the trap state is
   not in the static thread block (Windows), its first read on a thread
   allocates, and the fault may be the host's own, taken inside malloc. Slots
   are claimed and cleared atomically and never freed. As many as 8 GiB
   reservations fit in a 47-bit address space. */
#define MAX_RESERVATIONS 16384

static atomic_uintptr_t reservations[MAX_RESERVATIONS];
/* Every claimed slot lies below this. */
static atomic_uint reservations_reach;

static bool record_reservation(const void* base) {
    for (unsigned i = 0; i < MAX_RESERVATIONS; ++i) {
        uintptr_t empty = 0;
        if (!atomic_compare_exchange_strong(&reservations[i], &empty, (uintptr_t)base)) continue;
        unsigned reach = atomic_load(&reservations_reach);
        while (reach < i + 1 && !atomic_compare_exchange_weak(&reservations_reach, &reach, i + 1)) {
        }
        return true;
    }
    return false;
}

static void forget_reservation(const void* base) {
    unsigned reach = atomic_load(&reservations_reach);
    for (unsigned i = 0; i < reach; ++i) {
        uintptr_t held = (uintptr_t)base;
        if (atomic_compare_exchange_strong(&reservations[i], &held, 0)) return;
    }
}

static bool in_live_reservation(const void* address) {
    const uintptr_t at = (uintptr_t)address;
    unsigned reach = atomic_load(&reservations_reach);
    for (unsigned i = 0; i < reach; ++i) {
        uintptr_t base = atomic_load(&reservations[i]);
        if (base != 0 && at - base < GUARDED_RESERVATION) return true;
    }
    return false;
}

bool linear_memory_reserve(LinearMemory* memory, uint64_t initial, uint64_t max, uint32_t page_size) {
    if (!WASM_RT_MEMCHECK_GUARD_PAGES || page_size == 0 || max > (UINT64_C(1) << 32) / page_size || initial > max)
        return false;
    if (!module_memory_catch_faults()) return false;
    uint8_t* data = (uint8_t*)module_memory_reserve(GUARDED_RESERVATION);
    if (!data) return false;
    uint64_t bytes = initial * page_size;
    if (!module_memory_commit(data, 0, bytes) || !record_reservation(data)) {
        module_memory_release(data, GUARDED_RESERVATION);
        return false;
    }
    set_memory(memory, data, page_size, initial, max, false, GUARDED_RESERVATION);
    return true;
}

uint64_t linear_memory_grow(LinearMemory* memory, uint64_t delta) {
    uint64_t old_pages = memory->pages;
    if (delta == 0) return old_pages;
    uint64_t pages = old_pages + delta;
    if (pages < old_pages || pages > memory->max_pages) return UINT64_MAX;
    if (pages > UINT64_MAX / memory->page_size || pages * memory->page_size > SIZE_MAX) return UINT64_MAX;
    uint64_t bytes = pages * memory->page_size;
    uint8_t* data = memory->data;
    if (memory->reserved) {
        /* The region never moves, and pages committed now for the first time are zero. */
        if (bytes > memory->reserved || !module_memory_commit(data, memory->size, bytes)) return UINT64_MAX;
    } else {
        data = (uint8_t*)realloc(memory->data, (size_t)bytes);
        if (!data) return UINT64_MAX;
        memset(data + memory->size, 0, (size_t)(bytes - memory->size));
    }
    memory->data = data;
    memory->end = data + bytes;
    memory->pages = pages;
    memory->size = bytes;
    return old_pages;
}

void linear_memory_free(LinearMemory* memory) {
    if (memory->reserved) {
        forget_reservation(memory->data);
        module_memory_release(memory->data, memory->reserved);
    } else {
        free(memory->data);
    }
    memory->reserved = 0;
    memory->data = NULL;
    memory->end = NULL;
    memory->pages = 0;
    memory->size = 0;
}

bool check_range(const LinearMemory* memory, uint32_t offset, uint64_t length) {
    return memory->data != NULL && (uint64_t)offset + length <= memory->size;
}

void module_set_trap_target(jmp_buf* target) {
    module_trap_state.armed_target = target;
    module_trap_state.armed = 1;
}

jmp_buf* module_trap_begin(void) {
    TrapState* ts = &module_trap_state;
    ts->depth = ts->saved_depth;
    /* Every routine arms before it runs module code and the fault handler
       traps only an armed thread: this is a fault of the runtime itself. */
    if (!ts->armed || !ts->armed_target) runtime_abort("trap outside any module call");
    ts->armed = 0;
    ts->fault_low = ts->fault_high = NULL;
    return ts->armed_target;
}

void module_trap(wasm_rt_trap_t code) { longjmp(*module_trap_begin(), (int)code); }

/* Apart, so that no access to the thread's state can be moved ahead of the
   reservation lookup. */
__attribute__((noinline)) static bool running_module_faulted_at(const void* address) {
    const TrapState* ts = &module_trap_state;
    const uint8_t* at = (const uint8_t*)address;
    return ts->armed && ts->fault_low != NULL && at >= ts->fault_low && at < ts->fault_high;
}

bool module_fault_is_ours(const void* address) {
    return in_live_reservation(address) && running_module_faulted_at(address);
}

void module_check_fault_catching(void) {
    module_trap_state.fault_catching = module_memory_thread_catches_faults() ? 1 : 2;
}

uint32_t module_enter(void) {
    if (++module_trap_state.depth > WASM_RT_MAX_CALL_STACK_DEPTH) module_trap(WASM_RT_TRAP_EXHAUSTION);
    --module_trap_state.depth;
    return 1;
}

bool wasm_rt_is_initialized(void) { return true; }

void wasm_rt_trap(wasm_rt_trap_t code) { module_trap(code); }

/* Function signatures, numbered process-wide so that indirect calls can
   compare them. Registration runs once per module type, never on the audio
   thread. */
#define MAX_SIGNATURE_TYPES 16
#define MAX_SIGNATURES 256

typedef struct Signature {
    uint32_t params, results;
    uint8_t types[MAX_SIGNATURE_TYPES];
} Signature;

static pthread_mutex_t signature_lock = PTHREAD_MUTEX_INITIALIZER;
static Signature signatures[MAX_SIGNATURES];
static uint32_t signature_count;
static atomic_uint signatures_refused;

uint32_t module_refused_signatures(void) { return atomic_load(&signatures_refused); }

/* A refused signature gets 0, the number of no signature. */
uint32_t wasm_rt_register_func_type(uint32_t params, uint32_t results, ...) {
    Signature sig;
    memset(&sig, 0, sizeof sig);
    if (params > MAX_SIGNATURE_TYPES || results > MAX_SIGNATURE_TYPES - params) {
        atomic_fetch_add(&signatures_refused, 1);
        return 0;
    }
    sig.params = params;
    sig.results = results;
    va_list args;
    va_start(args, results);
    for (uint32_t i = 0; i < params + results; ++i) sig.types[i] = (uint8_t)va_arg(args, int);
    va_end(args);

    pthread_mutex_lock(&signature_lock);
    uint32_t id = 0;
    for (uint32_t i = 0; i < signature_count; ++i) {
        if (memcmp(&signatures[i], &sig, sizeof sig) == 0) {
            id = i + 1;
            break;
        }
    }
    if (id == 0) {
        if (signature_count == MAX_SIGNATURES) {
            atomic_fetch_add(&signatures_refused, 1);
        } else {
            signatures[signature_count++] = sig;
            id = signature_count;
        }
    }
    pthread_mutex_unlock(&signature_lock);
    return id;
}

/* Instantiation runs under an armed routine, whose create then fails. */
void wasm_rt_allocate_memory(wasm_rt_memory_t* memory, uint32_t initial_pages, uint32_t max_pages) {
    if (!linear_memory_alloc(memory, initial_pages, max_pages, false, MODULE_PAGE_SIZE))
        module_trap(WASM_RT_TRAP_EXHAUSTION);
}

uint32_t wasm_rt_grow_memory(wasm_rt_memory_t* memory, uint32_t pages) {
    uint64_t old = linear_memory_grow(memory, pages);
    return old == UINT64_MAX ? UINT32_MAX : (uint32_t)old;
}

void wasm_rt_free_memory(wasm_rt_memory_t* memory) { linear_memory_free(memory); }

void wasm_rt_allocate_funcref_table(wasm_rt_funcref_table_t* table, uint32_t elements, uint32_t max_elements) {
    table->data = (wasm_rt_funcref_t*)calloc(elements ? elements : 1, sizeof(wasm_rt_funcref_t));
    if (!table->data) module_trap(WASM_RT_TRAP_EXHAUSTION);
    table->size = elements;
    table->max_size = max_elements;
}

void wasm_rt_free_funcref_table(wasm_rt_funcref_table_t* table) {
    free(table->data);
    table->data = NULL;
    table->size = 0;
}

void wasm_rt_allocate_externref_table(wasm_rt_externref_table_t* table, uint32_t elements, uint32_t max_elements) {
    table->data = (wasm_rt_externref_t*)calloc(elements ? elements : 1, sizeof(wasm_rt_externref_t));
    if (!table->data) module_trap(WASM_RT_TRAP_EXHAUSTION);
    table->size = elements;
    table->max_size = max_elements;
}

void wasm_rt_free_externref_table(wasm_rt_externref_table_t* table) {
    free(table->data);
    table->data = NULL;
    table->size = 0;
}
