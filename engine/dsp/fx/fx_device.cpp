/*
 * Drives a single FxModule as a standalone device. The constructor seeds the values from the
 * catalogue row's defaults, apply_options clamps new ones to each row's range, and prepare sets
 * the rate and then resets the module. process scopes the mono input, runs the module in chunks of
 * at most kModuleBlock frames with a context cut for each chunk, scopes the output, and then
 * copies the module's meter words.
 */
#include "engine/dsp/fx/fx_device.h"

#include <algorithm>

#include "engine/dsp/fx/chunk_context.h"

namespace korvane::fx {
namespace {

void scope_mono_sum(MeterRing& ring, std::span<const float> left, std::span<const float> right) {
    // Reads left.size() frames from both spans, so right must be at least that long.
    for (std::size_t i = 0; i < left.size(); ++i) ring.write((left[i] + right[i]) / 2.0f);
}

}  // namespace

FxDevice::FxDevice(std::string_view key, std::unique_ptr<FxModule> module)
    : row_(key), module_(std::move(module)), meters_(DeviceMeters::make(0, kScopes)) {
    for (const catalogue::ParamRow& p : row_.params()) params_.push_back(static_cast<float>(p.default_value));
}

void FxDevice::prepare(float sample_rate, std::size_t max_block) {
    sample_rate_ = sample_rate;
    module_->prepare(sample_rate, max_block);
    module_->reset();
}

void FxDevice::apply_options(const Options& options) {
    const auto rows = row_.params();
    for (std::size_t i = 0; i < rows.size(); ++i)
        params_[i] = static_cast<float>(std::clamp(row_.get(options, rows[i].name), rows[i].min, rows[i].max));
    module_->apply_params(params_);
}

void FxDevice::process(std::span<float> left, std::span<float> right, const ProcessContext& context) {
    const std::size_t n = left.size();
    scope_mono_sum(meters_->scope(0), left, right);
    // With a 200-frame block and kModuleBlock 64, the chunks are 64, 64, 64 and 8; an empty block
    // runs no chunk.
    for (std::size_t f = 0; f < n; f += kModuleBlock) {
        const std::size_t m = std::min(kModuleBlock, n - f);
        const ProcessContext chunk = chunk_context(context, f, m);
        // The device's own sample rate is used, not the one in the incoming context.
        const ModuleContext module_context{chunk, sample_rate_, kNoteHz};
        module_->process(params_, left.subspan(f, m), right.subspan(f, m), module_context);
    }
    scope_mono_sum(meters_->scope(1), left, right.first(n));
    // Zeroed first, so words a module does not write read as 0 rather than keeping older values.
    MeterWords words{};
    module_->read_meters(words);
    for (std::size_t i = 0; i < words.size(); ++i) meters_->set_value(i, words[i]);
    meters_->set_sample_rate(sample_rate_);
    meters_->set_points_per_second(0.0f);
}

void FxDevice::reset() { module_->reset(); }

}  // namespace korvane::fx
