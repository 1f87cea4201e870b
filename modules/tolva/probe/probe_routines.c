/*
 * Wraps the probe module's exports in routines that return 0 on success and 1 when the module
 * trapped. Each ProbeModule holds one instance and whether its memory got a guard region. Every
 * call picks one of two export tables: the guard-region form, which relies on faults, or the
 * checked form, which tests each access. Both module types register their signatures once, and
 * creation fails if that registration was refused.
 */
#include "modules/tolva/probe/probe_routines.h"

#include <pthread.h>
#include <stdlib.h>

#include "modules/tolva/runtime/module_guard.h"
#include "probe_wasm.h"

/* The exports of one translated form of the probe. */
typedef struct ProbeForm {
    u32 (*recurse)(Z_probe_instance_t*, u32);
    u32 (*read_at)(Z_probe_instance_t*, u32);
    void (*write_at)(Z_probe_instance_t*, u32, u32);
    void (*crash)(Z_probe_instance_t*);
    u32 (*grow)(Z_probe_instance_t*, u32);
    u32 (*divide)(Z_probe_instance_t*, u32, u32);
    u32 (*truncate)(Z_probe_instance_t*, f32);
    u32 (*table_call)(Z_probe_instance_t*, u32);
} ProbeForm;

/* Pastes the prefix onto each export name in ProbeForm's field order, so both tables line up;
   reordering either side would bind the wrong export. */
#define PROBE_FORM(prefix)                                                                                           \
    {                                                                                                                \
        prefix##Z_recurse, prefix##Z_read_at, prefix##Z_write_at, prefix##Z_crash, prefix##Z_grow, prefix##Z_divide, \
            prefix##Z_truncate, prefix##Z_table_call                                                                 \
    }
static const ProbeForm guarded_form = PROBE_FORM(Z_probe);
static const ProbeForm checked_form = PROBE_FORM(Z_probe_checked);

struct ProbeModule {
    Z_probe_instance_t module;
    bool guarded;
};

/* As the Tolva routines choose: the checked form where this thread cannot take a fault. */
static const ProbeForm* form_for_call(const ProbeModule* m) {
    /* The && short-circuits, so a thread is asked whether it takes faults only when the module
       actually has a guard region. */
    return m->guarded && module_thread_takes_faults() ? &guarded_form : &checked_form;
}

static pthread_once_t probe_once = PTHREAD_ONCE_INIT;
static bool probe_type_ready;
static void probe_type_init(void) {
    /* The module is usable only if neither init_module raised the refused count; for example, 3
       before and 4 after leaves probe_type_ready false. */
    const uint32_t refused = module_refused_signatures();
    Z_probe_init_module();
    Z_probe_checked_init_module();
    probe_type_ready = module_refused_signatures() == refused;
}

static void release(ProbeModule* m) {
    /* A failed instantiation can leave memory or table unallocated, so each is freed only when
       present. */
    if (m->module.w2c_memory.data) wasm_rt_free_memory(&m->module.w2c_memory);
    if (m->module.w2c_T0.data) wasm_rt_free_funcref_table(&m->module.w2c_T0);
    free(m);
}

static ProbeModule* create(bool may_reserve) {
    pthread_once(&probe_once, probe_type_init);
    if (!probe_type_ready) return NULL;
    ProbeModule* m = (ProbeModule*)calloc(1, sizeof(ProbeModule));
    if (!m) return NULL;
    /* A false may_reserve skips the reservation entirely; a refused reservation also leaves
       guarded false and the memory to the instantiation. */
    m->guarded = may_reserve && linear_memory_reserve(&m->module.w2c_memory, Z_probe_MEMORY_INITIAL_PAGES,
                                                      Z_probe_MEMORY_MAX_PAGES, MODULE_PAGE_SIZE);
    /* An allocation that fails inside instantiation traps back to here, and release frees whatever
       was allocated before it. */
    MODULE_ARM() {
        release(m);
        return NULL;
    }
    Z_probe_checked_instantiate(&m->module);
    module_disarm();
    return m;
}

ProbeModule* probe_create(void) { return create(true); }

ProbeModule* probe_create_bounds_checked(void) { return create(false); }

int probe_guarded(const ProbeModule* m) { return m->guarded; }

int probe_guard_region_possible(void) { return WASM_RT_MEMCHECK_GUARD_PAGES; }

void probe_destroy(ProbeModule* m) {
    if (m) release(m);
}

/* The form is chosen before arming. On a trap the routine returns 1 and leaves its output
   unwritten, so probe_divide(m, 7, 0, &r) returns 1 with r unchanged. */
#define GUARDED(call)                         \
    const ProbeForm* form = form_for_call(m); \
    MODULE_ARM() { return 1; }                \
    call;                                     \
    module_disarm();                          \
    return 0

uint32_t probe_recurse(ProbeModule* m, uint32_t depth, uint32_t* result) {
    GUARDED(*result = form->recurse(&m->module, depth));
}

uint32_t probe_read(ProbeModule* m, uint32_t offset, uint32_t* result) {
    GUARDED(*result = form->read_at(&m->module, offset));
}

uint32_t probe_write(ProbeModule* m, uint32_t offset, uint32_t value) {
    GUARDED(form->write_at(&m->module, offset, value));
}

uint32_t probe_crash(ProbeModule* m) { GUARDED(form->crash(&m->module)); }

uint32_t probe_grow(ProbeModule* m, uint32_t pages, uint32_t* previous) {
    GUARDED(*previous = form->grow(&m->module, pages));
}

uint32_t probe_divide(ProbeModule* m, int32_t a, int32_t b, int32_t* result) {
    /* The casts keep the bits across the unsigned signature, so -7 passes as 0xFFFFFFF9 and its
       result comes back signed. */
    GUARDED(*result = (int32_t)form->divide(&m->module, (uint32_t)a, (uint32_t)b));
}

uint32_t probe_truncate(ProbeModule* m, float x, int32_t* result) {
    GUARDED(*result = (int32_t)form->truncate(&m->module, x));
}

uint32_t probe_table_call(ProbeModule* m, uint32_t slot, uint32_t* result) {
    GUARDED(*result = form->table_call(&m->module, slot));
}

/* A trap resets depth to the value saved at arming, so this should read the same after a failed
   call as before it. */
uint32_t probe_thread_depth(void) { return module_trap_state.depth; }

uint64_t probe_memory_size(const ProbeModule* m) { return m->module.w2c_memory.size; }

const void* probe_memory_base(const ProbeModule* m) { return m->module.w2c_memory.data; }
