#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace korvane::rows {

inline constexpr const char* kVendor = "Korvane";
inline constexpr const char* kVersion = "0.9.2";
const char* home_page();

struct VersionRecord {
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t revision;
};

// Laid out field for field like the host's plug-in descriptor.
struct DescriptorRecord {
    VersionRecord clap_version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    const char* const* features;  // ends with a null entry
};
static_assert(sizeof(DescriptorRecord) == 88);
static_assert(offsetof(DescriptorRecord, id) == 16);
static_assert(offsetof(DescriptorRecord, features) == 80);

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
