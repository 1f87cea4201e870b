#pragma once
// Rollick: plays a multi-microphone drum kit from the kits folder, with
// velocity layers, round robins, a chain per pad and a kit bus. The kit loads
// on a thread of its own and is taken up at the start of a process call.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/device/device.h"
#include "engine/device/device_meters.h"
#include "engine/dsp/rollick/kit_bus.h"
#include "engine/dsp/rollick/kit_handoff.h"
#include "engine/dsp/rollick/kit_loader.h"
#include "engine/dsp/rollick/pad_params.h"
#include "engine/dsp/rollick/pad_strip.h"
#include "engine/dsp/rollick/rollick_voices.h"

namespace korvane::rollick {

// One mic of the state turned into gains.
struct MicGain {
    std::uint64_t id = 0;  // hash_name_nocase of the mic name
    float left = 1.0f;
    float right = 1.0f;
};

// Mute gives 0; the level is limited to +48 dB.
MicGain mic_gain(std::uint64_t id, double level_db, double pan, double mute);

// Meter value slots.
enum RollickMeter : std::size_t {
    kMeterGlueReduction,
    kMeterPeakLeft,
    kMeterPeakRight,
    kMeterActiveVoices,
    kMeterKitStatus,
    kMeterLastNote,
    kMeterLastLayer,
    kMeterLastRr,
    kMeterHitCounter,
};

class RollickSampler final : public Device {
public:
    static constexpr std::uint64_t kOfflineWaitSeconds = 60;
    static constexpr std::size_t kNotes = 128;
    static constexpr std::size_t kLayerSlots = 16;

    RollickSampler();
    ~RollickSampler() override;

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void set_text(std::optional<std::string_view> text) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;
    void set_offline(bool offline) override;
    std::shared_ptr<DeviceMeters> meters() const override { return meters_; }

    // Kit-wide value `index` (0 to 15) with the active mix taking part, held to its row.
    float kit_param(std::size_t index) const;
    const KitValues& kit_values() const { return kit_; }
    const PadParams& pad_params(std::uint8_t note) const { return pads_[note & 0x7F]; }
    std::span<const MicGain> mic_gains() const { return {mic_table_.data(), mic_count_}; }
    std::span<const std::array<float, 2>, kMaxKitMics> kit_mic_gains() const { return kit_mic_gains_; }
    const std::optional<KitLoadRequest>& request() const { return request_; }
    // Why the missing kit the text names is not being fetched; empty when it is or none is missing.
    const std::string& kit_message() const { return kit_message_; }
    bool any_solo() const { return any_solo_; }
    float output_gain() const { return bus_.output_gain(); }
    std::size_t active_voices() const;
    const std::array<SamplerVoice, kSamplerVoices>& voices() const { return voices_; }
    const KitBus& kit_bus() const { return bus_; }
    // Where loaders publish; tests and benchmarks may publish into it too.
    KitHandoff& handoff() { return *handoff_; }
    // Waits for the requested kit; the slot is left as it was on a failure or timeout.
    void pick_up_kit(std::uint64_t seconds);

private:
    void apply_kit_options();
    void request_kit();
    void update_mic_gains();
    void take_up_kit();
    void drop_previous_kit();
    void handle_event(const NoteEvent& event);
    void note_on(std::uint8_t note, std::uint8_t velocity);
    void note_off(std::uint8_t note);
    std::optional<std::uint16_t> find_pad(std::uint8_t note) const;
    std::int64_t choke_group(std::uint8_t note, const LoadedPad& pad) const;
    std::uint16_t choose_rr(std::uint8_t note, std::uint16_t layer, std::size_t count, std::uint8_t hit);
    bool silenced(const PadParams& pad) const { return pad.mute || (any_solo_ && !pad.solo); }
    void render_voices(std::size_t from, std::size_t to, std::span<float> left, std::span<float> right,
                       const ProcessContext& context);
    float render_voice(SamplerVoice& v, std::size_t frames);
    void push_meters();
    void derive_rate_constants();

    float rate_ = 48000.0f;
    std::size_t max_block_ = 1024;
    // What every voice needs of the rate alone, worked out when it changes.
    float open_lowpass_g_ = 0.0f;   // at and above it the low-pass rests
    float open_highpass_g_ = 0.0f;  // at and below it the high-pass rests
    float gain_smoothing_ = 0.0f;
    std::array<float, kKitParamCount> stored_{};      // from the options, NaN or absent read as defaults
    std::array<float, kKitParamCount> mix_values_{};  // the active mix's value, NaN where none
    bool mix_raw_ = false;
    KitValues kit_{};
    std::optional<std::string> text_;
    std::uint64_t text_generation_ = UINT64_MAX;
    std::uint64_t text_let_go_ = UINT64_MAX;
    std::optional<KitLoadRequest> request_;
    std::string kit_message_;
    std::shared_ptr<KitHandoff> handoff_;
    bool raw_ = false;
    bool any_solo_ = false;
    bool offline_ = false;
    bool started_ = false;

    std::array<PadParams, kNotes> pads_{};
    std::vector<PadStrip> strips_;
    std::array<SamplerVoice, kSamplerVoices> voices_{};
    std::array<std::array<std::uint16_t, kLayerSlots>, kNotes> rr_counters_{};
    std::array<std::array<std::uint16_t, kLayerSlots>, kNotes> rr_last_{};
    std::array<MicGain, kMaxKitMics> mic_table_{};
    std::size_t mic_count_ = 0;
    std::array<std::array<float, 2>, kMaxKitMics> kit_mic_gains_{};
    const LoadedKit* active_ = nullptr;
    const LoadedKit* previous_ = nullptr;

    std::uint64_t serial_ = 0;
    std::uint32_t hit_counter_ = 0;
    HitRandom random_;

    KitBus bus_;
    std::vector<float> pad_left_, pad_right_;
    std::array<float, kNotes> pad_levels_{};
    std::array<float, kNotes> pad_reductions_{};
    std::shared_ptr<DeviceMeters> meters_;
};

std::unique_ptr<Device> create_rollick_device();

}  // namespace korvane::rollick
