// FFTW's planner while memory runs out: from the k-th allocation on every one
// fails, each point in a child process of its own. A plan is then made on the
// reserve or refused with bad_alloc; nothing ends, and a plan made either way
// transforms right.
#include "engine/fft/planning_reserve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <numbers>
#include <string>
#include <vector>

#include <sys/mman.h>

#include "engine/fft/complex_double_fft.h"
#include "engine/fft/complex_fft.h"
#include "engine/fft/real_fft.h"
#include "engine/fft/shared_real_fft.h"
#include "engine/testing/failing_allocations.h"
#include "engine/testing/forked_child.h"

namespace korvane {
namespace {

// The spectrum of a unit impulse at sample 1 is e^(-2 pi i k / n): whether bin k
// of a forward transform of size n holds it.
bool impulse_bin(std::complex<double> got, std::size_t k, std::size_t n, double tolerance) {
    const std::complex<double> want =
        std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
    return std::abs(got - want) <= tolerance;
}

// A plan, made; what it answers is whether it transforms the impulse right.
using Plan = std::function<bool()>;

struct Kind {
    const char* name;
    std::size_t size;
    std::function<Plan()> make;
};

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all = {
        {"RealFft", 4096,
         [] {
             auto fft = std::make_shared<fft::RealFft>(4096);
             return Plan([fft] {
                 std::vector<double> x(fft->size(), 0.0);
                 x[1] = 1.0;
                 std::vector<std::complex<double>> bins(fft->bins());
                 fft->forward(x, bins);
                 for (std::size_t k = 0; k < bins.size(); ++k)
                     if (!impulse_bin(bins[k], k, fft->size(), 1e-12)) return false;
                 return true;
             });
         }},
        {"ComplexDoubleFft", 16384,
         [] {
             auto fft = std::make_shared<fft::ComplexDoubleFft>(16384);
             return Plan([fft] {
                 auto x = fft->data();
                 std::fill(x.begin(), x.end(), std::complex<double>{});
                 x[1] = 1.0;
                 fft->forward();
                 for (std::size_t k = 0; k < x.size(); ++k)
                     if (!impulse_bin(x[k], k, x.size(), 1e-12)) return false;
                 return true;
             });
         }},
        {"ComplexFft", 2048,
         [] {
             auto fft = std::make_shared<fft::ComplexFft>(2048, fft::Direction::forward);
             return Plan([fft] {
                 fft::ComplexBuffer in(2048), out(2048);
                 in.data()[1] = 1.0f;
                 fft->run(in, out);
                 for (std::size_t k = 0; k < 2048; ++k)
                     if (!impulse_bin(out.data()[k], k, 2048, 1e-5)) return false;
                 return true;
             });
         }},
        {"SharedRealFft", 512,
         [] {
             const fft::SharedRealFft* fft = &fft::SharedRealFft::of_size(512);
             return Plan([fft] {
                 fft::FftFloats x(fft->size(), 0.0f);
                 x[1] = 1.0f;
                 fft::FftComplexFloats bins(fft->bins());
                 fft->forward(x.data(), bins.data());
                 for (std::size_t k = 0; k < bins.size(); ++k)
                     if (!impulse_bin(bins[k], k, fft->size(), 1e-5)) return false;
                 return true;
             });
         }},
    };
    return all;
}

// What a child tells its parent: how many allocations a plan took, how many
// points made one on the reserve.
struct Told {
    std::int64_t allocations = 0;
    int on_reserve = 0;
};

// Page shared with the children, so that each point's child starts as the one that counted.
Told* told() {
    static Told* page =
        static_cast<Told*>(mmap(nullptr, sizeof(Told), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    return page;
}

// In a child: the plan made with allocation k on failing, then, memory back,
// one made again. Empty when all went as it should.
std::string plan_while_memory_fails(const Kind& kind, std::int64_t k) {
    Plan made;
    testing::fail_allocations_from(k);
    try {
        made = kind.make();
    } catch (const std::bad_alloc&) {
    }
    testing::allow_allocations();
    const std::size_t held = fft::planning_reserve_in_use();
    if (held > 0) ++told()->on_reserve;
    std::string wrong;
    if (made && !made()) wrong += "the plan made as memory ran out transforms wrong; ";
    made = nullptr;
    // What stays is FFTW's own for the process: its planner, kept plans.
    const std::size_t kept = fft::planning_reserve_in_use();
    if (kept > held) wrong += "the reserve grew as a plan went; ";
    const Plan again = kind.make();
    if (!again()) wrong += "the plan made with memory back transforms wrong; ";
    if (fft::planning_reserve_in_use() > kept) wrong += "a plan made with memory back took from the reserve; ";
    return wrong;
}

TEST(PlanningReserve, PlansWhileMemoryRunsOutAreMadeOrRefusedAndNothingEnds) {
    if (!testing::malloc_family_fails())
        GTEST_SKIP() << "FFTW's allocations cannot fail here (a sanitizer's allocator)";
    ASSERT_NE(told(), MAP_FAILED);
    for (const Kind& kind : kinds()) {
        *told() = {};
        ASSERT_EQ(testing::run_in_child([&] {
                      testing::fail_allocations_from(0);
                      { const Plan plan = kind.make(); }
                      told()->allocations = testing::allow_allocations();
                      return std::string();
                  }),
                  "")
            << kind.name;
        const std::int64_t count = told()->allocations;
        ASSERT_GT(count, 10) << kind.name;
        for (std::int64_t k : testing::spread_points(count, 40))
            EXPECT_EQ(testing::run_in_child([&] { return plan_while_memory_fails(kind, k); }), "")
                << kind.name << " " << kind.size << ", allocation " << k << " of " << count << " failing";
        // Most of what a plan allocates is FFTW's.
        EXPECT_GT(told()->on_reserve, 0) << kind.name << ": FFTW never took from the reserve";
    }
}

// Only planning may take from the reserve, so running a plan must allocate
// nothing: 16384 points is a size whose in-place plan would.
TEST(PlanningReserve, RunningAPlanAllocatesNothing) {
    if (!testing::malloc_family_fails())
        GTEST_SKIP() << "FFTW's allocations cannot fail here (a sanitizer's allocator)";
    EXPECT_EQ(testing::run_in_child([] {
                  fft::ComplexDoubleFft fft(16384);
                  auto x = fft.data();
                  x[1] = 1.0;
                  testing::fail_allocations_from(1);
                  fft.forward();
                  fft.inverse();
                  testing::allow_allocations();
                  // Unnormalised both ways: n times the impulse.
                  for (std::size_t i = 0; i < x.size(); ++i)
                      if (std::abs(x[i] - std::complex<double>(i == 1 ? 16384.0 : 0.0)) > 1e-8)
                          return "sample " + std::to_string(i) + " is wrong after the round trip";
                  return std::string();
              }),
              "");
}

TEST(PlanningReserve, BuffersNeverTakeFromIt) {
    if (!testing::malloc_family_fails())
        GTEST_SKIP() << "FFTW's allocations cannot fail here (a sanitizer's allocator)";
    EXPECT_EQ(testing::run_in_child([] {
                  // The reserve is set aside by the first plan.
                  { const fft::ComplexFft plan(64, fft::Direction::forward); }
                  testing::fail_allocations_from(1);
                  bool refused = false;
                  try {
                      fft::ComplexBuffer buffer(4096);
                  } catch (const std::bad_alloc&) {
                      refused = true;
                  }
                  testing::allow_allocations();
                  return refused ? std::string() : std::string("a buffer was made while memory ran out");
              }),
              "");
}

}  // namespace
}  // namespace korvane
