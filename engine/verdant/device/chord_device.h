#pragma once
// The Verdant chord device: a note effect where one trigger key plays a whole
// voiced chord from a chord set, struck together, strummed or arpeggiated.
// Its settings are computed on the main thread (apply_options, or the
// settings message) and installed on the audio thread by a bounded copy.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/device/device.h"
#include "engine/device/device_meters.h"
#include "engine/verdant/device/note_slots.h"
#include "engine/verdant/settings/chord_options.h"
#include "engine/verdant/settings/chord_selection.h"
#include "engine/verdant/voicing/chord_voicing.h"

namespace korvane::verdant {

// Meter value slots the device writes after every process_events call.
inline constexpr std::size_t kSoundingMaskSlot = 0;  // 8 slots: 16 output notes each
inline constexpr std::size_t kHeldChordSlot = 8;     // 2 slots: chord indices 0-11, 12-23
inline constexpr std::size_t kLastChordSlot = 10;    // last chord index started + 1
inline constexpr std::size_t kChordCountSlot = 11;   // chords started, modulo 1000000
inline constexpr std::size_t kActiveKeySlot = 13;    // 8 slots: 16 key slots each
inline constexpr std::size_t kDroppedSlot = 21;

class ChordDevice final : public Device {
public:
    ChordDevice();

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void set_text(std::optional<std::string_view> text) override;
    void process_events(std::size_t frames, const ProcessContext& context, std::span<const NoteEvent> input,
                        bool bypass, NoteEventList& output) override;
    void reset() override;
    bool handle_message(DeviceMessage& message) override;
    std::shared_ptr<DeviceMeters> meters() const override { return meters_; }

    const ChordSelection& selection() const { return selection_; }
    const ChordOptions& installed() const { return options_; }
    float sample_rate() const { return sample_rate_; }

private:
    // What one process_events call works with.
    struct Block {
        NoteEventList* output = nullptr;
        const TempoMap* tempo_map = nullptr;
        double tempo = 120.0;
        std::uint64_t position = 0;  // transport samples at the block start
        bool playing = false;
    };

    void install(const ChordOptions& options);

    // Performance.
    void flush_for_bypass();
    void handle_event(const NoteEvent& event, std::uint64_t time, bool bypass);
    void all_notes_off(const NoteEvent& event, std::uint64_t time);
    int chord_for_key(std::uint8_t key) const;
    void start_single(std::uint8_t slot, std::uint8_t velocity, std::uint64_t time);
    void start_chord(std::uint8_t slot, std::uint8_t velocity, std::uint64_t time, int index);
    void release_slot(std::uint8_t slot, std::uint64_t time, bool forced);
    std::uint8_t snapped(std::uint8_t note) const;
    void sound_note(std::uint64_t time, std::uint8_t note, std::uint8_t velocity);
    void end_note(std::uint64_t time, std::uint8_t note);
    void emit(std::uint64_t time, std::uint8_t status, std::uint8_t note, std::uint8_t velocity);
    void copy_out(const NoteEvent& event, std::uint64_t time);
    void queue_note_off(std::uint64_t time, std::uint8_t note);
    void publish_status();
    double random();

    // Arpeggiator.
    bool any_arpeggio() const;
    void step_arpeggiator(std::uint64_t until);
    void arm();
    void play_step(std::uint64_t time);
    std::uint64_t grid_time(std::uint64_t step) const;

    ChordSelection selection_;
    ChordOptions options_;

    std::array<NoteSlot, kNoteSlots> slots_{};
    SoundingCounts sounding_;
    PendingQueue pending_;
    ChordVoicing previous_{};
    bool strum_down_next_ = false;
    static constexpr std::uint32_t kRandomSeed = 0x9e3779b9u;
    std::uint32_t random_state_ = kRandomSeed;
    std::uint64_t chords_started_ = 0;
    int last_chord_ = -1;
    std::uint64_t dropped_ = 0;
    bool last_latch_ = false;
    bool last_bypass_ = false;
    // Where the transport of the next block continues, to see a loop or a seek.
    std::uint64_t continued_position_ = 0;
    bool last_playing_ = false;

    std::uint64_t clock_ = 0;  // device time of the present block's first frame
    Block block_;

    bool scheduled_ = false;
    std::uint64_t next_step_ = 0;
    std::uint64_t step_counter_ = 0;
    std::uint64_t anchor_ = 0;
    bool started_playing_ = false;
    bool reanchor_ = false;  // new settings stopped the arpeggio: count again from the next block

    float sample_rate_ = 48000.0f;
    std::shared_ptr<DeviceMeters> meters_;
};

std::unique_ptr<Device> new_chord_device();

// The settings message of a device row: for "verdant" its ChordOptions from
// the values and the device text (the default selection without one); none
// for every other key. Allocates: main thread only.
std::unique_ptr<DeviceMessage> chord_options_message(std::string_view key, const Options& options,
                                                     std::optional<std::string_view> text);

}  // namespace korvane::verdant
