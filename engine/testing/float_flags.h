#pragma once
// The processor's sticky floating-point flags that show denormals at work:
// an operand was denormal, or a result was too small to be normal. A scope
// sets the mode to run in (flush-to-zero and denormals-are-zero on or off)
// and clears the flags; what the code inside raised can be read before the
// scope gives the caller back its own mode and flags. One file per
// processor: MXCSR on x86-64; elsewhere the floating-point environment,
// which has no denormal-operand flag and whose flush mode is left alone.
#include <cstddef>

namespace korvane::testing {

struct FloatFlags {
    bool denormal_operand = false;
    bool underflow = false;

    bool any() const { return denormal_operand || underflow; }
    FloatFlags& operator|=(const FloatFlags& other) {
        denormal_operand = denormal_operand || other.denormal_operand;
        underflow = underflow || other.underflow;
        return *this;
    }
};

class FloatFlagScope {
public:
    explicit FloatFlagScope(bool flush_denormals);
    ~FloatFlagScope();
    FloatFlagScope(const FloatFlagScope&) = delete;
    FloatFlagScope& operator=(const FloatFlagScope&) = delete;

    // Raised since the scope began.
    FloatFlags raised() const;

private:
    static constexpr std::size_t kSavedBytes = 64;
    alignas(16) unsigned char saved_[kSavedBytes];  // the caller's mode and flags, in the processor's form
};

}  // namespace korvane::testing
