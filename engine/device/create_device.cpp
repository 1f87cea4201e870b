#include "engine/device/create_device.h"

#include <atomic>
#include <mutex>
#include <span>

#include "engine/dsp/amp/amp_device.h"
#include "engine/dsp/dynamics/buscomp.h"
#include "engine/dsp/dynamics/clipper.h"
#include "engine/dsp/dynamics/compressor.h"
#include "engine/dsp/dynamics/deesser.h"
#include "engine/dsp/dynamics/fet.h"
#include "engine/dsp/dynamics/gate.h"
#include "engine/dsp/dynamics/limiter.h"
#include "engine/dsp/dynamics/multiband.h"
#include "engine/dsp/dynamics/opto.h"
#include "engine/dsp/space/delay_device.h"
#include "engine/dsp/space/reverb_device.h"
#include "engine/dsp/utility/imager_device.h"
#include "engine/dsp/utility/transient_device.h"
#include "engine/verdant/device/chord_device.h"

namespace korvane {
namespace {

using Maker = std::unique_ptr<Device> (*)();

struct FactoryEntry {
    std::string_view key;
    Maker make;  // null until the device exists
};

template <class T>
std::unique_ptr<Device> make_device() {
    return std::make_unique<T>();
}

// Tried in this order; each device goes in as `&make_device<Type>`.
constexpr FactoryEntry kMainDevices[] = {
    {"eq", nullptr},          // EqDevice
    {"amp", &make_device<dsp::AmpDevice>},
    {"fet", &make_device<dsp::FetDevice>},
    {"gate", &make_device<dsp::GateDevice>},
    {"lumo", nullptr},        // LumoSynth
    {"chop", nullptr},        // ChopDevice
    {"tune", nullptr},        // TuneDevice
    {"opto", &make_device<dsp::OptoDevice>},
    {"delay", &make_device<dsp::DelayDevice>},
    {"synth", nullptr},       // BasicSynth
    {"drums", nullptr},       // DrumMachine
    {"quill", nullptr},       // QuillSynth
    {"click", nullptr},       // ClickDevice
    {"reverb", &make_device<dsp::ReverbDevice>},
    {"phaser", nullptr},      // PhaserDevice
    {"mosaic", nullptr},      // MosaicDevice
    {"imager", &make_device<dsp::ImagerDevice>},
    {"chorus", nullptr},      // ChorusDevice
    {"deesser", &make_device<dsp::DeesserDevice>},
    {"limiter", &make_device<dsp::LimiterDevice>},
    {"flanger", nullptr},     // FlangerDevice
    {"tremolo", nullptr},     // TremoloDevice
    {"vocoder", nullptr},     // VocoderDevice
    {"rollick", nullptr},     // RollickSampler
    {"sampled", nullptr},     // SampledPlayer
    {"brindle", nullptr},     // QuillSynth, the same device as "quill"
    {"verdant", &verdant::new_chord_device},
    {"buscomp", &make_device<dsp::BusCompressorDevice>},
    {"clipper", &make_device<dsp::ClipperDevice>},
    {"saturator", nullptr},   // SaturatorDevice
    {"multiband", &make_device<dsp::MultibandDevice>},
    {"transient", &make_device<dsp::TransientDevice>},
    {"compressor", &make_device<dsp::CompressorDevice>},
};

constexpr FactoryEntry kColorDevices[] = {
    {"retro", nullptr},    // RetroDevice
    {"bassenh", nullptr},  // BassEnhancerDevice
    {"tubeeq", nullptr},   // TubeEqDevice
};

constexpr FactoryEntry kVocalDevices[] = {
    {"halftime", nullptr},   // HalftimeDevice
    {"voice", nullptr},      // VoiceDevice
    {"rider", nullptr},      // RiderDevice
    {"resonance", nullptr},  // ResonanceDevice
};

// Each builds an FxDevice around one FxModule.
constexpr FactoryEntry kFxDevices[] = {
    {"ott", nullptr},         // OttModule
    {"pump", nullptr},        // PumpModule
    {"gater", nullptr},       // GateModule
    {"shimmer", nullptr},     // ShimmerModule
    {"shifter", nullptr},     // ShifterModule
    {"autowah", nullptr},     // WahModule
    {"distortion", nullptr},  // DistortionModule
};

std::unique_ptr<Device> build_from(std::span<const FactoryEntry> table, std::string_view key) {
    for (const FactoryEntry& entry : table)
        if (entry.key == key) return entry.make ? entry.make() : nullptr;
    return nullptr;
}

struct CommunitySlot {
    std::string key;
    CommunityDeviceFactory factory;
};

std::once_flag g_community_once;
std::atomic<const CommunitySlot*> g_community_slot{nullptr};

}  // namespace

std::unique_ptr<Device> create_color_device(std::string_view key) {
    return build_from(kColorDevices, key);
}

std::unique_ptr<Device> create_vocal_device(std::string_view key) {
    return build_from(kVocalDevices, key);
}

std::unique_ptr<Device> create_fx_device(std::string_view key) {
    return build_from(kFxDevices, key);
}

std::unique_ptr<Device> create_device(std::string_view key) {
    if (auto device = build_from(kMainDevices, key)) return device;
    if (auto device = create_color_device(key)) return device;
    if (auto device = create_vocal_device(key)) return device;
    if (auto device = create_fx_device(key)) return device;
    const CommunitySlot* slot = g_community_slot.load(std::memory_order_acquire);
    if (slot && slot->key == key && slot->factory) return slot->factory();
    return nullptr;
}

bool register_community_device(std::string key, CommunityDeviceFactory factory) {
    bool filled = false;
    std::call_once(g_community_once, [&] {
        // Kept for the life of the process: readers hold no lock.
        g_community_slot.store(new CommunitySlot{std::move(key), std::move(factory)},
                               std::memory_order_release);
        filled = true;
    });
    return filled;
}

std::string_view community_device_key() {
    const CommunitySlot* slot = g_community_slot.load(std::memory_order_acquire);
    return slot ? std::string_view(slot->key) : std::string_view();
}

}  // namespace korvane
