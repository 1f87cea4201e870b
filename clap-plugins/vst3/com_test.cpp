// What a host sees of a VST3 method whose body throws.
#include "clap-plugins/vst3/com.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace korvane::vst3 {
namespace {

// bad_alloc maps to kOutOfMemory, and any other thrown value, even a non-class one, maps to
// kInternalError; a normal tresult passes through unchanged.
TEST(Vst3HostCall, AnExceptionBecomesTheMethodsFailure) {
    struct Case {
        const char* what;
        tresult (*body)();
        tresult answered;
    };
    const Case cases[] = {
        {"memory ran out", []() -> tresult { throw std::bad_alloc(); }, kOutOfMemory},
        {"another failure", []() -> tresult { throw std::runtime_error("no"); }, kInternalError},
        {"not an exception class", []() -> tresult { throw 3; }, kInternalError},
        {"no failure", []() -> tresult { return kResultFalse; }, kResultFalse},
    };
    // The what text names the case that failed.
    for (const Case& c : cases) EXPECT_EQ(host_call(c.body), c.answered) << c.what;
}

// With a failure value given, any exception yields that value and a normal return passes through.
TEST(Vst3HostCall, OtherResultsGiveTheFailureValueNamed) {
    EXPECT_EQ(host_call(int32{0}, []() -> int32 { throw std::bad_alloc(); }), 0);
    EXPECT_EQ(host_call(int32{0}, []() -> int32 { return 3; }), 3);
    EXPECT_EQ(host_call(static_cast<void*>(nullptr), []() -> void* { throw std::bad_alloc(); }), nullptr);
    bool ran = false;
    // A void body runs up to its throw, and the exception does not leave host_call.
    host_call([&] {
        ran = true;
        throw std::bad_alloc();
    });
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace korvane::vst3
