#pragma once
// The block's MIDI as a device hears it: the host's note and MIDI events, a
// window of at most kMidiWindow at a time, gathered without allocating. A
// full window ends the sub-block at the first event that did not fit, and the
// device hears the rest in the sub-blocks after it (an event that found no
// room in its own frame a frame later). Only in a block's last frame, where no
// sub-block is left to split, are events thinned: controllers first, then
// note-ons; a release (note-off, a pedal let go, all notes off) is never lost.
// Events keep the host's list order, each at a time no earlier than the one
// before it (HostEventOrder), so a device never hears a block out of order.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "clap-plugins/abi/clap_abi.h"
#include "clap-plugins/plugin/block_midi_event.h"
#include "clap-plugins/plugin/host_event_order.h"
#include "clap-plugins/plugin/last_frame_thinning.h"
#include "engine/device/note_event.h"

namespace korvane::plugin {

// The host's note or channel MIDI event as MIDI bytes, its time limited to the
// last of `frames` frames; none for a null event or any other kind.
std::optional<BlockMidiEvent> block_midi_event(const clap_event_header* event, std::uint32_t frames);

class MidiWindow {
public:
    MidiWindow();

    // A new host block. In a block of 0 frames nothing plays: its events wait
    // for the next block's first frame.
    void begin_block(const clap_input_events* in, std::uint32_t frames);
    // The end of the sub-block that starts at pos, no later than `end`. Call
    // before take.
    std::uint32_t sub_block_end(std::uint32_t pos, std::uint32_t end);
    // The events before `end`, as notes with offsets from pos.
    void take(std::uint32_t pos, std::uint32_t end, std::vector<NoteEvent>& notes);

    // Events gathered and not yet taken.
    std::size_t waiting() const { return events_.size() - taken_; }
    // A reset: nothing gathered plays any more, not even what a block of 0
    // frames left for the next one.
    void forget();

private:
    void fill(std::uint32_t from, bool last_frame);

    std::vector<BlockMidiEvent> events_;
    std::size_t taken_ = 0;
    LastFrameThinning thinning_;
    HostEventOrder order_;
    const clap_input_events* in_ = nullptr;
    std::uint32_t count_ = 0;   // host events in the block
    std::uint32_t cursor_ = 0;  // the next host event to read
    std::uint32_t frames_ = 0;
    bool more_ = false;  // host events left that found no room
    std::uint32_t more_time_ = 0;
};

}  // namespace korvane::plugin
