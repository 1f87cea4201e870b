#include "modules/tolva/tolva_routines.h"

#include <pthread.h>
#include <stdlib.h>

#include "modules/tolva/runtime/module_guard.h"
#include "modules/tolva/tolva_assets.h"
#include "tolva_wasm.h"

typedef struct ModuleInstance {
    Z_tolva_instance_t module; /* stack pointer, memory, table */
    uint32_t initialised;
    int32_t max_frames;
} ModuleInstance;

static pthread_once_t module_type_once = PTHREAD_ONCE_INIT;

static void module_type_init(void) { Z_tolva_init_module(); }

static void release_module_memory(ModuleInstance* m) {
    if (m->module.w2c_memory.data) wasm_rt_free_memory(&m->module.w2c_memory);
    if (m->module.w2c_T0.data) wasm_rt_free_funcref_table(&m->module.w2c_T0);
}

static void* module_create(void) {
    pthread_once(&module_type_once, module_type_init);
    ModuleInstance* m = (ModuleInstance*)calloc(1, sizeof(ModuleInstance));
    if (!m) return NULL;
    MODULE_ARM() {
        release_module_memory(m);
        free(m);
        return NULL;
    }
    Z_tolva_instantiate(&m->module);
    m->initialised = 1;
    uint32_t started = module_enter();
    module_disarm();
    if (started != 1) {
        release_module_memory(m);
        free(m);
        return NULL;
    }
    return m;
}

static void module_destroy(void* handle) {
    ModuleInstance* m = (ModuleInstance*)handle;
    if (!m) return;
    if (m->initialised) Z_tolva_free(&m->module);
    free(m);
}

static uint32_t module_prepare(void* handle, float sample_rate, int32_t max_frames) {
    ModuleInstance* m = (ModuleInstance*)handle;
    if (!m) return 1;
    MODULE_ARM() { return 1; }
    Z_tolvaZ_module_prepare_export(&m->module, sample_rate, (uint32_t)max_frames);
    module_disarm();
    m->max_frames = max_frames;
    return 0;
}

static uint32_t module_describe(void* handle, uint8_t* buffer, uint32_t capacity, uint32_t* out_len) {
    ModuleInstance* m = (ModuleInstance*)handle;
    if (!m || !out_len) return 1;
    MODULE_ARM() { return 1; }
    uint32_t offset = Z_tolvaZ_descriptor_ptr(&m->module);
    uint32_t length = Z_tolvaZ_descriptor_len(&m->module);
    module_disarm();
    *out_len = length;
    if (capacity < length) return 1;
    if (!check_range(&m->module.w2c_memory, offset, length)) return 1;
    if (length && !buffer) return 1;
    if (length) memcpy(buffer, m->module.w2c_memory.data + offset, length);
    return 0;
}

static uint32_t module_set_param(void* handle, int32_t index, float value) {
    ModuleInstance* m = (ModuleInstance*)handle;
    if (!m) return 1;
    MODULE_ARM() { return 1; }
    Z_tolvaZ_module_set_param_export(&m->module, (uint32_t)index, value);
    module_disarm();
    return 0;
}

static uint32_t module_midi(void* handle, uint32_t time, uint32_t status, uint32_t data1, uint32_t data2) {
    ModuleInstance* m = (ModuleInstance*)handle;
    if (!m) return 1;
    MODULE_ARM() { return 1; }
    Z_tolvaZ_module_midi_export(&m->module, time, status, data1, data2);
    module_disarm();
    return 0;
}

static uint32_t module_process(void* handle, float* left, float* right, int32_t frames) {
    ModuleInstance* m = (ModuleInstance*)handle;
    if (!m) return 1;
    if (frames < 1 || frames > m->max_frames) return frames == 0 ? 0 : 1;
    if (!left || !right) return 1;
    const uint64_t bytes = (uint64_t)frames * sizeof(float);
    LinearMemory* memory = &m->module.w2c_memory;
    MODULE_ARM() { return 1; }
    uint32_t left_at = Z_tolvaZ_input_left_ptr(&m->module);
    uint32_t right_at = Z_tolvaZ_input_right_ptr(&m->module);
    if (!check_range(memory, left_at, bytes) || !check_range(memory, right_at, bytes)) {
        module_disarm();
        return 1;
    }
    memcpy(memory->data + left_at, left, (size_t)bytes);
    memcpy(memory->data + right_at, right, (size_t)bytes);
    Z_tolvaZ_module_process_export(&m->module, (uint32_t)frames);
    left_at = Z_tolvaZ_input_left_ptr(&m->module);
    right_at = Z_tolvaZ_input_right_ptr(&m->module);
    module_disarm();
    if (!check_range(memory, left_at, bytes) || !check_range(memory, right_at, bytes)) return 1;
    memcpy(left, memory->data + left_at, (size_t)bytes);
    memcpy(right, memory->data + right_at, (size_t)bytes);
    return 0;
}

static uint32_t module_reset(void* handle) {
    ModuleInstance* m = (ModuleInstance*)handle;
    if (!m) return 1;
    MODULE_ARM() { return 1; }
    Z_tolvaZ_tolva_reset(&m->module);
    module_disarm();
    return 0;
}

static uint32_t module_asset(uint32_t index, const char** name, const uint8_t** data, uint32_t* len) {
    if (index >= TOLVA_ASSET_COUNT) return 1;
    if (!name || !data || !len) return 1;
    *name = tolva_assets[index].name;
    *data = tolva_assets[index].data;
    *len = tolva_assets[index].len;
    return 0;
}

static const CommunityAbi tolva_table = {
    module_create, module_destroy, module_prepare, module_describe, module_set_param,
    module_midi,   module_process, module_reset,   module_asset,
};

const CommunityAbi* tolva_routines(void) { return &tolva_table; }
