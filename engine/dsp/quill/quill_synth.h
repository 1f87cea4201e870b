/*
 * Declares the synthesiser device: the device interface, read-only accessors that tests and meters
 * use, and the private state behind it. Parameter values, kinds and defaults sit in parallel
 * arrays indexed by catalogue row. A 19-slot control block moves from targets_ through stage1_ to
 * smoothed_. Note handling shares the held list, the pattern clock and the two glides, while
 * oscillators, generators, envelopes, filter, decimators and effects hold the per-sample state.
 */
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/device/device_base.h"
#include "engine/dsp/quill/quill_arpeggiator.h"
#include "engine/dsp/quill/quill_effects.h"
#include "engine/dsp/quill/quill_envelope.h"
#include "engine/dsp/quill/quill_halfband.h"
#include "engine/dsp/quill/quill_ladder.h"
#include "engine/dsp/quill/quill_math.h"
#include "engine/dsp/quill/quill_modulation.h"
#include "engine/dsp/quill/quill_note_list.h"
#include "engine/dsp/quill/quill_params.h"

namespace korvane::dsp {

// The mono/duo groove synth: three band-limited oscillators, sub and noise
// into a driven ladder at four times the rate, two envelopes, two LFOs, a
// modulation matrix, glide, the arpeggiator and sequencer, tape delay and
// spring reverb.
class QuillSynth final : public MeteredDevice {
public:
    // Reported latency in samples, the same at every sample rate.
    static constexpr std::uint32_t kLatency = 24;
    // Size of the control block that compute_targets fills.
    static constexpr std::size_t kControls = 19;
    // Meter value slots.
    enum Slot : std::size_t {
        // Smoothed ratio of processing time to block duration.
        kSlotLoad = 0,
        kSlotPeak = 1,
        kSlotAmpEnv = 2,
        kSlotFilterEnv = 3,
        kSlotCutoff = 4,
        // The clock's displayed step; the tests read -1 after all notes off.
        kSlotStep = 5,
        kSlotNoteOns = 6,
        kSlotLastNote = 7,
        kSlotHolding = 8,
        kSlotPitchA = 9,
        kSlotPitchB = 10,
        kSlotLfo1 = 11,
        kSlotLfo2 = 12,
        kSlotOsc3 = 13,
        // 1 while the synth is silent, otherwise 0.
        kSlotSilent = 14,
        // 0 with nothing held, 1 for a single pitch, 2 when duo voicing has a pair.
        kSlotSounding = 15,
        kSlotClock = 16,
        kSlotResonance = 17,
        kSlotDrive = 18,
    };

    QuillSynth();

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    bool set_param(std::size_t index, double value) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;
    std::uint32_t latency() const override { return kLatency; }

    // No bounds check: the index must be below kQuillParamCount.
    float value(std::size_t index) const { return values_[index]; }
    const std::array<float, kControls>& control_targets() const { return targets_; }
    const std::array<float, kControls>& controls() const { return smoothed_; }
    const QuillArpeggiator& clock() const { return clock_; }
    const QuillNoteList& notes() const { return notes_; }
    // Pitches are note numbers, fractional while gliding.
    float pitch_a() const { return glide_[0].pitch; }
    float pitch_b() const { return glide_[1].pitch; }
    bool silent() const { return silent_; }

private:
    // One glide per duo pitch: step() moves pitch toward target each sample. Linear glides use
    // start, remaining and total; exponential ones use coefficient.
    struct Glide {
        float pitch = 0.0f;
        float target = 0.0f;
        float start = 0.0f;
        std::uint32_t remaining = 0;
        std::uint32_t total = 0;
        float coefficient = 0.0f;
        bool exponential = false;

        void step();
    };
    struct Oscillator {
        bool sync_pending = false;
        float sync_step = 0.0f;
        float sync_fraction = 0.0f;
        float phase = 0.0f;
    };
    struct Run;

    float stored(std::size_t index, double value) const;
    // A switch counts as on above 0.5.
    bool on(std::size_t index) const { return values_[index] > 0.5f; }
    void compute_targets();
    void snap_controls();
    QuillPattern build_pattern() const;
    void clear_voice();
    void clear_notes();
    // Phases, generators, glides and the note clock as a new synth has them.
    void clear_running();

    void note_on(std::uint8_t note, std::uint8_t velocity, const ProcessContext& context, std::uint64_t position);
    void note_off(std::uint8_t note);
    void controller(std::uint8_t number, std::uint8_t value);
    void apply_event(const NoteEvent& event, const ProcessContext& context, std::uint64_t position);
    void apply_clock_event(const QuillClockEvent& event);
    void stop_pattern(std::optional<std::uint8_t> sounding);
    void release_direct_notes();
    void after_removal(bool glide);
    // Pitch A and B from the list; `pair` names the duo pair of a clock note.
    void assign_pitches(bool glide, float glide_ms, const QuillNote* pair_first = nullptr,
                        const QuillNote* pair_second = nullptr);
    void trigger();
    void release_envelopes();

    void render(std::span<float> left, std::span<float> right, double tempo);
    Run begin_run(double tempo);
    void go_silent();

    // The catalogue's rows for this device; code guards for indices past their count.
    std::span<const catalogue::ParamRow> rows_ = quill_param_rows();
    std::array<float, kQuillParamCount> values_{};
    std::array<QuillRowKind, kQuillParamCount> kinds_{};
    std::array<float, kQuillParamCount> defaults_{};
    float sample_rate_ = 48000.0f;

    // Three copies of the control block: the targets, then two smoothing stages, which
    // snap_controls sets equal to the targets.
    std::array<float, kControls> targets_{};
    std::array<float, kControls> stage1_{};
    std::array<float, kControls> smoothed_{};
    // Set by the first apply_options, so later applies do not snap the controls.
    bool controls_ready_ = false;

    QuillArpeggiator clock_;
    QuillNoteList notes_;
    std::array<Glide, 2> glide_{};
    float velocity_ = 0.8f;
    float accent_ = 0.0f;
    std::uint8_t displayed_note_ = 60;
    // Pitch bend in -1..1, 0 when centred.
    float bend_ = 0.0f;
    float played_wheel_ = 0.0f;
    float aftertouch_ = 0.0f;
    std::uint32_t note_ons_ = 0;
    std::uint8_t last_note_ = 60;
    // False until a note has sounded since clear_notes; glides need it to be true.
    bool note_sounded_ = false;
    bool silent_ = true;
    // Reset to 0 whenever a note starts.
    std::uint64_t silence_count_ = 0;
    // Sample clock used for the pattern while the host transport is stopped.
    std::uint64_t own_counter_ = 0;

    std::array<Oscillator, 3> osc_{};
    float sub_phase_ = 0.0f;
    // Fixed seeds, reapplied by clear_running, make every reset start the same random sequences.
    static constexpr std::uint32_t kDriftSeeds[4] = {11, 23, 37, 53};
    static constexpr std::uint32_t kLfoSeeds[2] = {7, 19};
    static constexpr std::uint32_t kNoiseSeed = 0xC0FFEFu, kModNoiseSeed = 0xBAD5EEDu;
    std::array<QuillDrift, 4> drift_{QuillDrift(kDriftSeeds[0]), QuillDrift(kDriftSeeds[1]),
                                     QuillDrift(kDriftSeeds[2]), QuillDrift(kDriftSeeds[3])};
    std::uint32_t drift_counter_ = 0;
    std::array<QuillLfo, 2> lfo_{QuillLfo(kLfoSeeds[0]), QuillLfo(kLfoSeeds[1])};
    QuillRandom noise_{kNoiseSeed};
    std::array<float, 3> pink_{};
    QuillRandom mod_noise_{kModNoiseSeed};
    float osc3_value_ = 0.0f;
    QuillEnvelope filter_env_;
    QuillEnvelope amp_env_;
    QuillLadder ladder_;
    HalfbandDecimator halfband1_{design_quill_halfband()};
    HalfbandDecimator halfband2_{design_quill_halfband()};

    QuillTapeDelay delay_;
    QuillSpring spring_;
    float load_ = 0.0f;
};

}  // namespace korvane::dsp
