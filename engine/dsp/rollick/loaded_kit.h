#pragma once
// A kit ready to play: pads with their velocity layers and round robins, each
// round robin holding one decoded sample per kit microphone. Immutable once
// built; shared by the loads table, hand-off records and the device.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/assets/pcm_buffer.h"
#include "engine/dsp/rollick/kit_manifest.h"

namespace korvane::rollick {

using SharedPcm = std::shared_ptr<const assets::PcmBuffer>;

struct EnvelopePoint {
    float min = 0.0f;
    float max = 0.0f;
};

struct LoadedRr {
    std::vector<SharedPcm> samples;       // one per kit microphone; null where none
    std::vector<EnvelopePoint> envelope;  // 16 to 1024 points
    double length_s = 0.0;                // longest sample present
    float gain = 1.0f;                    // linear, kit level included
    float peak = 0.0f;                    // largest magnitude in the envelope
};

struct LoadedLayer {
    std::array<std::uint8_t, 2> vel{1, 127};
    std::vector<LoadedRr> rrs;
};

struct LoadedPad {
    std::uint8_t note = 0;
    std::string name;
    std::string group;
    std::optional<std::int64_t> choke;
    std::vector<LoadedLayer> layers;
};

inline constexpr std::uint16_t kNoPad = 0xFFFF;

struct LoadedKit {
    std::filesystem::path folder;
    KitManifest manifest;  // after the state's assignments
    std::vector<LoadedPad> pads;
    std::vector<std::uint64_t> mic_ids;  // hash_name_nocase of each microphone
    std::vector<std::string> messages;   // "{file}: {error}" per file that failed
    std::uint64_t key = 0;
    std::array<std::uint16_t, 128> note_map{};  // index into pads, kNoPad where none
    std::uint64_t memory_bytes = 0;
    double load_ms = 0.0;
    float sample_rate = 0.0f;  // the request's rate; a file below it keeps its own
};

}  // namespace korvane::rollick
