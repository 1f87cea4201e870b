#pragma once
// The Lumo wavetable synthesizer: 40 voice slots, the modulation matrix,
// global LFOs, chaos and follower sources, the effects rack and a soft-clipped
// output, driven by 495 parameter rows.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/device/device_base.h"
#include "engine/dsp/fx/lumo_fx_rack.h"
#include "engine/dsp/lumo/lumo_voice.h"
#include "engine/dsp/lumo/memo.h"
#include "engine/dsp/lumo/table_ref.h"
#include "engine/filters/biquad.h"

namespace korvane::lumo {

inline constexpr std::size_t kVoiceSlots = 40;
inline constexpr std::size_t kNoteStackSize = 32;

// Meter value slots.
enum LumoMeterSlot : std::size_t {
    kMeterSounding = 0,
    kMeterLoad = 1,
    kMeterPeakLeft = 2,
    kMeterPeakRight = 3,
    kMeterAsleep = 30,
};
// The 23 source values, by source number, from this slot on.
inline constexpr std::size_t kMeterSources = 4;

// The output stage's soft clip: unity up to 0.708, exactly 1 from 1.584 on.
float lumo_soft_clip(float x);

// Modulation block length for a sample rate: 16, 32, 48 or 64 frames.
std::size_t lumo_mod_block(float sample_rate);

class LumoSynth final : public MeteredDevice {
public:
    LumoSynth();

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void set_text(std::optional<std::string_view> text) override;
    bool set_param(std::size_t index, double value) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;
    // One modulation block: the device renders on a fixed grid of blocks, up
    // to each event as it comes and a block's rest once its last frame is
    // handed over, so that the output does not depend on how the host cuts
    // its blocks.
    std::uint32_t latency() const override { return static_cast<std::uint32_t>(mod_block_); }

    // Rebuilds the per-voice and global route lists and the used flags.
    void build_lumo_mod_routes();

    // For tests and benchmarks.
    const LumoVoiceShared& shared() const { return shared_; }
    std::span<const LumoVoice> voices() const { return {voices_.get(), kVoiceSlots}; }
    const ModRoutes& global_routes() const { return global_routes_; }
    float value(std::size_t row) const { return shared_.values[row]; }
    std::uint64_t table_key(std::size_t osc) const { return table_keys_[osc]; }
    const MipTable* osc_table(std::size_t osc) const { return osc_refs_[osc].get(); }
    const MipTable* user_table(std::size_t slot) const { return user_tables_[slot].get(); }
    std::size_t mod_block() const { return mod_block_; }
    bool asleep() const { return asleep_; }
    bool normals_changed() const { return normals_changed_; }
    std::span<const std::uint8_t> note_stack() const;
    float output_gain() const { return gain_; }
    const fx::LumoFxRack& rack() const { return rack_; }

private:
    struct StackEntry {
        std::uint8_t note = 0;
        float velocity = 0.0f;
    };

    void set_value(std::size_t row, float value);
    void snap_smoothing();
    // The row of the option at this position of the options' order, kLumoRowCount for none.
    std::size_t option_row(std::size_t position, std::string_view name);
    void take_tables(bool may_build);
    void give_up(TableRef& ref);
    void retire_parked();
    void retrigger_lfos();
    void build_lfo_settings();

    void handle_event(const NoteEvent& event);
    void note_start(std::uint8_t note, std::uint8_t channel, float velocity);
    void note_end(std::uint8_t note);
    void sustain_pedal(std::uint8_t value);
    void all_notes_off();
    void start_poly(std::uint8_t note, std::uint8_t channel, float velocity, std::uint32_t seed);
    void start_mono(std::uint8_t note, std::uint8_t channel, float velocity, std::uint32_t seed);
    void push_stack(std::uint8_t note, float velocity);
    void remove_from_stack(std::uint8_t note);

    // Renders the open grid block up to `frames` of it; at its end the block goes to the output ring.
    void render_grid_to(std::size_t frames, const ProcessContext& context, std::uint64_t call_start, bool keyed);
    // Renders up to device frame `time` (counted since reset), which the host has handed over.
    void render_until(std::uint64_t time, const ProcessContext& context, std::uint64_t call_start, bool keyed);
    void render_stretch(float* left, float* right, std::size_t frames, const ProcessContext& context,
                        std::uint64_t position, std::size_t offset);
    void render_mod_block(float* left, float* right, std::size_t n, const ProcessContext& context,
                          std::uint64_t position, std::size_t offset);
    void smooth_parameters(float dt);
    void step_chaos(float dt);
    void run_global_lfos(float dt, const ProcessContext& context, std::uint64_t position);
    // The sources of the newest voice in use, or the device's own when none is.
    void take_global_sources(const LumoVoice* newest);
    void output_stage(float* left, float* right, std::size_t n);
    bool has_tail() const;

    fx::LumoFxRack rack_;
    std::array<bool, 128> sustained_{};
    LumoVoiceShared shared_;
    std::array<std::uint64_t, 3> table_keys_{};
    std::array<TableRef, 3> osc_refs_;
    TableRef bank0_;
    std::array<TableRef, 3> user_tables_;
    std::uint64_t text_hash_ = 0;
    std::array<TableRef, 16> parked_;  // references the retire queue had no room for
    std::array<dsp::BiquadSection, 2> mono_below_{};
    float mono_below_hz_ = 0.0f;
    ModRoutes global_routes_;
    std::array<LfoState, 4> global_lfos_{};
    std::array<StackEntry, kNoteStackSize> stack_{};
    std::size_t stack_count_ = 0;
    std::size_t held_keys_ = 0;
    std::uint64_t note_counter_ = 0;
    std::size_t mod_block_ = 16;
    std::uint64_t silent_frames_ = 0;
    std::array<float, kLumoRowCount> targets_{};
    float chaos_x_ = 0.1f, chaos_y_ = 0.0f, chaos_z_ = 20.0f;
    Memo<1, float> rack_note_hz_{{}, 220.0f};  // by the newest voice's sounding note
    Memo<1, float> smoothing_coeff_, expression_coeff_, follower_rise_, follower_fall_;  // by block length
    Memo<1, float> level_gain_;                                                          // by level
    std::array<float, fx::kRackRows> rack_values_{};
    std::array<float, kSourceCount> global_sources_{};
    float last_note_ = 60.0f;
    std::uint32_t rng_ = 0x2f6e2b1du;
    float raw_bend_ = 0.0f, raw_wheel_ = 0.0f, raw_aftertouch_ = 0.0f;
    float gain_ = 0.0f;
    float load_ = 0.0f;
    std::array<bool, kLumoRowCount> smoothed_row_{};
    std::array<std::uint16_t, kLumoRowCount> option_rows_{};  // by position in the last options
    bool normals_changed_ = false;
    bool values_changed_ = false;
    bool applied_once_ = false;
    bool sustain_ = false;
    bool asleep_ = true;
    bool processed_ = false;  // after the first process call tables are only looked up, never built
    std::size_t max_block_ = 1024;
    std::unique_ptr<LumoVoice[]> voices_;

    std::uint64_t clock_ = 0;     // frames the host has handed over since reset
    std::uint64_t rendered_ = 0;  // frames of whole grid blocks rendered
    // The open grid block: its first `grid_done_` frames are rendered, up to the last event handled.
    std::size_t grid_done_ = 0;
    std::array<float, kVoiceBlock> grid_left_{}, grid_right_{}, grid_sc_left_{}, grid_sc_right_{};
    std::vector<float> out_left_, out_right_, sc_left_, sc_right_;  // rings, a power of two long
    mutable std::array<std::uint8_t, kNoteStackSize> stack_notes_{};
};

std::unique_ptr<Device> create_lumo_synth();

}  // namespace korvane::lumo
