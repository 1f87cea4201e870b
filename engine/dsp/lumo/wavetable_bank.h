#pragma once
// The 160 built-in wavetables: 52 shape rows, then 108 recipe rows.
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/dsp/lumo/mip_table.h"

namespace korvane::lumo {

inline constexpr std::size_t kBankSize = 160;

struct BankRow {
    std::string_view name;
    std::string_view category;
    std::string_view description;
    std::uint32_t frames;
};

// Row min(index, 159).
BankRow bank_row(std::size_t index);

// The normalised 1024-bin spectrum of bank row `index` (0..159) at position x.
Spectrum build_frame(std::size_t index, float x);

// Every frame of row min(index, 159), at positions f / (frames - 1), as a new
// table. Slow (up to tens of milliseconds): never on the audio thread.
std::unique_ptr<MipTable> build_bank_table(std::size_t index);

}  // namespace korvane::lumo
