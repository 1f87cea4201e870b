#pragma once
// An instrument ready to play at one sample rate: audio resampled to it,
// positions in its frames, linear gains, pitch ratios, the manifest's texts
// turned into codes, and the per-note lookups precomputed, so the audio
// thread compares small integers only. Immutable once built and shared.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/assets/pcm_buffer.h"
#include "engine/dsp/sampled/instrument_manifest.h"

namespace korvane::sampled {

using SharedPcm = std::shared_ptr<const assets::PcmBuffer>;

enum class ArticulationKind : std::uint8_t { sustain = 0, oneshot = 1, legato = 2, release = 3, noise = 4 };
enum class LegatoVia : std::uint8_t { hammer = 0, pull = 1, slide = 2, any = 3 };
enum class NoiseTrigger : std::uint8_t { shift = 0, slide = 1, release = 2, pedal_down = 3, pedal_up = 4, none = 5 };

ArticulationKind articulation_kind(const std::string& kind);
LegatoVia legato_via(const std::optional<std::string>& via);
NoiseTrigger noise_trigger(const std::optional<std::string>& on);

// Outputs beyond the first two are not played.
inline constexpr std::size_t kMaxOutputs = 2;
inline constexpr std::size_t kMaxStrings = 8;
// Shorter loops (in device frames) are not used.
inline constexpr double kMinLoopFrames = 64.0;
inline constexpr float kMaxLevelDb = 48.0f;
inline constexpr float kMaxTuneCents = 100.0f;

struct LoadedSample {
    bool looped = false;
    double loop_start = 0.0;  // device frames, when looped
    double loop_end = 0.0;
    std::array<SharedPcm, kMaxOutputs> buffers;  // per output; null where none
    double ratio = 1.0;                          // playback rate at the zone's root
    double end = 0.0;                            // exclusive, device frames
    double start = 0.0;
    float gain = 1.0f;  // linear, instrument level included
};

struct LoadedVelocityLayer {
    std::vector<LoadedSample> samples;  // round robins
    std::uint16_t serial = 0;           // round-robin counter slot, in build order
    std::uint8_t vel_lo = 0;
    std::uint8_t vel_hi = 0;
};

inline constexpr std::uint8_t kNoString = 0xFF;

struct LoadedZone {
    std::vector<LoadedVelocityLayer> layers;
    std::int16_t from = -1;  // legato start note, -1 for none
    std::uint8_t root = 0;
    std::uint8_t lo = 0;
    std::uint8_t hi = 0;
    std::uint8_t string = kNoString;
    std::uint8_t fret = 0;
};

struct LoadedArticulation {
    std::string id;
    std::string name;          // the id when the manifest gives none
    std::uint64_t id_key = 0;  // articulation_key of each, for the audio thread
    std::uint64_t name_key = 0;
    std::vector<LoadedZone> zones;
    ArticulationKind kind = ArticulationKind::sustain;
    LegatoVia via = LegatoVia::any;
    NoiseTrigger on = NoiseTrigger::none;
};

// Compared only: SipHash-1-3 of the text's Unicode lower case and one byte 0xFF, never 0.
std::uint64_t articulation_key(std::string_view text);

using ArticulationList = std::vector<std::uint32_t>;

struct LoadedInstrument {
    std::uint64_t key = 0;  // the request key of the load that built it
    std::vector<LoadedArticulation> articulations;
    ArticulationList selectable;           // sustain-like or oneshot with zones
    std::vector<ArticulationList> legato;  // per articulation: the transitions serving it
    std::vector<ArticulationList> releases;
    std::vector<ArticulationList> noises;
    std::array<std::int16_t, 128> keyswitches{};  // articulation per note, -1 for none
    std::array<std::uint8_t, kMaxStrings> open_notes{};
    std::uint64_t strings = 0;  // 0: not fretted
    std::uint8_t frets = 0;
    std::uint64_t outputs = 1;
};

// One decoded file: its audio at the load's rate and the file's own rate.
struct DecodedSample {
    SharedPcm pcm;
    double file_rate = 0.0;
};

// The decoded file a sample's file text names, or none when it failed.
using DecodedLookup = std::function<std::optional<DecodedSample>(std::string_view file)>;

// The playable instrument from a read (sorted) manifest: samples without a
// buffer or playable span are dropped, and empty layers and zones with them.
LoadedInstrument assemble_instrument(const InstrumentManifest& manifest, std::uint64_t key, double sample_rate,
                                     const DecodedLookup& decoded);

}  // namespace korvane::sampled
