#pragma once
#include <array>
#include <cstddef>
#include <memory>
#include <span>

#include "engine/device/device.h"
#include "engine/device/device_meters.h"
#include "engine/dsp/eq/eq_design.h"

namespace korvane::dsp {

inline constexpr std::size_t kEqBands = 24;

// One band's ten rows by name; absent or NaN values take the catalogue
// defaults. Frequency and Q are raised to the design's floors (5 Hz, 0.05),
// since the geometric glides cannot leave 0.
EqBandSettings read_eq_band(const Options& options, std::size_t band);

// A 24-band parametric EQ with per-band dynamics, stereo placement, a listen
// mode, a gain scale, output trim and loudness compensation. Runs in double
// precision in 16-sample chunks on a grid that carries across calls, so the
// output does not depend on how the host cuts its blocks.
class EqDevice final : public Device {
public:
    static constexpr std::size_t kChunk = 16;

    struct Band {
        std::array<SvfState, kEqMaxSections> states_a{};
        std::array<SvfState, kEqMaxSections> states_b{};
        std::array<SvfState, 2> detector_states{};
        double mix = 0.0;
        std::size_t count = 0;
        double designed_freq = 0.0, designed_gain = 0.0, designed_q = 0.0;
        double envelope = 0.0;
        double dyn_offset = 0.0;  // dB
        double amount = 0.0;
        EqSections sections{};
        SvfSection detector{};
        EqBandSettings target{};
        EqBandSettings running{};
        // Fixed at each chunk's start.
        bool active = false;
        bool dynamic = false;
        double mix_target = 0.0;
        double release = 0.0;
    };

    EqDevice();

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;
    std::shared_ptr<DeviceMeters> meters() const override { return meters_; }

private:
    void step_dynamics(Band& band) const;
    void begin_chunk();
    void end_chunk();
    void update_band(Band& band);
    void redesign(Band& band, double gain);
    void run_band(Band& band, std::span<double> l, std::span<double> r);
    void run_listen(std::span<const double> dry_l, std::span<const double> dry_r, std::span<double> l,
                    std::span<double> r);

    std::array<SvfState, 2> listen_states_{};
    double sample_rate_ = 48000.0;
    double output_db_ = 0.0;
    double auto_gain_db_ = 0.0;
    double scale_target_ = 1.0;
    double scale_ = 1.0;
    double out_gain_ = 1.0;
    std::size_t solo_target_ = 0;
    std::size_t solo_ = 0;
    double solo_mix_ = 0.0;
    std::unique_ptr<std::array<Band, kEqBands>> bands_;
    std::shared_ptr<DeviceMeters> meters_;
    SvfSection listen_{};
    EqGainGrid grid_{48000.0};
    std::size_t chunk_pos_ = 0;
    double fade_step_ = 0.0;
    double c12_ = 0.0;  // 12 ms glide per chunk
    double c1s_ = 0.0;  // 1 s average per chunk
    bool auto_gain_ = false;
    bool snapped_ = false;
};

}  // namespace korvane::dsp
