/*
 * Keeps a table of up to kMaxCuts cuts read from a text, a recording for them and four effects
 * built at construction. The recording comes from the shared cache, from a loader run in the call
 * when offline, or from a loader thread that fills a slot. Knob values go through apply_options
 * into apply_chop_values, which derives the output gain and drive normaliser and reconfigures only
 * the effects whose knobs moved, or all four after prepare. A cut whose recording rate is unknown
 * holds its times as -1 - seconds until take_over converts them to frames. Running out of memory
 * drops the recording or one effect instead of throwing.
 */
#include "engine/dsp/chop/chop_device.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/catalogue/builtin_rows.h"
#include "engine/device/create_device.h"
#include "engine/device/device_meters.h"
#include "engine/device/device_options.h"
#include "engine/device/row_options.h"
#include "engine/dsp/chop/slice_spec.h"

namespace korvane::dsp {
namespace {

// Meter value slots the device's text sets.
constexpr std::size_t kCutCountSlot = 6;

// In the order of the Effect enum, so effects_[kSquash] is built from "ott" and effects_[kReverb]
// from "reverb".
constexpr std::string_view kEffectKeys[ChopDevice::kEffectCount] = {"ott", "compressor", "delay", "reverb"};

// A function-local static, built once on first use and shared by the constructor and
// apply_options.
const RowOptions& chop_row() {
    static const RowOptions row("chop");
    return row;
}

// Seconds not yet in frames, kept below zero; a cut never starts before the recording.
double unconverted(double seconds) { return -1.0 - std::max(seconds, 0.0); }

// Any difference counts, and a NaN counts as changed even against itself.
bool changed(double before, double now) { return !(before == now); }

}  // namespace

// Uses the engine's own create_device for the four effects.
ChopDevice::ChopDevice() : ChopDevice(&create_device) {}

// The scratch buffers are sized to kSubBlock, the largest block the effects are prepared for, and
// the slot starts fresh and empty.
ChopDevice::ChopDevice(EffectMaker make_effect)
    : scratch_left_(kSubBlock, 0.0f),
      scratch_right_(kSubBlock, 0.0f),
      slot_(std::make_shared<ChopSampleSlot>()),
      meters_(DeviceMeters::make(0, 0)) {
    // A maker may return null; prepare, configure and reset all skip an empty effect.
    for (std::size_t i = 0; i < kEffectCount; ++i) effects_[i] = make_effect(kEffectKeys[i]);
    meters_->set_points_per_second(0.0f);
    // Matches the default of sample_rate_ until prepare gives the real rate.
    meters_->set_sample_rate(48000.0f);
    const auto params = chop_row().params();
    // Bounded by both counts, so if the catalogue row lists fewer parameters the rest stay at
    // zero.
    for (std::size_t i = 0; i < kChopParamCount && i < params.size(); ++i) values_[i] = params[i].default_value;
}

ChopDevice::~ChopDevice() = default;

std::shared_ptr<DeviceMeters> ChopDevice::meters() const { return meters_; }

// Starts from the values in force, so a parameter the row does not list keeps its value; each
// listed one is clamped to its catalogue range.
void ChopDevice::apply_options(const Options& options) {
    const auto params = chop_row().params();
    ChopValues values = values_;
    for (std::size_t i = 0; i < kChopParamCount && i < params.size(); ++i)
        values[i] = std::clamp(chop_row().get(options, params[i].name), params[i].min, params[i].max);
    apply_chop_values(values);
}

// Both the output gain and the drive normaliser are recomputed on every call, while effects are
// reconfigured only when their inputs differ from the values held on entry.
void ChopDevice::apply_chop_values(const ChopValues& values) {
    const ChopValues before = values_;
    values_ = values;
    // The selection follows the knob only when the knob itself moves, so sending the same slice
    // value again does not undo a cut picked by a pad.
    if (changed(last_slice_knob_, values[kChopSlice])) {
        last_slice_knob_ = values[kChopSlice];
        // Rounds halves away from zero: 2.5 gives 3 and 1.4 gives 1, while -0.6 gives -1, which
        // maps to cut 0.
        const double r = std::round(values[kChopSlice]);
        selected_ = r > 0.0 ? static_cast<std::uint64_t>(r) : 0;
    }
    // Decibels to linear amplitude: -3 dB gives about 0.7079, the starting value of target_gain_.
    target_gain_ = static_cast<float>(std::pow(10.0, values[kChopLevelDb] / 20.0));
    // Drive 0 gives 1 and drive 1 gives 1 / 3.2 = 0.3125.
    drive_normaliser_ = static_cast<float>(1.0 / (2.2 * values[kChopDrive] + 1.0));
    const auto any_changed = [&](std::initializer_list<ChopParam> params) {
        for (ChopParam p : params)
            if (changed(before[p], values[p])) return true;
        return false;
    };
    // configure_all_ is set by prepare, so the first call after it sends every effect its options.
    if (configure_all_ || any_changed({kChopSquash})) configure_effect(kSquash);
    if (configure_all_ || any_changed({kChopComp})) configure_effect(kCompressor);
    if (configure_all_ || any_changed({kChopDelay, kChopDelaySync, kChopDelayFeedback})) configure_effect(kDelay);
    if (configure_all_ || any_changed({kChopReverb, kChopReverbSize})) configure_effect(kReverb);
    // Cleared so later calls go back to reconfiguring only the effects whose knobs moved.
    configure_all_ = false;
}

// Any exception from building the option map or from the effect's own apply leaves that effect
// slot empty, and later calls skip it.
void ChopDevice::configure_effect(Effect effect) noexcept {
    try {
        write_effect_options(effect);
    } catch (...) {
        // Out of memory for its settings: the effect is left out rather than run half set.
        effects_[effect].reset();
    }
}

// Fills the effect's stored map, which effect_options returns, from the chop values, then passes
// the map to the effect if it still exists.
void ChopDevice::write_effect_options(Effect effect) {
    const ChopValues& v = values_;
    Options& map = effect_options_[effect];
    switch (effect) {
        case kSquash: {
            // Squash 0.5 gives amount 0.5 and makeup -1 dB.
            const double squash = v[kChopSquash];
            const OptionPair pairs[] = {{"amount", squash},
                                        {"attack_ms", 6.0},
                                        {"release_ms", 90.0},
                                        {"makeup_db", -2.0 * squash},
                                        {"mix", 1.0}};
            options_or_defaults(map, pairs);
            break;
        }
        case kCompressor: {
            // Comp 0.5 gives threshold -18 dB, ratio 5 and makeup 3 dB.
            const double comp = v[kChopComp];
            const OptionPair pairs[] = {{"threshold_db", -6.0 - 24.0 * comp},
                                        {"ratio", 2.0 + 6.0 * comp},
                                        {"attack_ms", 3.0},
                                        {"release_ms", 80.0},
                                        {"knee_db", 6.0},
                                        {"makeup_db", 6.0 * comp},
                                        {"mix", 1.0}};
            options_or_defaults(map, pairs);
            break;
        }
        case kDelay: {
            // Sync and feedback pass straight through; the delay knob only scales the mix, so
            // delay 0.5 gives mix 0.3.
            const OptionPair pairs[] = {{"sync", v[kChopDelaySync]},  {"feedback", v[kChopDelayFeedback]},
                                        {"mix", 0.6 * v[kChopDelay]}, {"style", 4.0},
                                        {"ping_pong", 1.0},           {"low_cut", 250.0},
                                        {"high_cut", 7000.0},         {"duck", 0.4}};
            options_or_defaults(map, pairs);
            break;
        }
        case kReverb: {
            const double size = v[kChopReverbSize];
            // The algorithm switches at size 0.5: size 0.49 gives algo 1, while 0.5 gives algo 2,
            // size 0.6 and decay 2.8 s.
            const OptionPair pairs[] = {{"algo", size < 0.5 ? 1.0 : 2.0},
                                        {"size", 0.3 + 0.6 * size},
                                        {"decay_s", 0.8 + 4.0 * size},
                                        {"mix", 0.5 * v[kChopReverb]},
                                        {"predelay_ms", 20.0},
                                        {"low_cut", 250.0},
                                        {"damping", 0.5}};
            options_or_defaults(map, pairs);
            break;
        }
        // Any other value returns before any effect is applied.
        default:
            return;
    }
    // The map is written even when the effect was dropped, so effect_options still reports what
    // would have been sent.
    if (effects_[effect]) effects_[effect]->apply_options(map);
}

void ChopDevice::prepare(float sample_rate, std::size_t max_block) {
    sample_rate_ = sample_rate;
    for (auto& effect : effects_) {
        if (!effect) continue;
        try {
            // An effect never sees blocks longer than kSubBlock: a max_block of 8192 prepares them
            // for 4096.
            effect->prepare(sample_rate, std::min(max_block, kSubBlock));
        } catch (...) {
            // Out of memory for its buffers: left out rather than run half prepared.
            effect.reset();
        }
    }
    // Sends all four effects their options again after their prepare, against the new rate.
    configure_all_ = true;
    apply_chop_values(values_);
    // The values above took the effects' first apply: the first block starts
    // from a reset, so that the values in force then are taken at once.
    reset_pending_ = true;
}

// Clears the voices, held keys, voice serials and filter state, then puts the selection, wobble,
// crush and gain back where a new device would start.
void ChopDevice::reset() {
    voices_.fill(ChopVoice{});
    held_.fill(0);
    held_count_ = 0;
    serial_ = 0;
    filter_state_ = {};
    // As a new device starts: the slice knob's cut, the wobble, crush and
    // output gain from the top.
    const double r = std::round(values_[kChopSlice]);
    // last_slice_knob_ is synced as well, so the next apply_chop_values does not pick the cut
    // again from an unchanged knob.
    selected_ = r > 0.0 ? static_cast<std::uint64_t>(r) : 0;
    last_slice_knob_ = values_[kChopSlice];
    wobble_phase_ = 0.0;
    crush_hold_ = {};
    crush_counter_ = 0.0f;
    // The gain jumps straight to its target instead of ramping from the old value.
    smoothed_gain_ = target_gain_;
    for (auto& effect : effects_)
        if (effect) effect->reset();
}

// Only cuts with a negative start still hold seconds; cuts already in frames are left as they are.
// Example at 44100: a start of -1.25 means 0.25 s and becomes 11025.
void ChopDevice::take_over(CachedSampleHandle sample) {
    const double rate = sample->recording.sample_rate;
    for (std::size_t i = 0; i < cut_count_; ++i) {
        ChopCut& cut = cuts_[i];
        if (cut.start < 0.0) {
            cut.start = (-1.0 - cut.start) * rate;
            cut.end = (-1.0 - cut.end) * rate;
        }
    }
    // The handle is moved in once the cuts are converted.
    active_ = std::move(sample);
}

void ChopDevice::set_text(std::optional<std::string_view> text) {
    try {
        read_text(text);
    } catch (...) {
        // Out of memory while reading the text: no recording and no cuts, as
        // for an unreadable text, and no slot a loader thread could still fill.
        loaded_source_.reset();
        // Leaves no slot at all, so a loader thread cannot hand a recording to this device.
        slot_.reset();
        active_.reset();
        cut_count_ = 0;
        // The meter is cleared together with the table so both agree on zero cuts.
        meters_->set_value(kCutCountSlot, 0.0f);
    }
}

// Only a source that differs from the one loaded gets a fresh slot and a new lookup; the same
// source keeps its recording, and its cuts are replaced.
void ChopDevice::read_text(std::optional<std::string_view> text) {
    const SliceSpec spec = slice_spec_or_empty(text);
    if (spec.source && spec.source != loaded_source_) {
        loaded_source_ = spec.source;
        // A fresh slot: a loader still running for an earlier source cannot reach this one.
        slot_ = std::make_shared<ChopSampleSlot>();
        active_.reset();
        // A source already in the cache is playable as soon as this call returns.
        if (CachedSampleHandle hit = find_chop_sample(*spec.source)) {
            active_ = std::move(hit);
        } else if (offline_) {
            Result<CachedSampleHandle> loaded = run_chop_loader(*spec.source);
            if (loaded.ok()) active_ = std::move(loaded.value());
        } else {
            // Online, a loader thread is started that fills slot_ and is given the meters.
            start_chop_loader(*spec.source, slot_, meters_);
        }
    } else if (!spec.source && loaded_source_) {
        loaded_source_.reset();
        slot_ = std::make_shared<ChopSampleSlot>();
        active_.reset();
    }

    // The held recording is the source's own, even when the cache could not keep it.
    std::optional<double> rate;
    // The rate can come from the cache even before the recording is taken over, so cuts read in
    // that window go straight to frames.
    if (active_) {
        rate = active_->recording.sample_rate;
    } else if (spec.source) {
        if (CachedSampleHandle hit = find_chop_sample(*spec.source)) rate = hit->recording.sample_rate;
    }
    // Slices past kMaxCuts are ignored: 60 slices give 48 cuts.
    const std::size_t n = std::min(spec.slices.size(), kMaxCuts);
    for (std::size_t i = 0; i < n; ++i) {
        const Slice& s = spec.slices[i];
        ChopCut& cut = cuts_[i];
        if (rate) {
            // Negative times clamp to 0. An end before its start is kept as given, which leaves
            // the cut empty.
            cut.start = std::max(s.s, 0.0) * *rate;
            cut.end = std::max(s.e, 0.0) * *rate;
        } else {
            // Example: 0.25 s becomes -1.25, which take_over later reads back as 0.25 s.
            cut.start = unconverted(s.s);
            cut.end = unconverted(s.e);
        }
        cut.pitch = s.pitch;
        cut.tune = s.tune;
        cut.reverse = s.rev;
        // -6 dB gives a gain of about 0.501.
        cut.gain = std::pow(10.0f, s.gain_db / 20.0f);
    }
    // A text with no slices sets the count to zero, and the meter follows.
    cut_count_ = n;
    meters_->set_value(kCutCountSlot, static_cast<float>(n));
}

// run_chop_loader never throws and take_over does not allocate.
void ChopDevice::set_offline(bool offline) {
    offline_ = offline;
    // Retries only when turning offline on, with a source named and no recording held yet.
    if (!offline || active_ || !loaded_source_) return;
    Result<CachedSampleHandle> loaded = run_chop_loader(*loaded_source_);
    // A recording loaded here goes through take_over, so any cuts still in seconds become frames.
    if (loaded.ok()) take_over(std::move(loaded.value()));
}

}  // namespace korvane::dsp
