// The chord device's note handling: key layout, chord starts with strum,
// humanize and accent, latch, pass-through and scale lock.
#include <algorithm>
#include <cmath>

#include "engine/device/event_cursor.h"
#include "engine/tempo/tempo_map.h"
#include "engine/verdant/device/chord_device.h"

namespace korvane::verdant {
namespace {

constexpr std::uint8_t kNoteOn = 0x90, kNoteOff = 0x80, kControl = 0xB0;
constexpr std::uint8_t kAllSoundOff = 120, kAllNotesOff = 123;
constexpr int kNoChord = -1;

// Steps of an octave from the base key: white keys 0-6 and black keys 0-4.
constexpr std::array<int, 12> kWhiteStep = {0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6};
constexpr std::array<int, 12> kBlackStep = {-1, 0, -1, 1, -1, -1, 2, -1, 3, -1, 4, -1};

// Clamps to 1..127 so that a computed velocity never reaches 0, which a receiver would read as a
// note-off.
std::uint8_t velocity_byte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 1, 127)); }

// Bit n of the mask stands for pitch class n, so note 61 tests bit 1.
bool in_mask(std::uint16_t mask, int note) { return (mask >> (note % 12)) & 1u; }

// Output events keep their order within a frame.
void sort_by_frame(std::span<NoteEvent> events) {
    // This is an insertion sort that moves an event only past strictly later frames, so events on
    // the same frame keep the order they were pushed in, and it needs no allocation.
    for (std::size_t i = 1; i < events.size(); ++i) {
        const NoteEvent e = events[i];
        std::size_t j = i;
        for (; j > 0 && events[j - 1].frame > e.frame; --j) events[j] = events[j - 1];
        events[j] = e;
    }
}

}  // namespace

void ChordDevice::process_events(std::size_t frames, const ProcessContext& context, std::span<const NoteEvent> input,
                                 bool bypass, NoteEventList& output) {
    const bool usable_tempo = std::isfinite(context.tempo) && context.tempo > 0.0;
    const bool usable_map = context.tempo_map != nullptr && !context.tempo_map->segments.empty();
    // emit and copy_out write through block_.output, so they may only run between here and the
    // reset at the end of this method. A tempo that is not finite or not above zero falls back to
    // 120, and an empty tempo map is treated as no map.
    block_ = {&output, usable_map ? context.tempo_map : nullptr, usable_tempo ? context.tempo : 120.0,
              context.sample_position, context.playing};

    // Any change of the bypass flag drops what was still waiting to be played before this block's
    // events are handled.
    if (bypass != last_bypass_) {
        flush_for_bypass();
        last_bypass_ = bypass;
    }
    // When latch has just been switched off, every slot that was let go of while latched ends at
    // the block's first frame.
    if (last_latch_ && !options_.latch)
        for (std::size_t s = 0; s < kNoteSlots; ++s)
            if (slots_[s].active && slots_[s].released) release_slot(static_cast<std::uint8_t>(s), clock_, true);
    last_latch_ = options_.latch;

    if (reanchor_) {
        reanchor_ = false;
        anchor_ = clock_;
        step_counter_ = 0;
    }
    // A jump means the transport was running in both blocks but did not start where the last one
    // ended. For example, 256 frames from position 1000 leave 1256 as the expected position, so a
    // block at 2000 counts as a jump.
    const bool jumped = block_.playing && last_playing_ && block_.position != continued_position_;
    if (scheduled_ && (block_.playing != started_playing_ || jumped)) {
        scheduled_ = false;
        anchor_ = clock_;
    }

    // Both lists in frame order, the context's first on equal frames.
    EventCursor first(context.events, frames), second(input, frames);
    // This merges the two lists by offset, and `<=` gives the context's event the first turn on
    // equal frames.
    while (!first.done() || !second.done()) {
        const bool from_context = second.done() || (!first.done() && first.offset() <= second.offset());
        EventCursor& from = from_context ? first : second;
        const std::uint64_t t = clock_ + from.offset();
        // The arpeggiator is stepped up to each event's time before the event is handled, and once
        // more up to the block's end.
        step_arpeggiator(t);
        handle_event(from.take(), t, bypass);
    }
    step_arpeggiator(clock_ + frames);

    // Sounded notes, note-offs and passed events are pushed as they are handled, not in frame
    // order, so the list is sorted before it leaves the device.
    sort_by_frame(output.events_in_place());
    clock_ += frames;
    continued_position_ = block_.position + frames;
    last_playing_ = block_.playing;
    publish_status();
    block_.output = nullptr;
}

void ChordDevice::flush_for_bypass() {
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        const PendingNote& p = pending_[i];
        if (p.on) {
            // A waiting note-on is taken out of its slot's note list, so the slot's later release
            // does not try to end a note that never sounded. Only ids below kNoteSlots index
            // slots_.
            if (p.slot < kNoteSlots) slots_[p.slot].remove_note(p.note);
        } else {
            // Waiting note-offs are sent now, at the block's first frame, so their notes do not
            // hang.
            end_note(clock_, p.note);
        }
    }
    pending_.clear();
    for (NoteSlot& slot : slots_)
        if (slot.arp) slot = NoteSlot{};
    scheduled_ = false;
}

void ChordDevice::handle_event(const NoteEvent& e, std::uint64_t t, bool bypass) {
    const std::uint8_t kind = e.status & 0xF0;
    // The key is masked to 7 bits so it always indexes the 128 slots and sounding counts.
    const std::uint8_t key = e.data1 & 0x7F;
    const std::uint8_t velocity = e.data2;
    const bool note_on = kind == kNoteOn && velocity > 0;
    // Following MIDI, a note-on with velocity 0 counts as a note-off.
    const bool note_off = kind == kNoteOff || (kind == kNoteOn && velocity == 0);

    // Status bytes from emit carry no channel bits, so these notes leave on channel 1. A note-off
    // for a note the device does not count as sounding is still sent.
    if ((note_on || note_off) && (e.status & 0x0F) == 0x0F) {
        // Channel 16 goes around the chords, out on channel 1.
        if (note_on)
            sound_note(t, key, std::min<std::uint8_t>(velocity, 127));
        else if (sounding_[key] == 0)
            emit(t, kNoteOff, key, 0);
        else
            end_note(t, key);
        return;
    }
    // These two controllers are handled on any channel.
    if (kind == kControl && (e.data1 == kAllSoundOff || e.data1 == kAllNotesOff)) {
        all_notes_off(e, t);
        return;
    }
    if (!note_on && !note_off) {
        copy_out(e, t);
        return;
    }
    if (note_off) {
        // Under bypass the release is forced, so latch cannot hold a key that bypass passed
        // through.
        release_slot(key, t, bypass);
        return;
    }
    // The key sounds unchanged and is recorded as a one-note slot, so that its note-off ends it
    // even if bypass is later switched off.
    if (bypass) {
        if (slots_[key].active) release_slot(key, t, true);
        sound_note(t, key, std::min<std::uint8_t>(velocity, 127));
        NoteSlot& slot = slots_[key];
        slot = NoteSlot{};
        slot.active = true;
        slot.notes[0] = key;
        slot.count = 1;
        return;
    }
    if (options_.scale_lock_only) {
        start_single(key, velocity, t);
        return;
    }
    // When a key maps to no chord and outside is 0, it is ignored. Outside 1 passes the key
    // through, and outside 2 snaps it to the scale.
    if (const int index = chord_for_key(key); index != kNoChord)
        start_chord(key, velocity, t, index);
    else if (options_.outside != 0)
        start_single(key, velocity, t);
}

// Every sounding note ends, and slots and waiting notes are cleared before the controller is
// copied out. Because the sort keeps push order, the controller comes last on its frame.
void ChordDevice::all_notes_off(const NoteEvent& e, std::uint64_t t) {
    for (int n = 0; n < 128; ++n) {
        const auto note = static_cast<std::uint8_t>(n);
        if (sounding_[note] == 0) continue;
        sounding_.silence(note);
        emit(t, kNoteOff, note, 0);
    }
    slots_.fill(NoteSlot{});
    pending_.clear();
    scheduled_ = false;
    copy_out(e, t);
}

// With pads, keys 36-42 give indices 0-6, keys 43-47 the colour chords, and keys 48-51 the first
// four rich chords. Otherwise the layout spans two octaves from the base note. For example, with
// base 48, key 61 has offset 13, which is the rich octave at black step 0, giving
// kRichColourFirst, or index 19.
int ChordDevice::chord_for_key(std::uint8_t key) const {
    if (options_.pads) {
        if (key >= 36 && key <= 42) return key - 36;
        if (key >= 43 && key <= 47) return static_cast<int>(kColourFirst) + key - 43;
        if (key >= 48 && key <= 51) return static_cast<int>(kRichFirst) + key - 48;
        return kNoChord;
    }
    const int offset = key - options_.base_note;
    if (offset < 0 || offset > 23) return kNoChord;
    const bool rich = offset >= 12;
    const auto within = static_cast<std::size_t>(offset % 12);
    if (const int white = kWhiteStep[within]; white >= 0)
        return static_cast<int>(rich ? kRichFirst : kMainFirst) + white;
    return static_cast<int>(rich ? kRichColourFirst : kColourFirst) + kBlackStep[within];
}

// At each distance from 1 to 6 the lower neighbour is tried before the upper one. With C major, 73
// becomes 72. An empty mask leaves the note as it is.
std::uint8_t ChordDevice::snapped(std::uint8_t note) const {
    const std::uint16_t mask = options_.scale_mask;
    if (in_mask(mask, note)) return note;
    for (int d = 1; d <= 6; ++d) {
        if (const int lower = std::max(note - d, 0); in_mask(mask, lower)) return static_cast<std::uint8_t>(lower);
        if (const int upper = note + d; in_mask(mask, upper)) return static_cast<std::uint8_t>(std::min(upper, 127));
    }
    return note;
}

void ChordDevice::start_single(std::uint8_t slot, std::uint8_t velocity, std::uint64_t time) {
    if (slots_[slot].active) release_slot(slot, time, true);
    // The slot is the key, but the note stored is the one that sounded, so the key's note-off ends
    // the snapped note.
    const std::uint8_t note = options_.scale_lock_only || options_.outside == 2 ? snapped(slot) : slot;
    sound_note(time, note, velocity_byte(velocity));
    NoteSlot& s = slots_[slot];
    s = NoteSlot{};
    s.active = true;
    s.notes[0] = note;
    s.count = 1;
}

void ChordDevice::start_chord(std::uint8_t slot, std::uint8_t velocity, std::uint64_t time, int index) {
    if (slots_[slot].active) release_slot(slot, time, true);
    // Under latch, a new chord first ends every chord that was let go of while latched.
    if (options_.latch)
        for (std::size_t s = 0; s < kNoteSlots; ++s)
            if (slots_[s].active && slots_[s].released) release_slot(static_cast<std::uint8_t>(s), time, true);

    const auto i = static_cast<std::size_t>(index);
    VoicingSettings settings = options_.voicing;
    settings.spread = options_.spreads[i];
    // The previous voicing is passed in and then replaced, so each chord is voiced after the one
    // before it.
    const ChordVoicing voicing = voice_chord(options_.chords[i], settings, previous_);
    previous_ = voicing;
    const SoundingNotes notes = sounding_notes(voicing);
    ++chords_started_;
    last_chord_ = index;

    const bool arpeggiated = options_.arp != 0;
    NoteSlot& s = slots_[slot];
    s = NoteSlot{};
    s.active = true;
    s.arp = arpeggiated;
    std::copy_n(notes.notes.begin(), notes.count, s.notes.begin());
    s.count = notes.count;
    s.chord = static_cast<std::int8_t>(index);
    // Arpeggiated notes are not sounded here. The strike sets the step anchor unless a schedule is
    // already running.
    if (arpeggiated) {
        if (!scheduled_) {
            anchor_ = time;
            step_counter_ = 0;
        }
        return;
    }

    // strum_dir 0 strums upward, 1 downward, and 2 alternates between them chord by chord.
    bool down = options_.strum_dir == 1;
    if (options_.strum_dir == 2) {
        down = strum_down_next_;
        strum_down_next_ = !strum_down_next_;
    }
    const int count = notes.count;
    const bool has_bass = voicing.bass != 0 && count > 0 && notes.notes[0] == voicing.bass;
    // At 100 ms and 48 kHz, one strum step is 4800 frames.
    const double strum_step = static_cast<double>(options_.strum_ms) * sample_rate_ / 1000.0;
    const double accent = options_.accent;
    const double base = options_.velocity != 0 ? options_.velocity : velocity;
    for (int k = 0; k < count; ++k) {
        int place = down ? count - 1 - k : k;
        // The bass always sounds at the strike and the voices strum behind it. With four notes
        // going up, the places are 0, 0, 1 and 2, giving offsets 0, 0, 4800 and 9600. Going down,
        // the places are 0, 2, 1 and 0.
        if (has_bass) place = k == 0 ? 0 : (down ? count - 1 - k : k - 1);
        std::uint64_t at = time;
        if (options_.strum_ms > 0.0f) at += static_cast<std::uint64_t>(std::llround(place * strum_step));
        // The note is made up to humanize_ms late, and this draw comes before the note's velocity
        // draw.
        if (options_.humanize_ms > 0.0f)
            at += static_cast<std::uint64_t>(sample_rate_ * static_cast<double>(options_.humanize_ms) * random() /
                                             1000.0);
        double v = base;
        if (accent > 0.0) {
            // The top note is lifted by 0.18 × accent, the bass softened by 0.1 × accent, and
            // inner voices by 0.2 × accent. At 100 with full accent this gives 118, 90 and 80.
            const double lift = k == count - 1 ? 0.18 : (has_bass && k == 0 ? -0.1 : -0.2);
            v *= 1.0 + accent * lift;
        }
        if (options_.humanize_vel > 0.0f) v += options_.humanize_vel * 20.0 * (2.0 * random() - 1.0);
        const std::uint8_t note = notes.notes[static_cast<std::size_t>(k)];
        const std::uint8_t vel = velocity_byte(static_cast<int>(std::round(v)));
        // A note due after the strike waits in pending_ under its slot. If pending_ is full, the
        // note is dropped and counted.
        if (at > time) {
            if (!pending_.add({at, note, vel, slot, true})) ++dropped_;
        } else {
            sound_note(time, note, vel);
        }
    }
}

void ChordDevice::release_slot(std::uint8_t slot, std::uint64_t time, bool forced) {
    NoteSlot& s = slots_[slot];
    if (!s.active) return;
    // Under latch, a key's release only marks a chord, arpeggio or multi-note slot as let go of. A
    // forced release ends it regardless.
    if (!forced && options_.latch && (s.arp || s.chord >= 0 || s.count > 1)) {
        s.released = true;
        return;
    }
    const NoteSlot held = s;
    s = NoteSlot{};
    if (held.arp) return;  // the arpeggio's notes end with their own note-offs
    for (std::size_t i = 0; i < held.count; ++i)
        if (!pending_.cancel_note_on(slot, held.notes[i])) end_note(time, held.notes[i]);
}

void ChordDevice::sound_note(std::uint64_t time, std::uint8_t note, std::uint8_t velocity) {
    // A note that is already sounding is retriggered, with its note-off first. The count still
    // rises, so end_note sends the off only when lower reports it.
    if (sounding_[note] > 0) emit(time, kNoteOff, note, 0);
    emit(time, kNoteOn, note, velocity);
    sounding_.raise(note);
}

void ChordDevice::end_note(std::uint64_t time, std::uint8_t note) {
    if (sounding_.lower(note)) emit(time, kNoteOff, note, 0);
}

void ChordDevice::emit(std::uint64_t time, std::uint8_t status, std::uint8_t note, std::uint8_t velocity) {
    // Frames are counted from the block's start, and an earlier time is placed on frame 0.
    const std::uint64_t frame = time > clock_ ? time - clock_ : 0;
    if (!block_.output->push({static_cast<std::uint32_t>(frame), status, note, velocity, 3})) ++dropped_;
}

void ChordDevice::copy_out(const NoteEvent& event, std::uint64_t time) {
    NoteEvent out = event;
    // The event keeps its status and data and only takes the new frame. If the list is full, it is
    // left out without being counted.
    out.frame = static_cast<std::uint32_t>(time - clock_);
    (void)block_.output->push(out);
}

void ChordDevice::queue_note_off(std::uint64_t time, std::uint8_t note) {
    if (!pending_.add({time, note, 0, kArpeggiatorSlot, false})) ++dropped_;
}

// This is a 32-bit xorshift with shifts 13, 17 and 5, whose top 24 bits scale into [0, 1).
double ChordDevice::random() {
    std::uint32_t x = random_state_;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    random_state_ = x;
    return static_cast<double>(x >> 8) * 0x1p-24;
}

void ChordDevice::publish_status() {
    DeviceMeters& m = *meters_;
    // Each of the 8 values holds a 16-bit mask for notes 16k to 16k+15.
    for (int k = 0; k < 8; ++k) {
        unsigned sounding = 0, keys = 0;
        for (int j = 0; j < 16; ++j) {
            const auto n = static_cast<std::size_t>(16 * k + j);
            if (sounding_[static_cast<std::uint8_t>(n)] > 0) sounding |= 1u << j;
            if (slots_[n].active) keys |= 1u << j;
        }
        m.set_value(kSoundingMaskSlot + static_cast<std::size_t>(k), static_cast<float>(sounding));
        m.set_value(kActiveKeySlot + static_cast<std::size_t>(k), static_cast<float>(keys));
    }
    unsigned held[2] = {0, 0};
    for (const NoteSlot& s : slots_)
        if (s.active && s.chord >= 0) held[s.chord / 12] |= 1u << (s.chord % 12);
    m.set_value(kHeldChordSlot, static_cast<float>(held[0]));
    m.set_value(kHeldChordSlot + 1, static_cast<float>(held[1]));
    m.set_value(kLastChordSlot, static_cast<float>(last_chord_ + 1));
    // The count wraps at a million, which keeps it an exact integer in a float.
    m.set_value(kChordCountSlot, static_cast<float>(chords_started_ % 1000000));
    m.set_value(kDroppedSlot, static_cast<float>(dropped_));
}

}  // namespace korvane::verdant
