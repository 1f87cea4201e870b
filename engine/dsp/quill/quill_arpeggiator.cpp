/*
 * Produces arpeggio and step-sequencer note events in sample time on a grid where step k falls at
 * origin_ + k·step_length_, with swing added to odd steps. next_event is called with a limit and
 * returns one event at a time: a pending note-off comes first if it is due no later than the next
 * step, otherwise the next step's note. It returns nothing once both lie at or past the limit. Key
 * presses and releases change the held and pattern note lists, and key_down starts the clock if it
 * is not running. follow_transport moves the grid back onto the transport when play starts, loops
 * or seeks, and finds the meter-change anchors from which sequence steps are counted. When a new
 * note replaces one that still sounds, the note-off is returned first and the new note is kept in
 * held_event_ for the next call.
 */
#include "engine/dsp/quill/quill_arpeggiator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/tempo/tempo_map.h"

namespace korvane::dsp {
namespace {

// Beats per step, indexed by rate. quill_rate_beats clamps any index past the end to the last
// entry.
constexpr double kRateBeats[] = {1.0, 0.75, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125};

// NaN, zero and negative values give 0, and values at or above the largest uint64 (2^64 as a
// double) saturate there.
std::uint64_t whole_time(double t) {
    if (!(t > 0.0)) return 0;
    const double r = std::round(t);
    if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(r);
}

// NaN gives 0, and values outside the int64 range saturate at its ends.
std::int64_t whole_signed(double t) {
    if (std::isnan(t)) return 0;
    const double r = std::round(t);
    if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

// The first whole step at or after position, e.g. 1000/300 = 3.33 → step 4.
std::uint64_t ceil_steps(double position, double length) {
    const double steps = std::ceil(position / length);
    return whole_time(steps);
}

// A remainder in [0, m) even for negative x, e.g. −3 mod 16 → 13.
std::int64_t non_negative_mod(std::int64_t x, std::int64_t m) {
    const std::int64_t r = x % m;
    return r < 0 ? r + m : r;
}

QuillClockEvent note_off_event(std::uint64_t time, std::uint8_t note) {
    return {time, kClockNoteOff, false, false, note, 0};
}

}  // namespace

double quill_rate_beats(unsigned index) { return kRateBeats[std::min<std::size_t>(index, std::size(kRateBeats) - 1)]; }

QuillPatternChange QuillArpeggiator::set_pattern(const QuillPattern& pattern) {
    const bool was_mode = pattern_.pattern_mode();
    const bool was_latched = pattern_.latch();
    pattern_ = pattern;
    // Leaving pattern mode stops everything and hands back any sounding note to be ended.
    if (was_mode && !pattern.pattern_mode()) return {QuillPatternChange::kEnded, stop()};
    if (!was_mode && pattern.pattern_mode()) return {QuillPatternChange::kBegan, std::nullopt};
    // Latch switched off in pattern mode while running: the pattern becomes exactly the held keys,
    // and if no keys are held it stops.
    if (pattern.pattern_mode() && was_latched && !pattern.latch() && running_) {
        // Unlatched: the pattern is what the hands hold, or nothing.
        if (held_.empty()) return {QuillPatternChange::kLatchEnded, stop()};
        pattern_notes_ = held_;
        latch_released_ = false;
    }
    return {};
}

void QuillArpeggiator::set_step_length(double samples) {
    const double length = std::max(1.0, std::isfinite(samples) ? samples : 1.0);
    // Moves the origin so the upcoming step keeps its time: origin + next·old = origin′ +
    // next·new. With next 4, old 100 and new 80, the origin grows by 80 and step 4 stays at 400.
    if (running_ && std::fabs(length - step_length_) > 1e-9)
        origin_ += static_cast<double>(next_) * (step_length_ - length);
    step_length_ = length;
}

std::uint64_t QuillArpeggiator::step_time(std::uint64_t k) const {
    double t = origin_ + static_cast<double>(k) * step_length_;
    // Swing delays only odd steps, e.g. swing 0.2 with length 100 moves step 3 from 300 to 320.
    if (k % 2 == 1) t += static_cast<double>(pattern_.swing) * step_length_;
    return whole_time(t);
}

void QuillArpeggiator::align(std::uint64_t position) {
    origin_ = 0.0;
    // On the transport grid, counted from sample 0, the next step is the first at or after
    // position.
    next_ = ceil_steps(static_cast<double>(position), step_length_);
}

void QuillArpeggiator::follow_transport(bool playing, std::uint64_t position, std::uint64_t own_counter,
                                        const TempoMap* map, float sample_rate, std::uint64_t frames) {
    if (running_) {
        // When the transport stops, the grid restarts at step 0 from the device's own counter.
        if (!playing && was_playing_) {
            origin_ = static_cast<double>(own_counter);
            next_ = 0;
        } else if (playing && (!was_playing_ || (continues_ && position != expected_))) {
            // Starting, looping or seeking: back onto the transport's grid.
            align(position);
        }
    }
    // With no tempo map, or fewer than two meter changes, the anchor is 0 and the next anchor is
    // at int64 max, so sequence steps count from step 0.
    anchor_ = 0;
    next_anchor_ = std::numeric_limits<std::int64_t>::max();
    if (playing && map != nullptr && !map->segments.empty() && map->meter_changes.size() >= 2) {
        const double rate = sample_rate;
        const double beat = seconds_to_beats(*map, static_cast<double>(position) / rate);
        const auto& changes = map->meter_changes;
        // The 1e-9 lets a meter change that falls exactly on the current beat count as the current
        // one.
        const auto after = std::upper_bound(changes.begin(), changes.end(), beat + 1e-9,
                                            [](double b, const MeterChange& m) { return b < m.start_beat; });
        auto anchor_of = [&](const MeterChange& m) {
            // Turns a meter change's beat into a step index on the current grid, measured from
            // origin_.
            return whole_signed((rate * beats_to_seconds(*map, m.start_beat) - origin_) / step_length_);
        };
        if (after != changes.begin()) anchor_ = anchor_of(*(after - 1));
        if (after != changes.end()) next_anchor_ = anchor_of(*after);
    }
    was_playing_ = playing;
    continues_ = playing;
    // The position expected at the next call. A different value next time, while playing, means a
    // loop or a seek.
    expected_ = position + frames;
}

void QuillArpeggiator::start(bool playing, std::uint64_t position) {
    running_ = true;
    previous_tie_ = false;
    previous_glide_ = false;
    pattern_counter_ = 0;
    if (playing) {
        origin_ = 0.0;
        // The 1e-6 lets a key pressed exactly on a grid point play that step: position 600 with
        // length 300 gives ceil(599.999999/300) = 2, which lands at 600.
        next_ = ceil_steps(static_cast<double>(position) - 1e-6, step_length_);
    } else {
        origin_ = static_cast<double>(position);
        next_ = 0;
    }
}

void QuillArpeggiator::key_down(std::uint8_t note, std::uint8_t velocity, bool playing, std::uint64_t position) {
    // In latch mode, the first key pressed after every key was released, or pressed with no keys
    // held, starts a new pattern.
    if (pattern_.latch() && (held_.empty() || latch_released_)) {
        pattern_notes_.clear();
        latch_released_ = false;
    }
    held_.add_new({note, velocity});
    pattern_notes_.add_new({note, velocity});
    if (!running_) start(playing, position);
}

std::optional<std::uint8_t> QuillArpeggiator::key_up(std::uint8_t note) {
    held_.remove(note);
    // A latched pattern outlives the keys. Releasing the last key only marks that the next press
    // begins a new pattern.
    if (pattern_.latch()) {
        if (held_.empty()) latch_released_ = true;
        return std::nullopt;
    }
    pattern_notes_.remove(note);
    if (!pattern_notes_.empty()) return std::nullopt;
    return stop();
}

// Clears all state and returns the sounding note, if there is one, so the caller can end it.
std::optional<std::uint8_t> QuillArpeggiator::stop() {
    off_pending_ = false;
    held_event_.reset();
    displayed_step_ = -1;
    held_.clear();
    pattern_notes_.clear();
    latch_released_ = false;
    running_ = false;
    const bool was_sounding = sounding_;
    sounding_ = false;
    if (was_sounding) return sounding_note_;
    return std::nullopt;
}

QuillClockEvent QuillArpeggiator::replace_sounding(QuillClockEvent next) {
    // With a note sounding, the new event is put aside and an off for the old note is returned at
    // the same time.
    if (!sounding_) return next;
    held_event_ = next;
    return note_off_event(next.time, sounding_note_);
}

std::optional<QuillClockEvent> QuillArpeggiator::next_event(std::uint64_t limit) {
    if (!running_) return std::nullopt;
    if (held_event_) {
        QuillClockEvent e = *held_event_;
        held_event_.reset();
        // The stored note is given the time of the step that created it, which next_ has already
        // moved past.
        e.time = step_time(next_ - 1);
        return e;
    }
    // A due note-off comes before a step at or after its time. An off for a note that was already
    // ended is dropped. A step that gives no event, such as a rest or an empty pattern, moves on
    // to the next step.
    for (;;) {
        const std::uint64_t u = step_time(next_);
        if (off_pending_ && off_time_ <= u && off_time_ < limit) {
            off_pending_ = false;
            if (sounding_) {
                sounding_ = false;
                return note_off_event(off_time_, sounding_note_);
            }
            continue;
        }
        if (u >= limit) return std::nullopt;
        if (auto e = pattern_.seq_on ? sequence_step(u) : arpeggio_step(u)) return e;
    }
}

std::optional<QuillClockEvent> QuillArpeggiator::arpeggio_step(std::uint64_t u) {
    const std::uint64_t n = next_++;
    displayed_step_ = static_cast<int>(n % 16);
    const std::size_t e = pattern_notes_.size();
    if (e == 0) return std::nullopt;
    std::array<QuillNote, QuillNoteList::kCapacity> notes{};
    std::copy(pattern_notes_.begin(), pattern_notes_.end(), notes.begin());
    // Positions run across every note in every octave, with octaves clamped to 1–4.
    const std::uint64_t count = e * std::clamp(pattern_.octaves, 1u, 4u);
    // Any mode past random plays as up.
    const unsigned mode = pattern_.mode > kArpRandom ? kArpUp : pattern_.mode;
    // Every mode except order plays the notes sorted by pitch, using an insertion sort on a copy.
    if (mode != kArpOrder)
        for (std::size_t i = 1; i < e; ++i)
            for (std::size_t j = i; j > 0 && notes[j - 1].note > notes[j].note; --j) std::swap(notes[j - 1], notes[j]);
    const std::uint64_t c = pattern_counter_;
    std::uint64_t i = c % count;
    if (mode == kArpDown) {
        i = count - 1 - i;
    } else if (mode == kArpUpDown) {
        if (count == 1) {
            i = 0;
        } else {
            // Up-down bounces without repeating the ends: with count 3, g = 4 and c = 0,1,2,3
            // gives 0,1,2,1.
            const std::uint64_t g = 2 * count - 2, h = c % g;
            i = h < count ? h : g - h;
        }
    } else if (mode == kArpRandom) {
        // An xorshift step on random_. Its value carries over between steps.
        random_ ^= random_ << 13;
        random_ ^= random_ >> 17;
        random_ ^= random_ << 5;
        i = random_ % count;
    }
    ++pattern_counter_;
    const QuillNote& entry = notes[i % e];
    // i/e is the octave, e.g. 3 notes and i = 4 give the second note 12 semitones up, capped at
    // 127.
    const auto note = static_cast<std::uint8_t>(std::min<std::uint64_t>(127, 12 * (i / e) + entry.note));
    // A gate near 1 means legato: no note-off is scheduled, and the next note is tagged legato
    // with glide while one sounds.
    const bool legato = pattern_.gate >= 0.999f;
    QuillClockEvent on{u, kClockNoteOn, false, false, note, entry.velocity};
    if (sounding_ && legato) {
        on.tag = kClockLegato;
        on.glide = true;
    }
    const QuillClockEvent result = legato ? on : replace_sounding(on);
    sounding_ = true;
    sounding_note_ = note;
    off_pending_ = !legato;
    if (!legato)
        off_time_ =
            whole_time(static_cast<double>(u) + step_length_ * std::max(0.05, static_cast<double>(pattern_.gate)));
    return result;
}

std::optional<QuillClockEvent> QuillArpeggiator::sequence_step(std::uint64_t u) {
    const std::uint64_t n = next_++;
    const auto length = static_cast<std::int64_t>(std::clamp(pattern_.length, 1u, 16u));
    const auto at = static_cast<std::int64_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max()));
    // Steps count from the current meter anchor, and from the next anchor once reached, so a
    // pattern restarts at each meter change. With length 16, anchor 6 and step 10: (10 − 6) mod 16
    // = 4.
    const std::int64_t from = at < next_anchor_ ? std::min(anchor_, at) : next_anchor_;
    const std::int64_t s = non_negative_mod(non_negative_mod(at, length) - non_negative_mod(from, length), length);
    displayed_step_ = static_cast<int>(s);

    // The key is the last held note, else the last pattern note, else note 60 at velocity 100.
    // Velocity is capped at 100, and accented steps use 127.
    QuillNote key{60, 100};
    if (!held_.empty()) {
        key = held_.back();
    } else if (!pattern_notes_.empty()) {
        key = pattern_notes_.back();
    }
    key.velocity = std::min<std::uint8_t>(key.velocity, 100);

    const QuillStep& step = pattern_.steps[static_cast<std::size_t>(s)];
    if (!step.on) {
        // A rest ends the sounding note unless the previous step tied into it.
        const bool ends = sounding_ && !previous_tie_;
        previous_tie_ = false;
        previous_glide_ = false;
        if (!ends) return std::nullopt;
        sounding_ = false;
        off_pending_ = false;
        return note_off_event(u, sounding_note_);
    }
    const auto note = static_cast<std::uint8_t>(std::clamp(static_cast<int>(key.note) + step.note, 0, 127));
    // The glide flag is set only when the previous step glided and a note is still sounding.
    QuillClockEvent on{u,           kClockNoteOn, previous_glide_ && sounding_,
                       step.accent, note,         step.accent ? std::uint8_t{127} : key.velocity};
    QuillClockEvent result = on;
    // Coming from a tie or a glide, the note is played legato with no off for the old note.
    // Otherwise any sounding note is ended first.
    if (sounding_ && (previous_tie_ || previous_glide_)) {
        result.tag = kClockLegato;
    } else {
        result = replace_sounding(on);
    }
    sounding_ = true;
    sounding_note_ = note;
    // A tied or gliding step schedules no off. The next step decides whether the note ends.
    off_pending_ = !(step.tie || step.glide);
    if (off_pending_)
        off_time_ = whole_time(static_cast<double>(u) +
                               step_length_ * std::clamp(static_cast<double>(pattern_.gate), 0.05, 1.0));
    previous_tie_ = step.tie;
    previous_glide_ = step.glide;
    return result;
}

}  // namespace korvane::dsp
