/*
 * Turns note events into stereo audio from one sampled instrument, which a loader publishes into a
 * shared slot. set_text parses the state text, picks the articulation and starts a load request;
 * process first takes up whatever instrument the slot now holds, then works in sub-blocks,
 * rendering voices up to each event's frame so every event lands on its own sample, and ends each
 * sub-block with the gain and tone stage. Parameters are clamped through the "sampled" row and
 * copied into settings_ by derive_settings. When the instrument changes, the old voices fade out
 * against previous_, which is dropped once none of them sounds, and publish writes the meters at
 * the end of each call.
 */
#include "engine/dsp/sampled/player.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/device/device_options.h"
#include "engine/device/event_cursor.h"
#include "engine/device/row_options.h"
#include "engine/dsp/rollick/kit_paths.h"
#include "engine/dsp/sampled/instrument_library.h"
#include "engine/dsp/sampled/sampled_state.h"
#include "engine/filters/smoothing.h"

namespace korvane::sampled {
namespace {

// Indexes into params_, which is filled in the order of the "sampled" row's parameter list, so
// this order must follow that list.
enum Param : std::size_t {
    kLevelDb = 0,
    kTone,
    kReleaseMs,
    kLegato,
    kSlideMs,
    kReleaseNoise,
    kFretNoise,
    kHumanize,
    kVelCurve,
    kStringLock,
    kChanStrings,
    kBlend
};

// Meter value slots. String s writes kStringFrets + s and kStringLevels + s, so those two ranges
// must stay clear of the next named slot.
enum Slot : std::size_t {
    kLoadStatus = 0,
    kActiveVoices = 1,
    kSelected = 2,
    kOutputPeak = 3,
    kNewestFret = 4,
    kStringFrets = 8,
    kStringLevels = 16,
    kNewestArticulation = 24,
    kNewestZone = 25,
    kNewestLayer = 26,
    kNewestRoundRobin = 27,
    kReportCounter = 28
};

// Built once on first use and shared by every player.
const RowOptions& sampled_row() {
    static const RowOptions row{"sampled"};
    return row;
}

// For example, -6 dB gives 10^-0.3, about 0.501.
float db_to_gain(float db) { return std::pow(10.0f, db / 20.0f); }

// At 48 kHz this is 576 frames, the step passed to fade_within being 1/576.
constexpr float kInstrumentChangeMs = 12.0f;
// Length of the level and tone ramps: 960 frames at 48 kHz.
constexpr float kRampSeconds = 0.02f;
// At 48 kHz this is 240 frames.
constexpr float kAllSoundOffMs = 5.0f;
// One ring entry per note number, matching the 128 writes that publish makes per call.
constexpr std::size_t kNoteLevelRing = 128;

}  // namespace

SampledPlayer::SampledPlayer() : slot_(std::make_shared<InstrumentSlot>()), meters_(DeviceMeters::make(1, 0)) {
    // The ring is sized here so that publish only writes into it.
    meters_->level(0).allocate(kNoteLevelRing);
    meters_->set_sample_rate(48000.0f);
    meters_->set_points_per_second(0.0f);
    // Row defaults first, then default_options over them, each clamped by apply_options.
    const auto rows = sampled_row().params();
    for (std::size_t i = 0; i < kSampledParams && i < rows.size(); ++i)
        params_[i] = static_cast<float>(rows[i].default_value);
    apply_options(default_options("sampled"));
}

SampledPlayer::~SampledPlayer() = default;

void SampledPlayer::derive_settings() {
    settings_.release_ms = params_[kReleaseMs];
    settings_.slide_ms = params_[kSlideMs];
    settings_.release_noise = params_[kReleaseNoise];
    settings_.fret_noise = params_[kFretNoise];
    settings_.humanize = params_[kHumanize];
    settings_.vel_curve = params_[kVelCurve];
    // Rounded and clamped to 0..8; for example, 3.6 becomes 4 and -1 becomes 0.
    settings_.string_lock = static_cast<std::uint8_t>(std::clamp(std::lround(params_[kStringLock]), 0L, 8L));
    settings_.legato = params_[kLegato] > 0.5f;
    settings_.chan_strings = params_[kChanStrings] > 0.5f;
    // Only before the first process call (or after reset) do level, tone and blend jump;
    // afterwards output_stage moves them towards params_ by ramp and glide.
    if (!started_) {
        gain_.jump(db_to_gain(params_[kLevelDb]));
        tone_.jump(params_[kTone]);
        blend_ = params_[kBlend];
    }
}

void SampledPlayer::apply_options(const Options& options) {
    const auto rows = sampled_row().params();
    for (std::size_t i = 0; i < kSampledParams && i < rows.size(); ++i) {
        const auto it = options.find(rows[i].name);
        // A missing name or a NaN leaves the current value in place.
        if (it == options.end() || std::isnan(it->second)) continue;
        params_[i] = static_cast<float>(std::clamp(it->second, rows[i].min, rows[i].max));
    }
    derive_settings();
}

bool SampledPlayer::set_param(std::size_t index, double value) {
    const auto rows = sampled_row().params();
    // An index past the parameter count (12 in the test) is refused without changes.
    if (index >= kSampledParams || index >= rows.size()) return false;
    // A NaN keeps the old value but still re-derives settings and reports success.
    if (!std::isnan(value)) params_[index] = static_cast<float>(std::clamp(value, rows[index].min, rows[index].max));
    derive_settings();
    return true;
}

void SampledPlayer::select_articulation() {
    // With no instrument the current selection is kept.
    if (active_ == nullptr) return;
    const LoadedInstrument& inst = *active_;
    // A wanted key of 0 means no articulation was named; it falls straight to the first selectable
    // one.
    if (wanted_articulation_ != 0) {
        for (const std::uint32_t a : inst.selectable) {
            // Indices past the articulation list are skipped rather than trusted.
            if (a >= inst.articulations.size()) continue;
            const LoadedArticulation& art = inst.articulations[a];
            if (art.id_key == wanted_articulation_ || art.name_key == wanted_articulation_) {
                selected_ = a;
                return;
            }
        }
    }
    // An unmatched name also lands here: the first selectable articulation, or 0 when none is
    // listed.
    selected_ = inst.selectable.empty() ? 0 : inst.selectable.front();
}

void SampledPlayer::set_text(std::optional<std::string_view> text) {
    const std::optional<std::string> incoming = text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
    // The same text with a request already made changes nothing, so repeated texts do not reload.
    if (incoming == text_ && request_) return;
    text_ = incoming;
    const SampledState state = read_sampled_state(text_);
    // The articulation is chosen from the text even when the folder stays the same, so it switches
    // without a reload.
    wanted_articulation_ = state.articulation ? articulation_key(*state.articulation) : 0;
    select_articulation();
    const std::optional<std::filesystem::path> folder = resolve_sampled_instrument(state);
    if (!folder) {
        // With no request of its own but a slot that still wants a key, the slot is left as it is.
        if (!request_ && slot_->wanted_key() != 0) return;
        request_.reset();
        start_load();
        return;
    }
    // The same folder, compared by path key, while the slot still wants it, needs no new load.
    if (request_ && rollick::path_key(request_->folder) == rollick::path_key(*folder) && slot_->wanted_key() != 0)
        return;
    // The request carries the current rate; start_load refreshes it again before keying.
    request_ = InstrumentLoadRequest{*folder, rate_};
    start_load();
}

void SampledPlayer::start_load() {
    if (!request_) {
        // No request: the slot wants nothing and is emptied, which drives the load status to 0.
        slot_->want(0);
        auto released = slot_->store(nullptr);
        return;
    }
    request_->sample_rate = rate_;
    // The key covers both folder and rate, so a new rate wants a different key.
    slot_->want(instrument_request_key(request_->folder, request_->sample_rate));
    const InstrumentLoadStatus status = start_instrument_loader(*request_, slot_);
    // A load that is ready at once is stored now; a failed one stores null, leaving the player
    // without an instrument.
    if (status.state == assets::LoadState::ready) {
        auto released = slot_->store(status.value);
    } else if (status.state == assets::LoadState::failed) {
        auto released = slot_->store(nullptr);
    }
    // Offline rendering blocks here for up to 60 seconds so the first block already has the
    // instrument.
    if (offline_) wait_for_load(kOfflineWaitSeconds);
    slot_->collect();
}

bool SampledPlayer::wait_for_load(std::uint64_t seconds) {
    const std::uint64_t key = slot_->wanted_key();
    // Nothing wanted counts as arrived.
    if (key == 0) return true;
    const InstrumentLoadStatus status = wait_for_instrument(key, seconds, 0);
    if (status.state != assets::LoadState::ready) return false;
    // Stored only if no newer request replaced the key while waiting.
    if (slot_->wanted_key() == key) auto released = slot_->store(status.value);
    return true;
}

void SampledPlayer::prepare(float sample_rate, std::size_t max_block) {
    (void)max_block;
    const float old = rate_;
    rate_ = sample_rate;
    pool_.rate = sample_rate;
    meters_->set_sample_rate(sample_rate);
    meters_->set_points_per_second(0.0f);
    // A move of more than 0.5 Hz reloads for the new rate; 48000.4 keeps the key and 48001 changes
    // it.
    if (std::fabs(sample_rate - old) > 0.5f && request_) start_load();
    slot_->collect();
}

void SampledPlayer::set_offline(bool offline) {
    offline_ = offline;
    if (offline_) wait_for_load(kOfflineWaitSeconds);
}

void SampledPlayer::reset() {
    // As a new player holding the same instrument: silent voices, round
    // robins and humanize generator from the start, settings taken at once.
    // (The serial only orders voices by age: it runs on.)
    pool_.voices.fill(SampledVoice{});
    // Round robins start over, as in a new player.
    pool_.counters.fill(0);
    reset_profiles();
    // Its voices were just silenced, so the previous instrument can be let go.
    previous_ = nullptr;
    slot_->let_go_previous();
    low_pass_ = {};
    // Jumps like derive_settings does before the first call, so no ramp runs from the old values.
    gain_.jump(db_to_gain(params_[kLevelDb]));
    tone_.jump(params_[kTone]);
    blend_ = params_[kBlend];
    random_ = kRandomSeed;
    note_levels_.fill(0.0f);
    event_time_ = 0;
    // Until the next process call, parameter changes jump again.
    started_ = false;
    select_articulation();
}

NoteProfile& SampledPlayer::profile() {
    // Index 1 is chosen by take_up_instrument for instruments with strings.
    if (profile_index_ == 1) return fretted_profile_;
    return default_profile_;
}

void SampledPlayer::reset_profiles() {
    default_profile_.reset();
    fretted_profile_.reset();
}

void SampledPlayer::take_up_instrument() {
    const LoadedInstrument* now = slot_->take();
    // Called each block; nothing happens unless the slot published a different instrument.
    if (now == active_) return;
    // Per-frame fade step over 12 ms: 1/576 at 48 kHz.
    const float fade = 1.0f / (kInstrumentChangeMs * 0.001f * rate_);
    for (SampledVoice& v : pool_.voices) {
        // Only one previous instrument is kept, so voices still fading from an earlier change are
        // cut when another change arrives.
        if (previous_ != nullptr && v.previous) v.active = false;
        if (!v.active) continue;
        // The remaining voices now play from previous_ and fade out over the step.
        v.previous = true;
        v.fade_within(fade);
    }
    // The handoff keeps the replaced instrument alive in its previous cell.
    previous_ = active_;
    active_ = now;
    // Round-robin counters and profile state belong to the old instrument, so both start over.
    pool_.counters.fill(0);
    reset_profiles();
    profile_index_ = active_ != nullptr && active_->strings > 0 ? 1 : 0;
    select_articulation();
}

void SampledPlayer::render_voices(std::span<float> left, std::span<float> right) {
    if (left.empty()) return;
    // With no instrument, only the first output counts.
    const std::array<float, 2> weights =
        active_ != nullptr ? output_weights(*active_, blend_) : std::array<float, 2>{1.0f, 0.0f};
    std::array<float, 2> previous_weights{1.0f, 0.0f};
    // Fading voices of the old instrument use the new weights only when it had more than one
    // output and a new one exists; otherwise they play their first output alone.
    if (previous_ != nullptr && previous_->outputs > 1 && active_ != nullptr) previous_weights = weights;
    for (std::size_t i = 0; i < VoicePool::kVoices; ++i) {
        SampledVoice& v = pool_.voices[i];
        if (!v.active) continue;
        const LoadedInstrument* inst = v.previous ? previous_ : active_;
        // A voice whose instrument is gone is stopped without rendering.
        if (inst == nullptr) {
            v.active = false;
            v.meter = 0.0f;
            continue;
        }
        const auto& w = v.previous ? previous_weights : weights;
        render_voice(pool_, i, *inst, w[0], w[1], left, right);
        // Keeps the loudest meter per note over the block; the mask keeps the index within 0..127.
        float& level = note_levels_[v.note & 0x7F];
        level = std::max(level, v.meter);
    }
}

void SampledPlayer::handle_event(const NoteEvent& event) {
    // Voices started by this event have serials above this, which report_newest uses to find them.
    const std::uint64_t before = pool_.serial;
    const std::uint8_t type = event.status & 0xF0;
    const std::uint8_t channel = event.status & 0x0F;
    // Controllers 120 (all sound off) and 123 (all notes off) act even without an instrument.
    if (type == 0xB0 && (event.data1 == 120 || event.data1 == 123)) {
        if (event.data1 == 120) {
            // A 5 ms fade: 240 frames at 48 kHz.
            const float rate = 1.0f / (kAllSoundOffMs * 0.001f * rate_);
            for (SampledVoice& v : pool_.voices)
                if (v.active) v.fade_within(rate);
        } else {
            const float k = release_coefficient(settings_.release_ms, rate_);
            for (SampledVoice& v : pool_.voices) {
                if (!v.active) continue;
                v.held = false;
                // One-shot voices play through, and voices already releasing keep their own
                // coefficient.
                if (v.releasing || v.one_shot()) continue;
                v.releasing = true;
                v.release_coef = k;
            }
        }
        reset_profiles();
        return;
    }
    // Every other event needs an instrument.
    if (active_ == nullptr) return;
    const bool note_on = type == 0x90 && event.data2 > 0;
    // A note-on with velocity 0 counts as a note-off.
    const bool note_off = type == 0x80 || (type == 0x90 && event.data2 == 0);
    if (note_on || note_off) {
        const std::int16_t keyswitch = active_->keyswitches[event.data1 & 0x7F];
        // Keys mapped to an articulation only select it on note-on; both note-on and note-off on
        // such a key are swallowed and sound nothing.
        if (keyswitch >= 0) {
            if (note_on) selected_ = static_cast<std::size_t>(keyswitch);
            return;
        }
    }
    NoteContext context{*active_, pool_, settings_, random_, selected_, event_time_};
    if (note_on) {
        profile().note_on(context, channel, event.data1 & 0x7F, event.data2 & 0x7F);
    } else if (note_off) {
        profile().note_off(context, channel, event.data1 & 0x7F);
    } else if (type == 0xB0) {
        profile().control_change(context, channel, event.data1, event.data2);
    } else {
        // Any other message type is ignored and reports nothing.
        return;
    }
    report_newest(before);
}

void SampledPlayer::report_newest(std::uint64_t before) {
    const SampledVoice* newest = nullptr;
    for (const SampledVoice& v : pool_.voices)
        if (v.active && v.serial > before && v.key != SampledVoice::kNoKey && (!newest || v.serial > newest->serial))
            newest = &v;
    if (newest == nullptr) return;
    meters_->set_value(kNewestArticulation, newest->articulation);
    meters_->set_value(kNewestZone, newest->zone);
    meters_->set_value(kNewestLayer, newest->layer_a);
    meters_->set_value(kNewestRoundRobin, newest->rr_a);
    // Wraps below one million; it changes with each report, so a reader sees a new report even
    // when the values repeat.
    report_counter_ = (report_counter_ + 1) % 1000000u;
    meters_->set_value(kReportCounter, static_cast<float>(report_counter_));
    if (active_ == nullptr || newest->string < 0) return;
    const auto s = static_cast<std::size_t>(newest->string);
    // Only a note above the open note reports a fret, so an open string leaves kNewestFret
    // unchanged.
    if (s < kMaxStrings && s < active_->strings && newest->note > active_->open_notes[s])
        meters_->set_value(kNewestFret, static_cast<float>(newest->note - active_->open_notes[s]));
}

void SampledPlayer::output_stage(std::span<float> left, std::span<float> right, float tone_coef) {
    const std::size_t n = left.size();
    const float gt = db_to_gain(params_[kLevelDb]);
    const float tt = params_[kTone];
    // At least one frame; 960 at 48 kHz.
    const auto ramp = static_cast<std::uint32_t>(std::max(1.0f, std::round(kRampSeconds * rate_)));
    // Starts from the published value; nothing in this file lowers it.
    float peak = meters_->value(kOutputPeak);
    for (std::size_t i = 0; i < n; ++i) {
        // A ramp restarts only when its target changes, so the curve does not depend on block
        // boundaries.
        const float gain = gain_.next(gt, ramp);
        const float tone = tone_.next(tt, ramp);
        // The filter runs while either the target or the ramped tone is off zero; once both are
        // zero its state is cleared for a clean restart.
        if (std::fabs(tt) > 0.0001f || std::fabs(tone) > 0.0001f) {
            // Tilt: tone 1 lowers the low band by 6 dB and raises the high band by 6 dB, and tone
            // -1 does the reverse.
            const float low = std::pow(10.0f, -6.0f * tone / 20.0f);
            const float high = std::pow(10.0f, 6.0f * tone / 20.0f);
            for (std::size_t c = 0; c < 2; ++c) {
                float& x = c == 0 ? left[i] : right[i];
                float& lp = low_pass_[c];
                // One-pole low-pass; the tiny offset keeps the state away from denormal values.
                lp = lp + (x - lp) * tone_coef + 1e-20f;
                // The high band is what the low-pass removes; at tone 0 both factors are 1, so
                // only the gain applies.
                x = (lp * low + (x - lp) * high) * gain;
            }
        } else {
            low_pass_ = {};
            left[i] *= gain;
            right[i] *= gain;
        }
        const float m = std::max(std::fabs(left[i]), std::fabs(right[i]));
        if (m > peak) peak = m;
    }
    // The blend moves once per sub-block, by the fraction n / 30 ms capped at 1; a 4096-frame
    // sub-block is longer than 1440 frames, so it arrives at once.
    blend_ = dsp::glide_step(blend_, params_[kBlend], std::min(1.0f, static_cast<float>(n) / (0.03f * rate_)));
    meters_->set_value(kOutputPeak, peak);
}

void SampledPlayer::publish() {
    MeterRing& ring = meters_->level(0);
    for (float& level : note_levels_) {
        // All 128 note levels are written and cleared, in note order.
        ring.write(level);
        level = 0.0f;
    }
    if (active_ != nullptr) {
        std::array<float, kMaxStrings> levels{};
        std::array<float, kMaxStrings> frets{};
        const std::size_t strings = std::min<std::size_t>(active_->strings, kMaxStrings);
        for (const SampledVoice& v : pool_.voices) {
            // Only fully faded-in voices of the current instrument that sit on a string count.
            if (!v.active || v.previous || v.string < 0 || v.key == SampledVoice::kNoKey || v.fade != 1.0f) continue;
            const auto s = static_cast<std::size_t>(v.string);
            // The loudest voice on each string wins.
            if (s >= strings || v.meter < levels[s]) continue;
            // The floor keeps a sounding string from reading zero.
            levels[s] = std::max(v.meter, 0.000001f);
            // Stored as 1 + fret, so 0 means a silent string and 1 means an open one.
            frets[s] = 1.0f + static_cast<float>(std::max(0, v.note - active_->open_notes[s]));
        }
        // Every string slot is written, so strings without a voice read 0.
        for (std::size_t s = 0; s < kMaxStrings; ++s) {
            meters_->set_value(kStringFrets + s, frets[s]);
            meters_->set_value(kStringLevels + s, levels[s]);
        }
    }
    meters_->set_value(kActiveVoices, static_cast<float>(pool_.active_count()));
    meters_->set_value(kSelected, static_cast<float>(selected_));
    const std::uint64_t key = slot_->wanted_key();
    // 0 when nothing is wanted, 1 when the active instrument is the wanted one, and 0.5 otherwise.
    const float status = key == 0 ? 0.0f : (active_ != nullptr && active_->key == key ? 1.0f : 0.5f);
    meters_->set_value(kLoadStatus, status);
}

void SampledPlayer::process(std::span<float> left, std::span<float> right, const ProcessContext& context) {
    // Set first, so parameter changes from now on ramp rather than jump.
    started_ = true;
    const std::size_t frames = std::min(left.size(), right.size());
    // Voices are rendered into these buffers, so they start from silence.
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    // Instruments change only at block starts.
    take_up_instrument();
    // 4398.23 is 2π × 700, the one-pole coefficient for a 700 Hz split.
    const float tone_coef = 1.0f - std::exp(-4398.23f / rate_);
    EventCursor events(context.events, frames);
    // Sub-blocks of 4096; for example, 10000 frames run as 4096 + 4096 + 1808.
    for (std::size_t c = 0; c < frames; c += kSubBlock) {
        const std::size_t n = std::min(kSubBlock, frames - c);
        auto l = left.subspan(c, n);
        auto r = right.subspan(c, n);
        std::size_t p = 0;
        while (events.due_before(c + n)) {
            // Offset within this sub-block: voices render up to the event, and then the event is
            // handled at that frame.
            const std::size_t offset = events.offset() - c;
            render_voices(l.subspan(p, offset - p), r.subspan(p, offset - p));
            p = offset;
            // The absolute sample position of the event, handed to the profiles through
            // NoteContext.
            event_time_ = context.sample_position + c + offset;
            handle_event(events.take());
        }
        render_voices(l.subspan(p), r.subspan(p));
        // Gain, tone and blend advance once per sub-block.
        output_stage(l, r, tone_coef);
    }
    event_time_ = context.sample_position + frames;
    // The old instrument is released only after its last fading voice has ended.
    if (previous_ != nullptr) {
        bool sounding = false;
        for (const SampledVoice& v : pool_.voices) sounding = sounding || (v.active && v.previous);
        if (!sounding) {
            previous_ = nullptr;
            slot_->let_go_previous();
        }
    }
    // Runs even with zero frames, so values are still published.
    publish();
}

}  // namespace korvane::sampled
