/* The module's exports. Inside the sandbox the DSP state is the module's own
   static record, one per module instance. */
#include "modules/tolva/dsp/tolva_descriptor.h"
#include "modules/tolva/dsp/tolva_dsp.h"

/* Each function tagged with EXPORT is exported under the quoted name. That name is the one the
   host looks up, and it need not match the C name: module_reset_export is exported as
   "tolva_reset". */
#define EXPORT(name) __attribute__((export_name(name)))

/* This one record is the only state of the module instance. Every export passes its address, so
   prepare, process, parameter changes and reset all act on the same buffers and settings. */
static TolvaState state = TOLVA_STATE_INIT;

EXPORT("module_prepare_export") void module_prepare_export(float sample_rate, int32_t max_frames) {
    tolva_prepare(&state, sample_rate, max_frames);
}

EXPORT("module_process_export") void module_process_export(int32_t frames) { tolva_process(&state, frames); }

EXPORT("module_set_param_export") void module_set_param_export(int32_t index, float value) {
    tolva_set_param(&state, index, value);
}

EXPORT("tolva_reset") void module_reset_export(void) { tolva_reset(&state); }

/* MIDI is accepted and ignored: all four arguments are discarded. */
EXPORT("module_midi_export")
void module_midi_export(uint32_t time, uint32_t status, uint32_t data1, uint32_t data2) {
    (void)time;
    (void)status;
    (void)data1;
    (void)data2;
}

/* The buffer address is returned as a 32-bit offset into the module's memory. The host writes the
   samples there before processing and reads the processed samples back. */
EXPORT("input_left_ptr") uint32_t input_left_ptr(void) { return (uint32_t)(uintptr_t)state.left.data; }

EXPORT("input_right_ptr") uint32_t input_right_ptr(void) { return (uint32_t)(uintptr_t)state.right.data; }

EXPORT("descriptor_ptr") uint32_t descriptor_ptr(void) {
    /* The descriptor is built on demand. Both descriptor_ptr and descriptor_len make sure it
       exists, so the host may ask for either one first. */
    tolva_ensure_descriptor(&state);
    return (uint32_t)(uintptr_t)state.descriptor.data;
}

EXPORT("descriptor_len") uint32_t descriptor_len(void) {
    tolva_ensure_descriptor(&state);
    return state.descriptor.len;
}
