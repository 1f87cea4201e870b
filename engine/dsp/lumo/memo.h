#pragma once
// The last result of a costly function, kept with the arguments it came
// from: most blocks ask again with the same ones.
// Arguments match by their bits, so that -0 and NaN keep their own results.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace korvane::lumo {

template <std::size_t Keys, class Value>
struct Memo {
    std::array<std::uint32_t, Keys> keys{};
    Value value{};
    bool held = false;

    // True when `args` are the keys of the held value; else takes them as the
    // new keys, and the caller stores their value.
    bool hit(const std::array<float, Keys>& args) {
        bool same = held;
        for (std::size_t k = 0; k < Keys; ++k) {
            const auto bits = std::bit_cast<std::uint32_t>(args[k]);
            same = same && bits == keys[k];
            keys[k] = bits;
        }
        held = true;
        return same;
    }
};

}  // namespace korvane::lumo
