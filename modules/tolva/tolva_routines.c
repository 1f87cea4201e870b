/*
 * Exposes the translated Tolva module as a CommunityAbi routine table, in two tables that differ
 * only in whether creation may reserve a guarded memory. Each instance can be run by either
 * translated form, and each call chooses one: the guarded form when the memory has a guard and the
 * calling thread takes faults, otherwise the checked form. Every entry into the module sits
 * between MODULE_ARM, whose block is the failure path taken when the module traps, and
 * module_disarm. Audio passes by copy: process writes the caller's buffers into module memory at
 * addresses the module reports, runs it, and copies the result back.
 */
#include "modules/tolva/tolva_routines.h"

#include <pthread.h>
#include <stdlib.h>

#include "modules/tolva/runtime/module_guard.h"
#include "modules/tolva/tolva_assets.h"
#include "tolva_wasm.h"

/* The exports of one translated form of the module. */
typedef struct ModuleForm {
    /* Entry points into one form; both take the same Z_tolva_instance_t, so either form can run on
       one instance. */
    void (*prepare)(Z_tolva_instance_t*, f32, u32);
    void (*process)(Z_tolva_instance_t*, u32);
    void (*set_param)(Z_tolva_instance_t*, u32, f32);
    void (*reset)(Z_tolva_instance_t*);
    void (*midi)(Z_tolva_instance_t*, u32, u32, u32, u32);
    u32 (*input_left_ptr)(Z_tolva_instance_t*);
    u32 (*input_right_ptr)(Z_tolva_instance_t*);
    u32 (*descriptor_ptr)(Z_tolva_instance_t*);
    u32 (*descriptor_len)(Z_tolva_instance_t*);
} ModuleForm;

/* Fills a ModuleForm in field order from the exports named with the given prefix; the two forms'
   exports differ only in that prefix. */
#define MODULE_FORM(prefix)                                                                                           \
    {                                                                                                                 \
        prefix##Z_module_prepare_export, prefix##Z_module_process_export, prefix##Z_module_set_param_export,          \
            prefix##Z_tolva_reset, prefix##Z_module_midi_export, prefix##Z_input_left_ptr, prefix##Z_input_right_ptr, \
            prefix##Z_descriptor_ptr, prefix##Z_descriptor_len                                                        \
    }
static const ModuleForm guarded_form = MODULE_FORM(Z_tolva);
static const ModuleForm checked_form = MODULE_FORM(Z_tolva_checked);

typedef struct ModuleInstance {
    Z_tolva_instance_t module; /* stack pointer, memory, table */
    /* Set once the checked form has instantiated; destroy releases the memory only when it is set. */
    uint32_t initialised;
    /* Zero from calloc until prepare succeeds, so process refuses every nonzero frame count before
       prepare. */
    int32_t max_frames;
    /* The memory is a reserved region with a guard. */
    bool guarded;
} ModuleInstance;

/* The form a call runs in: both work on a guarded memory, the checked one on
   any memory and on any thread. */
static const ModuleForm* form_for_call(const ModuleInstance* m) {
    return m->guarded && module_thread_takes_faults() ? &guarded_form : &checked_form;
}

static pthread_once_t module_type_once = PTHREAD_ONCE_INIT;
static bool module_type_ready;

/* Runs once for all instances through pthread_once; the type is ready only if initialising both
   forms left module_refused_signatures unchanged, and otherwise every create returns null. */
static void module_type_init(void) {
    const uint32_t refused = module_refused_signatures();
    Z_tolva_init_module();
    Z_tolva_checked_init_module();
    module_type_ready = module_refused_signatures() == refused;
}

static void release_module_memory(ModuleInstance* m) {
    if (m->module.w2c_memory.data) wasm_rt_free_memory(&m->module.w2c_memory);
    if (m->module.w2c_T0.data) wasm_rt_free_funcref_table(&m->module.w2c_T0);
}

/* With may_reserve false, or a reservation that fails, guarded stays false and every call runs the
   checked form. */
static void* create_instance(bool may_reserve) {
    pthread_once(&module_type_once, module_type_init);
    if (!module_type_ready) return NULL;
    ModuleInstance* m = (ModuleInstance*)calloc(1, sizeof(ModuleInstance));
    if (!m) return NULL;
    m->guarded = may_reserve && linear_memory_reserve(&m->module.w2c_memory, Z_tolva_MEMORY_INITIAL_PAGES,
                                                      Z_tolva_MEMORY_MAX_PAGES, MODULE_PAGE_SIZE);
    /* Taken when the module traps during instantiation or module_enter; frees whatever was
       allocated so far. */
    MODULE_ARM() {
        release_module_memory(m);
        free(m);
        return NULL;
    }
    /* The checked form fills the table: an indirect call then lands in
       functions that are right whichever form a later call runs in. */
    Z_tolva_checked_instantiate(&m->module);
    m->initialised = 1;
    uint32_t started = module_enter();
    module_disarm();
    /* module_enter must give 1; any other result frees the instance and creation fails. */
    if (started != 1) {
        release_module_memory(m);
        free(m);
        return NULL;
    }
    return m;
}

static void* module_create(void) { return create_instance(true); }

static void* module_create_bounds_checked(void) { return create_instance(false); }

static void module_destroy(void* handle) {
    ModuleInstance* m = (ModuleInstance*)handle;
    /* Null is accepted and does nothing. */
    if (!m) return;
    if (m->initialised) release_module_memory(m);
    free(m);
}

static uint32_t module_prepare(void* handle, float sample_rate, int32_t max_frames) {
    ModuleInstance* m = (ModuleInstance*)handle;
    if (!m) return 1;
    const ModuleForm* form = form_for_call(m);
    MODULE_ARM() { return 1; }
    /* max_frames is handed to the module, and kept for process only once the call returns without
       a trap. */
    form->prepare(&m->module, sample_rate, (uint32_t)max_frames);
    module_disarm();
    m->max_frames = max_frames;
    return 0;
}

static uint32_t module_describe(void* handle, uint8_t* buffer, uint32_t capacity, uint32_t* out_len) {
    ModuleInstance* m = (ModuleInstance*)handle;
    if (!m || !out_len) return 1;
    const ModuleForm* form = form_for_call(m);
    MODULE_ARM() { return 1; }
    uint32_t offset = form->descriptor_ptr(&m->module);
    uint32_t length = form->descriptor_len(&m->module);
    module_disarm();
    *out_len = length;
    if (capacity < length) return 1;
    /* The offset and length the module reports are checked against its memory before any byte is
       copied out. */
    if (!check_range(&m->module.w2c_memory, offset, length)) return 1;
    if (length && !buffer) return 1;
    if (length) memcpy(buffer, m->module.w2c_memory.data + offset, length);
    return 0;
}

static uint32_t module_set_param(void* handle, int32_t index, float value) {
    ModuleInstance* m = (ModuleInstance*)handle;
    if (!m) return 1;
    const ModuleForm* form = form_for_call(m);
    MODULE_ARM() { return 1; }
    /* Index and value pass through unchecked, the index converted to uint32_t; this layer only
       turns a trap into 1. */
    form->set_param(&m->module, (uint32_t)index, value);
    module_disarm();
    return 0;
}

static uint32_t module_midi(void* handle, uint32_t time, uint32_t status, uint32_t data1, uint32_t data2) {
    ModuleInstance* m = (ModuleInstance*)handle;
    if (!m) return 1;
    const ModuleForm* form = form_for_call(m);
    MODULE_ARM() { return 1; }
    form->midi(&m->module, time, status, data1, data2);
    module_disarm();
    return 0;
}

static uint32_t module_process(void* handle, float* left, float* right, int32_t frames) {
    ModuleInstance* m = (ModuleInstance*)handle;
    if (!m) return 1;
    /* Zero frames succeed with nothing done; a negative count, or one above the prepared
       max_frames, fails: with max_frames 256, 300 frames return 1. */
    if (frames < 1 || frames > m->max_frames) return frames == 0 ? 0 : 1;
    if (!left || !right) return 1;
    /* Counted in 64 bits so frames × 4 cannot wrap: 256 frames are 1024 bytes per channel. */
    const uint64_t bytes = (uint64_t)frames * sizeof(float);
    LinearMemory* memory = &m->module.w2c_memory;
    const ModuleForm* form = form_for_call(m);
    MODULE_ARM() { return 1; }
    uint32_t left_at = form->input_left_ptr(&m->module);
    uint32_t right_at = form->input_right_ptr(&m->module);
    if (!check_range(memory, left_at, bytes) || !check_range(memory, right_at, bytes)) {
        module_disarm();
        return 1;
    }
    memcpy(memory->data + left_at, left, (size_t)bytes);
    memcpy(memory->data + right_at, right, (size_t)bytes);
    form->process(&m->module, (uint32_t)frames);
    /* Read again after processing, because the output is taken from wherever the module then
       reports; both ranges are checked once more before the copy back. */
    left_at = form->input_left_ptr(&m->module);
    right_at = form->input_right_ptr(&m->module);
    module_disarm();
    /* On this failure the caller's buffers still hold the input. */
    if (!check_range(memory, left_at, bytes) || !check_range(memory, right_at, bytes)) return 1;
    memcpy(left, memory->data + left_at, (size_t)bytes);
    memcpy(right, memory->data + right_at, (size_t)bytes);
    return 0;
}

static uint32_t module_reset(void* handle) {
    ModuleInstance* m = (ModuleInstance*)handle;
    if (!m) return 1;
    const ModuleForm* form = form_for_call(m);
    MODULE_ARM() { return 1; }
    form->reset(&m->module);
    module_disarm();
    return 0;
}

/* Needs no instance; index must be below TOLVA_ASSET_COUNT and every out pointer non-null. */
static uint32_t module_asset(uint32_t index, const char** name, const uint8_t** data, uint32_t* len) {
    if (index >= TOLVA_ASSET_COUNT) return 1;
    if (!name || !data || !len) return 1;
    *name = tolva_assets[index].name;
    *data = tolva_assets[index].data;
    *len = tolva_assets[index].len;
    return 0;
}

/* The two tables share every routine except create. */
static const CommunityAbi tolva_table = {
    module_create, module_destroy, module_prepare, module_describe, module_set_param,
    module_midi,   module_process, module_reset,   module_asset,
};

static const CommunityAbi tolva_checked_table = {
    module_create_bounds_checked, module_destroy, module_prepare, module_describe, module_set_param,
    module_midi,                  module_process, module_reset,   module_asset,
};

const CommunityAbi* tolva_routines(void) { return &tolva_table; }

const CommunityAbi* tolva_routines_bounds_checked(void) { return &tolva_checked_table; }

/* Null gives 0. */
int tolva_routines_guarded(const void* instance) { return instance && ((const ModuleInstance*)instance)->guarded; }
