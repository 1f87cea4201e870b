#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "clap-plugins/abi/clap_abi.h"

namespace korvane::rows {

inline constexpr const char* kVendor = "Korvane";
inline constexpr const char* kVersion = "0.9.2";
const char* home_page();

using DescriptorRecord = clap_plugin_descriptor;

// One descriptor per plug-in row, in row order, with every text it points to.
struct DescriptorTable {
    std::span<const DescriptorRecord> descriptors;
};

// Built once on first use over plugin_rows(); never freed.
const DescriptorTable& build_descriptors();

// One NUL-terminated VST3 category per plug-in row, in row order.
std::span<const char* const> vst3_categories();

// A NUL-terminated copy kept for the process; the empty text when the text
// holds a NUL byte.
const char* intern_c_string(std::string_view text);

}  // namespace korvane::rows
