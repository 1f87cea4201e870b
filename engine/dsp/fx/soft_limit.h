#pragma once

namespace korvane::fx {

// u (u^2 + 27) / (9 u^2 + 27): unity slope at 0, reaching 1 at u = 3. Callers
// clamp u to [-3, 3].
template <class T>
[[gnu::always_inline]] inline T rational_tanh(T u) {
    return u * (u * u + 27.0f) / (9.0f * u * u + 27.0f);
}

}  // namespace korvane::fx
