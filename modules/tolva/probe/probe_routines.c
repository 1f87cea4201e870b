#include "modules/tolva/probe/probe_routines.h"

#include <pthread.h>
#include <stdlib.h>

#include "modules/tolva/runtime/module_guard.h"
#include "probe_wasm.h"

struct ProbeModule {
    Z_probe_instance_t module;
};

static pthread_once_t probe_once = PTHREAD_ONCE_INIT;
static void probe_type_init(void) { Z_probe_init_module(); }

ProbeModule* probe_create(void) {
    pthread_once(&probe_once, probe_type_init);
    ProbeModule* m = (ProbeModule*)calloc(1, sizeof(ProbeModule));
    if (!m) return NULL;
    MODULE_ARM() {
        free(m);
        return NULL;
    }
    Z_probe_instantiate(&m->module);
    module_disarm();
    return m;
}

void probe_destroy(ProbeModule* m) {
    if (!m) return;
    Z_probe_free(&m->module);
    free(m);
}

#define GUARDED(call)           \
    MODULE_ARM() { return 1; }  \
    call;                       \
    module_disarm();            \
    return 0

uint32_t probe_recurse(ProbeModule* m, uint32_t depth, uint32_t* result) {
    GUARDED(*result = Z_probeZ_recurse(&m->module, depth));
}

uint32_t probe_read(ProbeModule* m, uint32_t offset, uint32_t* result) {
    GUARDED(*result = Z_probeZ_read_at(&m->module, offset));
}

uint32_t probe_write(ProbeModule* m, uint32_t offset, uint32_t value) {
    GUARDED(Z_probeZ_write_at(&m->module, offset, value));
}

uint32_t probe_crash(ProbeModule* m) { GUARDED(Z_probeZ_crash(&m->module)); }

uint32_t probe_grow(ProbeModule* m, uint32_t pages, uint32_t* previous) {
    GUARDED(*previous = Z_probeZ_grow(&m->module, pages));
}

uint32_t probe_divide(ProbeModule* m, int32_t a, int32_t b, int32_t* result) {
    GUARDED(*result = (int32_t)Z_probeZ_divide(&m->module, (uint32_t)a, (uint32_t)b));
}

uint32_t probe_table_call(ProbeModule* m, uint32_t slot, uint32_t* result) {
    GUARDED(*result = Z_probeZ_table_call(&m->module, slot));
}

uint32_t probe_thread_depth(void) { return module_trap_state.depth; }

uint64_t probe_memory_size(const ProbeModule* m) { return m->module.w2c_memory.size; }
