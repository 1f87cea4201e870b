#include "engine/fft/planning_reserve.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

// FFTW's own allocator, under the names the link's --wrap gives it.
extern "C" {
void* __real_fftw_kernel_malloc(std::size_t bytes);
void __real_fftw_kernel_free(void* block);
void* __real_fftwf_kernel_malloc(std::size_t bytes);
void __real_fftwf_kernel_free(void* block);
}

namespace korvane::fft {
namespace {

// Units of 64 bytes, as aligned as FFTW's widest vectors want. 8 MiB holds the
// plans of the largest transform made here (2^17 points in double, both ways)
// with room to spare; it is address space only until memory runs out.
constexpr std::size_t kUnit = 64;
constexpr std::size_t kUnits = (std::size_t{8} << 20) / kUnit;
constexpr std::size_t kWords = kUnits / 64;

// A lock for what is rarely contended: trivial to build and to destroy, so that
// the reserve is there from the start to the end of the process.
class SpinLock {
public:
    void lock() {
        while (flag_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlock() { flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag flag_;
};

// First fit over a bit per unit. Each block starts with a unit that holds its
// length in units; what FFTW gets follows it. Slow, and only ever used once the
// system has refused.
class Reserve {
public:
    bool ready() {
        std::lock_guard hold(lock_);
        if (base_.load(std::memory_order_relaxed) != nullptr) return true;
        void* raw = std::malloc(kUnits * kUnit + kUnit);
        if (raw == nullptr) return false;
        // Never freed: plans made from it may live as long as the process.
        const auto at = (reinterpret_cast<std::uintptr_t>(raw) + kUnit - 1) & ~std::uintptr_t{kUnit - 1};
        base_.store(reinterpret_cast<std::byte*>(at), std::memory_order_release);
        return true;
    }

    void* take(std::size_t bytes) {
        std::byte* base = base_.load(std::memory_order_acquire);
        if (base == nullptr) return nullptr;
        const std::size_t need = 1 + (bytes + kUnit - 1) / kUnit;
        std::lock_guard hold(lock_);
        std::size_t run = 0;
        for (std::size_t unit = 0; unit < kUnits; ++unit) {
            // Whole words taken are passed at once: what is taken is mostly at the front.
            while (unit % 64 == 0 && unit < kUnits && used_[unit / 64] == ~std::uint64_t{0}) {
                unit += 64;
                run = 0;
            }
            if (unit == kUnits) break;
            if (used(unit)) {
                run = 0;
                continue;
            }
            if (++run < need) continue;
            const std::size_t first = unit + 1 - need;
            for (std::size_t u = first; u <= unit; ++u) used_[u / 64] |= std::uint64_t{1} << (u % 64);
            in_use_ += need;
            std::byte* block = base + first * kUnit;
            *reinterpret_cast<std::size_t*>(block) = need;
            return block + kUnit;
        }
        return nullptr;
    }

    bool holds(const void* p) const {
        const std::byte* base = base_.load(std::memory_order_acquire);
        const auto* b = static_cast<const std::byte*>(p);
        return base != nullptr && b > base && b < base + kUnits * kUnit;
    }

    void give_back(void* p) {
        std::byte* block = static_cast<std::byte*>(p) - kUnit;
        const std::size_t first = static_cast<std::size_t>(block - base_.load(std::memory_order_acquire)) / kUnit;
        std::lock_guard hold(lock_);
        const std::size_t need = *reinterpret_cast<const std::size_t*>(block);
        for (std::size_t u = first; u < first + need; ++u) used_[u / 64] &= ~(std::uint64_t{1} << (u % 64));
        in_use_ -= need;
    }

    std::size_t in_use() {
        std::lock_guard hold(lock_);
        return in_use_ * kUnit;
    }

private:
    bool used(std::size_t unit) const { return (used_[unit / 64] >> (unit % 64) & 1) != 0; }

    SpinLock lock_;
    std::atomic<std::byte*> base_{nullptr};
    std::array<std::uint64_t, kWords> used_{};
    std::size_t in_use_ = 0;  // in units
};

constinit Reserve reserve;

// The thread that plans, if one does: only its allocations may take from the reserve.
std::atomic<std::thread::id> planner;

void* kernel_malloc(void* (*real)(std::size_t), std::size_t bytes) noexcept {
    void* block = real(bytes);
    if (block == nullptr && planner.load(std::memory_order_relaxed) == std::this_thread::get_id())
        block = reserve.take(bytes);
    return block;
}

void kernel_free(void (*real)(void*), void* block) noexcept {
    if (reserve.holds(block))
        reserve.give_back(block);
    else
        real(block);
}

}  // namespace

PlanningReserve::PlanningReserve() {
    if (!reserve.ready()) throw std::bad_alloc();
    planner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

PlanningReserve::~PlanningReserve() { planner.store(std::thread::id{}, std::memory_order_relaxed); }

std::size_t planning_reserve_in_use() { return reserve.in_use(); }

}  // namespace korvane::fft

extern "C" {
void* __wrap_fftw_kernel_malloc(std::size_t bytes) {
    return korvane::fft::kernel_malloc(__real_fftw_kernel_malloc, bytes);
}
void __wrap_fftw_kernel_free(void* block) { korvane::fft::kernel_free(__real_fftw_kernel_free, block); }
void* __wrap_fftwf_kernel_malloc(std::size_t bytes) {
    return korvane::fft::kernel_malloc(__real_fftwf_kernel_malloc, bytes);
}
void __wrap_fftwf_kernel_free(void* block) { korvane::fft::kernel_free(__real_fftwf_kernel_free, block); }
}
