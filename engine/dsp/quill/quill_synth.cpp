/*
 * Implements a mono/duo synthesiser device that turns parameters, host MIDI and its own pattern
 * clock into audio. Incoming parameter values are clamped and rounded into values_, which feed a
 * 19-slot control block and, on every process call, a freshly built arpeggiator/sequencer pattern.
 * process() cuts each block at host events and at clock events, so key presses and pattern notes
 * change the held-note list, glide targets and envelopes at their exact frame, with render()
 * filling the audio in between. prepare() stores the rate and resets all state; apply_options
 * snaps the control block only on its first call, while reset always snaps it. After rendering,
 * process publishes envelope levels, clock step, note counts and a smoothed CPU load to the
 * meters.
 */
#include "engine/dsp/quill/quill_synth.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/device/device_meters.h"
#include "engine/device/event_cursor.h"
#include "engine/device/flush_denormals.h"

namespace korvane::dsp {
namespace {

// Maps a sequencer step and one of its fields to a parameter index: steps start at kSteps and each
// takes kStepStride rows, so step 2, field f sits at kSteps + 2 * kStepStride + f.
constexpr std::size_t step_row(std::size_t step, std::size_t field) { return kSteps + kStepStride * step + field; }

}  // namespace

QuillSynth::QuillSynth() : MeteredDevice(0, 1) {
    // Kinds and defaults are cached per index; indices past the catalogue's rows get a default of
    // 0, so stored() can still answer for them.
    for (std::size_t i = 0; i < kQuillParamCount; ++i) {
        kinds_[i] = quill_row_kind(i);
        defaults_[i] = i < rows_.size() ? static_cast<float>(rows_[i].default_value) : 0.0f;
    }
    values_ = defaults_;
}

// Converts an incoming value into the stored float: past the row table it keeps the default;
// otherwise the value is clamped to the row's range and every kind but continuous is rounded to
// nearest, half away from zero. For example, stepped 2.4 stores 2, -0.5 stores -1, and a switch at
// 0.7 stores 1. The index must be below kQuillParamCount, which both callers ensure.
float QuillSynth::stored(std::size_t index, double value) const {
    if (index >= rows_.size()) return defaults_[index];
    const catalogue::ParamRow& row = rows_[index];
    // NaN reads as absent, as the framework has it.
    if (std::isnan(value)) value = row.default_value;
    const auto v = static_cast<float>(std::clamp(value, row.min, row.max));
    return kinds_[index] == kRowContinuous ? v : std::round(v);
}

void QuillSynth::apply_options(const Options& options) {
    // Every row is rewritten, so a name missing from the map goes back to its default rather than
    // keeping its previous value.
    for (std::size_t i = 0; i < kQuillParamCount && i < rows_.size(); ++i) {
        const auto it = options.find(rows_[i].name);
        values_[i] = stored(i, it == options.end() ? rows_[i].default_value : it->second);
    }
    // Only the first apply jumps the smoothed controls; later applies change values and targets
    // but leave stage1_ and smoothed_ where they are.
    if (!controls_ready_) {
        snap_controls();
        controls_ready_ = true;
    }
}

// Indices at or past kQuillParamCount are ignored but still reported as handled.
bool QuillSynth::set_param(std::size_t index, double value) {
    if (index < kQuillParamCount) values_[index] = stored(index, value);
    return true;
}

// Fills the control block from values_. Slot 0 is the cutoff in octaves relative to 261.6256 Hz,
// floored at 10 Hz, so 4000 Hz gives log2(4000 / 261.6256) ≈ 3.93. Slot 13 is the level as linear
// gain, so 0 dB gives 1 and -20 dB gives 0.1. The delay and spring sends in slots 15 and 17 are 0
// whenever their switch is off.
void QuillSynth::compute_targets() {
    targets_[0] = std::log2(std::max(values_[kCutoff], 10.0f) / 261.6256f);
    targets_[1] = values_[kResonance];
    // Slots 2 to 6 copy five mixer levels, which must sit in consecutive rows starting at
    // kMixOsc1.
    for (std::size_t i = 0; i < 5; ++i) targets_[2 + i] = values_[kMixOsc1 + i];
    targets_[7] = values_[kFeedback];
    targets_[8] = values_[kDrive];
    targets_[9] = values_[kOutDrive];
    // Slots 10 to 12 take each oscillator's shape, stepping kOscStride rows per oscillator.
    for (std::size_t i = 0; i < 3; ++i) targets_[10 + i] = values_[kOsc1 + kOscStride * i + kOscShape];
    targets_[13] = std::pow(10.0f, values_[kLevelDb] / 20.0f);
    targets_[14] = values_[kEnvAmount];
    targets_[15] = on(kDelayOn) ? values_[kDelayMix] : 0.0f;
    targets_[16] = values_[kDelayFeedback];
    targets_[17] = on(kSpringOn) ? values_[kSpringMix] : 0.0f;
    targets_[18] = values_[kBassComp];
}

// Sets both smoothing stages to the targets, so no glide toward the new values is heard.
void QuillSynth::snap_controls() {
    compute_targets();
    stage1_ = targets_;
    smoothed_ = targets_;
}

// Rebuilt from values_ on every process call; the clock compares it with its current pattern to
// report whether pattern mode began or ended.
QuillPattern QuillSynth::build_pattern() const {
    QuillPattern p;
    for (std::size_t k = 0; k < kStepCount; ++k) {
        QuillStep& s = p.steps[k];
        s.on = on(step_row(k, kStepOn));
        s.tie = on(step_row(k, kStepTie));
        s.accent = on(step_row(k, kStepAccent));
        s.glide = on(step_row(k, kStepGlide));
        // The note is clamped to the int8_t range before the cast.
        s.note = static_cast<std::int8_t>(std::clamp(std::round(values_[step_row(k, kStepNote)]), -128.0f, 127.0f));
    }
    const float mode = std::round(values_[kArpMode]);
    // Negative rounded values become mode 0, and octaves are at least 1.
    p.mode = mode > 0.0f ? static_cast<unsigned>(mode) : 0u;
    p.octaves = static_cast<unsigned>(std::max(1.0f, std::round(values_[kArpOctaves])));
    p.arp_on = on(kArpOn);
    p.seq_on = on(kSeqOn);
    p.arp_latch = on(kArpLatch);
    p.seq_latch = on(kSeqLatch);
    // Rate, gate and swing come from the sequencer's rows when it is on and from the arpeggiator's
    // otherwise, so with both on the sequencer's settings are used.
    const float rate = std::round(values_[p.seq_on ? kSeqRate : kArpRate]);
    p.step_beats = quill_rate_beats(rate > 0.0f ? static_cast<unsigned>(rate) : 0u);
    // Length is rounded and held within 1 to 16 steps.
    p.length = static_cast<unsigned>(std::clamp(std::round(values_[kSeqLength]), 1.0f, 16.0f));
    p.gate = values_[p.seq_on ? kSeqGate : kArpGate];
    p.swing = values_[p.seq_on ? kSeqSwing : kArpSwing];
    return p;
}

// Clears the per-voice signal state (envelopes, ladder, both decimators) but not the delay or
// spring.
void QuillSynth::clear_voice() {
    filter_env_.clear();
    amp_env_.clear();
    ladder_.clear();
    halfband1_.clear();
    halfband2_.clear();
}

// Stops the clock, drops every held key and the wheel, bend and pressure values, marks the synth
// silent, then snaps the controls to their targets.
void QuillSynth::clear_notes() {
    clock_.stop();
    notes_.clear();
    bend_ = 0.0f;
    played_wheel_ = 0.0f;
    aftertouch_ = 0.0f;
    note_sounded_ = false;
    silence_count_ = 0;
    silent_ = true;
    snap_controls();
}

void QuillSynth::clear_running() {
    clock_ = QuillArpeggiator();
    glide_ = {};
    velocity_ = 0.8f;
    accent_ = 0.0f;
    displayed_note_ = last_note_ = 60;
    note_ons_ = 0;
    own_counter_ = 0;
    osc_ = {};
    sub_phase_ = 0.0f;
    // Fixed seeds make drift, LFOs and noise run the same sequence after every reset.
    for (std::size_t i = 0; i < drift_.size(); ++i) drift_[i] = QuillDrift(kDriftSeeds[i]);
    drift_counter_ = 0;
    for (std::size_t i = 0; i < lfo_.size(); ++i) lfo_[i] = QuillLfo(kLfoSeeds[i]);
    noise_ = QuillRandom(kNoiseSeed);
    pink_ = {};
    mod_noise_ = QuillRandom(kModNoiseSeed);
    osc3_value_ = 0.0f;
}

// The block size argument is not used.
void QuillSynth::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    delay_.prepare(sample_rate);
    spring_.prepare(sample_rate);
    base_.prepare_meters(sample_rate);
    reset();
}

// Unlike clear_notes alone, this also clears the delay and spring tails.
void QuillSynth::reset() {
    clear_voice();
    delay_.clear();
    spring_.clear();
    clear_running();
    clear_notes();
}

// Restarts both envelopes; each LFO returns to phase 0 only when its retrig switch is on.
void QuillSynth::trigger() {
    filter_env_.trigger();
    amp_env_.trigger();
    if (on(kLfo1 + kLfoRetrig)) lfo_[0].phase = 0.0;
    if (on(kLfo2 + kLfoRetrig)) lfo_[1].phase = 0.0;
}

void QuillSynth::release_envelopes() {
    filter_env_.release();
    amp_env_.release();
}

// Advances the pitch by one sample. Exponential glides scale the remaining distance by coefficient
// and snap to the target once within 1e-4; linear glides interpolate from start by remaining /
// total. With total 4800, the pitch is halfway after 2400 steps and lands exactly on target once
// remaining falls below 2.
void QuillSynth::Glide::step() {
    if (pitch == target) return;
    if (exponential) {
        pitch = target + (pitch - target) * coefficient;
        if (std::fabs(pitch - target) < 1e-4f) pitch = target;
    } else if (remaining < 2) {
        pitch = target;
        remaining = 0;
    } else {
        --remaining;
        pitch = target + (static_cast<float>(remaining) / static_cast<float>(total)) * (start - target);
    }
}

void QuillSynth::assign_pitches(bool glide, float glide_ms, const QuillNote* pair_first, const QuillNote* pair_second) {
    const std::size_t n = notes_.size();
    if (n == 0) return;
    float a = 0.0f, b = 0.0f;
    // Duo pairs a clock note with the note it replaced, or a direct key with the two newest list
    // entries; a clock note with no partner falls through to the mono choice below.
    const bool duo = values_[kVoicing] > 0.5f;
    if (duo && pair_first != nullptr && pair_second != nullptr) {
        a = std::min(pair_first->note, pair_second->note);
        b = std::max(pair_first->note, pair_second->note);
    } else if (duo && pair_first == nullptr && n >= 2) {
        a = std::min(notes_[n - 2].note, notes_[n - 1].note);
        b = std::max(notes_[n - 2].note, notes_[n - 1].note);
    } else {
        // Priority 0 keeps the newest key, 1 the lowest held and 2 the highest; holding 48, 64 and
        // 55 picks 55, 48 or 64.
        std::uint8_t pick = notes_.back().note;
        const unsigned priority = static_cast<unsigned>(std::max(0.0f, values_[kPriority]));
        if (priority == 1)
            for (const QuillNote& e : notes_) pick = std::min(pick, e.note);
        if (priority == 2)
            for (const QuillNote& e : notes_) pick = std::max(pick, e.note);
        a = b = pick;
    }
    displayed_note_ = static_cast<std::uint8_t>(a);
    const float pitches[2] = {a, b};
    // The glide length in samples is at least 1; 100 ms at 48 kHz gives 4800.
    const float samples = std::max(1.0f, glide_ms * 0.001f * sample_rate_);
    const bool exponential = values_[kGlideCurve] > 0.5f;
    for (std::size_t i = 0; i < 2; ++i) {
        Glide& g = glide_[i];
        g.target = pitches[i];
        // The first note since clear_notes has nothing to glide from, so it jumps straight to
        // pitch.
        if (glide && note_sounded_) {
            g.exponential = exponential;
            // After `samples` steps the distance is scaled by exp(-4.60517) ≈ 0.01, so one glide
            // time leaves 1 % of it.
            g.coefficient = std::exp(-4.60517f / samples);
            g.start = g.pitch;
            // The sample count is capped at the uint32_t maximum before the cast.
            g.remaining = g.total = static_cast<std::uint32_t>(std::min(std::round(samples), 4294967295.0f));
        } else {
            g.pitch = g.target;
            g.remaining = 0;
        }
    }
    note_sounded_ = true;
}

// If no key is held, the envelopes are released; otherwise the pitch retargets to what remains and
// the envelopes keep running.
void QuillSynth::after_removal(bool glide) {
    if (notes_.empty()) {
        release_envelopes();
    } else {
        assign_pitches(glide, values_[kGlideMs]);
    }
}

void QuillSynth::note_on(std::uint8_t note, std::uint8_t velocity, const ProcessContext& context,
                         std::uint64_t position) {
    ++note_ons_;
    last_note_ = note;
    // In pattern mode a key only feeds the clock, which later sends notes through
    // apply_clock_event; the held list is not touched here.
    if (clock_.pattern().pattern_mode()) {
        clock_.key_down(note, velocity, context.playing, position);
        silent_ = false;
        return;
    }
    // Removing the key first keeps a re-struck key from appearing twice and makes it the newest
    // entry.
    notes_.remove(note);
    const bool had = !notes_.empty();
    notes_.push_dropping_oldest({note, velocity});
    velocity_ = static_cast<float>(velocity) / 127.0f;
    accent_ = 0.0f;
    const float glide_ms = values_[kGlideMs];
    // Glide mode 0 glides into every note; otherwise a glide happens only when another key was
    // already held.
    const bool always = values_[kGlideMode] <= 0.5f;
    assign_pitches(glide_ms > 0.0f && (always || had), glide_ms);
    const bool legato_envelopes = values_[kEnvTrigger] > 0.5f;
    // Envelopes retrigger unless a key was already held, legato envelope triggering is on and the
    // amp envelope is still running.
    if (!(had && legato_envelopes && !amp_env_.idle())) trigger();
    silent_ = false;
    silence_count_ = 0;
}

void QuillSynth::note_off(std::uint8_t note) {
    if (clock_.pattern().pattern_mode()) {
        // The clock reports which of its sounding notes this release ends, if any; only that note
        // leaves the list.
        if (const auto ended = clock_.key_up(note)) {
            notes_.remove(*ended);
            after_removal(values_[kGlideMs] > 0.0f);
        }
        return;
    }
    // Releasing a key that is not in the list changes nothing.
    if (!notes_.remove(note)) return;
    after_removal(values_[kGlideMs] > 0.0f && note_sounded_);
}

void QuillSynth::stop_pattern(std::optional<std::uint8_t> sounding) {
    if (sounding) notes_.remove(*sounding);
    notes_.clear();
    release_envelopes();
}

void QuillSynth::release_direct_notes() {
    // Keys played before the pattern section came on would otherwise hang:
    // their releases go to the note clock from now on.
    if (notes_.empty()) return;
    notes_.clear();
    release_envelopes();
}

// CC 1 sets the mod wheel to 0..1. CC 120 and 123, MIDI's all sound off and all notes off, stop
// the clock even when latched and release the envelopes. Other controllers are ignored.
void QuillSynth::controller(std::uint8_t number, std::uint8_t value) {
    if (number == 1) {
        played_wheel_ = static_cast<float>(value) / 127.0f;
    } else if (number == 120 || number == 123) {
        clock_.stop();
        notes_.clear();
        release_envelopes();
    }
}

void QuillSynth::apply_event(const NoteEvent& e, const ProcessContext& context, std::uint64_t position) {
    const std::uint8_t status = e.status;
    // Bytes below 0x80 and system messages from 0xF0 up are dropped; the rest are dispatched by
    // their high nibble, whatever the channel.
    if (status < 0x80 || status >= 0xF0) return;
    switch (status & 0xF0) {
        case 0x90:
            // A note-on with velocity 0 counts as a note-off, as MIDI defines.
            if (e.data2 > 0) {
                note_on(e.data1, e.data2, context, position);
            } else {
                note_off(e.data1);
            }
            break;
        case 0x80:
            note_off(e.data1);
            break;
        case 0xB0:
            controller(e.data1, e.data2);
            break;
        case 0xD0:
            aftertouch_ = static_cast<float>(e.data1) / 127.0f;
            break;
        case 0xE0:
            // Builds the 14-bit bend value from two 7-bit bytes, centred on 8192: 0 gives -1, 8192
            // gives 0 and 16383 gives 8191/8192.
            bend_ = (static_cast<float>(e.data1 + 128 * e.data2) - 8192.0f) / 8192.0f;
            break;
        default:
            break;
    }
}

void QuillSynth::apply_clock_event(const QuillClockEvent& e) {
    silent_ = false;
    // A clock note-off is ignored unless that note is in the list.
    if (e.tag == kClockNoteOff) {
        if (notes_.remove(e.note)) after_removal(values_[kGlideMs] > 0.0f);
        return;
    }
    // A legato clock note replaces the whole list and retriggers only if the amp envelope has gone
    // idle; an ordinary one treats envelopes like a direct key.
    const bool legato = e.tag == kClockLegato;
    const bool had = !notes_.empty();
    // The previous newest note is captured before the list changes, because it becomes the duo
    // partner.
    const QuillNote previous = had ? notes_.back() : QuillNote{};
    if (legato) {
        notes_.clear();
    } else {
        notes_.remove(e.note);
    }
    const QuillNote fresh{e.note, e.velocity};
    notes_.push_dropping_oldest(fresh);
    velocity_ = static_cast<float>(e.velocity) / 127.0f;
    accent_ = e.accent ? 1.0f : 0.0f;
    float glide_ms = values_[kGlideMs];
    bool glide = false;
    if (e.glide) {
        glide = true;
        // A step marked glide always glides; a glide time below 1 ms becomes 70 ms.
        if (glide_ms < 1.0f) glide_ms = 70.0f;
    } else {
        glide = glide_ms > 0.0f && (values_[kGlideMode] <= 0.5f || had || legato);
    }
    assign_pitches(glide, glide_ms, &fresh, had ? &previous : nullptr);
    const bool legato_envelopes = values_[kEnvTrigger] > 0.5f;
    if (legato ? amp_env_.idle() : !(had && legato_envelopes && !amp_env_.idle())) trigger();
    silence_count_ = 0;
}

void QuillSynth::process(std::span<float> left, std::span<float> right, const ProcessContext& context) {
    // The flush mode is scoped to this call, and the caller's floating-point mode is restored on
    // return.
    const ScopedFlushDenormals flush_denormals;
    const auto started = std::chrono::steady_clock::now();
    // Only as many frames as the shorter channel holds are processed.
    const std::size_t frames = std::min(left.size(), right.size());
    left = left.first(frames);
    right = right.first(frames);

    const QuillPatternChange change = clock_.set_pattern(build_pattern());
    // An ended pattern releases everything it held; a pattern that just began releases keys that
    // were held directly.
    if (change.kind == QuillPatternChange::kEnded || change.kind == QuillPatternChange::kLatchEnded) {
        stop_pattern(change.sounding);
    } else if (change.kind == QuillPatternChange::kBegan) {
        release_direct_notes();
    }

    // A non-finite tempo falls back to 120 bpm, and a finite one is at least 1 bpm.
    const double tempo = std::isfinite(context.tempo) ? std::max(context.tempo, 1.0) : 120.0;
    // Clock time is the host's sample position while the transport plays, otherwise the device's
    // own counter, which advances only while stopped.
    const std::uint64_t base = context.playing ? context.sample_position : own_counter_;
    // The step length in samples is rate × beats per step × 60 / tempo; for example, a
    // quarter-beat step at 120 bpm and 48 kHz is 6000 samples.
    clock_.set_step_length(static_cast<double>(sample_rate_) * clock_.pattern().step_beats * 60.0 / tempo);
    clock_.follow_transport(context.playing, context.sample_position, own_counter_, context.tempo_map, sample_rate_,
                            frames);

    std::size_t rendered = 0;
    // Renders from the last rendered frame up to `frame` and never backwards, so repeated calls at
    // the same frame do nothing.
    auto render_to = [&](std::size_t frame) {
        if (frame <= rendered) return;
        render(left.subspan(rendered, frame - rendered), right.subspan(rendered, frame - rendered), tempo);
        rendered = frame;
    };
    auto run_clock = [&](std::size_t frame) {
        // Every clock event due by `frame` is played at its own time. That time is clamped into
        // [rendered, frames], so an event already past is applied at the current point instead of
        // rewriting audio. Audio up to `frame` is then rendered.
        while (const auto event = clock_.next_event(base + frame)) {
            const std::uint64_t at = event->time > base ? event->time - base : 0;
            render_to(std::clamp<std::size_t>(static_cast<std::size_t>(std::min<std::uint64_t>(at, frames)), rendered,
                                              frames));
            apply_clock_event(*event);
        }
        render_to(frame);
    };
    // Clock events due by a host event's frame are handled before that host event, so both streams
    // stay in time order.
    for (EventCursor events(context.events, frames); !events.done();) {
        const std::size_t frame = events.offset();
        run_clock(frame);
        apply_event(events.take(), context, base + frame);
    }
    run_clock(frames);
    if (!context.playing) own_counter_ += frames;

    DeviceMeters& meters = *base_.meters;
    // The scope is written only while sound is playing, so its position stops advancing during
    // silence.
    if (frames > 0 && !silent_)
        for (std::size_t i = 0; i < frames; ++i) base_.write_scope(0, 0.5f * (left[i] + right[i]));
    meters.set_value(kSlotAmpEnv, amp_env_.value());
    meters.set_value(kSlotFilterEnv, filter_env_.value());
    meters.set_value(kSlotStep, static_cast<float>(clock_.displayed_step()));
    meters.set_value(kSlotNoteOns, static_cast<float>(note_ons_));
    meters.set_value(kSlotLastNote, static_cast<float>(last_note_));
    meters.set_value(kSlotHolding, notes_.empty() ? 0.0f : 1.0f);
    meters.set_value(kSlotSilent, silent_ ? 1.0f : 0.0f);
    const bool duo_pair = values_[kVoicing] > 0.5f && notes_.size() >= 2;
    meters.set_value(kSlotSounding, notes_.empty() ? 0.0f : (duo_pair ? 2.0f : 1.0f));
    meters.set_value(kSlotClock, clock_.running() ? 1.0f : 0.0f);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    const double block_seconds = static_cast<double>(std::max<std::size_t>(frames, 1)) / sample_rate_;
    // The load meter is a one-pole average, coefficient 0.05, of processing time over block
    // duration; an empty block counts as one frame.
    load_ += (static_cast<float>(took.count() / block_seconds) - load_) * 0.05f;
    meters.set_value(kSlotLoad, load_);
}

}  // namespace korvane::dsp
