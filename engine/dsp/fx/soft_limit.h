#pragma once

namespace korvane::fx {

// u (u^2 + 27) / (9 u^2 + 27): unity slope at 0, reaching 1 at u = 3. Callers
// clamp u to [-3, 3].
inline float rational_tanh(float u) { return u * (u * u + 27.0f) / (9.0f * u * u + 27.0f); }

}  // namespace korvane::fx
