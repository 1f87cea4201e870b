#pragma once
#include <span>
#include <string>
#include <string_view>

#include "clap-plugins/rows/plugin_row.h"

namespace korvane::rows {

// The 45 built-in plug-in rows, in export order.
std::span<const PluginRow> builtin_plugin_rows();

// Fills the process-wide community plug-in row cell; the first row written
// stays (it and its texts must live for the process). Returns whether this
// call filled it.
bool register_community_plugin_row(const PluginRow* row);
const PluginRow* community_plugin_row();

// The registered community row (when there is one by the first call) and then
// the built-in rows. Built once; it never changes afterwards. Every row must
// name a device row, or the process stops.
std::span<const PluginRow> plugin_rows();

// Stops the process with "every plugin row names a built-in" when a row's key
// has no device row.
void check_rows_name_builtins(std::span<const PluginRow> rows);

// True for an audio-effect row of the six devices with a key input.
bool row_has_sidechain(const PluginRow& row);

// True for instruments, note effects and the audio effects that read notes:
// the vocoder plays its carrier from them, the tune device may take them as
// its targets.
bool row_has_note_input(const PluginRow& row);

// "com.korvane.community." + key without "kvn:" for community keys,
// otherwise "com.korvane." + key.
std::string plugin_id(const PluginRow& row);

}  // namespace korvane::rows
