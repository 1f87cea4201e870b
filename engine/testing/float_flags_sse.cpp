/*
 * FloatFlagScope over MXCSR: saves the caller's register, clears the sticky flags, sets the flush
 * bits as asked; the destructor restores everything, so read raised first.
 */
#include <xmmintrin.h>

#include <cstring>

#include "engine/testing/float_flags.h"

namespace korvane::testing {
namespace {

constexpr unsigned kFlags = 0x3Fu;  // invalid, denormal, divide, overflow, underflow, precision
constexpr unsigned kDenormalOperand = 0x02u;
constexpr unsigned kUnderflow = 0x10u;
constexpr unsigned kFlushModes = 0x8040u;  // flush-to-zero, denormals-are-zero

}  // namespace

FloatFlagScope::FloatFlagScope(bool flush_denormals) {
    const unsigned caller = _mm_getcsr();
    std::memcpy(saved_, &caller, sizeof caller);
    // Keeps rounding and masks: a caller at 0x9FA1 gets 0x1F80, or 0x9FC0 when flushing.
    const unsigned mode = caller & ~(kFlags | kFlushModes);
    _mm_setcsr(flush_denormals ? mode | kFlushModes : mode);
}

FloatFlagScope::~FloatFlagScope() {
    unsigned caller = 0;
    std::memcpy(&caller, saved_, sizeof caller);
    _mm_setcsr(caller);
}

FloatFlags FloatFlagScope::raised() const {
    const unsigned now = _mm_getcsr();
    return {(now & kDenormalOperand) != 0, (now & kUnderflow) != 0};
}

}  // namespace korvane::testing
