#pragma once
// Waits for something another thread makes happen: polls `condition` until
// it holds or a generous bound passes, so that only an event that never
// comes fails a test, however busy the machine. Not a timing test.
#include <chrono>
#include <thread>

namespace korvane::testing {

inline constexpr std::chrono::seconds kGenerousWait{60};

template <class Condition>
bool eventually(Condition condition, std::chrono::steady_clock::duration bound = kGenerousWait) {
    const auto give_up = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= give_up) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace korvane::testing
