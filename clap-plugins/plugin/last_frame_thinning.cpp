#include "clap-plugins/plugin/last_frame_thinning.h"

#include <algorithm>

namespace korvane::plugin {
namespace {

constexpr std::int32_t kNone = -1;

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
static_assert(LastFrameThinning::kSlots < static_cast<std::size_t>(INT32_MAX));

int mode_key(int channel, int controller) { return kNoteKeys + kPedalKeys + channel * 8 + (controller - 120); }
bool is_mode_key(int key) { return key >= kNoteKeys + kPedalKeys; }
int channel_of_mode_key(int key) { return (key - kNoteKeys - kPedalKeys) / 8; }

// The key an event acts on, or -1 for one that no release shares.
int key_of(const BlockMidiEvent& e) {
    if (kind_of(e) == 0x80 || kind_of(e) == 0x90) return channel_of(e) * 128 + (e.bytes[1] & 0x7F);
    if (kind_of(e) != 0xB0) return -1;
    if (e.bytes[1] >= 120) return mode_key(channel_of(e), e.bytes[1]);
    const int pedal = pedal_index(e.bytes[1]);
    return pedal < 0 ? -1 : kNoteKeys + channel_of(e) * 3 + pedal;
}

// A place given up keeps its bytes until the sweep.
bool given_up(const BlockMidiEvent& e) { return e.length == 0; }
void give_up(BlockMidiEvent& e) { e.length = 0; }

}  // namespace

LastFrameThinning::LastFrameThinning()
    : links_(kSlots), last_release_(kReleaseKeys, kNone), last_note_on_(kNoteKeys, kNone), marked_(kSlots, 0) {
    note_ons_.reserve(kSlots);
    repeated_.reserve(kSlots);
}

void LastFrameThinning::begin(std::vector<BlockMidiEvent>& window) {
    controllers_below_ = window.size();
    indexed_ = false;
}

// Until no controller is left, events take their places and nothing else is
// given up: the rest is indexed only once the controllers are gone.
void LastFrameThinning::offer(std::vector<BlockMidiEvent>& window, const BlockMidiEvent& incoming) {
    const int want = keep_of(incoming);
    if (want == kThin) return;
    if (give_up_latest_controller(window)) {
        window.push_back(incoming);
        return;
    }
    if (!indexed_) index(window);
    if (want == kRelease && repeats(key_of(incoming))) return;
    if (!repeated_.empty())
        give_up_repeated_release(window);
    else if (want == kRelease && !note_ons_.empty())
        give_up_latest_note_on(window);
    else
        return;
    append(window, incoming);
}

void LastFrameThinning::end(std::vector<BlockMidiEvent>& window) {
    std::erase_if(window, given_up);
    controllers_below_ = 0;
    indexed_ = false;
}

// No controller joins the full window, so the search only ever moves down.
bool LastFrameThinning::give_up_latest_controller(std::vector<BlockMidiEvent>& window) {
    while (controllers_below_ > 0) {
        BlockMidiEvent& e = window[--controllers_below_];
        if (keep_of(e) == kThin) {
            give_up(e);
            return true;
        }
    }
    return false;
}

void LastFrameThinning::give_up_repeated_release(std::vector<BlockMidiEvent>& window) {
    const std::int32_t slot = repeated_.back();
    repeated_.pop_back();
    const Links links = links_[static_cast<std::size_t>(slot)];
    if (links.before != kNone) links_[static_cast<std::size_t>(links.before)].after = links.after;
    if (links.after != kNone) links_[static_cast<std::size_t>(links.after)].before = links.before;
    give_up(window[static_cast<std::size_t>(slot)]);
}

// Nothing is struck after the latest note-on, and no release repeats another
// (else that one would have gone first), so only releases of its key, or
// channel messages of its channel, on both sides of it may now repeat.
void LastFrameThinning::give_up_latest_note_on(std::vector<BlockMidiEvent>& window) {
    const std::int32_t slot = note_ons_.back();
    note_ons_.pop_back();
    BlockMidiEvent& e = window[static_cast<std::size_t>(slot)];
    const int key = key_of(e);
    const int channel = channel_of(e);
    last_note_on_[static_cast<std::size_t>(key)] = links_[static_cast<std::size_t>(slot)].before;
    last_channel_note_on_[static_cast<std::size_t>(channel)] = links_[static_cast<std::size_t>(slot)].channel_before;
    give_up(e);
    find_repeat_across(slot, key);
    for (int controller = 120; controller < 128; ++controller) find_repeat_across(slot, mode_key(channel, controller));
}

void LastFrameThinning::find_repeat_across(std::int32_t gone, int key) {
    std::int32_t later = last_release_[static_cast<std::size_t>(key)];
    if (later < gone) return;
    while (links_[static_cast<std::size_t>(later)].before > gone)
        later = links_[static_cast<std::size_t>(later)].before;
    const std::int32_t earlier = links_[static_cast<std::size_t>(later)].before;
    if (earlier != kNone && latest_strike(key) < earlier) mark_repeated(earlier);
}

void LastFrameThinning::append(std::vector<BlockMidiEvent>& window, const BlockMidiEvent& e) {
    if (window.size() == kSlots) index(window);
    const auto slot = static_cast<std::int32_t>(window.size());
    window.push_back(e);
    if (const std::int32_t repeated = link(e, slot); repeated != kNone) mark_repeated(repeated);
}

void LastFrameThinning::index(std::vector<BlockMidiEvent>& window) {
    std::erase_if(window, given_up);
    std::fill(last_release_.begin(), last_release_.end(), kNone);
    std::fill(last_note_on_.begin(), last_note_on_.end(), kNone);
    last_channel_note_on_.fill(kNone);
    note_ons_.clear();
    repeated_.clear();
    std::fill_n(marked_.begin(), window.size(), std::uint8_t{0});
    const auto size = static_cast<std::int32_t>(window.size());
    for (std::int32_t slot = 0; slot < size; ++slot)
        if (const std::int32_t repeated = link(window[static_cast<std::size_t>(slot)], slot); repeated != kNone)
            marked_[static_cast<std::size_t>(repeated)] = 1;
    for (std::int32_t slot = 0; slot < size; ++slot)
        if (marked_[static_cast<std::size_t>(slot)] != 0) repeated_.push_back(slot);
    indexed_ = true;
}

std::int32_t LastFrameThinning::link(const BlockMidiEvent& e, std::int32_t slot) {
    Links& links = links_[static_cast<std::size_t>(slot)];
    links = {};
    const int key = key_of(e);
    if (is_note_on(e)) {
        std::int32_t& last_of_key = last_note_on_[static_cast<std::size_t>(key)];
        std::int32_t& last_of_channel = last_channel_note_on_[channel_of(e)];
        links.before = last_of_key;
        links.channel_before = last_of_channel;
        last_of_key = last_of_channel = slot;
        note_ons_.push_back(slot);
        return kNone;
    }
    if (keep_of(e) != kRelease) return kNone;  // no controller is left once indexed
    std::int32_t& last = last_release_[static_cast<std::size_t>(key)];
    const std::int32_t repeated = repeats(key) ? last : kNone;
    links.before = last;
    if (last != kNone) links_[static_cast<std::size_t>(last)].after = slot;
    last = slot;
    return repeated;
}

// Few are marked outside indexing, and only while none is left from before.
void LastFrameThinning::mark_repeated(std::int32_t slot) {
    repeated_.push_back(slot);
    for (std::size_t i = repeated_.size() - 1; i > 0 && repeated_[i - 1] > repeated_[i]; --i)
        std::swap(repeated_[i - 1], repeated_[i]);
}

// A pedal's release is struck again only by its press, a controller, and none is left.
std::int32_t LastFrameThinning::latest_strike(int key) const {
    if (key < kNoteKeys) return last_note_on_[static_cast<std::size_t>(key)];
    if (is_mode_key(key)) return last_channel_note_on_[static_cast<std::size_t>(channel_of_mode_key(key))];
    return kNone;
}

bool LastFrameThinning::repeats(int key) const {
    const std::int32_t last = last_release_[static_cast<std::size_t>(key)];
    return last != kNone && latest_strike(key) < last;
}

}  // namespace korvane::plugin
