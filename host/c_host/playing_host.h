/* What a host written in C hands a plug-in it plays: the input events of a block, g_note
   alone when g_note_due; output events, dropped; a block's process call; the stream a state
   load reads (g_loaded_size bytes at g_loaded, from g_read_at on); and the saved state that
   names a device text. One of each per process. */
#pragma once
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "clap-plugins/abi/clap_abi.h"

static clap_event_note g_note;
static bool g_note_due;

static uint32_t CLAP_ABI one_note_size(const clap_input_events* list) {
    (void)list;
    return g_note_due ? 1u : 0u;
}
static const clap_event_header* CLAP_ABI one_note_get(const clap_input_events* list, uint32_t index) {
    (void)list;
    return g_note_due && index == 0 ? &g_note.header : NULL;
}
static bool CLAP_ABI drop_event(const clap_output_events* list, const clap_event_header* event) {
    (void)list;
    (void)event;
    return true;
}
static const clap_input_events kInEvents = {NULL, one_note_size, one_note_get};
static const clap_output_events kOutEvents = {NULL, drop_event};

/* A block's process call over the buffers given and the events above. */
static inline clap_process block_process(int64_t steady_time, uint32_t frames, clap_audio_buffer* in, uint32_t inputs,
                                         clap_audio_buffer* out, uint32_t outputs) {
    clap_process process;
    memset(&process, 0, sizeof process);
    process.steady_time = steady_time;
    process.frames_count = frames;
    process.audio_inputs = in;
    process.audio_outputs = out;
    process.audio_inputs_count = inputs;
    process.audio_outputs_count = outputs;
    process.in_events = &kInEvents;
    process.out_events = &kOutEvents;
    return process;
}

static unsigned char* g_loaded;
static size_t g_loaded_size;
static size_t g_read_at;

static int64_t CLAP_ABI loaded_read(const clap_istream* stream, void* to, uint64_t n) {
    (void)stream;
    size_t taken = g_loaded_size - g_read_at;
    if (n < taken) taken = (size_t)n;
    memcpy(to, g_loaded + g_read_at, taken);
    g_read_at += taken;
    return (int64_t)taken;
}
static const clap_istream kLoadedIn = {NULL, loaded_read};

/* The saved state of `plugin_id` whose device text is `text`, written to `out`: its length, or 0
   when it does not fit. */
static inline size_t device_text_state(char* out, size_t room, const char* plugin_id, const char* text) {
    char escaped[16384];
    size_t at = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (at + 3 > sizeof escaped) return 0;
        if (*p == '"' || *p == '\\') escaped[at++] = '\\';
        escaped[at++] = *p;
    }
    escaped[at] = '\0';
    const int n = snprintf(
        out, room, "{\"format\":\"korvane-plugin\",\"version\":1,\"plugin\":\"%s\",\"params\":{},\"state\":\"%s\"}",
        plugin_id, escaped);
    return n > 0 && (size_t)n < room ? (size_t)n : 0;
}
