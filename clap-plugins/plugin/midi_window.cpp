#include "clap-plugins/plugin/midi_window.h"

#include <algorithm>
#include <bitset>
#include <cmath>

namespace korvane::plugin {
namespace {

// What thinning may drop, first to last.
enum Keep : int { kThin = 0, kNoteOn = 1, kRelease = 2 };

// The pedals whose release lets notes go: sustain, sostenuto, hold 2.
int pedal_index(std::uint8_t controller) {
    switch (controller) {
        case 64:
            return 0;
        case 66:
            return 1;
        case 69:
            return 2;
        default:
            return -1;
    }
}

std::uint8_t kind_of(const BlockMidiEvent& e) { return e.bytes[0] & 0xF0; }
std::uint8_t channel_of(const BlockMidiEvent& e) { return e.bytes[0] & 0x0F; }
bool is_note_on(const BlockMidiEvent& e) { return kind_of(e) == 0x90 && e.bytes[2] > 0; }

int keep_of(const BlockMidiEvent& e) {
    if (kind_of(e) == 0x80) return kRelease;
    if (kind_of(e) == 0x90) return e.bytes[2] == 0 ? kRelease : kNoteOn;
    if (kind_of(e) == 0xB0) {
        if (e.bytes[1] >= 120) return kRelease;  // all sound off, all notes off and the mode messages
        if (pedal_index(e.bytes[1]) >= 0 && e.bytes[2] < 64) return kRelease;
    }
    return kThin;
}

// What a release acts on: a key, a pedal or a channel message, each of a channel.
constexpr int kNoteKeys = 16 * 128;
constexpr int kPedalKeys = 16 * 3;
constexpr int kModeKeys = 16 * 8;
constexpr int kReleaseKeys = kNoteKeys + kPedalKeys + kModeKeys;
// A window of releases alone then always holds two of one key, so one more always finds room.
static_assert(kMidiWindow > static_cast<std::size_t>(kReleaseKeys));

int mode_key(std::uint8_t channel, std::uint8_t controller) {
    return kNoteKeys + kPedalKeys + channel * 8 + (controller - 120);
}

// The key an event acts on, or -1 for one that no release shares.
int key_of(const BlockMidiEvent& e) {
    if (kind_of(e) == 0x80 || kind_of(e) == 0x90) return channel_of(e) * 128 + (e.bytes[1] & 0x7F);
    if (kind_of(e) != 0xB0) return -1;
    if (e.bytes[1] >= 120) return mode_key(channel_of(e), e.bytes[1]);
    const int pedal = pedal_index(e.bytes[1]);
    return pedal < 0 ? -1 : kNoteKeys + channel_of(e) * 3 + pedal;
}

bool is_mode_key(int key) { return key >= kNoteKeys + kPedalKeys; }

}  // namespace

std::optional<BlockMidiEvent> block_midi_event(const clap_event_header* h, std::uint32_t frames) {
    if (h == nullptr || h->space_id != CLAP_CORE_EVENT_SPACE_ID) return std::nullopt;
    const std::uint32_t time = std::min(h->time, frames - 1);
    switch (h->type) {
        case CLAP_EVENT_NOTE_ON:
        case CLAP_EVENT_NOTE_OFF:
        case CLAP_EVENT_NOTE_CHOKE: {
            if (h->size < sizeof(clap_event_note)) return std::nullopt;
            const auto* note = reinterpret_cast<const clap_event_note*>(h);
            if (note->key < 0 || note->key > 127) return std::nullopt;
            const int channel = std::clamp<int>(note->channel, 0, 15);
            double vel = std::round(note->velocity * 127.0);
            if (!(vel >= 0.0)) vel = 0.0;
            int velocity = static_cast<int>(std::min(vel, 127.0));
            std::uint8_t status = 0x80;
            if (h->type == CLAP_EVENT_NOTE_ON) {
                status = 0x90;
                velocity = std::max(velocity, 1);
            }
            return BlockMidiEvent{time,
                                  {static_cast<std::uint8_t>(status | channel), static_cast<std::uint8_t>(note->key),
                                   static_cast<std::uint8_t>(velocity)},
                                  3};
        }
        case CLAP_EVENT_MIDI: {
            if (h->size < sizeof(clap_event_midi)) return std::nullopt;
            const auto* midi = reinterpret_cast<const clap_event_midi*>(h);
            const std::uint8_t status = midi->data[0];
            if (status < 0x80 || status > 0xEF) return std::nullopt;
            const std::uint8_t nibble = status >> 4;
            return BlockMidiEvent{time,
                                  {status, midi->data[1], midi->data[2]},
                                  static_cast<std::uint8_t>(nibble == 0xC || nibble == 0xD ? 2 : 3)};
        }
        default:
            return std::nullopt;
    }
}

MidiWindow::MidiWindow() { events_.reserve(kMidiWindow); }

void MidiWindow::begin_block(const clap_input_events* in, std::uint32_t frames) {
    in_ = in != nullptr && in->size != nullptr && in->get != nullptr ? in : nullptr;
    count_ = in_ != nullptr ? in_->size(in_) : 0;
    cursor_ = 0;
    frames_ = frames;
    for (std::size_t i = taken_; i < events_.size(); ++i) events_[i].time = 0;  // left by a block of 0 frames
    fill(0, frames <= 1);
}

std::uint32_t MidiWindow::sub_block_end(std::uint32_t pos, std::uint32_t end) {
    const bool last_frame = pos + 1 >= frames_;
    if (more_ && (taken_ == events_.size() || last_frame)) fill(pos, last_frame);
    if (more_) end = std::min(end, std::max(more_time_, pos + 1));
    return end;
}

void MidiWindow::take(std::uint32_t pos, std::uint32_t end, std::vector<NoteEvent>& notes) {
    notes.clear();
    for (; taken_ < events_.size() && events_[taken_].time < end; ++taken_) {
        const BlockMidiEvent& e = events_[taken_];
        notes.push_back({e.time - std::min(e.time, pos), e.bytes[0], e.bytes[1], e.bytes[2], e.length});
    }
}

void MidiWindow::fill(std::uint32_t from, bool last_frame) {
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(taken_));
    taken_ = 0;
    more_ = false;
    const std::uint32_t frames = std::max<std::uint32_t>(frames_, 1);
    for (; cursor_ < count_; ++cursor_) {
        std::optional<BlockMidiEvent> e = block_midi_event(in_->get(in_, cursor_), frames);
        if (!e) continue;
        e->time = std::max(e->time, from);
        if (events_.size() < kMidiWindow) {
            events_.push_back(*e);
        } else if (last_frame) {
            if (make_room(*e)) events_.push_back(*e);
        } else {
            more_ = true;
            more_time_ = std::max(e->time, events_.back().time);
            return;
        }
    }
}

// In the last frame every waiting event sounds at once, so only their order counts.
bool MidiWindow::make_room(const BlockMidiEvent& incoming) {
    const int want = keep_of(incoming);
    if (want == kThin) return false;
    if (erase_latest(kThin)) return true;
    if (want == kRelease && repeats_a_release(incoming)) return false;
    if (erase_repeated_release()) return true;
    return want == kRelease && erase_latest(kNoteOn);
}

bool MidiWindow::erase_latest(int keep) {
    for (std::size_t i = events_.size(); i-- > taken_;)
        if (keep_of(events_[i]) == keep) {
            events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    return false;
}

// Whether the window already lets go of what this release lets go of, with nothing struck since.
bool MidiWindow::repeats_a_release(const BlockMidiEvent& release) const {
    const int key = key_of(release);
    for (std::size_t i = events_.size(); i-- > taken_;) {
        const BlockMidiEvent& e = events_[i];
        if (is_mode_key(key) && is_note_on(e) && channel_of(e) == channel_of(release)) return false;
        if (key_of(e) == key) return keep_of(e) == kRelease;
    }
    return false;
}

// A release that a later one of the same key repeats, with nothing struck between.
bool MidiWindow::erase_repeated_release() {
    std::bitset<kReleaseKeys> repeated_later;
    for (std::size_t i = events_.size(); i-- > taken_;) {
        const BlockMidiEvent& e = events_[i];
        const int key = key_of(e);
        if (keep_of(e) == kRelease) {
            if (repeated_later[static_cast<std::size_t>(key)]) {
                events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(i));
                return true;
            }
            repeated_later.set(static_cast<std::size_t>(key));
            continue;
        }
        if (key >= 0) repeated_later.reset(static_cast<std::size_t>(key));
        if (is_note_on(e))
            for (std::uint8_t c = 120; c < 128; ++c)
                repeated_later.reset(static_cast<std::size_t>(mode_key(channel_of(e), c)));
    }
    return false;
}

}  // namespace korvane::plugin
