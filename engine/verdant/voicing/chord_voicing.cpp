/*
 * Voices a PackedChord as MIDI notes in steps driven by voice_chord. choose_entries picks which
 * tones sound, as pitch classes above the root. voice_chord sorts them, then for every starting
 * tone and octave has build_candidate stack and shape a candidate. candidate_cost scores each
 * candidate by register, motion from the previous voicing, spacing and the wanted top degree. The
 * cheapest candidate inside the range wins, or failing that the cheapest penalised one outside it;
 * add_bass then sets the bass or joins it into the notes. All storage is fixed-size std::array,
 * and sorting of voices is done by insertion.
 */
#include "engine/verdant/voicing/chord_voicing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace korvane::verdant {
namespace {

// EntryList silently ignores any add past this count.
constexpr int kMaxEntries = 8;
constexpr int kMaxVoices = 7;  // six entries and a doubled lowest voice

// Gives a remainder in 0..11 even for negative x: -1 gives 11, where -1 % 12 alone gives -1.
int floor_mod12(int x) { return ((x % 12) + 12) % 12; }

// The highest note not above `ceiling` with that pitch class.
int highest_with_class(int ceiling, int pitch_class) { return ceiling - floor_mod12(ceiling - pitch_class); }

// A tone chosen to sound: its pitch class above the root, and its degree, which the top-voice
// check reads.
struct Entry {
    int pc = 0;  // above the root
    std::uint8_t degree = 0;
};

struct EntryList {
    std::array<Entry, kMaxEntries> items{};
    int count = 0;

    bool has_pc(int pc) const {
        return std::any_of(items.begin(), items.begin() + count, [&](const Entry& e) { return e.pc == pc; });
    }
    // Adding a pitch class already present, or one past eight entries, does nothing. So earlier
    // adds win, and choose_entries relies on this for its priority order.
    void add(int pc, std::uint8_t degree) {
        if (count < kMaxEntries && !has_pc(pc)) items[static_cast<std::size_t>(count++)] = {pc, degree};
    }
};

struct Tone {
    int pc;
    std::uint8_t degree;
    std::int8_t alteration;
};

struct Tones {
    std::array<Tone, 8> items{};
    int count = 0;
    bool has(std::uint8_t degree, std::int8_t alteration) const {
        return std::any_of(items.begin(), items.begin() + count,
                           [&](const Tone& t) { return t.degree == degree && t.alteration == alteration; });
    }
};

// Reduces each stored tone to a pitch class above the root, so a 9th stored as 14 semitones
// becomes 2.
Tones tones_of(const PackedChord& chord) {
    Tones t;
    t.count = std::min<int>(chord.count, 8);
    for (std::size_t i = 0; i < static_cast<std::size_t>(t.count); ++i)
        t.items[i] = {chord.semitones[i] % 12, chord.degrees[i], chord.alterations[i]};
    return t;
}

// Step 1: the tones that sound, as (pitch class above the root, degree).
EntryList choose_entries(const Tones& tones, const VoicingSettings& s, int target) {
    EntryList list;
    // A power chord, meaning exactly two tones with one a perfect fifth, sounds root and fifth
    // whatever the settings.
    if (tones.count == 2 && tones.has(5, 0)) {
        list.add(0, 1);
        list.add(7, 5);
        return list;
    }
    // A chord with no tones still sounds its root.
    if (tones.count == 0) {
        list.add(0, 1);
        return list;
    }
    const bool shell = s.spread == SpreadKind::Shell;
    // A natural 11 together with a natural 3 drops the third, as in F11.
    const bool drop_third = tones.has(11, 0) && tones.has(3, 0);
    // The root is kept when the chord has fewer than four tones. In larger chords it is kept only
    // when the spread is not shell, bass is 0 and rootless is off, or when the chord holds a bb7.
    bool keep_root = tones.count < 4 || (!shell && s.bass == 0 && !s.rootless);
    if (!keep_root && tones.has(7, -2)) keep_root = true;
    const std::span<const Tone> all(tones.items.data(), static_cast<std::size_t>(tones.count));

    // Entries are added in priority order, and the final cut to target keeps the earliest. The
    // order is: third or sus tone, then 6th and 7th, then an altered fifth, then tensions 13, 11
    // and 9, then the plain fifth, then the root.
    for (const Tone& t : all)
        if (t.degree >= 2 && t.degree <= 4 && !(t.degree == 3 && drop_third)) list.add(t.pc, t.degree);
    for (const Tone& t : all)
        if (t.degree == 6 || t.degree == 7) list.add(t.pc, t.degree);
    // A shell that already holds two entries skips the altered fifth.
    if (!(shell && list.count == 2))
        for (const Tone& t : all)
            if (t.degree == 5 && t.alteration != 0) list.add(t.pc, 5);
    // The allowance counts tensions looked at, not tensions added. A shell takes only the first
    // tension found, starting from 13, even if that pitch class was already in the list.
    int allowance = shell ? 1 : 8;
    for (const std::uint8_t tension : {std::uint8_t{13}, std::uint8_t{11}, std::uint8_t{9}})
        for (const Tone& t : all)
            if (t.degree == tension && allowance > 0) {
                --allowance;
                list.add(t.pc, tension);
            }
    // The plain fifth fills small or thin chords. A shell never takes it just to reach target.
    if (tones.count < 4 || list.count < 3 || (list.count < target && !shell))
        for (const Tone& t : all)
            if (t.degree == 5 && t.alteration == 0) list.add(t.pc, 5);
    // Cutting to target - 1 first leaves room, so the root survives the cut below. For example, C
    // with two voices: [E, G] becomes [E], then [E, C].
    if ((keep_root || list.count < 3) && list.count < kMaxEntries && !list.has_pc(0)) {
        list.count = std::min(list.count, target - 1);
        list.add(0, 1);
    }
    // Caps the list at target, keeping the earliest entries.
    list.count = std::min(list.count, target);
    return list;
}

struct Voice {
    int note = 0;
    std::uint8_t degree = 0;
};

// Voices are in ascending order once built. lowest and highest read the two ends and need at least
// one voice.
struct Candidate {
    std::array<Voice, kMaxVoices> voices{};
    int count = 0;
    int lowest() const { return voices[0].note; }
    int highest() const { return voices[static_cast<std::size_t>(count - 1)].note; }
};

// Ranks an upward interval, in semitones, for quartal stacking. A fourth is cheapest, then a
// tritone, major third, fifth and minor third. Any other d costs d + 5, so a whole tone costs 7.
int quartal_cost(int d) {
    switch (d) {
        case 5:
            return 0;
        case 6:
            return 1;
        case 4:
            return 2;
        case 7:
            return 3;
        case 3:
            return 4;
        default:
            return d + 5;
    }
}

// Upward distance between two pitch classes, in 1..12. The same class gives 12, so each next voice
// is always strictly higher.
int interval_up(int from_pc, int to_pc) {
    const int d = floor_mod12(to_pc - from_pc);
    return d == 0 ? 12 : d;
}

// Step 4: the voices on entry s in octave k, shaped, sorted and cleaned.
Candidate build_candidate(const EntryList& entries, int root_pc, int s, int k, SpreadKind spread, bool double_low) {
    const int n = entries.count;
    const auto at = [&](int i) { return entries.items[static_cast<std::size_t>(i)]; };
    std::array<Voice, kMaxVoices> v{};
    // The first voice is entry s placed in octave k, as pitch class plus 12 * k: pc 0 at k 5 is
    // 60.
    v[0] = {floor_mod12(root_pc + at(s).pc) + 12 * k, at(s).degree};
    // Quartal stacking greedily picks, for each next voice, the unused entry reached by the
    // cheapest interval up. On equal cost the earlier entry wins.
    if (spread == SpreadKind::Quartal) {
        std::array<bool, kMaxEntries> used{};
        used[static_cast<std::size_t>(s)] = true;
        for (int j = 1; j < n; ++j) {
            int best = -1, best_cost = 0, best_d = 0;
            for (int e = 0; e < n; ++e) {
                if (used[static_cast<std::size_t>(e)]) continue;
                const int d = interval_up(v[static_cast<std::size_t>(j - 1)].note, root_pc + at(e).pc);
                if (best < 0 || quartal_cost(d) < best_cost) best = e, best_cost = quartal_cost(d), best_d = d;
            }
            used[static_cast<std::size_t>(best)] = true;
            v[static_cast<std::size_t>(j)] = {v[static_cast<std::size_t>(j - 1)].note + best_d, at(best).degree};
        }
    } else {
        // Otherwise the entries are stacked in turn from s, each at the nearest higher note of its
        // class. Because voice_chord sorts entries by pitch class, this gives a close-position
        // inversion.
        for (int j = 1; j < n; ++j) {
            const Entry e = at((s + j) % n);
            const int prev = v[static_cast<std::size_t>(j - 1)].note;
            v[static_cast<std::size_t>(j)] = {prev + interval_up(prev, root_pc + e.pc), e.degree};
        }
    }
    // Shifts a voice by an octave and ignores indices outside the n voices, so Spread can name 1,
    // 3 and 5 for any size.
    const auto raise = [&](int i, int by) {
        if (i >= 0 && i < n) v[static_cast<std::size_t>(i)].note += by;
    };
    switch (spread) {
        case SpreadKind::Open:
            if (n == 3 || n == 4) raise(1, 12);
            if (n == 5 || n == 6) raise(1, 12), raise(3, 12);
            break;
        case SpreadKind::Spread:
            raise(1, 12), raise(3, 12), raise(5, 12);
            break;
        // Drop2 lowers the second-highest stacked voice by an octave, and Drop3 the third-highest,
        // but only from four voices up.
        case SpreadKind::Drop2:
            if (n >= 4) raise(n - 2, -12);
            break;
        case SpreadKind::Drop3:
            if (n >= 4) raise(n - 3, -12);
            break;
        case SpreadKind::Close:
        case SpreadKind::Shell:
        case SpreadKind::Quartal:
            break;
    }
    // With double_low, the first voice is repeated an octave higher. No shape moves voice 0, so
    // the copy lands exactly 12 above it. Example, pop C: E52 G55 C60, open raises G to 67, then
    // E64 is added.
    int count = n;
    if (double_low)
        v[static_cast<std::size_t>(count++)] = {floor_mod12(root_pc + at(s).pc) + 12 * k + 12, at(s).degree};
    // Insertion sort: stable, and std::stable_sort may allocate.
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && v[static_cast<std::size_t>(j)].note < v[static_cast<std::size_t>(j - 1)].note; --j)
            std::swap(v[static_cast<std::size_t>(j)], v[static_cast<std::size_t>(j - 1)]);
    Candidate c;
    for (int i = 0; i < count; ++i) {
        Voice voice = v[static_cast<std::size_t>(i)];
        // After sorting, notes are clamped to 0..127, and any note equal to one already kept is
        // dropped. So clamping at the edges can shorten the candidate.
        voice.note = std::clamp(voice.note, 0, 127);
        const bool repeat = std::any_of(c.voices.begin(), c.voices.begin() + c.count,
                                        [&](const Voice& kept) { return kept.note == voice.note; });
        if (!repeat) c.voices[static_cast<std::size_t>(c.count++)] = voice;
    }
    return c;
}

// Decides whether a top degree fits the wanted top. Top 3 accepts the third or a sus 2 or 4, 7
// accepts 6 or 7, and 9 accepts a 6 or any degree from 9 up. Any other value needs the exact
// degree, such as 1 for the root.
bool top_fits(std::uint8_t top, std::uint8_t degree) {
    switch (top) {
        case 3:
            return degree >= 2 && degree <= 4;
        case 7:
            return degree == 6 || degree == 7;
        case 9:
            return degree >= 9 || degree == 6;
        default:
            return degree == top;
    }
}

// Step 5: lower is better.
float candidate_cost(const Candidate& c, const VoicingSettings& s, const ChordVoicing& previous) {
    // The cost starts from how far the mean note sits from register_note.
    int sum = 0;
    for (int i = 0; i < c.count; ++i) sum += c.voices[static_cast<std::size_t>(i)].note;
    const float mean = static_cast<float>(sum) / static_cast<float>(c.count);
    const float distance = std::fabs(mean - static_cast<float>(s.register_note));
    float cost = 0.0f;
    // With lead on and a previous voicing, register weighs 0.35 and the motion from the previous
    // notes is added. Otherwise only register counts, weighted 1.5.
    if (s.lead && previous.count > 0) {
        const auto note = [&](int i) { return c.voices[static_cast<std::size_t>(i)].note; };
        const auto prev = [&](int i) { return static_cast<int>(previous.notes[static_cast<std::size_t>(i)]); };
        const int pc = std::min<int>(previous.count, 12);
        float leading = 0.0f;
        // Equal sizes pair voices by index, both lists ascending: {59, 64, 67} to {60, 64, 69}
        // moves 1 + 0 + 2 = 3.
        if (c.count == pc) {
            for (int i = 0; i < c.count; ++i) leading += static_cast<float>(std::abs(note(i) - prev(i)));
        } else {
            // Different sizes average the nearest-note distances both ways. {60, 64} against {59,
            // 64, 67} gives there 1 + 0 = 1 and back 1 + 0 + 3 = 4, so leading is 2.5.
            int there = 0, back = 0;
            for (int i = 0; i < c.count; ++i) {
                int nearest = 1 << 20;
                for (int j = 0; j < pc; ++j) nearest = std::min(nearest, std::abs(note(i) - prev(j)));
                there += nearest;
            }
            for (int j = 0; j < pc; ++j) {
                int nearest = 1 << 20;
                for (int i = 0; i < c.count; ++i) nearest = std::min(nearest, std::abs(note(i) - prev(j)));
                back += nearest;
            }
            leading = static_cast<float>(there + back) * 0.5f;
        }
        cost = distance * 0.35f + leading;
    } else {
        cost = distance * 1.5f;
    }
    // Each adjacent pair is penalised by its lower note. Below 55, a gap under 5 adds 3; otherwise
    // below 60, a gap under 3 adds 2. A semitone gap below 66 adds 1 more.
    for (int i = 0; i + 1 < c.count; ++i) {
        const int low = c.voices[static_cast<std::size_t>(i)].note;
        const int gap = c.voices[static_cast<std::size_t>(i + 1)].note - low;
        if (low < 55 && gap < 5)
            cost += 3.0f;
        else if (low < 60 && gap < 3)
            cost += 2.0f;
        if (gap == 1 && low < 66) cost += 1.0f;
    }
    // A top voice whose degree does not fit the wanted top adds 14.
    if (s.top != 0 && !top_fits(s.top, c.voices[static_cast<std::size_t>(c.count - 1)].degree)) cost += 14.0f;
    return cost;
}

// A bass of 1 or 2 sets the separate bass note. A bass of 0 may instead join a slash bass into the
// notes. Any other value adds nothing.
void add_bass(ChordVoicing& out, const PackedChord& chord, int bass_octaves) {
    const int lowest = out.notes[0];
    if (bass_octaves == 1 || bass_octaves == 2) {
        // The bass is the highest note of low_pc at or below min(lowest, 57) - 12 * octaves + 7.
        // It is raised by octaves while under 28, and lowered once if it is not below the lowest
        // voice. Example: lowest 60 and one octave give 57 - 12 + 7 = 52, so C is 48 and E is 52.
        int note = highest_with_class(std::min(lowest, 57) - 12 * bass_octaves + 7, chord.low_pc);
        while (note < 28) note += 12;
        if (note >= lowest) note -= 12;
        out.bass = static_cast<std::uint8_t>(std::min(note, 127));
        return;
    }
    // Without a separate bass, a slash chord whose lowest voice is not already the bass class gets
    // the bass just below that voice, inside the notes: C/E over {60, 64, 67} becomes {52, 60, 64,
    // 67}.
    if (bass_octaves != 0 || chord.slash == 0 || lowest % 12 == chord.low_pc) return;
    const int note = std::clamp(highest_with_class(lowest - 1, chord.low_pc), 0, 127);
    if (std::find(out.notes.begin(), out.notes.begin() + out.count, note) != out.notes.begin() + out.count) return;
    // At most eleven existing notes are kept so the inserted note fits in the twelve slots. The
    // sort restores ascending order.
    const int kept = std::min<int>(out.count, 11);
    std::copy_backward(out.notes.begin(), out.notes.begin() + kept, out.notes.begin() + kept + 1);
    out.notes[0] = static_cast<std::uint8_t>(note);
    out.count = static_cast<std::uint8_t>(kept + 1);
    std::sort(out.notes.begin(), out.notes.begin() + out.count);
}

}  // namespace

ChordVoicing voice_chord(const PackedChord& chord, const VoicingSettings& settings, const ChordVoicing& previous) {
    // A voices setting below 2 acts as 2, and one above 6 acts as 6.
    const int target = std::clamp<int>(settings.voices, 2, 6);
    const Tones tones = tones_of(chord);
    EntryList entries = choose_entries(tones, settings, target);
    // Sorting entries by pitch class makes each rotation in build_candidate an inversion of the
    // same close chord.
    std::sort(entries.items.begin(), entries.items.begin() + entries.count,
              [](const Entry& a, const Entry& b) { return a.pc < b.pc; });
    ChordVoicing out;
    if (entries.count == 0) return out;

    // The range is widened to span at least 6 semitones: 100..104 becomes 98..106.
    const int lo = std::min<int>(settings.range_lo, std::max(settings.range_hi - 6, 0));
    const int hi = std::max<int>(settings.range_lo + 6, settings.range_hi);
    const bool widened = settings.spread == SpreadKind::Open || settings.spread == SpreadKind::Spread;
    // The lowest voice is doubled only in Open or Spread shapes, and only on chords whose three
    // tones all sound.
    const bool double_low = widened && entries.count == 3 && tones.count == 3;

    bool found_in = false, found_out = false;
    float best_in = 0.0f, best_out = 0.0f;
    Candidate chosen_in, chosen_out;
    // Every starting entry is tried in octaves 1 to 8. Candidates lying wholly above 110 or wholly
    // below 30 are skipped. On equal cost the first found is kept, lower s before lower k.
    for (int s = 0; s < entries.count; ++s) {
        for (int k = 1; k <= 8; ++k) {
            const Candidate c = build_candidate(entries, chord.root_pc, s, k, settings.spread, double_low);
            if (c.lowest() > 110 || c.highest() < 30) continue;
            const float cost = candidate_cost(c, settings, previous);
            if (c.lowest() >= lo && c.highest() <= hi) {
                if (!found_in || cost < best_in) found_in = true, best_in = cost, chosen_in = c;
            } else {
                // Candidates outside the range pay 10 per semitone out of range, and are used only
                // when no candidate fits inside at all.
                const int outside = std::max(lo - c.lowest(), 0) + std::max(c.highest() - hi, 0);
                const float penalised = cost + 10.0f * static_cast<float>(outside);
                if (!found_out || penalised < best_out) found_out = true, best_out = penalised, chosen_out = c;
            }
        }
    }
    // The voicing is empty if every candidate was skipped.
    if (!found_in && !found_out) return out;
    const Candidate& chosen = found_in ? chosen_in : chosen_out;
    for (int i = 0; i < chosen.count; ++i)
        out.notes[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(chosen.voices[static_cast<std::size_t>(i)].note);
    out.count = static_cast<std::uint8_t>(chosen.count);
    add_bass(out, chord, settings.bass);
    return out;
}

// A linear search over the stored tones, matching degree and alteration exactly.
bool has_chord_tone(const PackedChord& chord, std::uint8_t degree, std::int8_t alteration) {
    for (std::size_t i = 0; i < std::min<std::size_t>(chord.count, 8); ++i)
        if (chord.degrees[i] == degree && chord.alterations[i] == alteration) return true;
    return false;
}

// The bass goes in first. When a distinct bass and twelve distinct notes are present, the last
// note in array order is the one dropped. A bass equal to a note appears once.
SoundingNotes sounding_notes(const ChordVoicing& voicing) {
    SoundingNotes out;
    const auto add = [&](std::uint8_t note) {
        if (out.count == out.notes.size()) return;
        if (std::find(out.notes.begin(), out.notes.begin() + out.count, note) != out.notes.begin() + out.count) return;
        out.notes[out.count++] = note;
    };
    if (voicing.bass != 0) add(voicing.bass);
    for (std::size_t i = 0; i < std::min<std::size_t>(voicing.count, 12); ++i) add(voicing.notes[i]);
    std::sort(out.notes.begin(), out.notes.begin() + out.count);
    return out;
}

}  // namespace korvane::verdant
