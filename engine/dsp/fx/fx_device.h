#pragma once
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/device/device.h"
#include "engine/device/device_meters.h"
#include "engine/device/row_options.h"
#include "engine/dsp/fx/fx_module.h"

namespace korvane::fx {

// A device of its own around one effect module: keeps the row's values
// (clamped to their ranges), runs the module in chunks of kModuleBlock
// frames, scopes the mono sum of input and output, and copies the module's
// eight meter words into meter values 0 to 7 after every block.
class FxDevice final : public Device {
public:
    static constexpr std::size_t kScopes = 2;  // input, output
    static constexpr float kNoteHz = 220.0f;

    // `key` names the catalogue row whose parameters the module receives.
    FxDevice(std::string_view key, std::unique_ptr<FxModule> module);

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;
    std::shared_ptr<DeviceMeters> meters() const override { return meters_; }

    std::span<const float> params() const { return params_; }
    FxModule& module() { return *module_; }

private:
    RowOptions row_;
    std::vector<float> params_;
    std::unique_ptr<FxModule> module_;
    std::shared_ptr<DeviceMeters> meters_;
    float sample_rate_ = 48000.0f;
};

}  // namespace korvane::fx
