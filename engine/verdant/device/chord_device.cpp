/*
 * Builds, prepares and reconfigures the chord device, and brings it back to a fresh start.
 * Settings reach options_ only through install: either read here from Options against the stored
 * selection, or taken ready-made from a settings message. set_text only replaces the selection, so
 * a new text is heard after the next apply_options or message. install copies at most
 * kMappedChords chords and disarms the arpeggio whenever its mode or rate changes.
 */
#include "engine/verdant/device/chord_device.h"

#include <algorithm>
#include <cmath>

#include "engine/device/device_message.h"
#include "engine/verdant/device/rhythm_patterns.h"

namespace korvane::verdant {

ChordDevice::ChordDevice()
    : selection_(parse_chord_selection(default_chord_selection())), meters_(DeviceMeters::make(0, 0)) {
    install(read_chord_options({}, selection_));
}

void ChordDevice::prepare(float sample_rate, std::size_t) {
    // A NaN rate fails this comparison and also becomes 1000: 999.9 gives 1000, while 96000 stays.
    sample_rate_ = sample_rate >= 1000.0f ? sample_rate : 1000.0f;
    meters_->set_sample_rate(sample_rate_);
    meters_->set_points_per_second(1.0f);
}

void ChordDevice::apply_options(const Options& options) { install(read_chord_options(options, selection_)); }

void ChordDevice::set_text(std::optional<std::string_view> text) { selection_ = parse_chord_selection(text); }

bool ChordDevice::handle_message(DeviceMessage& message) {
    const ChordOptions* options = message_payload<ChordOptions>(message);
    if (options == nullptr) return false;
    install(*options);
    return true;
}

void ChordDevice::install(const ChordOptions& o) {
    // A count above kMappedChords is cut to it; entries past n keep whatever was installed before.
    const std::size_t n = std::min<std::size_t>(o.count, kMappedChords);
    std::copy_n(o.chords.begin(), n, options_.chords.begin());
    std::copy_n(o.spreads.begin(), n, options_.spreads.begin());
    options_.scale_mask = o.scale_mask;
    options_.tonic = o.tonic;
    options_.voicing = o.voicing;
    options_.pads = o.pads;
    options_.scale_lock_only = o.scale_lock_only;
    options_.base_note = o.base_note;
    options_.outside = o.outside;
    options_.velocity = o.velocity;
    options_.strum_dir = o.strum_dir;
    options_.accent = o.accent;
    options_.strum_ms = o.strum_ms;
    options_.humanize_ms = o.humanize_ms;
    options_.humanize_vel = o.humanize_vel;
    options_.latch = o.latch;
    // The grid the arpeggio stands on changes with the mode or the rate.
    const double rate = std::isfinite(o.arp_rate) ? std::clamp(o.arp_rate, 0.0625, 2.0) : 0.25;
    // Compared after clamping, within 1e-9, so resending the same rate keeps the steps running.
    // 0.250001 against 0.25 differs by 1e-6 and re-arms the arpeggio from the next block.
    if (o.arp != options_.arp || std::fabs(rate - options_.arp_rate) > 1e-9) {
        scheduled_ = false;
        reanchor_ = true;
    }
    options_.arp = o.arp;
    options_.arp_rate = rate;
    options_.arp_octaves = std::clamp<std::uint8_t>(o.arp_octaves, 1, 4);
    options_.arp_gate = o.arp_gate;
    // A pattern index past the table picks the last pattern.
    options_.arp_pattern = std::min<std::uint8_t>(o.arp_pattern, kRhythmPatternCount - 1);
}

// What it plays next is what a new device would play: the clock, the random
// sequence, the strum and the arpeggio start over. The counters it shows stay.
void ChordDevice::reset() {
    slots_.fill(NoteSlot{});
    sounding_.clear();
    pending_.clear();
    previous_ = ChordVoicing{};
    strum_down_next_ = false;
    random_state_ = kRandomSeed;
    last_latch_ = last_bypass_ = false;
    continued_position_ = 0;
    last_playing_ = false;
    clock_ = 0;
    scheduled_ = false;
    next_step_ = step_counter_ = anchor_ = 0;
    started_playing_ = reanchor_ = false;
}

std::unique_ptr<Device> new_chord_device() { return std::make_unique<ChordDevice>(); }

std::unique_ptr<DeviceMessage> chord_options_message(std::string_view key, const Options& options,
                                                     std::optional<std::string_view> text) {
    // The key must match exactly: "Verdant" or "verdant " gives null.
    if (key != "verdant") return nullptr;
    return make_device_message(read_chord_options(options, parse_chord_selection(text)));
}

}  // namespace korvane::verdant
