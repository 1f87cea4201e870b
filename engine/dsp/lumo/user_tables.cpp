/*
 * Turns a user table from the text state into spectra, then into an owned, mip-mapped wavetable.
 * decode_user_table clamps the frame and harmonic counts and reads 4-byte little-endian records
 * laid out frame by frame with stride H. Each record sets the complex amplitude of one harmonic
 * bin. build_user_wavetable normalises each decoded spectrum before handing the set to
 * build_mip_levels.
 */
#include "engine/dsp/lumo/user_tables.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/base64/base64.h"
#include "engine/dsp/lumo/mip_levels.h"

namespace korvane::lumo {

std::vector<Spectrum> decode_user_table(const UserTable& table) {
    const std::size_t frames = std::clamp<std::uint64_t>(table.frames, 1, kMaxUserFrames);
    const std::size_t harmonics = std::clamp<std::uint64_t>(table.harm, 1, kMaxUserHarmonics);
    const std::vector<std::uint8_t> data = decode_padded_base64(table.data).value_or(std::vector<std::uint8_t>{});
    std::vector<Spectrum> spectra(frames, Spectrum(kSpectrumBins));
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t k = 0; k < harmonics; ++k) {
            // Record (f, k) starts at byte 4 (f H + k). For example, with H = 3, record (1, 0)
            // starts at byte 12.
            const std::size_t at = 4 * (f * harmonics + k);
            // Once a record runs past the data, later harmonics of this frame are skipped. Later
            // frames lie further on, so they stay zero too.
            if (at + 4 > data.size()) break;
            const unsigned amplitude = data[at] | unsigned{data[at + 1]} << 8;
            const unsigned phase = data[at + 2] | unsigned{data[at + 3]} << 8;
            const float a = static_cast<float>(amplitude) / 65535.0f;
            // The 16-bit phase maps onto [0, 2π): 16384 gives π/2 and 32768 gives π.
            const float phi = static_cast<float>(phase) * (2.0f * std::numbers::pi_v<float> / 65536.0f);
            // Bin 0 (DC) is never written; harmonic k + 1 goes to bin k + 1.
            spectra[f][k + 1] = {a * std::cos(phi), a * std::sin(phi)};
        }
    }
    return spectra;
}

TableRef build_user_wavetable(const UserTable& table) {
    std::vector<Spectrum> spectra = decode_user_table(table);
    for (Spectrum& s : spectra) s = normalize_spectrum(std::move(s));
    return TableRef::own(build_mip_levels(spectra));
}

}  // namespace korvane::lumo
