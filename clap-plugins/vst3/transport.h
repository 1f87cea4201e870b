#pragma once
// The host's process context as a CLAP transport event.
#include "clap-plugins/abi/clap_abi.h"
#include "clap-plugins/abi/vst3_abi.h"

namespace korvane::vst3 {

// The context the adapter asks hosts for.
inline constexpr uint32 kContextNeeds = kNeedProjectTimeMusic | kNeedBarPositionMusic | kNeedCycleMusic | kNeedTempo |
                                        kNeedTimeSignature | kNeedTransportState;

// Fills out and returns it; null (free-running) without a context.
const clap_event_transport* to_clap_transport(const ProcessContext* context, double sample_rate,
                                              clap_event_transport& out);

}  // namespace korvane::vst3
