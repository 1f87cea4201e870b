/*
 * Builds a device object from its key. create_device tries the main table, then the colour, vocal
 * and fx tables, and last one community device that may be registered at run time; the first match
 * wins, and an unknown key gives nullptr. creates_device answers the same question without
 * building anything, and community_device_key reports the registered key. Each table is a
 * constexpr array of function pointers scanned in order.
 */
#include "engine/device/create_device.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <span>

#include "engine/dsp/amp/amp_device.h"
#include "engine/dsp/chop/chop_device.h"
#include "engine/dsp/color/bass_enhancer.h"
#include "engine/dsp/color/retro.h"
#include "engine/dsp/color/saturator.h"
#include "engine/dsp/color/tube_eq.h"
#include "engine/dsp/dynamics/buscomp.h"
#include "engine/dsp/dynamics/clipper.h"
#include "engine/dsp/dynamics/compressor.h"
#include "engine/dsp/dynamics/deesser.h"
#include "engine/dsp/dynamics/fet.h"
#include "engine/dsp/dynamics/gate.h"
#include "engine/dsp/dynamics/limiter.h"
#include "engine/dsp/dynamics/multiband.h"
#include "engine/dsp/dynamics/opto.h"
#include "engine/dsp/drums/drum_machine.h"
#include "engine/dsp/eq/eq_device.h"
#include "engine/dsp/fx/distortion_module.h"
#include "engine/dsp/fx/fx_device.h"
#include "engine/dsp/fx/gate_module.h"
#include "engine/dsp/fx/ott_module.h"
#include "engine/dsp/fx/pump_module.h"
#include "engine/dsp/fx/shifter_module.h"
#include "engine/dsp/fx/shimmer_module.h"
#include "engine/dsp/fx/wah_module.h"
#include "engine/dsp/lumo/lumo_synth.h"
#include "engine/dsp/modulation/chorus.h"
#include "engine/dsp/modulation/click.h"
#include "engine/dsp/modulation/flanger.h"
#include "engine/dsp/modulation/phaser.h"
#include "engine/dsp/modulation/tremolo.h"
#include "engine/dsp/pitch/tune_device.h"
#include "engine/dsp/pitch/voice_device.h"
#include "engine/dsp/quill/quill_synth.h"
#include "engine/dsp/rollick/rollick_device.h"
#include "engine/dsp/sampled/player.h"
#include "engine/dsp/space/delay_device.h"
#include "engine/dsp/space/reverb_device.h"
#include "engine/dsp/synth/basic_synth.h"
#include "engine/dsp/utility/imager_device.h"
#include "engine/dsp/utility/transient_device.h"
#include "engine/dsp/vocal_rhythm/halftime_device.h"
#include "engine/dsp/vocal_rhythm/resonance_device.h"
#include "engine/dsp/vocal_rhythm/rider_device.h"
#include "engine/dsp/vocoder/vocoder_device.h"
#include "engine/mosaic/device/mosaic_device.h"
#include "engine/verdant/device/chord_device.h"

namespace korvane {
namespace {

using Maker = std::unique_ptr<Device> (*)();

// Pairs a key with a function that makes a fresh device on each call; the caller owns what it
// returns.
struct FactoryEntry {
    std::string_view key;
    Maker make;
};

// Lets any default-constructible device type fill a Maker slot without a factory function of its
// own.
template <class T>
std::unique_ptr<Device> make_device() {
    return std::make_unique<T>();
}

// Tried in this order; each device goes in as `&make_device<Type>`.
constexpr FactoryEntry kMainDevices[] = {
    {"eq", &make_device<dsp::EqDevice>},
    {"amp", &make_device<dsp::AmpDevice>},
    {"fet", &make_device<dsp::FetDevice>},
    {"gate", &make_device<dsp::GateDevice>},
    {"lumo", &make_device<lumo::LumoSynth>},
    {"chop", &make_device<dsp::ChopDevice>},
    {"tune", &make_device<dsp::TuneDevice>},
    {"opto", &make_device<dsp::OptoDevice>},
    {"delay", &make_device<dsp::DelayDevice>},
    {"synth", &make_device<dsp::BasicSynth>},
    {"drums", &make_device<dsp::DrumMachine>},
    {"quill", &make_device<dsp::QuillSynth>},
    {"click", &make_device<dsp::ClickDevice>},
    {"reverb", &make_device<dsp::ReverbDevice>},
    {"phaser", &make_device<dsp::PhasingDevice>},
    {"mosaic", &make_device<mosaic::MosaicDevice>},
    {"imager", &make_device<dsp::ImagerDevice>},
    {"chorus", &make_device<dsp::ChorusDevice>},
    {"deesser", &make_device<dsp::DeesserDevice>},
    {"limiter", &make_device<dsp::LimiterDevice>},
    {"flanger", &make_device<dsp::FlangerDevice>},
    {"tremolo", &make_device<dsp::TremoloDevice>},
    {"vocoder", &make_device<dsp::VocoderDevice>},
    {"rollick", &rollick::create_rollick_device},
    {"sampled", &make_device<sampled::SampledPlayer>},
    {"brindle", &make_device<dsp::QuillSynth>},  // the same device as "quill"
    {"verdant", &verdant::new_chord_device},
    {"buscomp", &make_device<dsp::BusCompressorDevice>},
    {"clipper", &make_device<dsp::ClipperDevice>},
    {"saturator", &make_device<dsp::SaturatorDevice>},
    {"multiband", &make_device<dsp::MultibandDevice>},
    {"transient", &make_device<dsp::TransientDevice>},
    {"compressor", &make_device<dsp::CompressorDevice>},
};

// create_device reaches these only after no main key matched, so a key that also sits in
// kMainDevices would shadow the entry here.
constexpr FactoryEntry kColorDevices[] = {
    {"retro", &make_device<dsp::RetroDevice>},
    {"bassenh", &make_device<dsp::BassEnhancerDevice>},
    {"tubeeq", &make_device<dsp::TubeEqDevice>},
};

// Searched after the colour table by create_device, and also reachable directly through
// create_vocal_device.
constexpr FactoryEntry kVocalDevices[] = {
    {"halftime", &make_device<dsp::HalftimeDevice>},
    {"voice", &make_device<dsp::VoiceDevice>},
    {"rider", &make_device<dsp::RiderDevice>},
    {"resonance", &make_device<dsp::ResonanceDevice>},
};

// Each key's device is an FxDevice around a new module of its type.
using ModuleMaker = std::unique_ptr<fx::FxModule> (*)();

// Like FactoryEntry, but it makes only the module, and create_fx_device wraps that module in an
// FxDevice.
struct FxEntry {
    std::string_view key;
    ModuleMaker make;
};

// Lets any default-constructible module type fill a ModuleMaker slot.
template <class T>
std::unique_ptr<fx::FxModule> make_module() {
    return std::make_unique<T>();
}

// FxDevice is constructed with the key as well as the module.
constexpr FxEntry kFxDevices[] = {
    {"ott", &make_module<fx::OttModule>},
    {"pump", &make_module<fx::PumpModule>},
    {"gater", &make_module<fx::GateModule>},
    {"shimmer", &make_module<fx::ShimmerModule>},
    {"shifter", &make_module<fx::ShifterModule>},
    {"autowah", &make_module<fx::WahModule>},
    {"distortion", &make_module<fx::DistortionModule>},
};

// A linear scan that returns the first entry whose key matches exactly, or nullptr when none does.
std::unique_ptr<Device> build_from(std::span<const FactoryEntry> table, std::string_view key) {
    for (const FactoryEntry& entry : table)
        if (entry.key == key) return entry.make();
    return nullptr;
}

// Holds the one community device's key and factory together; once published through
// g_community_slot, it is never replaced or freed.
struct CommunitySlot {
    std::string key;
    CommunityDeviceFactory factory;
};

// Filled once and kept for the life of the process: readers hold no lock.
std::atomic<const CommunitySlot*> g_community_slot{nullptr};

}  // namespace

std::unique_ptr<Device> create_color_device(std::string_view key) {
    return build_from(kColorDevices, key);
}

std::unique_ptr<Device> create_vocal_device(std::string_view key) {
    return build_from(kVocalDevices, key);
}

// One FxDevice type serves every key here; only the module it wraps differs.
std::unique_ptr<Device> create_fx_device(std::string_view key) {
    for (const FxEntry& entry : kFxDevices)
        if (entry.key == key) return std::make_unique<fx::FxDevice>(key, entry.make());
    return nullptr;
}

std::unique_ptr<Device> create_device(std::string_view key) {
    // The order of these checks sets priority. The community slot comes last, so it can never
    // shadow a built-in key.
    if (auto device = build_from(kMainDevices, key)) return device;
    if (auto device = create_color_device(key)) return device;
    if (auto device = create_vocal_device(key)) return device;
    if (auto device = create_fx_device(key)) return device;
    // Acquire pairs with the acq_rel exchange in register_community_device, so a non-null slot is
    // seen with its key and factory fully written.
    const CommunitySlot* slot = g_community_slot.load(std::memory_order_acquire);
    // An empty factory, or a key that does not match, gives nullptr like an unknown key.
    if (slot && slot->key == key && slot->factory) return slot->factory();
    return nullptr;
}

// Must stay in step with create_device: it checks the same four tables and the same community
// conditions, but constructs nothing.
bool creates_device(std::string_view key) {
    const auto in = [key](const auto& table) {
        return std::any_of(std::begin(table), std::end(table), [key](const auto& entry) { return entry.key == key; });
    };
    if (in(kMainDevices) || in(kColorDevices) || in(kVocalDevices) || in(kFxDevices)) return true;
    const CommunitySlot* slot = g_community_slot.load(std::memory_order_acquire);
    return slot && slot->key == key && slot->factory;
}

// Only the first registration succeeds. Any later call returns false and frees its own slot when
// the unique_ptr goes out of scope.
bool register_community_device(std::string key, CommunityDeviceFactory factory) {
    // Made before it is offered, so that a failed registration leaves the slot for the next. No
    // std::call_once: its state is thread-local data of the C++ runtime's, which a thread reaches
    // through the loader, and the loader may end the process when memory runs out there.
    auto slot = std::make_unique<CommunitySlot>(CommunitySlot{std::move(key), std::move(factory)});
    const CommunitySlot* empty = nullptr;
    // The exchange succeeds only while the slot is still null. On failure, `empty` receives the
    // current pointer, which is ignored.
    if (!g_community_slot.compare_exchange_strong(empty, slot.get(), std::memory_order_acq_rel)) return false;
    // Ownership passes to the global only after the exchange has succeeded. From then on the slot
    // lives until the process ends.
    slot.release();
    return true;
}

// Gives an empty view until a device is registered. Because the slot is never freed, a view
// returned later stays valid for the life of the process.
std::string_view community_device_key() {
    const CommunitySlot* slot = g_community_slot.load(std::memory_order_acquire);
    return slot ? std::string_view(slot->key) : std::string_view();
}

}  // namespace korvane
