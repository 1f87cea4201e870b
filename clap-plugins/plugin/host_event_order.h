#pragma once
// When the framework takes a host's event: at its own time, but never before
// an event listed ahead of it and never past the block's last frame. CLAP
// asks hosts to sort their lists; one that did not must still never make a
// device cut its block backwards. Every event of the list counts, whether or
// not the framework reads it, so notes and parameter changes keep the list's
// order among themselves.
#include <algorithm>
#include <cstdint>

#include "clap-plugins/abi/clap_abi.h"

namespace korvane::plugin {

class HostEventOrder {
public:
    // A block of `frames` frames; one of none has only its start.
    explicit HostEventOrder(std::uint32_t frames = 1) : last_frame_(frames > 0 ? frames - 1 : 0) {}

    // The time of the host's next event, each asked for in list order.
    std::uint32_t time_of(const clap_event_header& event) {
        latest_ = std::max(latest_, std::min(event.time, last_frame_));
        return latest_;
    }

private:
    std::uint32_t last_frame_;
    std::uint32_t latest_ = 0;
};

}  // namespace korvane::plugin
