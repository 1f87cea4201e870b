/*
 * Pins every CLAP structure this code shares with hosts to fixed byte sizes and field offsets, so
 * a header change that moves a field fails to compile instead of misreading a host's memory. The
 * static_asserts run at compile time. The two gtest cases then check runtime values: the version,
 * flag and event constants, and the identifier strings. korvane_clap_abi_c_check brings in a value
 * computed by the C translation unit, so the C and C++ views of the version are compared in one
 * place. The pinned numbers hold only where pointers are 8 bytes.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstring>

#include "clap-plugins/abi/clap_abi.h"

extern "C" int korvane_clap_abi_c_check(void);

// Stringizing puts the type and field name into the assert message, so a failed build says which
// pin broke. All sizes and offsets are in bytes.
#define PIN_SIZE(type, size) static_assert(sizeof(type) == (size), #type " size")
#define PIN_AT(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

PIN_SIZE(clap_version, 12);
PIN_AT(clap_version, major, 0);
PIN_AT(clap_version, minor, 4);
PIN_AT(clap_version, revision, 8);
static_assert(sizeof(clap_id) == 4);
// Both time types are 64-bit, and clap_id is 32-bit, so ids and times have the same width on every
// platform these pins accept.
static_assert(sizeof(clap_beattime) == 8 && sizeof(clap_sectime) == 8);

// After the version at 0, init starts at 16 and the slots step by 8 to get_factory at 32, giving
// 40 bytes.
PIN_SIZE(clap_plugin_entry, 40);
PIN_AT(clap_plugin_entry, clap_version, 0);
PIN_AT(clap_plugin_entry, init, 16);
PIN_AT(clap_plugin_entry, deinit, 24);
PIN_AT(clap_plugin_entry, get_factory, 32);

PIN_SIZE(clap_plugin_factory, 24);
PIN_AT(clap_plugin_factory, get_plugin_count, 0);
PIN_AT(clap_plugin_factory, get_plugin_descriptor, 8);
PIN_AT(clap_plugin_factory, create_plugin, 16);

PIN_SIZE(clap_plugin_info_as_vst3, 24);
PIN_AT(clap_plugin_info_as_vst3, vendor, 0);
PIN_AT(clap_plugin_info_as_vst3, component_id, 8);
PIN_AT(clap_plugin_info_as_vst3, features, 16);
// Three string pointers and one function pointer at 8-byte steps, 4 × 8 = 32.
PIN_SIZE(clap_plugin_factory_as_vst3, 32);
PIN_AT(clap_plugin_factory_as_vst3, vendor, 0);
PIN_AT(clap_plugin_factory_as_vst3, vendor_url, 8);
PIN_AT(clap_plugin_factory_as_vst3, email_contact, 16);
PIN_AT(clap_plugin_factory_as_vst3, get_vst3_info, 24);
// No pointers here: au_subt starts at 5, right after au_type, and the whole is 10 bytes, so
// neither member is padded.
PIN_SIZE(clap_plugin_info_as_auv2, 10);
PIN_AT(clap_plugin_info_as_auv2, au_type, 0);
PIN_AT(clap_plugin_info_as_auv2, au_subt, 5);
PIN_SIZE(clap_plugin_factory_as_auv2, 24);
PIN_AT(clap_plugin_factory_as_auv2, manufacturer_code, 0);
PIN_AT(clap_plugin_factory_as_auv2, manufacturer_name, 8);
PIN_AT(clap_plugin_factory_as_auv2, get_auv2_info, 16);

// The version, then nine pointers from id at 16 to features at 80 (16 + 8 × 8), giving 88.
PIN_SIZE(clap_plugin_descriptor, 88);
PIN_AT(clap_plugin_descriptor, clap_version, 0);
PIN_AT(clap_plugin_descriptor, id, 16);
PIN_AT(clap_plugin_descriptor, name, 24);
PIN_AT(clap_plugin_descriptor, vendor, 32);
PIN_AT(clap_plugin_descriptor, url, 40);
PIN_AT(clap_plugin_descriptor, manual_url, 48);
PIN_AT(clap_plugin_descriptor, support_url, 56);
PIN_AT(clap_plugin_descriptor, version, 64);
PIN_AT(clap_plugin_descriptor, description, 72);
PIN_AT(clap_plugin_descriptor, features, 80);

// Twelve pointer-sized slots from desc at 0 to on_main_thread at 88, giving 96. Reordering any of
// them would make a host call the wrong function.
PIN_SIZE(clap_plugin, 96);
PIN_AT(clap_plugin, desc, 0);
PIN_AT(clap_plugin, plugin_data, 8);
PIN_AT(clap_plugin, init, 16);
PIN_AT(clap_plugin, destroy, 24);
PIN_AT(clap_plugin, activate, 32);
PIN_AT(clap_plugin, deactivate, 40);
PIN_AT(clap_plugin, start_processing, 48);
PIN_AT(clap_plugin, stop_processing, 56);
PIN_AT(clap_plugin, reset, 64);
PIN_AT(clap_plugin, process, 72);
PIN_AT(clap_plugin, get_extension, 80);
PIN_AT(clap_plugin, on_main_thread, 88);

// The version, then host_data at 16 and eight more pointers to request_callback at 80, giving 88.
PIN_SIZE(clap_host, 88);
PIN_AT(clap_host, clap_version, 0);
PIN_AT(clap_host, host_data, 16);
PIN_AT(clap_host, name, 24);
PIN_AT(clap_host, vendor, 32);
PIN_AT(clap_host, url, 40);
PIN_AT(clap_host, version, 48);
PIN_AT(clap_host, get_extension, 56);
PIN_AT(clap_host, request_restart, 64);
PIN_AT(clap_host, request_process, 72);
PIN_AT(clap_host, request_callback, 80);

// steady_time and frames_count take 8 bytes each before transport at 16. The two counts share the
// 8 bytes at 40 and 44, so in_events lands on 48.
PIN_SIZE(clap_process, 64);
PIN_AT(clap_process, steady_time, 0);
PIN_AT(clap_process, frames_count, 8);
PIN_AT(clap_process, transport, 16);
PIN_AT(clap_process, audio_inputs, 24);
PIN_AT(clap_process, audio_outputs, 32);
PIN_AT(clap_process, audio_inputs_count, 40);
PIN_AT(clap_process, audio_outputs_count, 44);
PIN_AT(clap_process, in_events, 48);
PIN_AT(clap_process, out_events, 56);

// data32 and data64 sit at different offsets, so they are two pointers, not a union. The 4-byte
// channel_count and latency precede constant_mask at 24.
PIN_SIZE(clap_audio_buffer, 32);
PIN_AT(clap_audio_buffer, data32, 0);
PIN_AT(clap_audio_buffer, data64, 8);
PIN_AT(clap_audio_buffer, channel_count, 16);
PIN_AT(clap_audio_buffer, latency, 20);
PIN_AT(clap_audio_buffer, constant_mask, 24);

PIN_SIZE(clap_event_header, 16);
// Size 16 with alignment 4 means the header holds no 8-byte member, so every event's own fields
// begin at 16, as each offset below shows.
static_assert(alignof(clap_event_header) == 4);
PIN_AT(clap_event_header, size, 0);
PIN_AT(clap_event_header, time, 4);
PIN_AT(clap_event_header, space_id, 8);
// space_id and type share the 4 bytes at 8 and 10; flags then starts at 12.
PIN_AT(clap_event_header, type, 10);
PIN_AT(clap_event_header, flags, 12);

// velocity sits at 32 even though key starts at 24, which puts it on an 8-byte boundary; the
// struct ends at 40.
PIN_SIZE(clap_event_note, 40);
PIN_AT(clap_event_note, note_id, 16);
PIN_AT(clap_event_note, port_index, 20);
PIN_AT(clap_event_note, channel, 22);
PIN_AT(clap_event_note, key, 24);
PIN_AT(clap_event_note, velocity, 32);

// expression_id at 16 shifts the note address by 4 bytes compared with the note event, yet value
// still lands on 32.
PIN_SIZE(clap_event_note_expression, 40);
PIN_AT(clap_event_note_expression, expression_id, 16);
PIN_AT(clap_event_note_expression, note_id, 20);
PIN_AT(clap_event_note_expression, port_index, 24);
PIN_AT(clap_event_note_expression, channel, 26);
PIN_AT(clap_event_note_expression, key, 28);
PIN_AT(clap_event_note_expression, value, 32);

// param_id at 16 is followed by cookie at 24, an 8-byte boundary. The note address runs from 32,
// and value sits at 48. The param_mod pins below repeat this layout with amount in value's place.
PIN_SIZE(clap_event_param_value, 56);
PIN_AT(clap_event_param_value, param_id, 16);
PIN_AT(clap_event_param_value, cookie, 24);
PIN_AT(clap_event_param_value, note_id, 32);
PIN_AT(clap_event_param_value, port_index, 36);
PIN_AT(clap_event_param_value, channel, 38);
PIN_AT(clap_event_param_value, key, 40);
PIN_AT(clap_event_param_value, value, 48);

PIN_SIZE(clap_event_param_mod, 56);
PIN_AT(clap_event_param_mod, param_id, 16);
PIN_AT(clap_event_param_mod, cookie, 24);
PIN_AT(clap_event_param_mod, note_id, 32);
PIN_AT(clap_event_param_mod, port_index, 36);
PIN_AT(clap_event_param_mod, channel, 38);
PIN_AT(clap_event_param_mod, key, 40);
PIN_AT(clap_event_param_mod, amount, 48);

// Only param_id follows the header: 16 + 4 = 20 bytes.
PIN_SIZE(clap_event_param_gesture, 20);
PIN_AT(clap_event_param_gesture, param_id, 16);

// bar_number at 96 and tsig_num at 100 leave tsig_denom the last two bytes, 102 to 104.
PIN_SIZE(clap_event_transport, 104);
PIN_AT(clap_event_transport, flags, 16);
PIN_AT(clap_event_transport, song_pos_beats, 24);
PIN_AT(clap_event_transport, song_pos_seconds, 32);
PIN_AT(clap_event_transport, tempo, 40);
PIN_AT(clap_event_transport, tempo_inc, 48);
PIN_AT(clap_event_transport, loop_start_beats, 56);
PIN_AT(clap_event_transport, loop_end_beats, 64);
PIN_AT(clap_event_transport, loop_start_seconds, 72);
PIN_AT(clap_event_transport, loop_end_seconds, 80);
PIN_AT(clap_event_transport, bar_start, 88);
PIN_AT(clap_event_transport, bar_number, 96);
PIN_AT(clap_event_transport, tsig_num, 100);
PIN_AT(clap_event_transport, tsig_denom, 102);

// data starts at 18, right after a two-byte port_index, and the struct ends at 24.
PIN_SIZE(clap_event_midi, 24);
PIN_AT(clap_event_midi, port_index, 16);
PIN_AT(clap_event_midi, data, 18);
// buffer is pushed to 24 so it is 8-aligned after port_index at 16; size follows at 32.
PIN_SIZE(clap_event_midi_sysex, 40);
PIN_AT(clap_event_midi_sysex, port_index, 16);
PIN_AT(clap_event_midi_sysex, buffer, 24);
PIN_AT(clap_event_midi_sysex, size, 32);
// data runs from 20 to the end at 36, 16 bytes, with no padding.
PIN_SIZE(clap_event_midi2, 36);
PIN_AT(clap_event_midi2, port_index, 16);
PIN_AT(clap_event_midi2, data, 20);

// Each list is a ctx pointer plus function pointers: size and get for input, try_push alone for
// output.
PIN_SIZE(clap_input_events, 24);
PIN_AT(clap_input_events, ctx, 0);
PIN_AT(clap_input_events, size, 8);
PIN_AT(clap_input_events, get, 16);
PIN_SIZE(clap_output_events, 16);
PIN_AT(clap_output_events, ctx, 0);
PIN_AT(clap_output_events, try_push, 8);

// Stream tables hold one ctx pointer and one function each, 16 bytes.
PIN_SIZE(clap_istream, 16);
PIN_AT(clap_istream, ctx, 0);
PIN_AT(clap_istream, read, 8);
PIN_SIZE(clap_ostream, 16);
PIN_AT(clap_ostream, ctx, 0);
PIN_AT(clap_ostream, write, 8);

// name spans the 256 bytes from 4 to 260. port_type lands at 272, 8 bytes after channel_count at
// 264, which puts the pointer on an 8-byte boundary.
PIN_SIZE(clap_audio_port_info, 288);
PIN_AT(clap_audio_port_info, id, 0);
PIN_AT(clap_audio_port_info, name, 4);
PIN_AT(clap_audio_port_info, flags, 260);
PIN_AT(clap_audio_port_info, channel_count, 264);
PIN_AT(clap_audio_port_info, port_type, 272);
PIN_AT(clap_audio_port_info, in_place_pair, 280);
PIN_SIZE(clap_plugin_audio_ports, 16);

// 268 is not a multiple of 8, so this struct's alignment is at most 4 and it holds no pointer.
// name runs from 12 to 268.
PIN_SIZE(clap_note_port_info, 268);
PIN_AT(clap_note_port_info, id, 0);
PIN_AT(clap_note_port_info, supported_dialects, 4);
PIN_AT(clap_note_port_info, preferred_dialect, 8);
PIN_AT(clap_note_port_info, name, 12);
PIN_SIZE(clap_plugin_note_ports, 16);

// cookie at 8 keeps 8-byte alignment. name spans 16 to 272 (256 bytes) and module 272 to 1296
// (1024 bytes), before three 8-byte values at 1296, 1304 and 1312.
PIN_SIZE(clap_param_info, 1320);
PIN_AT(clap_param_info, id, 0);
PIN_AT(clap_param_info, flags, 4);
PIN_AT(clap_param_info, cookie, 8);
PIN_AT(clap_param_info, name, 16);
PIN_AT(clap_param_info, module, 272);
PIN_AT(clap_param_info, min_value, 1296);
PIN_AT(clap_param_info, max_value, 1304);
PIN_AT(clap_param_info, default_value, 1312);
// Six function pointers on the plugin side with flush the last at 40; the host side holds three.
PIN_SIZE(clap_plugin_params, 6 * 8);
PIN_AT(clap_plugin_params, flush, 40);
PIN_SIZE(clap_host_params, 3 * 8);

// The state table has two slots; the other tables here have one each.
PIN_SIZE(clap_plugin_state, 16);
PIN_SIZE(clap_host_state, 8);
PIN_SIZE(clap_plugin_latency, 8);
PIN_SIZE(clap_host_latency, 8);
PIN_SIZE(clap_plugin_tail, 8);
PIN_SIZE(clap_host_tail, 8);
PIN_SIZE(clap_plugin_render, 16);

// x11, win32 and ptr all sit at 8, so they overlay each other after api and the struct stays 16
// bytes.
PIN_SIZE(clap_window, 16);
PIN_AT(clap_window, api, 0);
PIN_AT(clap_window, x11, 8);
PIN_AT(clap_window, win32, 8);
PIN_AT(clap_window, ptr, 8);
// Three one-byte flags at 0, 1 and 2, then two 4-byte values at 4 and 8, giving 12 bytes with no
// pointer.
PIN_SIZE(clap_gui_resize_hints, 12);
PIN_AT(clap_gui_resize_hints, can_resize_horizontally, 0);
PIN_AT(clap_gui_resize_hints, can_resize_vertically, 1);
PIN_AT(clap_gui_resize_hints, preserve_aspect_ratio, 2);
PIN_AT(clap_gui_resize_hints, aspect_ratio_width, 4);
PIN_AT(clap_gui_resize_hints, aspect_ratio_height, 8);
// Fifteen slots with hide the last at 14 × 8 = 112; the host gui table has five.
PIN_SIZE(clap_plugin_gui, 15 * 8);
PIN_AT(clap_plugin_gui, hide, 14 * 8);
PIN_SIZE(clap_host_gui, 5 * 8);

// One slot for each plugin-side callback table here, more on the host side: 16 bytes for timers,
// 24 for fd support.
PIN_SIZE(clap_plugin_timer_support, 8);
PIN_SIZE(clap_host_timer_support, 16);
PIN_SIZE(clap_plugin_posix_fd_support, 8);
PIN_SIZE(clap_host_posix_fd_support, 24);
PIN_SIZE(clap_host_thread_check, 16);
PIN_SIZE(clap_host_log, 8);

namespace {

// The version the headers declare is 1.2.10, and 0.9.0 must be rejected. The C function returning
// 10 shows that the C translation unit saw the same CLAP_VERSION_INIT and judged it compatible,
// since otherwise it returns -1.
TEST(ClapAbi, VersionAndConstants) {
    clap_version v = CLAP_VERSION_INIT;
    EXPECT_EQ(v.major, 1u);
    EXPECT_EQ(v.minor, 2u);
    EXPECT_EQ(v.revision, 10u);
    EXPECT_TRUE(clap_version_is_compatible(v));
    EXPECT_FALSE(clap_version_is_compatible(clap_version{0, 9, 0}));
    EXPECT_EQ(korvane_clap_abi_c_check(), 10);
    // CLAP_INVALID_ID has all 32 bits set, and CLAP_BEATTIME_FACTOR is 2^31.
    EXPECT_EQ(CLAP_INVALID_ID, 0xFFFFFFFFu);
    EXPECT_EQ(CLAP_BEATTIME_FACTOR, 2147483648LL);
    EXPECT_EQ(CLAP_PARAM_IS_AUTOMATABLE, 32);
    // With CLAP_PARAM_IS_AUTOMATABLE at 32 (0x20), IS_ENUM and IS_STEPPED together must supply the
    // remaining 0x10001.
    EXPECT_EQ(CLAP_PARAM_IS_ENUM | CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_STEPPED, 0x10021);
    // 1 << 15 is 32768.
    EXPECT_EQ(CLAP_PARAM_REQUIRES_PROCESS, 1 << 15);
    EXPECT_EQ(CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL, 128);
    EXPECT_EQ(CLAP_EVENT_MIDI2, 12);
    EXPECT_EQ(CLAP_PROCESS_SLEEP, 4);
}

// Each macro's text must match the literal exactly. EXPECT_STREQ compares contents, so equal
// strings at different addresses pass, while a null or differing macro fails.
TEST(ClapAbi, IdentifierStrings) {
    struct Id {
        const char* declared;
        const char* expected;
    };
    const Id ids[] = {
        {CLAP_PLUGIN_FACTORY_ID, "clap.plugin-factory"},
        {CLAP_PLUGIN_FACTORY_INFO_VST3, "clap.plugin-factory-info-as-vst3/0"},
        {CLAP_PLUGIN_FACTORY_INFO_AUV2, "clap.plugin-factory-info-as-auv2.draft0"},
        {CLAP_EXT_AUDIO_PORTS, "clap.audio-ports"},
        {CLAP_EXT_NOTE_PORTS, "clap.note-ports"},
        {CLAP_EXT_PARAMS, "clap.params"},
        {CLAP_EXT_STATE, "clap.state"},
        {CLAP_EXT_LATENCY, "clap.latency"},
        {CLAP_EXT_TAIL, "clap.tail"},
        {CLAP_EXT_RENDER, "clap.render"},
        {CLAP_EXT_GUI, "clap.gui"},
        {CLAP_EXT_TIMER_SUPPORT, "clap.timer-support"},
        {CLAP_EXT_POSIX_FD_SUPPORT, "clap.posix-fd-support"},
        {CLAP_EXT_THREAD_CHECK, "clap.thread-check"},
        {CLAP_EXT_LOG, "clap.log"},
        {CLAP_PORT_MONO, "mono"},
        {CLAP_PORT_STEREO, "stereo"},
        {CLAP_WINDOW_API_X11, "x11"},
        {CLAP_WINDOW_API_WIN32, "win32"},
        {CLAP_WINDOW_API_COCOA, "cocoa"},
        {CLAP_WINDOW_API_WAYLAND, "wayland"},
    };
    // All entries are checked, even after one fails, so a single run reports every mismatched
    // string.
    for (const Id& id : ids) EXPECT_STREQ(id.declared, id.expected);
}

}  // namespace
