/*
 * Declares in plain C, with C linkage for C++ callers, the records a host and a plug-in exchange.
 * An entry's get_factory hands out factories by id string, and factories describe and create
 * plug-ins. The plug-in and host are tables of function pointers, and process carries audio
 * buffers and sorted event lists. State moves through byte streams, and extension tables are
 * fetched by id string through each side's get_extension. Each function pointer takes its own
 * record as first argument, so one table can serve many instances through plugin_data, host_data
 * or ctx. Field order and types fix the binary layout, so reordering or inserting a field changes
 * what the other side reads.
 */
#ifndef KORVANE_CLAP_ABI_H
#define KORVANE_CLAP_ABI_H
/* The CLAP 1.2.10 binary interface as this project uses it: entry, factories,
   plug-in and host records, process and events, streams and extensions.
   Plain C; natural alignment, no packing. Layouts are pinned by
   clap_abi_layout_test.cpp. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
/* On Windows every function pointer is pinned to __cdecl, so both sides agree even if built with
   different default conventions; elsewhere the platform default applies. */
#define CLAP_ABI __cdecl
#else
#define CLAP_ABI
#endif

#if defined(_WIN32)
#define KORVANE_CLAP_EXPORT __declspec(dllexport)
#else
/* Default visibility keeps the exported entry symbol reachable even when the library is built with
   hidden visibility. */
#define KORVANE_CLAP_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Basics ---------------------------------------------------------- */

typedef struct clap_version {
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
} clap_version;

#define CLAP_VERSION_MAJOR 1u
#define CLAP_VERSION_MINOR 2u
#define CLAP_VERSION_REVISION 10u
/* Brace initializer for a clap_version holding 1.2.10, the version this header lays out. */
#define CLAP_VERSION_INIT {CLAP_VERSION_MAJOR, CLAP_VERSION_MINOR, CLAP_VERSION_REVISION}

/* Only the major number is checked: {1,0,0} and {2,5,0} pass, {0,9,9} fails; minor and revision
   are ignored. */
static inline bool clap_version_is_compatible(clap_version v) { return v.major >= 1; }

typedef uint32_t clap_id;
/* The largest 32-bit value is reserved, so real ids run from 0 to UINT32_MAX - 1. */
#define CLAP_INVALID_ID UINT32_MAX

/* Sizes of the fixed char arrays in port and parameter info; with a terminating NUL a name holds
   at most 255 characters. */
#define CLAP_NAME_SIZE 256
#define CLAP_PATH_SIZE 1024

/* Fixed point with 31 fractional bits. */
typedef int64_t clap_beattime;
typedef int64_t clap_sectime;
/* To convert, multiply by the factor: 1.5 beats is 1.5 × 2147483648 = 3221225472, and an int64
   holds about 4.29e9 whole units. */
#define CLAP_BEATTIME_FACTOR (INT64_C(1) << 31)
#define CLAP_SECTIME_FACTOR (INT64_C(1) << 31)

/* ---- Descriptor, plug-in, host ---------------------------------------- */

typedef struct clap_plugin_descriptor {
    struct clap_version clap_version;
    /* The string create_plugin receives as plugin_id to pick this plug-in. */
    const char *id;
    const char *name;
    const char *vendor;
    const char *url;
    const char *manual_url;
    const char *support_url;
    const char *version;
    const char *description;
    const char *const *features; /* ends with a null entry */
} clap_plugin_descriptor;

/* Main categories a feature list starts from. */
#define CLAP_PLUGIN_FEATURE_INSTRUMENT "instrument"
/* A feature list begins with one of these main categories. */
#define CLAP_PLUGIN_FEATURE_AUDIO_EFFECT "audio-effect"
#define CLAP_PLUGIN_FEATURE_NOTE_EFFECT "note-effect"
#define CLAP_PLUGIN_FEATURE_NOTE_DETECTOR "note-detector"
#define CLAP_PLUGIN_FEATURE_ANALYZER "analyzer"

/* Forward declaration so clap_plugin::process can take a pointer before clap_process is defined. */
struct clap_process;

typedef struct clap_plugin {
    const clap_plugin_descriptor *desc;
    /* Belongs to the plug-in; every call passes the record back, so this is how a shared table
       reaches its instance. */
    void *plugin_data;
    bool(CLAP_ABI *init)(const struct clap_plugin *plugin);
    void(CLAP_ABI *destroy)(const struct clap_plugin *plugin);
    /* Process blocks are expected to stay within min_frames_count..max_frames_count at this sample
       rate. */
    bool(CLAP_ABI *activate)(const struct clap_plugin *plugin, double sample_rate, uint32_t min_frames_count,
                             uint32_t max_frames_count);
    void(CLAP_ABI *deactivate)(const struct clap_plugin *plugin);
    bool(CLAP_ABI *start_processing)(const struct clap_plugin *plugin);
    void(CLAP_ABI *stop_processing)(const struct clap_plugin *plugin);
    void(CLAP_ABI *reset)(const struct clap_plugin *plugin);
    /* Returns one of the status values enumerated under Process. */
    int32_t(CLAP_ABI *process)(const struct clap_plugin *plugin, const struct clap_process *process);
    /* Returns the table for an id such as CLAP_EXT_PARAMS, or null when unsupported; the caller
       casts it to the matching struct. */
    const void *(CLAP_ABI *get_extension)(const struct clap_plugin *plugin, const char *id);
    /* Run on the main thread once the host answers request_callback. */
    void(CLAP_ABI *on_main_thread)(const struct clap_plugin *plugin);
} clap_plugin;

typedef struct clap_host {
    struct clap_version clap_version;
    void *host_data;
    const char *name;
    const char *vendor;
    const char *url;
    const char *version;
    const void *(CLAP_ABI *get_extension)(const struct clap_host *host, const char *extension_id);
    /* The three requests may come from any thread. */
    void(CLAP_ABI *request_restart)(const struct clap_host *host);
    void(CLAP_ABI *request_process)(const struct clap_host *host);
    void(CLAP_ABI *request_callback)(const struct clap_host *host);
} clap_host;

/* ---- Entry and factories ---------------------------------------------- */

typedef struct clap_plugin_entry {
    struct clap_version clap_version;
    /* Receives the plug-in's path and runs before get_factory; deinit undoes it last. */
    bool(CLAP_ABI *init)(const char *plugin_path);
    void(CLAP_ABI *deinit)(void);
    const void *(CLAP_ABI *get_factory)(const char *factory_id);
} clap_plugin_entry;

/* Passed to get_factory; the result is cast to clap_plugin_factory. */
#define CLAP_PLUGIN_FACTORY_ID "clap.plugin-factory"

typedef struct clap_plugin_factory {
    uint32_t(CLAP_ABI *get_plugin_count)(const struct clap_plugin_factory *factory);
    /* Indices run from 0 to get_plugin_count() - 1. */
    const clap_plugin_descriptor *(CLAP_ABI *get_plugin_descriptor)(const struct clap_plugin_factory *factory,
                                                                   uint32_t index);
    /* plugin_id picks which descriptor's plug-in is built; init must still be called on the result
       before other calls. */
    const clap_plugin *(CLAP_ABI *create_plugin)(const struct clap_plugin_factory *factory, const clap_host *host,
                                                 const char *plugin_id);
} clap_plugin_factory;

/* Read by a CLAP-to-VST3 adapter. */
#define CLAP_PLUGIN_FACTORY_INFO_VST3 "clap.plugin-factory-info-as-vst3/0"

typedef struct clap_plugin_info_as_vst3 {
    const char *vendor;
    const uint8_t *component_id; /* 16 bytes, or null to derive the class id from the CLAP id */
    const char *features;        /* VST3 subcategory text, e.g. "Fx|Dynamics" */
} clap_plugin_info_as_vst3;

typedef struct clap_plugin_factory_as_vst3 {
    const char *vendor;
    const char *vendor_url;
    const char *email_contact;
    const clap_plugin_info_as_vst3 *(CLAP_ABI *get_vst3_info)(const struct clap_plugin_factory_as_vst3 *factory,
                                                              uint32_t index);
} clap_plugin_factory_as_vst3;

#define CLAP_PLUGIN_FACTORY_INFO_AUV2 "clap.plugin-factory-info-as-auv2.draft0"

typedef struct clap_plugin_info_as_auv2 {
    char au_type[5]; /* "aufx", "aumu", "aumi", NUL-terminated */
    char au_subt[5]; /* four-character code, NUL-terminated */
} clap_plugin_info_as_auv2;

typedef struct clap_plugin_factory_as_auv2 {
    const char *manufacturer_code;
    const char *manufacturer_name;
    /* Fills info for the plug-in at index and reports through its return value whether it did. */
    bool(CLAP_ABI *get_auv2_info)(const struct clap_plugin_factory_as_auv2 *factory, uint32_t index,
                                  clap_plugin_info_as_auv2 *info);
} clap_plugin_factory_as_auv2;

/* ---- Events ------------------------------------------------------------ */

#define CLAP_CORE_EVENT_SPACE_ID 0

typedef struct clap_event_header {
    uint32_t size; /* the whole event, header included */
    uint32_t time; /* frame offset within the block */
    /* In the core space, type selects which struct below follows the header. */
    uint16_t space_id;
    uint16_t type;
    /* Bits from the CLAP_EVENT_IS_LIVE group. */
    uint32_t flags;
} clap_event_header;

enum {
    CLAP_EVENT_IS_LIVE = 1 << 0,
    CLAP_EVENT_DONT_RECORD = 1 << 1,
};

enum {
    /* NOTE_ON through NOTE_END use clap_event_note, the two gesture types share
       clap_event_param_gesture, and each other type has its own struct. */
    CLAP_EVENT_NOTE_ON = 0,
    CLAP_EVENT_NOTE_OFF = 1,
    CLAP_EVENT_NOTE_CHOKE = 2,
    CLAP_EVENT_NOTE_END = 3,
    CLAP_EVENT_NOTE_EXPRESSION = 4,
    CLAP_EVENT_PARAM_VALUE = 5,
    CLAP_EVENT_PARAM_MOD = 6,
    CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
    CLAP_EVENT_PARAM_GESTURE_END = 8,
    CLAP_EVENT_TRANSPORT = 9,
    CLAP_EVENT_MIDI = 10,
    CLAP_EVENT_MIDI_SYSEX = 11,
    CLAP_EVENT_MIDI2 = 12,
};

/* -1 in note_id, port_index, channel or key is a wildcard. */
typedef struct clap_event_note {
    /* Each event begins with its header, so a header pointer can be cast to the full struct once
       type has been checked. */
    clap_event_header header;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double velocity;
} clap_event_note;

typedef struct clap_event_note_expression {
    clap_event_header header;
    /* Which expression the value changes. */
    int32_t expression_id;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
} clap_event_note_expression;

typedef struct clap_event_param_value {
    clap_event_header header;
    /* Matches clap_param_info.id; the cookie from that info can ride along for quicker lookup. */
    clap_id param_id;
    void *cookie; /* may be null */
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
} clap_event_param_value;

typedef struct clap_event_param_mod {
    clap_event_header header;
    clap_id param_id;
    void *cookie;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    /* An offset applied on top of the parameter's value rather than a replacement for it. */
    double amount;
} clap_event_param_mod;

typedef struct clap_event_param_gesture {
    clap_event_header header;
    /* Begin and end events bracket one edit of this parameter. */
    clap_id param_id;
} clap_event_param_gesture;

enum {
    /* Each bit marks which transport fields hold valid data. */
    CLAP_TRANSPORT_HAS_TEMPO = 1 << 0,
    CLAP_TRANSPORT_HAS_BEATS_TIMELINE = 1 << 1,
    CLAP_TRANSPORT_HAS_SECONDS_TIMELINE = 1 << 2,
    CLAP_TRANSPORT_HAS_TIME_SIGNATURE = 1 << 3,
    CLAP_TRANSPORT_IS_PLAYING = 1 << 4,
    CLAP_TRANSPORT_IS_RECORDING = 1 << 5,
    CLAP_TRANSPORT_IS_LOOP_ACTIVE = 1 << 6,
    CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL = 1 << 7,
};

typedef struct clap_event_transport {
    clap_event_header header;
    uint32_t flags;
    clap_beattime song_pos_beats;
    clap_sectime song_pos_seconds;
    double tempo;     /* bpm */
    /* Tempo after n samples is tempo + n × tempo_inc. */
    double tempo_inc; /* per sample */
    clap_beattime loop_start_beats;
    clap_beattime loop_end_beats;
    clap_sectime loop_start_seconds;
    clap_sectime loop_end_seconds;
    clap_beattime bar_start;
    int32_t bar_number;
    /* Time signature as numerator and denominator; 6/8 is 6 and 8. */
    uint16_t tsig_num;
    uint16_t tsig_denom;
} clap_event_transport;

typedef struct clap_event_midi {
    clap_event_header header;
    uint16_t port_index;
    /* A single MIDI 1.0 message: status byte, then up to two data bytes. */
    uint8_t data[3];
} clap_event_midi;

typedef struct clap_event_midi_sysex {
    clap_event_header header;
    uint16_t port_index;
    const uint8_t *buffer;
    uint32_t size;
} clap_event_midi_sysex;

typedef struct clap_event_midi2 {
    clap_event_header header;
    uint16_t port_index;
    /* One MIDI 2.0 packet as four 32-bit words. */
    uint32_t data[4];
} clap_event_midi2;

/* Sorted by time. */
typedef struct clap_input_events {
    /* Host-owned context the callbacks recover through the list pointer. */
    void *ctx;
    uint32_t(CLAP_ABI *size)(const struct clap_input_events *list);
    /* Valid indices run from 0 to size() - 1. */
    const clap_event_header *(CLAP_ABI *get)(const struct clap_input_events *list, uint32_t index);
} clap_input_events;

/* The host copies the pushed event. */
typedef struct clap_output_events {
    void *ctx;
    /* A false return means the event was not taken. */
    bool(CLAP_ABI *try_push)(const struct clap_output_events *list, const clap_event_header *event);
} clap_output_events;

/* ---- Process ----------------------------------------------------------- */

typedef struct clap_audio_buffer {
    /* One pointer per channel, channel_count entries; a port may use the 32-bit or the 64-bit set. */
    float **data32;
    double **data64;
    uint32_t channel_count;
    uint32_t latency;
    /* Bit n set means channel n holds one value for the whole block, so only channels 0 to 63 can
       be marked. */
    uint64_t constant_mask;
} clap_audio_buffer;

enum {
    /* ERROR reports failure; the others say whether the plug-in needs further process calls. */
    CLAP_PROCESS_ERROR = 0,
    CLAP_PROCESS_CONTINUE = 1,
    CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
    CLAP_PROCESS_TAIL = 3,
    CLAP_PROCESS_SLEEP = 4,
};
typedef int32_t clap_process_status;

typedef struct clap_process {
    /* Sample counter that advances by frames_count each block. */
    int64_t steady_time; /* -1 when unknown */
    uint32_t frames_count;
    const clap_event_transport *transport; /* null when free-running */
    const clap_audio_buffer *audio_inputs;
    /* Arrays with audio_inputs_count and audio_outputs_count entries. */
    clap_audio_buffer *audio_outputs;
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const clap_input_events *in_events;
    const clap_output_events *out_events;
} clap_process;

/* ---- Streams ------------------------------------------------------------ */

/* read gives the bytes read, 0 at the end, -1 on error; it may move fewer bytes than asked. */
typedef struct clap_istream {
    void *ctx;
    /* Callers loop until the requested size is reached, 0 signals the end, or -1 signals an error. */
    int64_t(CLAP_ABI *read)(const struct clap_istream *stream, void *buffer, uint64_t size);
} clap_istream;

/* write gives the bytes written or -1; it may move fewer bytes than asked. */
typedef struct clap_ostream {
    void *ctx;
    /* Callers loop over short writes until all bytes are out or -1 arrives. */
    int64_t(CLAP_ABI *write)(const struct clap_ostream *stream, const void *buffer, uint64_t size);
} clap_ostream;

/* ---- Audio and note ports ---------------------------------------------- */

#define CLAP_EXT_AUDIO_PORTS "clap.audio-ports"
#define CLAP_PORT_MONO "mono"
#define CLAP_PORT_STEREO "stereo"

enum {
    /* IS_MAIN marks the primary port; the 64-bit flags say whether data64 can or should be used. */
    CLAP_AUDIO_PORT_IS_MAIN = 1 << 0,
    CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1 << 1,
    CLAP_AUDIO_PORT_PREFERS_64BITS = 1 << 2,
    CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1 << 3,
};

typedef struct clap_audio_port_info {
    clap_id id;
    char name[CLAP_NAME_SIZE];
    uint32_t flags;
    uint32_t channel_count;
    /* One of CLAP_PORT_MONO or CLAP_PORT_STEREO, or another type string. */
    const char *port_type;
    /* Id of the port on the other side that may share this buffer, or CLAP_INVALID_ID. */
    clap_id in_place_pair;
} clap_audio_port_info;

typedef struct clap_plugin_audio_ports {
    uint32_t(CLAP_ABI *count)(const clap_plugin *plugin, bool is_input);
    /* is_input picks the list; index runs below count(plugin, is_input). */
    bool(CLAP_ABI *get)(const clap_plugin *plugin, uint32_t index, bool is_input, clap_audio_port_info *info);
} clap_plugin_audio_ports;

#define CLAP_EXT_NOTE_PORTS "clap.note-ports"

enum {
    CLAP_NOTE_DIALECT_CLAP = 1 << 0,
    CLAP_NOTE_DIALECT_MIDI = 1 << 1,
    CLAP_NOTE_DIALECT_MIDI_MPE = 1 << 2,
    CLAP_NOTE_DIALECT_MIDI2 = 1 << 3,
};

typedef struct clap_note_port_info {
    clap_id id;
    /* A mask of dialect bits; preferred_dialect names a single one of them. */
    uint32_t supported_dialects;
    uint32_t preferred_dialect;
    char name[CLAP_NAME_SIZE];
} clap_note_port_info;

typedef struct clap_plugin_note_ports {
    uint32_t(CLAP_ABI *count)(const clap_plugin *plugin, bool is_input);
    bool(CLAP_ABI *get)(const clap_plugin *plugin, uint32_t index, bool is_input, clap_note_port_info *info);
} clap_plugin_note_ports;

/* ---- Parameters --------------------------------------------------------- */

#define CLAP_EXT_PARAMS "clap.params"

enum {
    /* STEPPED means integer values; ENUM additionally names each step. */
    CLAP_PARAM_IS_STEPPED = 1 << 0,
    CLAP_PARAM_IS_PERIODIC = 1 << 1,
    CLAP_PARAM_IS_HIDDEN = 1 << 2,
    CLAP_PARAM_IS_READONLY = 1 << 3,
    CLAP_PARAM_IS_BYPASS = 1 << 4,
    CLAP_PARAM_IS_AUTOMATABLE = 1 << 5,
    CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID = 1 << 6,
    CLAP_PARAM_IS_AUTOMATABLE_PER_KEY = 1 << 7,
    CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL = 1 << 8,
    CLAP_PARAM_IS_AUTOMATABLE_PER_PORT = 1 << 9,
    CLAP_PARAM_IS_MODULATABLE = 1 << 10,
    CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID = 1 << 11,
    CLAP_PARAM_IS_MODULATABLE_PER_KEY = 1 << 12,
    CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL = 1 << 13,
    CLAP_PARAM_IS_MODULATABLE_PER_PORT = 1 << 14,
    /* Changing the parameter needs a process or flush call to take effect. */
    CLAP_PARAM_REQUIRES_PROCESS = 1 << 15,
    CLAP_PARAM_IS_ENUM = 1 << 16,
};
typedef uint32_t clap_param_info_flags;

typedef struct clap_param_info {
    clap_id id;
    clap_param_info_flags flags;
    void *cookie;
    char name[CLAP_NAME_SIZE];
    char module[CLAP_PATH_SIZE];
    /* Range and default in the parameter's own units, not normalized. */
    double min_value;
    double max_value;
    double default_value;
} clap_param_info;

typedef struct clap_plugin_params {
    uint32_t(CLAP_ABI *count)(const clap_plugin *plugin);
    /* get_info is addressed by index, while get_value and the text calls take the id the info
       returns. */
    bool(CLAP_ABI *get_info)(const clap_plugin *plugin, uint32_t param_index, clap_param_info *param_info);
    bool(CLAP_ABI *get_value)(const clap_plugin *plugin, clap_id param_id, double *out_value);
    /* Writes the text for value into out_buffer, using at most out_buffer_capacity bytes. */
    bool(CLAP_ABI *value_to_text)(const clap_plugin *plugin, clap_id param_id, double value, char *out_buffer,
                                  uint32_t out_buffer_capacity);
    bool(CLAP_ABI *text_to_value)(const clap_plugin *plugin, clap_id param_id, const char *param_value_text,
                                  double *out_value);
    /* Audio thread while active, main thread otherwise; never during process. */
    void(CLAP_ABI *flush)(const clap_plugin *plugin, const clap_input_events *in, const clap_output_events *out);
} clap_plugin_params;

enum {
    CLAP_PARAM_RESCAN_VALUES = 1 << 0,
    CLAP_PARAM_RESCAN_TEXT = 1 << 1,
    CLAP_PARAM_RESCAN_INFO = 1 << 2,
    /* Bits for rescan telling the host how much parameter information to re-read. */
    CLAP_PARAM_RESCAN_ALL = 1 << 3,
};
typedef uint32_t clap_param_rescan_flags;

enum {
    CLAP_PARAM_CLEAR_ALL = 1 << 0,
    CLAP_PARAM_CLEAR_AUTOMATIONS = 1 << 1,
    /* Bits for clear choosing which parameter data the host drops. */
    CLAP_PARAM_CLEAR_MODULATIONS = 1 << 2,
};
typedef uint32_t clap_param_clear_flags;

typedef struct clap_host_params {
    void(CLAP_ABI *rescan)(const clap_host *host, clap_param_rescan_flags flags);
    void(CLAP_ABI *clear)(const clap_host *host, clap_id param_id, clap_param_clear_flags flags);
    /* Asks the host to call the plug-in's flush. */
    void(CLAP_ABI *request_flush)(const clap_host *host);
} clap_host_params;

/* ---- State, latency, tail, render ---------------------------------------- */

#define CLAP_EXT_STATE "clap.state"

typedef struct clap_plugin_state {
    /* Both go through the stream records above, so partial reads and writes must be looped. */
    bool(CLAP_ABI *save)(const clap_plugin *plugin, const clap_ostream *stream);
    bool(CLAP_ABI *load)(const clap_plugin *plugin, const clap_istream *stream);
} clap_plugin_state;

typedef struct clap_host_state {
    /* Tells the host that saved state no longer matches the plug-in. */
    void(CLAP_ABI *mark_dirty)(const clap_host *host);
} clap_host_state;

#define CLAP_EXT_LATENCY "clap.latency"

typedef struct clap_plugin_latency {
    /* Latency in samples. */
    uint32_t(CLAP_ABI *get)(const clap_plugin *plugin);
} clap_plugin_latency;

/* Only while activating; when active, request a restart first. */
typedef struct clap_host_latency {
    void(CLAP_ABI *changed)(const clap_host *host);
} clap_host_latency;

#define CLAP_EXT_TAIL "clap.tail"

/* A tail of INT32_MAX or more is endless. */
typedef struct clap_plugin_tail {
    /* Tail length in samples after input stops. */
    uint32_t(CLAP_ABI *get)(const clap_plugin *plugin);
} clap_plugin_tail;

typedef struct clap_host_tail {
    void(CLAP_ABI *changed)(const clap_host *host);
} clap_host_tail;

#define CLAP_EXT_RENDER "clap.render"

enum {
    CLAP_RENDER_REALTIME = 0,
    CLAP_RENDER_OFFLINE = 1,
};
typedef int32_t clap_plugin_render_mode;

typedef struct clap_plugin_render {
    bool(CLAP_ABI *has_hard_realtime_requirement)(const clap_plugin *plugin);
    /* Returns false when the requested mode cannot be set. */
    bool(CLAP_ABI *set)(const clap_plugin *plugin, clap_plugin_render_mode mode);
} clap_plugin_render;

/* ---- GUI ------------------------------------------------------------------ */

#define CLAP_EXT_GUI "clap.gui"
/* Values for clap_window::api and the GUI api arguments. */
#define CLAP_WINDOW_API_X11 "x11"
#define CLAP_WINDOW_API_WIN32 "win32"
#define CLAP_WINDOW_API_COCOA "cocoa"
#define CLAP_WINDOW_API_WAYLAND "wayland"

typedef void *clap_hwnd;
typedef void *clap_nsview;
/* An X11 window is an integer id, not a pointer. */
typedef unsigned long clap_xwnd;

typedef struct clap_window {
    const char *api;
    /* api selects the member: cocoa uses the view, x11 the integer id, win32 the handle. */
    union {
        clap_nsview cocoa;
        clap_xwnd x11;
        clap_hwnd win32;
        void *ptr;
    };
} clap_window;

typedef struct clap_gui_resize_hints {
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    /* Ratio kept when preserve_aspect_ratio is set. */
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
} clap_gui_resize_hints;

/* Main thread. X11 and Win32 sizes are physical pixels; scale 1.0 is 100 %. */
typedef struct clap_plugin_gui {
    /* A host checks support, creates the editor for that api, then sizes, parents and shows it;
       destroy ends it. */
    bool(CLAP_ABI *is_api_supported)(const clap_plugin *plugin, const char *api, bool is_floating);
    bool(CLAP_ABI *get_preferred_api)(const clap_plugin *plugin, const char **api, bool *is_floating);
    bool(CLAP_ABI *create)(const clap_plugin *plugin, const char *api, bool is_floating);
    void(CLAP_ABI *destroy)(const clap_plugin *plugin);
    bool(CLAP_ABI *set_scale)(const clap_plugin *plugin, double scale);
    bool(CLAP_ABI *get_size)(const clap_plugin *plugin, uint32_t *width, uint32_t *height);
    bool(CLAP_ABI *can_resize)(const clap_plugin *plugin);
    bool(CLAP_ABI *get_resize_hints)(const clap_plugin *plugin, clap_gui_resize_hints *hints);
    /* Rewrites width and height in place to the nearest size the editor accepts. */
    bool(CLAP_ABI *adjust_size)(const clap_plugin *plugin, uint32_t *width, uint32_t *height);
    bool(CLAP_ABI *set_size)(const clap_plugin *plugin, uint32_t width, uint32_t height);
    bool(CLAP_ABI *set_parent)(const clap_plugin *plugin, const clap_window *window);
    bool(CLAP_ABI *set_transient)(const clap_plugin *plugin, const clap_window *window);
    void(CLAP_ABI *suggest_title)(const clap_plugin *plugin, const char *title);
    bool(CLAP_ABI *show)(const clap_plugin *plugin);
    bool(CLAP_ABI *hide)(const clap_plugin *plugin);
} clap_plugin_gui;

typedef struct clap_host_gui {
    void(CLAP_ABI *resize_hints_changed)(const clap_host *host);
    bool(CLAP_ABI *request_resize)(const clap_host *host, uint32_t width, uint32_t height);
    bool(CLAP_ABI *request_show)(const clap_host *host);
    bool(CLAP_ABI *request_hide)(const clap_host *host);
    /* was_destroyed tells whether the editor is already gone or only hidden. */
    void(CLAP_ABI *closed)(const clap_host *host, bool was_destroyed);
} clap_host_gui;

/* ---- Host services a Linux editor uses -------------------------------------- */

#define CLAP_EXT_TIMER_SUPPORT "clap.timer-support"

typedef struct clap_plugin_timer_support {
    void(CLAP_ABI *on_timer)(const clap_plugin *plugin, clap_id timer_id);
} clap_plugin_timer_support;

typedef struct clap_host_timer_support {
    /* On success writes the new id, which on_timer later receives. */
    bool(CLAP_ABI *register_timer)(const clap_host *host, uint32_t period_ms, clap_id *timer_id);
    bool(CLAP_ABI *unregister_timer)(const clap_host *host, clap_id timer_id);
} clap_host_timer_support;

#define CLAP_EXT_POSIX_FD_SUPPORT "clap.posix-fd-support"

enum {
    /* Bit mask of fd conditions for registering and for on_fd. */
    CLAP_POSIX_FD_READ = 1 << 0,
    CLAP_POSIX_FD_WRITE = 1 << 1,
    CLAP_POSIX_FD_ERROR = 1 << 2,
};
typedef uint32_t clap_posix_fd_flags;

typedef struct clap_plugin_posix_fd_support {
    void(CLAP_ABI *on_fd)(const clap_plugin *plugin, int fd, clap_posix_fd_flags flags);
} clap_plugin_posix_fd_support;

typedef struct clap_host_posix_fd_support {
    /* An fd registered here is reported back through on_fd with the flags that fired. */
    bool(CLAP_ABI *register_fd)(const clap_host *host, int fd, clap_posix_fd_flags flags);
    bool(CLAP_ABI *modify_fd)(const clap_host *host, int fd, clap_posix_fd_flags flags);
    bool(CLAP_ABI *unregister_fd)(const clap_host *host, int fd);
} clap_host_posix_fd_support;

#define CLAP_EXT_THREAD_CHECK "clap.thread-check"

typedef struct clap_host_thread_check {
    /* Let a plug-in ask which thread is calling it. */
    bool(CLAP_ABI *is_main_thread)(const clap_host *host);
    bool(CLAP_ABI *is_audio_thread)(const clap_host *host);
} clap_host_thread_check;

#define CLAP_EXT_LOG "clap.log"

enum {
    /* Ordered by severity; the last two name which side broke the rules. */
    CLAP_LOG_DEBUG = 0,
    CLAP_LOG_INFO = 1,
    CLAP_LOG_WARNING = 2,
    CLAP_LOG_ERROR = 3,
    CLAP_LOG_FATAL = 4,
    CLAP_LOG_HOST_MISBEHAVING = 5,
    CLAP_LOG_PLUGIN_MISBEHAVING = 6,
};
typedef int32_t clap_log_severity;

typedef struct clap_host_log {
    void(CLAP_ABI *log)(const clap_host *host, clap_log_severity severity, const char *msg);
} clap_host_log;

#ifdef __cplusplus
}
#endif
#endif
