/*
 * Converts the host's CLAP note and MIDI events to MIDI bytes and hands them to a device sub-block
 * by sub-block, at most kMidiWindow at a time. begin_block starts reading the host list.
 * sub_block_end refills once every gathered event is taken, or in the last frame, and cuts the
 * sub-block where a window ran out. take passes on the events before that end. fill reads on from
 * cursor_, and in the last frame gives overflow to LastFrameThinning instead of stopping.
 */
#include "clap-plugins/plugin/midi_window.h"

#include <algorithm>
#include <cmath>

namespace korvane::plugin {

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
            // Velocity 100/127 gives 100; NaN fails the next test and reads as 0.
            double vel = std::round(note->velocity * 127.0);
            if (!(vel >= 0.0)) vel = 0.0;
            int velocity = static_cast<int>(std::min(vel, 127.0));
            std::uint8_t status = 0x80;
            if (h->type == CLAP_EVENT_NOTE_ON) {
                status = 0x90;
                // In MIDI a note-on of velocity 0 is a release, so a struck note keeps at least 1.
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

MidiWindow::MidiWindow() { events_.reserve(LastFrameThinning::kSlots); }

void MidiWindow::begin_block(const clap_input_events* in, std::uint32_t frames) {
    in_ = in != nullptr && in->size != nullptr && in->get != nullptr ? in : nullptr;
    count_ = in_ != nullptr ? in_->size(in_) : 0;
    cursor_ = 0;
    frames_ = frames;
    order_ = HostEventOrder(frames);
    // Events kept from a 0-frame block play at this block's first frame.
    for (std::size_t i = taken_; i < events_.size(); ++i) events_[i].time = 0;  // left by a block of 0 frames
    // With one frame, or none, frame 0 is already the last, so thinning may begin at once.
    fill(0, frames <= 1);
}

void MidiWindow::forget() {
    events_.clear();
    taken_ = 0;
    in_ = nullptr;
    count_ = cursor_ = 0;
    more_ = false;
}

std::uint32_t MidiWindow::sub_block_end(std::uint32_t pos, std::uint32_t end) {
    const bool last_frame = pos + 1 >= frames_;
    // A refill waits until the window is spent, except in the last frame, where the rest must be
    // thinned in.
    if (more_ && (taken_ == events_.size() || last_frame)) fill(pos, last_frame);
    // The sub-block ends where the event that found no room is due, but at least one frame past
    // pos so the block moves on: an overflow at frame 0 with pos 0 ends at 1.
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
    // Reuses the reserved room, so nothing allocates.
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(taken_));
    taken_ = 0;
    more_ = false;
    const std::uint32_t frames = std::max<std::uint32_t>(frames_, 1);
    bool thinning = false;
    for (; cursor_ < count_; ++cursor_) {
        const clap_event_header* h = in_->get(in_, cursor_);
        if (h == nullptr) continue;
        // An event due before the sub-block's start plays at the start.
        const std::uint32_t time = std::max(order_.time_of(*h), from);
        std::optional<BlockMidiEvent> e = block_midi_event(h, frames);
        if (!e) continue;
        e->time = time;
        if (thinning) {
            thinning_.offer(events_, *e);
        } else if (events_.size() < kMidiWindow) {
            events_.push_back(*e);
        } else if (last_frame) {
            thinning = true;
            thinning_.begin(events_);
            thinning_.offer(events_, *e);
        } else {
            more_ = true;
            more_time_ = std::max(e->time, events_.back().time);
            return;
        }
    }
    if (thinning) thinning_.end(events_);
}

}  // namespace korvane::plugin
