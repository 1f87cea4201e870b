#pragma once
// The one way a host's call enters the plug-ins. Whatever the body throws (memory
// that ran out, a thread that could not start) ends the call with the failure
// value its interface allows: false, null, 0 (for process, CLAP's error status),
// or nothing for a callback without a result. Unwinding into the host would end it.
#include <type_traits>

#include "clap-plugins/abi/clap_abi.h"

namespace korvane {

template <auto Body>
struct HostCall;

template <class R, class... Args, R (*Body)(Args...)>
struct HostCall<Body> {
    static R CLAP_ABI call(Args... args) noexcept {
        try {
            return Body(args...);
        } catch (...) {
            if constexpr (!std::is_void_v<R>) return R{};
        }
    }
};

// What a callback table holds for Body.
template <auto Body>
inline constexpr auto host_call = &HostCall<Body>::call;

}  // namespace korvane
