#pragma once
// The interface every effect module of the Lumo rack and of the standalone
// effect devices implements. Only prepare allocates; blocks are at most
// kModuleBlock frames and the parameter slice holds every value the module reads.
#include <array>
#include <cstddef>
#include <span>

#include "engine/device/process_context.h"

namespace korvane::fx {

inline constexpr std::size_t kModuleBlock = 64;

// What a module's process receives besides its audio.
struct ModuleContext {
    const ProcessContext& process;  // describes the frames being processed
    float sample_rate;              // the caller's rate
    float note_hz;                  // the most recent note
};

// Up to eight values a standalone device copies into its meter block.
using MeterWords = std::array<float, 8>;

class FxModule {
public:
    virtual ~FxModule() = default;

    // Sizes every buffer from the rate; max_block is never more than a hint.
    virtual void prepare(float sample_rate, std::size_t max_block) {
        (void)sample_rate;
        (void)max_block;
    }
    // Clears the signal state, keeping parameters and sizes.
    virtual void reset() = 0;
    // The slice process will receive; for modules that derive costly state from it.
    virtual void apply_params(std::span<const float> params) { (void)params; }
    // In place; the right block is at least as long as the left.
    virtual void process(std::span<const float> params, std::span<float> left, std::span<float> right,
                         const ModuleContext& context) = 0;
    // Writes the words the module meters and leaves the others as they are.
    virtual void read_meters(MeterWords& out) const { (void)out; }
};

}  // namespace korvane::fx
