#pragma once
// A block's last frame once its MIDI window is full: no sub-block is left to
// split into, so each further event takes the place of one the window holds
// or is dropped. A controller is dropped; a note-on or a release takes the
// place of the latest controller, else of the latest release that a later one
// of its key repeats with nothing struck between; a release also of the
// latest note-on. A release that the window's latest word on its key already
// says is dropped. All its events sound at once, so only their order counts.
//
// Each event costs constant time, amortised over the block: places given up
// are swept once per window's worth of events, and what the rules search for
// is kept by key as the window changes.
#include <array>
#include <cstdint>
#include <vector>

#include "clap-plugins/plugin/block_midi_event.h"

namespace korvane::plugin {

class LastFrameThinning {
public:
    // The window's room while thinning: its events and the places given up since the last sweep.
    static constexpr std::size_t kSlots = 2 * kMidiWindow;

    LastFrameThinning();

    // The window holds kMidiWindow events, with room reserved for kSlots.
    void begin(std::vector<BlockMidiEvent>& window);
    // The event takes a place in the window, or is dropped.
    void offer(std::vector<BlockMidiEvent>& window, const BlockMidiEvent& incoming);
    // The window without the places given up.
    void end(std::vector<BlockMidiEvent>& window);

private:
    // A slot's neighbours: a release's releases of its key; a note-on's
    // earlier note-ons of its key and of its channel.
    struct Links {
        std::int32_t before = -1;
        std::int32_t after = -1;  // releases only
        std::int32_t channel_before = -1;
    };

    bool give_up_latest_controller(std::vector<BlockMidiEvent>& window);
    void give_up_repeated_release(std::vector<BlockMidiEvent>& window);
    void give_up_latest_note_on(std::vector<BlockMidiEvent>& window);
    void append(std::vector<BlockMidiEvent>& window, const BlockMidiEvent& e);
    // Sweeps the places given up and builds what follows from the window.
    void index(std::vector<BlockMidiEvent>& window);
    // Threads a new latest event in; gives the release it makes repeated, or -1.
    std::int32_t link(const BlockMidiEvent& e, std::int32_t slot);
    void mark_repeated(std::int32_t slot);
    // The latest note-on that strikes what a release of this key lets go, or -1.
    std::int32_t latest_strike(int key) const;
    // Whether a release of this key now would repeat the window's latest one.
    bool repeats(int key) const;
    void find_repeat_across(std::int32_t gone, int key);

    std::size_t controllers_below_ = 0;  // no controller lies at or above it
    bool indexed_ = false;
    std::vector<Links> links_;                // by slot
    std::vector<std::int32_t> last_release_;  // by release key
    std::vector<std::int32_t> last_note_on_;  // by note key
    std::array<std::int32_t, 16> last_channel_note_on_{};
    std::vector<std::int32_t> note_ons_;  // in time order
    std::vector<std::int32_t> repeated_;  // releases a later one repeats, in time order
    std::vector<std::uint8_t> marked_;    // by slot, while indexing
};

}  // namespace korvane::plugin
