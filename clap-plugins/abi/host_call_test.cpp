// What a host sees of a callback that throws: the failure value of its
// interface, never the exception.
#include "clap-plugins/abi/host_call.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <system_error>

namespace korvane {
namespace {

// Counts entries into void_throws, so the test can tell that the body actually ran before its
// exception was absorbed.
int calls = 0;

bool throws_bad_alloc(const clap_plugin*) { throw std::bad_alloc(); }
bool throws_system_error(const clap_plugin*) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}
bool answers_true(const clap_plugin*) { return true; }
const void* pointer_throws(const clap_plugin*, const char*) { throw std::runtime_error("no"); }
const void* pointer_answers(const clap_plugin*, const char* id) { return id; }
uint32_t count_throws(const clap_plugin*, bool) { throw std::bad_alloc(); }
int32_t process_throws(const clap_plugin*, const clap_process*) { throw std::bad_alloc(); }
// An int is not a std::exception, so only the catch-all handler in HostCall stops it; a void body
// has no value to return.
void void_throws(const clap_plugin*) {
    ++calls;
    throw 7;  // not even an exception class
}

TEST(HostCall, AnExceptionBecomesTheFailureValue) {
    EXPECT_FALSE(host_call<&throws_bad_alloc>(nullptr));
    EXPECT_FALSE(host_call<&throws_system_error>(nullptr));
    EXPECT_EQ(host_call<&pointer_throws>(nullptr, "clap.params"), nullptr);
    EXPECT_EQ(host_call<&count_throws>(nullptr, true), 0u);
    // R{} for int32_t is 0, so this also pins CLAP_PROCESS_ERROR to 0.
    EXPECT_EQ(host_call<&process_throws>(nullptr, nullptr), CLAP_PROCESS_ERROR);
    calls = 0;
    host_call<&void_throws>(nullptr);
    // The body ran exactly once, and the wrapper still returned normally to its caller.
    EXPECT_EQ(calls, 1);
}

TEST(HostCall, WhatTheBodyAnswersPassesThrough) {
    EXPECT_TRUE(host_call<&answers_true>(nullptr));
    const char* id = "clap.state";
    EXPECT_EQ(host_call<&pointer_answers>(nullptr, id), id);
}

uint32_t latency_throws(const clap_plugin*) { throw std::bad_alloc(); }

TEST(HostCall, IsWhatACallbackTableHolds) {
    // Building the table as constexpr shows that host_call gives a constant function pointer that
    // fills a callback slot at compile time.
    static constexpr clap_plugin_latency table{host_call<&latency_throws>};
    EXPECT_EQ(table.get(nullptr), 0u);
}

}  // namespace
}  // namespace korvane
