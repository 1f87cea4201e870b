#pragma once
// The VST3 class id of a CLAP plug-in: the name-based UUID (version 5, SHA-1,
// DNS namespace) of its CLAP id, laid out as the platform lays out a TUID.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "clap-plugins/abi/vst3_abi.h"

namespace korvane::vst3 {

// The 16 bytes of the UUID in its text order.
std::array<std::uint8_t, 16> name_uuid_v5(std::string_view name);

Uid class_id_of(std::string_view clap_id);

// The four words of a TUID in order, as 32 upper-case hex digits (the text
// form moduleinfo.json and the validator print).
std::string uid_text(const char* tuid);

}  // namespace korvane::vst3
