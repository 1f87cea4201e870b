#pragma once
// Turns a rig into what the device plays: the cabinet at the host rate, the
// target section it names and, when it carries one, its amp network in two
// chains at the network's own rate.

#include <array>
#include <memory>
#include <optional>

#include "engine/mosaic/chain/cabinet.h"
#include "engine/mosaic/chain/resampler.h"
#include "engine/mosaic/chain/rig_chain.h"
#include "engine/mosaic/device/target_store.h"
#include "engine/mosaic/nets/capture_model.h"
#include "engine/mosaic/nets/capture_work.h"
#include "engine/mosaic/rig.h"

namespace korvane::mosaic {

// The rate the program's own networks run at.
inline constexpr float learned_rate = 48000.0f;

struct AmpModel {
    std::array<RigChain, 2> chains;  // left, right, at the model's rate
    // One per channel when the host rate is more than 0.5 Hz away.
    std::optional<std::array<ResamplerPair, 2>> resamplers;
};

struct RigRuntime {
    Rig rig;
    CabinetResponse cabinet;  // for the host rate
    std::shared_ptr<const TargetAudio> target;
    std::unique_ptr<AmpModel> model;
};

// Main thread only; never fails.
RigRuntime build_rig(Rig rig, float rate);

// The capture when the rig has one (the learned network is then unused),
// else the learned network, else none; none also for one that cannot be
// built or would be past the networks' budgets.
std::unique_ptr<AmpModel> load_amp_model(const Rig& rig, float rate);

// An independent copy with its counters and warmed state.
CaptureModel clone_capture_model(const CaptureModel& model);

// Whether a learned record may be built: what the chain passes it (one value
// solo, two otherwise) covers its inputs, and its rings and warm-up stay
// within the capture networks' budgets.
bool learned_fits_chain(const Arch& arch, bool solo);

}  // namespace korvane::mosaic
