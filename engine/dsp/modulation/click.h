#pragma once
// The metronome as an instrument: while the transport plays, a short
// synthesised click on every bar, beat or subdivision of the song, added
// into the blocks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>

#include "engine/device/device.h"
#include "engine/device/row_options.h"

namespace korvane::dsp {

enum class ClickSound : std::uint8_t { beep, wood, tick, bell };

// One sounding click.
struct ClickVoice {
    std::uint32_t remaining = 0;  // samples left; 0 is silent
    std::uint32_t position = 0;   // samples since the start
    std::uint32_t length = 0;
    float amplitude = 0.0f;
    float frequency = 0.0f;
    std::uint32_t noise_state = 0;  // the tick's noise generator
    ClickSound sound = ClickSound::beep;
};

inline constexpr std::uint32_t kClickNoiseSeed = 0x2545F491u;

// One sample of a voice, advancing it.
float click_voice_sample(ClickVoice& voice, float sample_rate);
// Adds the voice's next samples to `out`, advancing it; nothing once it is silent.
void add_click_voice(ClickVoice& voice, float sample_rate, std::span<float> out);

enum ClickKind : std::uint8_t { kClickBar, kClickBeat, kClickSubdivision };

struct ClickGridPoint {
    static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t position = kNone;  // sample
    std::uint8_t kind = kClickBar;
};

// The first bar, beat or subdivision whose sample is at or after `from`:
// the song's tempo map when the context has one, else its tempo and time
// signature. A point lands on the first sample at or after its time.
ClickGridPoint click_grid_position(float sample_rate, std::uint32_t subdivision, const ProcessContext& context,
                                   std::uint64_t from);

class ClickDevice final : public Device {
public:
    ClickDevice();

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    // Adds the clicks to what the blocks hold.
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    // Silences both voices.
    void reset() override;
    std::shared_ptr<DeviceMeters> meters() const override { return meters_; }

private:
    void start_click(std::uint8_t kind);

    RowOptions row_{"click"};
    std::array<ClickVoice, 2> voices_{};  // alternate, so a click rings on while the next starts
    std::size_t next_voice_ = 0;
    std::shared_ptr<DeviceMeters> meters_;
    float sample_rate_ = 48000.0f;
    float accent_db_ = 6.0f;
    std::uint32_t subdivision_ = 1;
    float level_ = 0.5011872f;
    ClickSound sound_ = ClickSound::beep;
    bool accent_ = true;
};

}  // namespace korvane::dsp
