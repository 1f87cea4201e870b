#pragma once
// The host's transport as a device may trust it: tempo, time signature and
// position always usable, so no device divides by a host's zero.
#include <cstdint>

#include "clap-plugins/abi/clap_abi.h"

namespace korvane::plugin {

inline constexpr double kMaxHostTempo = 1000.0;
inline constexpr std::uint32_t kMaxBeatsPerBar = 64;
inline constexpr std::uint32_t kMaxBeatUnit = 64;

struct HostTransport {
    double tempo = 120.0;
    std::uint32_t numerator = 4;
    std::uint32_t denominator = 4;
    bool playing = false;
    bool timeline = false;     // the host gave a position
    std::uint64_t position = 0;  // samples
};

// Without a transport, or where the host leaves a field out: 120 bpm, 4/4,
// stopped, the running counter. A tempo that is not finite, not above 0 or
// above 1000 bpm reads as 120; a numerator outside 1..64 or a denominator
// that is not a power of two up to 64 reads as 4/4; a position that is not
// finite reads as 0.
HostTransport read_host_transport(const clap_event_transport* transport, double sample_rate, std::uint64_t counter);

}  // namespace korvane::plugin
