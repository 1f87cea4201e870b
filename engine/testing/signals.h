#pragma once
// Test and render input signals: sine, log sweep, impulse, white noise,
// silence and sums of them, and their one-line text form
// ("sine:HZ:DBFS", "sweep:F0:F1:DBFS", "impulse", "noise:DBFS", "silence",
// joined with "+"). Levels are peak levels: 0 dBFS is an amplitude of 1.
// Free of the test allocation counter so tools can link it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/result.h"

namespace korvane::testing {

enum class SignalKind : std::uint8_t { silence, sine, sweep, impulse, noise };

struct SignalPart {
    SignalKind kind = SignalKind::silence;
    double f0_hz = 0.0;  // sine frequency or sweep start
    double f1_hz = 0.0;  // sweep end
    double dbfs = 0.0;   // peak level; an impulse is always 0 dBFS
};

// The sum of its parts; no parts is silence.
struct SignalSpec {
    std::vector<SignalPart> parts;
};

SignalPart sine_part(double hz, double dbfs);
SignalPart sweep_part(double f0_hz, double f1_hz, double dbfs);
SignalPart impulse_part();
SignalPart noise_part(double dbfs);
SignalPart silence_part();

double dbfs_to_amplitude(double dbfs);

// Writes a signal block by block. A sweep runs from f0 to f1 over
// `total_frames` and holds f1 after that; an impulse is frame 0; noise is
// uniform white noise whose peak is its level, the same for the same seed.
class SignalSource {
public:
    SignalSource(SignalSpec spec, double sample_rate, std::size_t total_frames, std::uint64_t seed = 1);

    void fill(std::span<float> out);
    std::size_t position() const { return position_; }

private:
    struct PartState {
        SignalPart part;
        double amplitude = 0.0;
        std::uint64_t noise_state = 0;
    };
    double sample(PartState& state, std::size_t n) const;

    std::vector<PartState> parts_;
    double sample_rate_;
    std::size_t total_frames_;
    std::size_t position_ = 0;
};

std::vector<float> render_signal(const SignalSpec& spec, double sample_rate, std::size_t frames,
                                 std::uint64_t seed = 1);

std::vector<float> sine(double hz, double dbfs, double sample_rate, std::size_t frames);
std::vector<float> log_sweep(double f0_hz, double f1_hz, double dbfs, double sample_rate, std::size_t frames);
std::vector<float> impulse(std::size_t frames, std::size_t at = 0, double dbfs = 0.0);
std::vector<float> white_noise(double dbfs, std::size_t frames, std::uint64_t seed = 1);
std::vector<float> silence(std::size_t frames);

// Frequencies must be above 0 Hz; levels finite and at most kMaxSignalDbfs.
inline constexpr double kMaxSignalDbfs = 40.0;

// The text form, or one line saying what is wrong with it.
Result<SignalSpec> parse_signal(std::string_view text);
std::string signal_text(const SignalSpec& spec);

// Empty when every frequency is below half the sample rate, else one line
// naming the first that is not.
std::string signal_rate_error(const SignalSpec& spec, double sample_rate);

}  // namespace korvane::testing
