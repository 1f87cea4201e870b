/*
 * FloatFlagScope through the C floating-point environment: saves the caller's environment in
 * saved_, clears every exception flag, restores it on destruction, and can report only underflow.
 */
#include <cfenv>
#include <cstring>

#include "engine/testing/float_flags.h"

namespace korvane::testing {

static_assert(sizeof(std::fenv_t) <= 64, "the saved environment must fit the scope's room");

// Without a portable flush mode the caller's is kept.
FloatFlagScope::FloatFlagScope(bool) {
    std::fenv_t caller;
    std::fegetenv(&caller);
    std::memcpy(saved_, &caller, sizeof caller);
    std::feclearexcept(FE_ALL_EXCEPT);
}

FloatFlagScope::~FloatFlagScope() {
    std::fenv_t caller;
    std::memcpy(&caller, saved_, sizeof caller);
    std::fesetenv(&caller);
}

// No denormal-operand flag exists here, so it always reads false.
FloatFlags FloatFlagScope::raised() const { return {false, std::fetestexcept(FE_UNDERFLOW) != 0}; }

}  // namespace korvane::testing
