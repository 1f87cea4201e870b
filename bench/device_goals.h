#pragma once
// The speed goal set for each device as a real-time factor (audio seconds per
// CPU second on one core), with the setting it was set for; shares of a core
// are turned into factors (5% of a core is 20x). A row missing here has none.
#include <optional>
#include <string_view>

namespace korvane::bench {

struct DeviceGoal {
    std::string_view key;
    double factor;
    std::string_view set_for;
};

inline constexpr DeviceGoal kDeviceGoals[] = {
    {"eq", 500, "bands off"},
    {"compressor", 250, "defaults"},
    {"gate", 800, "defaults"},
    {"deesser", 200, "defaults"},
    {"saturator", 60, "defaults"},
    {"limiter", 150, "defaults"},
    {"delay", 500, "defaults"},
    {"reverb", 200, "classic"},
    {"amp", 300, "high gain and cabinet"},
    {"mosaic", 25, "crunch rig, stereo"},
    {"multiband", 100, "defaults"},
    {"imager", 2000, "defaults"},
    {"transient", 500, "defaults"},
    {"chorus", 500, "defaults"},
    {"tune", 150, "defaults, locked on a vowel"},
    {"synth", 200, "16 saw notes"},
    {"lumo", 300, "defaults, 8 notes"},
    {"drums", 50, "twelve pads ringing (2% of a core)"},
    {"rollick", 6.7, "64 voices, chain and bus off (15% of a core)"},
    {"chop", 20, "16 voices with filter, wobble, drive, crush (5%)"},
    {"sampled", 10, "61 looping voices, 2 outputs (10% of a core)"},
    {"quill", 60, "defaults"},
    {"click", 2000, "defaults, playing"},
    {"fet", 150, "defaults"},
    {"opto", 150, "defaults"},
    {"clipper", 80, "defaults"},
    {"tubeeq", 250, "defaults"},
    {"retro", 60, "defaults"},
    {"bassenh", 250, "defaults"},
    {"voice", 70, "drive 24 dB, mix 0.5"},
    {"resonance", 150, "defaults"},
    {"rider", 400, "defaults"},
    {"halftime", 400, "stutter 1/64 with crossfade"},
    {"vocoder", 80, "defaults"},
    {"phaser", 300, "12 stages"},
    {"flanger", 500, "through-zero"},
    {"tremolo", 1500, "defaults"},
    {"shimmer", 150, "pitch 2, modulation 1"},
    {"ott", 300, "defaults"},
    {"distortion", 500, "every type"},
    {"shifter", 500, "feedback 0.9"},
    {"gater", 2000, "defaults"},
    {"autowah", 500, "defaults"},
    {"pump", 2000, "defaults"},
};

inline std::optional<DeviceGoal> device_goal(std::string_view key) {
    for (const DeviceGoal& g : kDeviceGoals)
        if (g.key == key) return g;
    return std::nullopt;
}

}  // namespace korvane::bench
