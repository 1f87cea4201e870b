// The chord device's scheduler: pending chord notes and arpeggio steps in
// time order, the steps on the song's grid while the transport plays and
// counted from the first chord while it is stopped.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/tempo/tempo_map.h"
#include "engine/verdant/device/chord_device.h"
#include "engine/verdant/device/rhythm_patterns.h"

namespace korvane::verdant {
namespace {

// The most distinct notes one step collects; add drops any beyond this.
constexpr std::size_t kArpNotes = 64;
// An arpeggio step at beat 2.0000001 with a rate of 0.25 gives 8.0000004; subtracting the slack
// and rounding up yields step 8, not 9.
constexpr double kGridSlack = 0.000001;  // of a step: a chord a hair late still takes the grid point
// The tolerance at the edges of a step's window when matching pattern hits.
constexpr double kHitSlack = 0.000000001;

// Device time from a sample count worked in double: none before 0.
std::uint64_t to_time(double samples) {
    // The negated test also sends NaN to 0.
    if (!(samples > 0.0)) return 0;
    // Values from 2^63 upward are held at half the uint64 maximum.
    if (samples >= 0x1p63) return std::numeric_limits<std::uint64_t>::max() / 2;
    return static_cast<std::uint64_t>(samples);
}

// The result is rounded and kept within 1 to 127, so it is never 0.
std::uint8_t velocity_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 1.0, 127.0)); }

struct StepNotes {
    std::array<std::uint8_t, kArpNotes> notes{};
    std::size_t count = 0;
    void add(std::uint8_t note) {
        // Keeps the first occurrence of each note and ignores notes once the array is full.
        if (count == kArpNotes || std::find(notes.begin(), notes.begin() + count, note) != notes.begin() + count)
            return;
        notes[count++] = note;
    }
};

}  // namespace

bool ChordDevice::any_arpeggio() const {
    return std::any_of(slots_.begin(), slots_.end(), [](const NoteSlot& s) { return s.holds_arpeggio(); });
}

// Plays pending notes and arpeggio steps in time order up to `until`. A step goes first only when
// it is strictly earlier than the earliest pending note, so on a tie the pending note plays first.
// The due note is looked up again on each pass because playing a step or a note can change what is
// due.
void ChordDevice::step_arpeggiator(std::uint64_t until) {
    while (true) {
        const std::size_t due = pending_.earliest_before(until);
        const bool has_pending = due < pending_.size();
        bool step_due = false;
        if (options_.arp == 0 || !any_arpeggio()) {
            // Clearing this makes the next pass that finds an arpeggio call arm() again.
            scheduled_ = false;
        } else {
            if (!scheduled_) arm();
            step_due = next_step_ < (has_pending ? pending_[due].time : until);
        }
        if (step_due) {
            play_step(next_step_);
            continue;
        }
        if (!has_pending) return;
        const PendingNote p = pending_[due];
        pending_.remove(due);
        if (p.on)
            sound_note(p.time, p.note, velocity_byte(p.velocity));
        else
            end_note(p.time, p.note);
    }
}

void ChordDevice::arm() {
    // This records whether the transport was playing when arming, which decides later whether
    // play_step times steps on the song grid or from anchor_.
    started_playing_ = block_.playing;
    std::uint64_t at = anchor_;
    if (block_.playing) {
        // The first step on the grid is the one at or after the later of anchor_ and clock_,
        // measured in song seconds from block_.position.
        const std::uint64_t from = std::max(anchor_, clock_);
        const double seconds = static_cast<double>(from - clock_ + block_.position) / sample_rate_;
        const double beat =
            block_.tempo_map ? seconds_to_beats(*block_.tempo_map, seconds) : seconds * block_.tempo / 60.0;
        const double first = std::ceil(beat / options_.arp_rate - kGridSlack);
        // A first step that is not positive becomes step 0, and large values are capped at 2^62.
        step_counter_ = first > 0.0 ? static_cast<std::uint64_t>(std::min(first, 0x1p62)) : 0;
        at = grid_time(step_counter_);
    } else {
        step_counter_ = 0;
    }
    // A grid point earlier than anchor_ is moved up to anchor_. While stopped, counting starts at
    // anchor_.
    next_step_ = std::max(at, anchor_);
    scheduled_ = true;
}

std::uint64_t ChordDevice::grid_time(std::uint64_t step) const {
    const double beat = static_cast<double>(step) * options_.arp_rate;
    const double seconds =
        block_.tempo_map ? beats_to_seconds(*block_.tempo_map, beat) : beat * 60.0 / std::max(block_.tempo, 1.0);
    // The song time is turned into device time by offsetting from the block start: clock_ plus the
    // step's sample minus block_.position.
    return to_time(static_cast<double>(clock_) + std::round(sample_rate_ * seconds) -
                   static_cast<double>(block_.position));
}

void ChordDevice::play_step(std::uint64_t time) {
    StepNotes collected;
    for (const NoteSlot& s : slots_)
        if (s.holds_arpeggio())
            for (std::size_t i = 0; i < s.count; ++i) collected.add(s.notes[i]);
    // Sorted, so that modes 1 to 3 walk the notes from lowest to highest.
    std::sort(collected.notes.begin(), collected.notes.begin() + collected.count);

    // The counter advances even when no notes sound, which keeps grid and free timing in step.
    const std::uint64_t k = step_counter_++;
    std::uint64_t next = 0;
    if (started_playing_) {
        next = grid_time(k + 1);
    } else {
        // Free timing places step k+1 at (k+1) × arp_rate beats after anchor_, at block_.tempo
        // with a floor of 1 BPM.
        next = anchor_ + to_time(std::round(static_cast<double>(k + 1) * sample_rate_ * options_.arp_rate * 60.0 /
                                            std::max(block_.tempo, 1.0)));
    }
    // A step shorter than a sample still moves time on.
    next_step_ = std::max(next, time + 1);

    const std::size_t n = collected.count;
    if (n == 0) return;
    const std::uint64_t length = next_step_ - time;
    // A velocity option of 0 means the default of 100.
    const double base = options_.velocity != 0 ? options_.velocity : 100.0;
    const auto gate_off = [&] {
        return time + std::max<std::uint64_t>(1, to_time(std::round(options_.arp_gate * static_cast<double>(length))));
    };
    const std::uint8_t mode = options_.arp;
    if (mode >= 1 && mode <= 4) {
        // Positions run over n notes × octaves. With 3 notes and 2 octaves m is 6, and q = 4 plays
        // notes[1] + 12.
        const std::uint64_t m = n * options_.arp_octaves;
        std::uint64_t q = 0;
        switch (mode) {
            case 1:
                q = k % m;
                break;
            case 2:
                q = m - 1 - k % m;
                break;
            case 3:
                if (m >= 2) {
                    // Up-down repeats every 2m−2 steps without doubling the end notes: for m = 3,
                    // r = 0, 1, 2, 3 gives q = 0, 1, 2, 1. When m is 1, q stays 0.
                    const std::uint64_t r = k % (2 * m - 2);
                    q = r < m ? r : 2 * m - 2 - r;
                }
                break;
            default:
                q = static_cast<std::uint64_t>(static_cast<double>(m) * random()) % m;
                break;
        }
        const auto note =
            static_cast<std::uint8_t>(std::min<std::uint64_t>(collected.notes[q % n] + 12 * (q / n), 127));
        sound_note(time, note, static_cast<std::uint8_t>(std::min(base, 127.0)));
        queue_note_off(gate_off(), note);
        return;
    }
    // This mode sounds every collected note on every step, with one shared gate.
    if (mode == 5) {
        const std::uint64_t off = gate_off();
        for (std::size_t i = 0; i < n; ++i) {
            sound_note(time, collected.notes[i], velocity_byte(base));
            queue_note_off(off, collected.notes[i]);
        }
        return;
    }
    if (mode != 6) return;
    const double rate = options_.arp_rate, half = rate / 2.0;
    // place is the step's beat within a four-beat span. A hit plays when it lies in [place − half,
    // place + half) of a step. With a rate of 0.25 and k = 5, place is 1.25, and a hit at 1.375
    // falls outside.
    const double place = std::fmod(static_cast<double>(k) * rate, 4.0);
    for (const PatternHit& hit : rhythm_patterns[options_.arp_pattern].hits()) {
        const double d = static_cast<double>(hit.position) - place;
        if (d < -half - kHitSlack || d >= half - kHitSlack) continue;
        const std::uint64_t off =
            time + std::max<std::uint64_t>(1, to_time(std::round(static_cast<double>(length) * hit.length / rate)));
        for (std::size_t i = 0; i < n; ++i) {
            sound_note(time, collected.notes[i], velocity_byte(hit.velocity * base));
            queue_note_off(off, collected.notes[i]);
        }
        // Only the first hit found in a step's window sounds.
        return;
    }
}

}  // namespace korvane::verdant
