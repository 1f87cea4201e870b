#pragma once
#include <array>
#include <cstdint>

#include "engine/device/options.h"
#include "engine/dsp/dynamics/compressor.h"
#include "engine/dsp/fx/applied_values.h"
#include "engine/dsp/fx/fx_module.h"
#include "engine/dsp/fx/squash.h"

namespace korvane::fx {

// The rack's compressor: the engine's compressor keyed by the sidechain
// (mode 0) or the squash (mode 1); each keeps its state while the other runs.
// Parameters: mode, amount, threshold_db, ratio, attack_ms, release_ms, makeup_db, mix.
class CompModule final : public FxModule {
public:
    void prepare(float sample_rate, std::size_t max_block) override;
    void reset() override;
    // Hands threshold, ratio, attack, release and make-up to the compressor
    // when one of them changed.
    void apply_params(std::span<const float> params) override;
    void process(std::span<const float> params, std::span<float> left, std::span<float> right,
                 const ModuleContext& context) override;

    // How often the compressor's options were applied.
    std::uint64_t compressor_applies() const { return applied_.takes; }

private:
    dsp::CompressorDevice compressor_;
    SquashState squash_;
    Options options_;
    AppliedValues<5> applied_;
};

}  // namespace korvane::fx
